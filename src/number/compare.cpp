/*
 * Orders and equates numbers of mixed kinds under several rules. number_compare and number_order
 * let finite floats match within a tolerance, number_order_real drops the tolerance, and
 * number_total_compare ranks any two numbers, complex and NaN included, without ever answering
 * Unordered. The public functions first turn Booleans into integers and then settle NaN and
 * infinities, because the helpers for integers and rationals against floats need finite values.
 * float_tolerant_interval turns the tolerance round, giving the range of floats that match one
 * value.
 */
#include "number/compare.hpp"

#include <cmath>
#include <limits>

#include "number/complex_rules.hpp"
#include "number/convert.hpp"
#include "number/float_bounds.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {


// Keeps only the sign, since a comparison such as GMP's promises no particular magnitude.
Ordering order_of(int c) noexcept { return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal; }

template <class T>
Ordering order_of(T a, T b) noexcept {
  // A NaN would come out Equal, as both tests fail, so callers deal with NaN beforehand.
  return a < b ? Ordering::Less : b < a ? Ordering::Greater : Ordering::Equal;
}

Ordering reversed(Ordering o) noexcept {
  switch (o) {
    case Ordering::Less:
      return Ordering::Greater;
    case Ordering::Greater:
      return Ordering::Less;
    default:
      return o;
  }
}

bool is_float_nan(const Item& it) noexcept { return it.is(Tag::Float) && std::isnan(it.as_f64()); }
bool is_float_inf(const Item& it) noexcept { return it.is(Tag::Float) && std::isinf(it.as_f64()); }
// A complex item answers false here even if one of its parts is NaN or infinite.
bool is_float_nonfinite(const Item& it) noexcept { return it.is(Tag::Float) && !std::isfinite(it.as_f64()); }
bool is_exact_number(const Item& it) noexcept { return it.is(Tag::Integer) || it.is(Tag::Rational); }

// Booleans count as the integers 0 and 1 in every comparison.
Item as_integer(const Item& boolean) noexcept { return Item::integer(boolean.as_bool()); }

// The float order with NaN greatest (two NaNs equal) and 0.0 = -0.0.
Ordering float_total_order(double a, double b) noexcept {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && bn ? Ordering::Equal : an ? Ordering::Greater : Ordering::Less;
  return order_of(a, b);
}

// An integer against a finite float, exactly and without building rationals.
Ordering integer_float_order(int64_t n, double x) noexcept {
  // x must be finite: a NaN would pass both range tests and has no int64_t value. The lower bound
  // is strict because -2^63 itself fits.
  if (x >= TWO_63) return Ordering::Less;
  if (x < -TWO_63) return Ordering::Greater;
  const double whole = std::trunc(x);  // within [-2^63, 2^63): fits
  const int64_t w = int64_t(whole);
  // For 2 against 2.5 the whole parts tie and 0 < 0.5 gives Less; for -2 against -2.5 the fraction
  // is -0.5 and gives Greater.
  if (n != w) return order_of(n, w);
  return order_of(0.0, x - whole);  // the fraction decides
}

// A rational against a finite float, exactly.
Ordering rational_float_order(const Rational& q, double x) {
  // The dereference relies on x being finite, as every finite double is a rational.
  return order_of(compare(q, *rational_from_f64(x)));
}

// Two exact numbers (integer or rational), exactly.
Ordering exact_order(const Item& x, const Item& y) {
  if (x.is(Tag::Integer) && y.is(Tag::Integer)) return order_of(x.as_int(), y.as_int());
  // GMP compares the rational with the integer, the reverse of what is asked, hence the minus
  // sign.
  if (x.is(Tag::Integer)) return order_of(-mpq_cmp_si(y.as_rational().raw(), x.as_int(), 1));
  if (y.is(Tag::Integer)) return order_of(mpq_cmp_si(x.as_rational().raw(), y.as_int(), 1));
  return order_of(compare(x.as_rational(), y.as_rational()));
}

// A real number against a float, exactly; both finite or not.
Ordering real_total_order(const Item& x, double y);

}  // namespace

Ordering float_tolerant_order(double a, double b) noexcept {
  if (a == b) return Ordering::Equal;
  // Tested before < and >, so values within tolerance never count as Less or Greater. A NaN fails
  // this and both later tests and ends as Unordered.
  if (tolerantly_equal_f64(a, b)) return Ordering::Equal;
  if (a < b) return Ordering::Less;
  if (a > b) return Ordering::Greater;
  return Ordering::Unordered;
}

MsgResult<bool> number_compare(const Item& x, const Item& y) {
  if (x.is(Tag::Boolean)) return number_compare(as_integer(x), y);
  if (y.is(Tag::Boolean)) return number_compare(x, as_integer(y));
  // An infinity equals only the same float infinity, and NaN equals nothing, itself included.
  if (is_float_nonfinite(x)) return y.is(Tag::Float) && x.as_f64() == y.as_f64();
  if (is_float_nonfinite(y)) return false;
  if (x.is(Tag::Complex) || y.is(Tag::Complex)) {
    const Complex a = TRY(item_to_complex(x));
    const Complex b = TRY(item_to_complex(y));
    return complex_tolerant_equal(a, b);
  }
  // Two exact numbers are matched exactly by number_order; a pair with a float is matched within
  // tolerance.
  return TRY(number_order(x, y)) == Ordering::Equal;
}

MsgResult<Ordering> number_order(const Item& x, const Item& y) {
  if (x.is(Tag::Boolean)) return number_order(as_integer(x), y);
  if (y.is(Tag::Boolean)) return number_order(x, as_integer(y));
  // Must come before the next branch: number_order_real would rank NaN as greatest instead of
  // Unordered.
  if (is_float_nan(x) || is_float_nan(y)) return Ordering::Unordered;
  if (is_float_inf(x) || is_float_inf(y) || (is_exact_number(x) && is_exact_number(y)))
    return number_order_real(x, y);
  const double a = TRY(item_real_value(x));
  const double b = TRY(item_real_value(y));
  return float_tolerant_order(a, b);
}

MsgResult<Ordering> number_order_real(const Item& x, const Item& y) {
  if (x.is(Tag::Boolean)) return number_order_real(as_integer(x), y);
  if (y.is(Tag::Boolean)) return number_order_real(x, as_integer(y));
  if (x.is(Tag::Complex) || y.is(Tag::Complex)) return std::unexpected("expected real numbers");
  // Not reached through the callers, which test the kinds; keeps the total
  // order below to numbers.
  if (!x.is_number() || !y.is_number()) return std::unexpected("expected a real number");
  // NaN gets a place here, above everything else, unlike in number_order.
  if (is_float_nonfinite(x) || is_float_nonfinite(y)) return number_total_compare(x, y);
  if (is_exact_number(x) && is_exact_number(y)) return exact_order(x, y);
  // One side is a finite float, so both are compared as doubles. An integer such as 2^53 + 1 has
  // no double of its own; number_total_compare keeps such cases exact.
  const double a = TRY(item_real_value(x));
  const double b = TRY(item_real_value(y));
  return order_of(a, b);
}

namespace {

Ordering real_total_order(const Item& x, double y) {
  if (x.is(Tag::Float)) return float_total_order(x.as_f64(), y);
  // x is an integer or a rational from here on, so it lies below NaN and strictly between the
  // infinities.
  if (std::isnan(y)) return Ordering::Less;
  if (std::isinf(y)) return y > 0 ? Ordering::Less : Ordering::Greater;
  if (x.is(Tag::Integer)) return integer_float_order(x.as_int(), y);
  return rational_float_order(x.as_rational(), y);
}

// A complex number against a real one: the real part first, then the sign
// of the imaginary part (NaN counting as above).
Ordering complex_real_order(Complex c, const Item& r) {
  // real_total_order takes the item first, so its answer is turned round to speak for c.
  Ordering o = reversed(real_total_order(r, c.re));
  if (o != Ordering::Equal) return o;
  // With equal real parts r counts as having imaginary part 0: 3 - 2i is below 3, and 3 + NaN i is
  // above it.
  if (c.im > 0.0) return Ordering::Greater;
  if (c.im < 0.0) return Ordering::Less;
  if (c.im == 0.0) return Ordering::Equal;
  return Ordering::Greater;
}

}  // namespace

Ordering number_total_compare(const Item& x, const Item& y) {
  if (x.is(Tag::Boolean)) return number_total_compare(as_integer(x), y);
  if (y.is(Tag::Boolean)) return number_total_compare(x, as_integer(y));
  KV_CHECK(x.is_number() && y.is_number(), "total order of an item that is not a number");

  // NaN is greatest; then the infinities are outermost against everything.
  const bool xn = is_float_nan(x), yn = is_float_nan(y);
  if (xn || yn) return xn && yn ? Ordering::Equal : xn ? Ordering::Greater : Ordering::Less;
  const bool xi = is_float_inf(x), yi = is_float_inf(y);
  if (xi && yi) return order_of(x.as_f64(), y.as_f64());
  if (xi) return x.as_f64() > 0 ? Ordering::Greater : Ordering::Less;
  if (yi) return y.as_f64() > 0 ? Ordering::Less : Ordering::Greater;

  const bool xc = x.is(Tag::Complex), yc = y.is(Tag::Complex);
  if (xc && yc) {
    const Complex a = x.as_complex(), b = y.as_complex();
    // Real parts decide first, so 1 + 5i is below 2 + 0i. Either part may be NaN, which ranks
    // greatest within that part.
    const Ordering o = float_total_order(a.re, b.re);
    return o != Ordering::Equal ? o : float_total_order(a.im, b.im);
  }
  if (xc) return complex_real_order(x.as_complex(), y);
  if (yc) return reversed(complex_real_order(y.as_complex(), x));

  // x is finite here, and y is real and not infinite or NaN.
  if (x.is(Tag::Float)) return reversed(real_total_order(y, x.as_f64()));
  if (y.is(Tag::Float)) return real_total_order(x, y.as_f64());
  return exact_order(x, y);
}

std::optional<std::pair<double, double>> float_tolerant_interval(double x) noexcept {
  if (std::isnan(x)) return std::nullopt;
  // The tolerance scales with the larger magnitude, so nothing but zero is close to zero, and an
  // infinity matches only itself.
  if (x == 0.0 || std::isinf(x)) return std::pair{x, x};
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double near_one = 1.0 - COMPARISON_TOLERANCE;
  auto close = [x](double g) { return g == x || tolerantly_equal_f64(g, x); };

  // The bound follows the larger magnitude, so the end nearer zero is x(1 - t) and the far end x /
  // (1 - t). With t = 0.1 and x = 9 they would be 8.1 and 10. A negative x swaps them, hence the
  // min and max.
  const double g1 = x * near_one, g2 = x / near_one;
  // Rounding can leave either estimate a few floats off. Each end first steps towards x until it
  // is close, which x itself guarantees to happen, then outwards while the next float is still
  // close. An estimate that overflowed to infinity is not close and steps back to the largest
  // float.
  double low = std::min(g1, g2), high = std::max(g1, g2);
  while (!close(low)) low = std::nextafter(low, inf);
  for (double next = std::nextafter(low, -inf); close(next); next = std::nextafter(low, -inf)) low = next;
  while (!close(high)) high = std::nextafter(high, -inf);
  for (double next = std::nextafter(high, inf); close(next); next = std::nextafter(high, inf)) high = next;
  return std::pair{low, high};
}

}  // namespace kavrel
