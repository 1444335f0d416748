// + - × ÷ on two numbers of any kinds.
#include <cfloat>
#include <cmath>

#include "number/convert.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

bool is_exact_number(const Item& it) noexcept { return it.is(Tag::Integer) || it.is(Tag::Rational); }

// Gives -1, 0 or 1 for an integer. number_arith puts this in place of an exact number standing
// beside an infinity.
int exact_sign(const Item& it) {
  if (it.is(Tag::Integer)) return it.as_int() < 0 ? -1 : it.as_int() > 0;
  return it.as_rational().sign();
}

// Division is the default case, so op must already have passed number_arith's check. A zero
// divisor follows the float rules: 1/0 is infinite, 0/0 is NaN.
double float_op(double a, DyadicOp op, double b) noexcept {
  switch (op) {
    case DyadicOp::Add:
      return a + b;
    case DyadicOp::Subtract:
      return a - b;
    case DyadicOp::Multiply:
      return a * b;
    default:
      return a / b;
  }
}

// Gives nothing when the result is no int64_t, and number_arith then repeats the operation on
// rationals. So 6 ÷ 3 is 2 here, while 7 ÷ 2 is left to exact_arith.
std::optional<Item> integer_arith(int64_t a, DyadicOp op, int64_t b) noexcept {
  int64_t r;
  switch (op) {
    case DyadicOp::Add:
      if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
      return Item::integer(r);
    case DyadicOp::Subtract:
      if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
      return Item::integer(r);
    case DyadicOp::Multiply:
      if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
      return Item::integer(r);
    default:
      // The order matters: a zero divisor and INT64_MIN ÷ -1, whose quotient 2^63 does not fit,
      // must be ruled out before % is evaluated.
      if (b == 0 || (a == INT64_MIN && b == -1) || a % b != 0) return std::nullopt;
      return Item::integer(a / b);
  }
}

Item exact_arith(const Rational& a, DyadicOp op, const Rational& b) {
  switch (op) {
    case DyadicOp::Add:
      return item_from_rational(a + b);
    case DyadicOp::Subtract:
      return item_from_rational(a - b);
    case DyadicOp::Multiply:
      return item_from_rational(a * b);
    default:
      // Exact division by zero leaves the rationals and answers as floats do: 3 ÷ 0 is infinity,
      // -3 ÷ 0 minus infinity, 0 ÷ 0 NaN.
      if (b.sign() == 0) {
        constexpr double inf = HUGE_VAL;
        return Item::real(a.sign() > 0 ? inf : a.sign() < 0 ? -inf : std::nan(""));
      }
      return item_from_rational(a / b);
  }
}

}  // namespace

Complex complex_quotient(Complex x, Complex y) noexcept {
  const double a = x.re, b = x.im, c = y.re, d = y.im;
  const double m = c * c + d * d;
  // The plain formula divides by c² + d², which can overflow though the quotient is ordinary: c =
  // 1e200 already makes it infinite.
  if (quotient_unscaled(c, d, m)) return {(a * c + b * d) / m, (b * c - a * d) / m};
  // Smith's scaling: the ratio of the smaller part to the larger never
  // overflows, so neither does the denominator.
  if (std::fabs(c) >= std::fabs(d)) {
    const double r = d / c, den = c + d * r;
    return {(a + b * r) / den, (b - a * r) / den};
  }
  // For (1 + 2i) ÷ (3 + 4i), r = 0.75 and den = 6.25, giving 2.75 / 6.25 = 0.44 and 0.5 / 6.25 =
  // 0.08.
  const double r = c / d, den = c * r + d;
  return {(a * r + b) / den, (b * r - a) / den};
}

[[gnu::hot]] MsgResult<Item> number_arith(DyadicOp op, const Item& x, const Item& y) {
  KV_CHECK(is_arithmetic(op), "arithmetic code out of range");
  KV_CHECK(x.is_number() && y.is_number(), "arithmetic on an item that is not a number");
  // Booleans restart the call as integers, at most once per operand, so no later test has to
  // consider them.
  if (x.is(Tag::Boolean)) return number_arith(op, Item::integer(x.as_bool()), y);
  if (y.is(Tag::Boolean)) return number_arith(op, x, Item::integer(y.as_bool()));

  // Beside an infinity only the sign of an exact number matters; its float
  // value could itself be infinite and turn the result into NaN.
  const bool x_inf = x.is(Tag::Float) && std::isinf(x.as_f64());
  const bool y_inf = y.is(Tag::Float) && std::isinf(y.as_f64());
  if (x_inf && is_exact_number(y)) return Item::real(float_op(x.as_f64(), op, double(exact_sign(y))));
  if (y_inf && is_exact_number(x)) return Item::real(float_op(double(exact_sign(x)), op, y.as_f64()));

  // An empty result falls through to the rational branch below.
  if (x.is(Tag::Integer) && y.is(Tag::Integer))
    if (auto r = integer_arith(x.as_int(), op, y.as_int())) return std::move(*r);
  if (is_exact_number(x) && is_exact_number(y)) {
    if (x.is(Tag::Rational) && y.is(Tag::Rational)) return exact_arith(x.as_rational(), op, y.as_rational());
    // At least one operand is an integer here. Both are exact, which the two dereferences rely on.
    return exact_arith(*item_to_rational(x), op, *item_to_rational(y));
  }

  // At least one operand is a float by now, so the work is done in doubles and exactness ends.
  if (!x.is(Tag::Complex) && !y.is(Tag::Complex)) return Item::real(float_op(real_number_f64(x), op, real_number_f64(y)));
  const Complex a = number_as_complex(x), b = number_as_complex(y);
  switch (op) {
    case DyadicOp::Add:
      return complex_result(complex_add(a, b));
    case DyadicOp::Subtract:
      return complex_result(complex_sub(a, b));
    case DyadicOp::Multiply:
      return complex_result(complex_mul(a, b));
    default:
      return complex_result(complex_div(a, b));
  }
}

}  // namespace kavrel
