/*
 * Builds number items from exact values and reads items back as C++ integers, doubles, Complex,
 * bool, BigInt or Rational. Exact results pass through item_from_rational, which decides between
 * an integer item and a boxed rational. The integer readers share float_whole_value as their test
 * of a float, so they agree on which floats are whole. Failure takes the shape the caller needs: a
 * bare code, a bare message, an empty optional, or in item_as_real a full error carrying its
 * source span.
 */
#include "number/convert.hpp"
#include "number/float_bounds.hpp"

#include <cmath>

#include "array/array.hpp"
#include "array/storage.hpp"
#include "number/compare.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr double TWO_64 = 18446744073709551616.0;

constexpr const char* NOT_REAL = "expected a real number";
constexpr const char* OUT_OF_FLOAT_RANGE = "value is outside floating-point range";
constexpr const char* NOT_REALS = "expected real numbers";
constexpr const char* NOT_NUMERIC = "expected numeric elements";
constexpr const char* NOT_BOOLEAN = "expected a Boolean";

// A reduced rational with a positive denominator never converts to NaN; the
// test stays so that a broken invariant reaches the user as an error.
MsgResult<double> rational_real(const Rational& q) {
  double x = rational_to_f64(q);
  // An infinity passes: a rational too large for a double reads as infinite, not as an error.
  if (std::isnan(x)) return std::unexpected(OUT_OF_FLOAT_RANGE);
  return x;
}

}  // namespace

// Boxes q as it is, even when it is whole, so callers that need canonical form go through
// item_from_rational. The item holds the heap object by raw pointer.
Item Item::rational_box(Rational q) {
  Item it;
  it.tag_ = Tag::Rational;
  it.u_.q = new Rational(std::move(q));
  return it;
}

Rational* rational_payload_copy(const Rational& q) { return new Rational(q); }
// The delete pairs with the new in rational_box and rational_payload_copy; a payload allocated any
// other way must not come here.
void rational_payload_free(Rational* q) noexcept { delete q; }
bool rational_payloads_equal(const Rational& a, const Rational& b) noexcept { return a == b; }

// The numerator alone is the value only when the denominator is 1, so wholeness is tested first:
// 6/2, reduced to 3/1, becomes the integer 3, while 7/2 stays boxed.
Item item_from_rational(Rational q) {
  if (q.is_integer() && mpz_fits_slong_p(q.num())) return Item::integer(mpz_get_si(q.num()));
  return Item::rational_box(std::move(q));
}

Item item_from_u64(uint64_t n) {
  if (n <= uint64_t(INT64_MAX)) return Item::integer(int64_t(n));
  return item_from_rational(Rational(BigInt::from_u64(n)));
}

KindResult<Item> rational_item_from_pair(const BigInt& num, const BigInt& den) {
  if (den.sign() == 0) return kind_error(ErrorCode::Domain);
  return item_from_rational(Rational::from_parts(num, den));
}

// Domain means the item is not a whole real number, Limit that it is whole but int64_t cannot hold
// it: 2.5 gives Domain, 1e30 gives Limit. A Complex is Domain even with a zero imaginary part.
KindResult<int64_t> item_to_integer(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
      return int64_t(it.as_bool());
    case Tag::Integer:
      return it.as_int();
    case Tag::Float: {
      auto r = float_whole_value(it.as_f64());
      if (!r) return kind_error(ErrorCode::Domain);
      // The lower bound is inclusive because −2^63 fits int64_t, the upper exclusive because 2^63
      // does not. Outside them the cast would be undefined.
      if (-TWO_63 <= *r && *r < TWO_63) return int64_t(*r);
      return kind_error(ErrorCode::Limit);
    }
    case Tag::Rational: {
      const Rational& q = it.as_rational();
      if (!q.is_integer()) return kind_error(ErrorCode::Domain);
      if (mpz_fits_slong_p(q.num())) return int64_t(mpz_get_si(q.num()));
      return kind_error(ErrorCode::Limit);
    }
    default:
      return kind_error(ErrorCode::Domain);
  }
}

KindResult<uint64_t> item_to_count(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
      return uint64_t(it.as_bool());
    case Tag::Integer:
      if (it.as_int() < 0) return kind_error(ErrorCode::Domain);
      return uint64_t(it.as_int());
    case Tag::Float: {
      auto r = float_whole_value(it.as_f64());
      if (!r || *r < 0) return kind_error(ErrorCode::Domain);  // -0.0 passes as 0
      // The bound is exclusive since 2^64 is an exact double, while 2^64 − 1 would round up to it.
      if (*r < TWO_64) return uint64_t(*r);
      return kind_error(ErrorCode::Limit);
    }
    case Tag::Rational: {
      // Tested before wholeness: a negative fraction is DOMAIN either way.
      const Rational& q = it.as_rational();
      if (q.sign() < 0 || !q.is_integer()) return kind_error(ErrorCode::Domain);
      if (mpz_fits_ulong_p(q.num())) return uint64_t(mpz_get_ui(q.num()));
      return kind_error(ErrorCode::Limit);
    }
    default:
      return kind_error(ErrorCode::Domain);
  }
}

double real_number_f64(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
      return it.as_bool() ? 1.0 : 0.0;
    case Tag::Integer:
      return double(it.as_int());
    case Tag::Float:
      return it.as_f64();
    // Any tag not named above is read as a rational, so the caller must have ruled out Complex and
    // items that are not numbers.
    default:
      return rational_to_f64(it.as_rational());
  }
}

Complex number_as_complex(const Item& it) {
  return it.is(Tag::Complex) ? it.as_complex() : Complex{real_number_f64(it), 0.0};
}

// Refuses every Complex, even one with a zero imaginary part; item_as_real and item_to_complex
// handle that tag before they call here.
MsgResult<double> item_real_value(const Item& it) {
  if (it.is(Tag::Rational)) return rational_real(it.as_rational());
  if (!it.is_number() || it.is(Tag::Complex)) return std::unexpected(NOT_REAL);
  return real_number_f64(it);
}

Result<double> item_as_real(const Item& it, const SourceSpan& span) {
  if (!it.is_number()) return std::unexpected(make_error(span, ErrorCode::Domain, NOT_NUMERIC));
  if (it.is(Tag::Complex)) {
    Complex c = it.as_complex();
    // Accepts −0 as well as +0; a NaN imaginary part compares unequal and is refused.
    if (c.im == 0.0) return c.re;
    return std::unexpected(make_error(span, ErrorCode::Domain, NOT_REALS));
  }
  auto x = item_real_value(it);
  if (!x) return std::unexpected(make_error(span, ErrorCode::Domain, x.error()));
  return *x;
}

MsgResult<Complex> item_to_complex(const Item& it) {
  if (it.is(Tag::Complex)) return it.as_complex();
  double re = TRY(item_real_value(it));
  return Complex{re, 0.0};
}

MsgResult<bool> item_to_boolean(const Item& it) {
  if (it.is(Tag::Boolean)) return it.as_bool();
  const bool exact = it.is(Tag::Integer) || it.is(Tag::Rational);
  // The constants match the item's own kind: integers and rationals are compared with integer
  // items, floats and complex numbers with float items.
  const Item zero = exact ? Item::integer(0) : Item::real(0.0);
  if (TRY(number_compare(it, zero))) return false;
  const Item one = exact ? Item::integer(1) : Item::real(1.0);
  if (TRY(number_compare(it, one))) return true;
  return std::unexpected(NOT_BOOLEAN);
}

// Only the count is tested, so a one-element array of any shape serves. Its element must itself be
// a number: a nested array is Domain, whereas a wrong count is Length.
KindResult<bool> value_single_boolean(const Item& value) {
  auto as_boolean = [](const Item& e) -> KindResult<bool> {
    if (!e.is_number()) return kind_error(ErrorCode::Domain);
    auto b = item_to_boolean(e);
    if (!b) return kind_error(ErrorCode::Domain);
    return *b;
  };
  if (!value.is(Tag::Array)) return as_boolean(value);
  const Array& a = value.as_array();
  if (a.count() != 1) return kind_error(ErrorCode::Length);
  return as_boolean(item_at(a.store(), 0));
}

// Has no range limit, so its only failure is an empty result for an item that is not a whole real
// number. A float within tolerance of a whole number gives the rounded value.
std::optional<BigInt> item_to_big_integer(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
      return BigInt(int64_t(it.as_bool()));
    case Tag::Integer:
      return BigInt(it.as_int());
    case Tag::Float: {
      auto r = float_whole_value(it.as_f64());
      if (!r) return std::nullopt;
      return BigInt::from_whole_f64(*r);
    }
    case Tag::Rational: {
      const Rational& q = it.as_rational();
      if (!q.is_integer()) return std::nullopt;
      return q.numerator();
    }
    default:
      return std::nullopt;
  }
}

Item float_to_integer_item(double x) {
  if (!std::isfinite(x)) return Item::real(x);
  // The cast drops a fraction, so 2.75 becomes 2; a caller that wants rounding does it beforehand.
  if (-TWO_63 <= x && x < TWO_63) return Item::integer(int64_t(x));
  // Beyond 2^63 every float is whole.
  return item_from_rational(*rational_from_f64(x));
}

// Converts exact items only: even a whole float such as 2.0 gives an empty result.
std::optional<Rational> item_to_rational(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
      return Rational(int64_t(it.as_bool()));
    case Tag::Integer:
      return Rational(it.as_int());
    case Tag::Rational:
      return it.as_rational();
    default:
      return std::nullopt;
  }
}

}  // namespace kavrel
