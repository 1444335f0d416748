// The dyadic scalar functions on two numbers.
#include <cmath>

#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/integer_rules.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"
#include "number/real_rules.hpp"

namespace kavrel {

namespace {

constexpr const char* CIRCLE_CODE_NOT_INTEGER = "circle code must be an integer";
constexpr const char* CIRCLE_CODE_RANGE = "circle code must be from 0 to 8";
constexpr const char* WITHOUT_ON_ARRAYS = "without operates on arrays";

constexpr double HALF_PI = 1.5707963267948966;

bool is_float_nan(const Item& it) noexcept { return it.is(Tag::Float) && std::isnan(it.as_f64()); }
bool is_float_inf(const Item& it) noexcept { return it.is(Tag::Float) && std::isinf(it.as_f64()); }

// Minimum or maximum of two real items. A NaN yields to an exact operand, which is returned
// unchanged. Otherwise a float on either side makes the result a float, except beside an infinity.
MsgResult<Item> select(const Item& x, DyadicOp op, const Item& y) {
  if (x.is(Tag::Float) && y.is(Tag::Float)) {
    const double a = x.as_f64(), b = y.as_f64();
    return Item::real(op == DyadicOp::Minimum ? float_min(a, b) : float_max(a, b));
  }
  if (is_float_nan(x)) return y;
  if (is_float_nan(y)) return x;
  const Ordering o = TRY(number_order_real(x, y));
  // A float zero beside an exact zero orders as −0 below +0, as two floats do.
  if (o == Ordering::Equal && (x.is(Tag::Float) || y.is(Tag::Float))) {
    const double a = TRY(item_real_value(x)), b = TRY(item_real_value(y));
    return Item::real(op == DyadicOp::Minimum ? float_min(a, b) : float_max(a, b));
  }
  // On a tie Minimum takes y and Maximum takes x. Only exact items can still be tied here, so
  // either choice has the same value.
  const bool right = op == DyadicOp::Maximum ? o == Ordering::Less : o != Ordering::Less;
  const Item& chosen = right ? y : x;
  if (!x.is(Tag::Float) && !y.is(Tag::Float)) return chosen;
  // Beside an infinity the chosen item keeps its kind: 5 against −∞ has the integer 5 as maximum,
  // while 5 against 2.5 gives 5.0. A rational beyond the range of a double thus stays finite as
  // the minimum against +∞.
  if (is_float_inf(x) || is_float_inf(y)) return chosen;
  return Item::real(TRY(item_real_value(chosen)));
}

// x is the base: integers 2 and 8 give ln 8 ÷ ln 2, about 2.079 ÷ 0.693 = 3. Two floats that are
// not negative take the direct route; the negated tests let NaN and −0 through to it as well.
MsgResult<Item> logarithm(const Item& x, const Item& y) {
  if (x.is(Tag::Float) && y.is(Tag::Float) && !(x.as_f64() < 0.0) && !(y.as_f64() < 0.0))
    return Item::real(float_log_f64(x.as_f64(), y.as_f64()));
  const Item ln_y = TRY(number_monadic(MonadicOp::Logarithm, y));
  const Item ln_x = TRY(number_monadic(MonadicOp::Logarithm, x));
  return number_arith(DyadicOp::Divide, ln_y, ln_x);
}

// The real function of code k where x lies in its domain.
std::optional<Item> real_circle(int k, bool inverse, double x) {
  // An empty result sends circle on to complex_circle. The domain tests are written so that a NaN
  // fails them and takes that road too.
  const double ax = std::fabs(x);
  if (!inverse) {
    switch (k) {
      case 0:
        if (ax <= 1.0) return Item::real(std::sqrt(1.0 - x * x));
        return std::nullopt;
      case 1:
        return Item::real(std::sin(x));
      case 2:
        return Item::real(std::cos(x));
      case 3:
        return Item::real(std::tan(x));
      case 4:
        // This is √(1 + x²); hypot avoids forming x², which would overflow for a large x.
        return Item::real(std::hypot(x, 1.0));
      case 5:
        return Item::real(std::sinh(x));
      case 6:
        return Item::real(std::cosh(x));
      case 7:
        return Item::real(std::tanh(x));
      default:
        return Item::complex(0.0, std::hypot(x, 1.0));
    }
  }
  switch (k) {
    case 0:
      if (ax <= 1.0) return Item::real(std::sqrt(1.0 - x * x));
      return std::nullopt;
    case 1:
      if (ax <= 1.0) return Item::real(std::asin(x));
      return std::nullopt;
    case 2:
      if (ax <= 1.0) return Item::real(std::acos(x));
      return std::nullopt;
    case 3:
      return Item::real(std::atan(x));
    case 4:
      if (ax >= 1.0) {
        // √(x² − 1) with the sign of x: −2 gives −2·√0.75, about −1.732. Dividing first keeps a
        // large x finite: at 1e200, r·r underflows to 0 and the result is 1e200, where x² would
        // overflow.
        const double r = 1.0 / x;
        return Item::real(x * std::sqrt(1.0 - r * r));
      }
      return std::nullopt;
    case 5:
      return Item::real(std::asinh(x));
    case 6:
      if (x >= 1.0) return Item::real(std::acosh(x));
      return std::nullopt;
    case 7:
      // Equals ½·ln((1 + x) ÷ (1 − x)), with log1p keeping precision near 0: x = 0.5 gives ½·ln 3,
      // about 0.549. At ±1 the divisor or the logarithm's argument would be 0, so both ends are
      // left to the complex formula.
      if (ax < 1.0) return Item::real(0.5 * std::log1p(2.0 * x / (1.0 - x)));
      return std::nullopt;
    default:
      return Item::complex(0.0, -std::hypot(x, 1.0));
  }
}

// The complex formula of code k. The constant's zero imaginary part takes
// part in the sums, so 1 − z² of a real z keeps a positive zero.
Complex complex_circle(int k, bool inverse, double x, double y) {
  const Complex z{x, y}, one{1.0, 0.0};
  // The imaginary part of z², whose real part is x² − y². Codes 0, 4 and 8 take the roots of 1 −
  // z², z² + 1 and −1 − z² from these parts.
  const double xy2 = 2.0 * x * y;
  switch (k) {
    case 0:
      return complex_sqrt(1.0 - x * x + y * y, 0.0 - xy2);
    case 1:
      if (inverse) return complex_asin(x, y);
      return {std::sin(x) * std::cosh(y), std::cos(x) * std::sinh(y)};
    case 2:
      if (inverse) return complex_acos(x, y);
      return {std::cos(x) * std::cosh(y), -(std::sin(x) * std::sinh(y))};
    case 3: {
      if (inverse) return complex_atan(x, y);
      const double d = std::cos(2.0 * x) + std::cosh(2.0 * y);
      return {std::sin(2.0 * x) / d, std::sinh(2.0 * y) / d};
    }
    case 4: {
      if (!inverse) return complex_sqrt(x * x - y * y + 1.0, 0.0 + xy2);
      // Computes (z + 1)·√((z − 1) ÷ (z + 1)) rather than √(z² − 1), whose principal root would
      // lose the sign: it agrees with real_circle's negative results for x ≤ −1. The zero divisor
      // at z = −1 does not arise, as real_circle answers there.
      const Complex up = complex_add(z, one), down = complex_sub(z, one);
      const Complex s = complex_div(down, up);
      return complex_mul(up, complex_sqrt(s.re, s.im));
    }
    case 5:
      if (inverse) return complex_asinh(x, y);
      return {std::sinh(x) * std::cos(y), std::cosh(x) * std::sin(y)};
    case 6:
      if (inverse) return complex_acosh(x, y);
      return {std::cosh(x) * std::cos(y), std::sinh(x) * std::sin(y)};
    case 7: {
      if (!inverse) {
        const double e = std::cosh(2.0 * x) + std::cos(2.0 * y);
        return {std::sinh(2.0 * x) / e, std::sin(2.0 * y) / e};
      }
      // A real x beyond ±1 has real part ½·ln((x + 1) ÷ (x − 1)) and an imaginary part of π/2 with
      // the sign of x, whatever the sign of the zero in y. For x = 2 the log1p argument is 1 ÷ 0.5
      // = 2, giving about 0.549 + 1.571i.
      if (y == 0.0 && std::fabs(x) > 1.0)
        return {0.5 * std::log1p((2.0 / x) / (1.0 - 1.0 / x)), std::copysign(HALF_PI, x)};
      return complex_atanh(x, y);
    }
    default: {
      const Complex s = complex_sqrt(y * y - x * x - 1.0, 0.0 - xy2);
      return inverse ? Complex{-s.re, -s.im} : s;
    }
  }
}

// Reads the argument as x + yi, checks the code, then tries the real function before the complex
// one. Code 0 at 2 has no real value, so complex_circle takes the root of 1 − 4 = −3.
MsgResult<Item> circle(const Item& code, const Item& arg, bool inverse) {
  double x, y = 0.0;
  switch (arg.tag()) {
    case Tag::Boolean:
      x = arg.as_bool() ? 1.0 : 0.0;
      break;
    case Tag::Integer:
      x = double(arg.as_int());
      break;
    case Tag::Float:
      x = arg.as_f64();
      break;
    case Tag::Rational:
      x = rational_to_f64(arg.as_rational());
      break;
    default:
      x = arg.as_complex().re;
      y = arg.as_complex().im;
  }
  const auto k = item_to_integer(code);
  if (!k) return std::unexpected(CIRCLE_CODE_NOT_INTEGER);
  // The range is tested on the 64-bit value, before the narrowing to int below.
  if (*k < 0 || *k > 8) return std::unexpected(CIRCLE_CODE_RANGE);
  // A complex argument with a zero imaginary part, −0 included, is treated as real here.
  if (y == 0.0)
    if (auto r = real_circle(int(*k), inverse, x)) return std::move(*r);
  return complex_result(complex_circle(int(*k), inverse, x, y));
}

bool is_zero_item(const Item& g) noexcept {
  switch (g.tag()) {
    case Tag::Boolean:
      return !g.as_bool();
    case Tag::Integer:
      return g.as_int() == 0;
    case Tag::Float:
      return g.as_f64() == 0.0;
    default:
      // A rational needs no test: item_from_rational turns zero into an integer item, so a
      // canonical box is never zero.
      return false;
  }
}

// With a real float operand the exact float routine is tried first; if it has no answer, the
// general formula x ÷ gcd × y follows. For 4 and 6 that is 4 ÷ 2 × 6 = 12.
MsgResult<Item> lcm(const Item& x, const Item& y) {
  if ((x.is(Tag::Float) || y.is(Tag::Float)) && !x.is(Tag::Complex) && !y.is(Tag::Complex))
    if (auto l = float_exact_lcm(real_number_f64(x), real_number_f64(y))) return Item::real(*l);
  const Item g = TRY(number_gcd(x, y));
  // A zero divisor is itself the result, which avoids dividing by it below.
  if (is_zero_item(g)) return g;
  const Item q = TRY(number_arith(DyadicOp::Divide, x, g));
  return number_arith(DyadicOp::Multiply, q, y);
}

}  // namespace

// Every case is named: a new row of the list stops the build here until it has one.
#pragma GCC diagnostic error "-Wswitch"

MsgResult<Item> number_dyadic(DyadicOp op, const Item& x, const Item& y) {
  using D = DyadicOp;
  if (is_arithmetic(op)) return number_arith(op, x, y);
  KV_CHECK(x.is_number() && y.is_number(), "scalar function on an item that is not a number");
  if (x.is(Tag::Boolean) && y.is(Tag::Boolean)) {
    const bool a = x.as_bool(), b = y.as_bool();
    // On 0 and 1 the minimum and the lcm are both AND, the maximum and the gcd both OR, so these
    // four keep a Boolean result.
    if (op == D::Minimum || op == D::Lcm) return Item::boolean(a && b);
    if (op == D::Maximum || op == D::Gcd) return Item::boolean(a || b);
  }
  // Other Booleans become integers one operand at a time, by at most two nested calls, so the
  // cases below meet a Boolean only under Nand and Nor, whose conversion accepts it directly.
  if (op != D::Nand && op != D::Nor) {
    if (x.is(Tag::Boolean)) return number_dyadic(op, Item::integer(x.as_bool()), y);
    if (y.is(Tag::Boolean)) return number_dyadic(op, x, Item::integer(y.as_bool()));
  }
  const bool integers = x.is(Tag::Integer) && y.is(Tag::Integer);

  switch (op) {
    case D::Residue:
      return number_residue(x, y);
    case D::Minimum:
    case D::Maximum:
      if (integers) {
        const int64_t a = x.as_int(), b = y.as_int();
        return Item::integer(op == D::Minimum ? std::min(a, b) : std::max(a, b));
      }
      return select(x, op, y);
    case D::Power:
      return number_power(x, y);
    case D::Logarithm:
      return logarithm(x, y);
    case D::Circle:
    case D::InverseCircle:
      return circle(x, y, op == D::InverseCircle);
    case D::PiTimes: {
      const Item q = TRY(number_arith(D::Divide, x, y));
      return number_monadic(MonadicOp::PiTimes, q);
    }
    case D::Root:
      return number_root(x, y);
    case D::Binomial:
      return number_binomial(x, y);
    case D::Gcd:
      // An empty answer falls through to number_gcd. The gcd of −2^63 with itself, for example, is
      // 2^63, which int64_t cannot hold.
      if (integers)
        if (auto g = checked_gcd_i64(x.as_int(), y.as_int())) return Item::integer(*g);
      return number_gcd(x, y);
    case D::Lcm:
      if (integers)
        if (auto l = checked_lcm_i64(x.as_int(), y.as_int())) return Item::integer(*l);
      return lcm(x, y);
    case D::Nand:
    case D::Nor: {
      // Both operands are converted before either is used, so a y that is not Boolean is an error
      // even when x alone would decide the result.
      const bool a = TRY(item_to_boolean(x));
      const bool b = TRY(item_to_boolean(y));
      return Item::boolean(op == D::Nand ? !(a && b) : !(a || b));
    }
    case D::Without:
      return std::unexpected(WITHOUT_ON_ARRAYS);
    // Named to keep the switch complete under the -Wswitch error above; arithmetic operations have
    // already left through is_arithmetic.
    case D::Add:
    case D::Subtract:
    case D::Multiply:
    case D::Divide:
      return number_arith(op, x, y);
  }
  // Every case returns, so only an op value outside the enumeration gets here.
  internal_fault("a dyadic scalar function without its code");
}

}  // namespace kavrel
