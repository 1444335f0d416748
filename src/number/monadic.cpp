// The monadic scalar functions on one number.
#include <cmath>

#include "number/complex_rules.hpp"
#include "number/convert.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"
#include "number/real_rules.hpp"

namespace kavrel {

namespace {

constexpr const char* PRODUCES_A_PAIR = "this function produces a pair";
constexpr const char* EXACT_FACTORIAL_TOO_LARGE = "exact factorial argument is too large";
constexpr const char* FACTORIAL_TOO_LARGE = "factorial argument is too large";

constexpr double INF = HUGE_VAL;
constexpr uint64_t EXACT_FACTORIAL_LIMIT = 100000;
// Whole arguments from 100001 up to 2^31 − 1 get the "exact" message, those from 2^31 the general
// one.
constexpr uint64_t FACTORIAL_LIMIT = uint64_t(1) << 31;

// The exact 2^63, which −(−2^63) and |−2^63| give.
Item two_to_63() { return item_from_rational(Rational(BigInt::from_u64(uint64_t(1) << 63))); }

Item direction_of_sign(int s) { return Item::integer(s < 0 ? -1 : s > 0 ? 1 : 0); }

// 0! .. 20!: every factorial that fits 64 bits.
int64_t small_factorial(int n) {
  // The caller keeps n at 20 or below, since 21! overflows int64_t. The loop starts at 2, so 0 and
  // 1 both give 1.
  int64_t f = 1;
  for (int i = 2; i <= n; i++) f *= i;
  return f;
}

// The kind of y picks the road: a float stays a float even when whole (5.0 gives Γ(6.0)), a
// complex number goes through e^(log Γ(y+1)), and an exact whole number gets an exact result. A
// Boolean must already be an integer here, because whatever is left after the tag tests is read as
// a rational.
MsgResult<Item> factorial(const Item& y) {
  if (y.is(Tag::Float)) return Item::real(float_gamma(y.as_f64() + 1.0));
  if (y.is(Tag::Complex)) {
    const Complex c = y.as_complex();
    const Complex z = complex_add(c, Complex{1.0, 0.0});
    const Complex l = complex_log_gamma(z.re, z.im);
    return complex_result(complex_exp(l.re, l.im));
  }
  // An exact number: whole and not negative is computed exactly.
  std::optional<BigInt> whole;
  if (y.is(Tag::Integer)) {
    whole = BigInt(y.as_int());
  } else if (y.as_rational().is_integer()) {
    whole = y.as_rational().numerator();
  }
  // Exact fractions and negative integers fall back to the float gamma: 1/2 gives Γ(1.5), about
  // 0.886, and −1 gives Γ(+0), which is +∞.
  if (!whole || whole->sign() < 0) return Item::real(float_gamma(TRY(item_real_value(y)) + 1.0));
  // The fits_u64 test comes first because the integer may be of any size and to_u64 needs one that
  // fits.
  if (!whole->fits_u64() || whole->to_u64() >= FACTORIAL_LIMIT) return std::unexpected(FACTORIAL_TOO_LARGE);
  const uint64_t n = whole->to_u64();
  if (n > EXACT_FACTORIAL_LIMIT) return std::unexpected(EXACT_FACTORIAL_TOO_LARGE);
  if (n <= 20) return Item::integer(small_factorial(int(n)));
  return item_from_rational(Rational(factorial_ui(n)));
}

// An exact argument of a float function by its nearest float.
MsgResult<double> real_argument(const Item& y) {
  // Integers beyond 2^53 may round here: 2^53 + 1 becomes 2^53. Callers take complex numbers out
  // beforehand.
  if (y.is(Tag::Integer)) return double(y.as_int());
  if (y.is(Tag::Float)) return y.as_f64();
  return item_real_value(y);
}

// + - × ÷ take a Boolean as the integer it is.
Item conjugate(const Item& y) {
  // Real numbers are their own conjugate, so only the Boolean's kind changes.
  if (y.is(Tag::Boolean)) return Item::integer(y.as_bool());
  if (!y.is(Tag::Complex)) return y;
  const Complex c = y.as_complex();
  return complex_result({c.re, -c.im});
}

// Exact kinds stay exact, and a float zero changes its sign: 0.0 gives −0.0.
Item negate(const Item& y) {
  switch (y.tag()) {
    case Tag::Boolean: return Item::integer(-int64_t(y.as_bool()));
    case Tag::Integer: {
      const int64_t n = y.as_int();
      // −(−2^63) does not fit int64_t and negating it there would be undefined, so it leaves as a
      // big exact number.
      return n == INT64_MIN ? two_to_63() : Item::integer(-n);
    }
    case Tag::Rational: return item_from_rational(-y.as_rational());
    case Tag::Float: return Item::real(-y.as_f64());
    default: {
      const Complex c = y.as_complex();
      return complex_result({-c.re, -c.im});
    }
  }
}

// Real numbers give the integers −1, 0 or 1, while a complex number gives the unit number of the
// same angle.
Item direction(const Item& y) {
  switch (y.tag()) {
    case Tag::Boolean: return Item::integer(y.as_bool());
    case Tag::Integer: {
      const int64_t n = y.as_int();
      return direction_of_sign(n < 0 ? -1 : n > 0);
    }
    case Tag::Rational: return direction_of_sign(y.as_rational().sign());
    case Tag::Float: {
      const double x = y.as_f64();
      // A NaN fails both comparisons below and would come out as 0, so it is returned first.
      if (std::isnan(x)) return y;
      return direction_of_sign(x < 0.0 ? -1 : x > 0.0);
    }
    default: {
      const Complex c = y.as_complex();
      if (c.im != 0.0) {
        // Dividing by the length gives length 1: 3+4i has h = 5 and gives 0.6+0.8i.
        const double h = std::hypot(c.re, c.im);
        return complex_result({c.re / h, c.im / h});
      }
      // With no imaginary part only the sign counts. copysign also gives ±1 for an infinity, where
      // dividing by the length would give NaN; the next line turns −0 into +0.
      const double d = c.re == 0.0 || std::isnan(c.re) ? c.re : std::copysign(1.0, c.re);
      return Item::real(d == 0.0 ? 0.0 : d);
    }
  }
}

Item reciprocal(const Item& y) {
  switch (y.tag()) {
    case Tag::Boolean: return reciprocal(Item::integer(y.as_bool()));
    case Tag::Integer: {
      const int64_t n = y.as_int();
      // An exact zero has no exact reciprocal and gives the float +∞; other integers stay exact,
      // so 4 gives 1/4.
      if (n == 0) return Item::real(INF);
      if (n == 1 || n == -1) return y;
      return item_from_rational(Rational::from_i64_pair(1, n));
    }
    case Tag::Rational: return item_from_rational(y.as_rational().reciprocal());
    case Tag::Float: return Item::real(1.0 / y.as_f64());
    default: return complex_result(complex_quotient(Complex{1.0, 0.0}, y.as_complex()));
  }
}

// The rest take a Boolean as 0 or 1 (number_monadic turns it into an integer).
Item magnitude(const Item& y) {
  switch (y.tag()) {
    case Tag::Integer: {
      const int64_t n = y.as_int();
      // As in negate, the lowest integer has no positive counterpart in int64_t.
      if (n == INT64_MIN) return two_to_63();
      return Item::integer(n < 0 ? -n : n);
    }
    case Tag::Rational: return item_from_rational(y.as_rational().abs());
    case Tag::Float: return Item::real(std::fabs(y.as_f64()));
    default: {
      const Complex c = y.as_complex();
      return Item::real(c.im == 0.0 ? std::fabs(c.re) : std::hypot(c.re, c.im));
    }
  }
}

// Rationals floor exactly (−7/2 gives −4), while floats and complex numbers use the comparison
// tolerance, so a float just below 3 gives 3.
MsgResult<Item> floor_of(const Item& y) {
  switch (y.tag()) {
    case Tag::Integer: return y;
    case Tag::Rational: return item_from_rational(Rational(y.as_rational().floor()));
    case Tag::Float: return float_to_integer_item(tolerant_floor_f64(y.as_f64()));
    default: {
      const Complex c = y.as_complex();
      return complex_result(complex_floor(c.re, c.im));
    }
  }
}

// The mirror of floor_of: −7/2 gives −3, and a float just above 3 still gives 3.
MsgResult<Item> ceiling_of(const Item& y) {
  switch (y.tag()) {
    case Tag::Integer: return y;
    case Tag::Rational: return item_from_rational(Rational(y.as_rational().ceil()));
    case Tag::Float: return float_to_integer_item(tolerant_ceiling_f64(y.as_f64()));
    default: {
      const Complex c = y.as_complex();
      return complex_result(complex_ceiling(c.re, c.im));
    }
  }
}

MsgResult<Item> exponential(const Item& y) {
  if (y.is(Tag::Complex)) {
    const Complex c = y.as_complex();
    // The turns form keeps quarter angles exact: at angle π the imaginary part is 0 and
    // complex_result gives a float.
    return complex_result(complex_exp_turns(c.re, c.im));
  }
  return Item::real(float_exp(TRY(real_argument(y))));
}

MsgResult<Item> logarithm(const Item& y) {
  if (y.is(Tag::Complex)) return complex_result(complex_log(y.as_complex()));
  const double x = TRY(real_argument(y));
  // A negative real leaves the real line: log x = log(−x) + πi, so −1 gives πi. Zero of either
  // sign is not below 0.0 and gives −∞.
  if (x < 0.0) return Item::complex(std::log(-x), PI);
  return Item::real(std::log(x));
}

MsgResult<Item> unit_circle(const Item& y) {
  if (y.is(Tag::Complex)) {
    const Complex c = y.as_complex();
    // e^(i×y) with y = a+bi has the exponent −b+ai, hence the swapped parts and the minus sign.
    return complex_result(complex_exp_turns(-c.im, c.re));
  }
  return complex_result(complex_cis(TRY(real_argument(y))));
}

MsgResult<Item> pi_times(const Item& y) {
  if (y.is(Tag::Complex)) {
    const Complex c = y.as_complex();
    return complex_result({c.re * PI, c.im * PI});
  }
  return Item::real(TRY(real_argument(y)) * PI);
}

}  // namespace

// Every case is named: a new row of the list stops the build here until it has one.
#pragma GCC diagnostic error "-Wswitch"

MsgResult<Item> number_monadic(MonadicOp op, const Item& y) {
  using M = MonadicOp;
  // Callers must sort out other items first, as within_numbers does for number_item.
  KV_CHECK(y.is_number(), "scalar function on an item that is not a number");
  switch (op) {
    case M::Conjugate: return conjugate(y);
    case M::Negate: return negate(y);
    case M::Direction: return direction(y);
    case M::Reciprocal: return reciprocal(y);
    // item_to_boolean decides which numbers count as Booleans; its error is passed on for the
    // rest.
    case M::Not: {
      const bool b = TRY(item_to_boolean(y));
      return Item::boolean(!b);
    }
    case M::Magnitude:
    case M::Floor:
    case M::Ceiling:
    case M::Exponential:
    case M::Logarithm:
    case M::UnitCircle:
    case M::PiTimes:
    case M::SquareRoot:
    case M::Factorial:
    case M::RealImaginary:
    case M::MagnitudeAngle:
    case M::Square:
    case M::Double:
      // The helpers for these codes have no Boolean case and would read one as a rational or
      // complex number. The call re-enters once at most, since the item is then an integer.
      if (y.is(Tag::Boolean)) return number_monadic(op, Item::integer(y.as_bool()));
      break;
  }
  switch (op) {
    case M::Conjugate:
    case M::Negate:
    case M::Direction:
    case M::Reciprocal:
    case M::Not: break;  // answered above
    case M::Magnitude: return magnitude(y);
    case M::Floor: return floor_of(y);
    case M::Ceiling: return ceiling_of(y);
    case M::Exponential: return exponential(y);
    case M::Logarithm: return logarithm(y);
    case M::UnitCircle: return unit_circle(y);
    case M::PiTimes: return pi_times(y);
    // The degree is the left argument, so the square root shares the rules of 2 √ y.
    case M::SquareRoot: return number_root(Item::integer(2), y);
    case M::Factorial: return factorial(y);
    // One item cannot hold two results, so these codes end in an error text here.
    case M::RealImaginary:
    case M::MagnitudeAngle: return std::unexpected(PRODUCES_A_PAIR);
    // Square and Double take y as both operands, so their kinds and overflow follow the dyadic ×
    // and +.
    case M::Square: return number_dyadic(DyadicOp::Multiply, y, y);
    case M::Double: return number_dyadic(DyadicOp::Add, y, y);
  }
  internal_fault("a monadic scalar function without its code");
}

}  // namespace kavrel
