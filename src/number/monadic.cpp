// The monadic scalar functions on one number.
#include <cmath>

#include "number/convert.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr const char* PRODUCES_A_PAIR = "this function produces a pair";
constexpr const char* EXACT_FACTORIAL_TOO_LARGE = "exact factorial argument is too large";
constexpr const char* FACTORIAL_TOO_LARGE = "factorial argument is too large";

constexpr double INF = HUGE_VAL;
constexpr uint64_t EXACT_FACTORIAL_LIMIT = 100000;
constexpr uint64_t FACTORIAL_LIMIT = uint64_t(1) << 31;

// The exact 2^63, which −(−2^63) and |−2^63| give.
Item two_to_63() { return item_from_rational(Rational(BigInt::from_u64(uint64_t(1) << 63))); }

Item direction_of_sign(int s) { return Item::integer(s < 0 ? -1 : s > 0 ? 1 : 0); }

// 0! .. 20!: every factorial that fits 64 bits.
int64_t small_factorial(int n) {
  int64_t f = 1;
  for (int i = 2; i <= n; i++) f *= i;
  return f;
}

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
  if (!whole || whole->sign() < 0) return Item::real(float_gamma(TRY(item_real_value(y)) + 1.0));
  if (!whole->fits_u64() || whole->to_u64() >= FACTORIAL_LIMIT) return std::unexpected(FACTORIAL_TOO_LARGE);
  const uint64_t n = whole->to_u64();
  if (n > EXACT_FACTORIAL_LIMIT) return std::unexpected(EXACT_FACTORIAL_TOO_LARGE);
  if (n <= 20) return Item::integer(small_factorial(int(n)));
  return item_from_rational(Rational(factorial_ui(n)));
}

MsgResult<Item> float_function(double x, MonadicOp op) {
  switch (op) {
    case MonadicOp::Exponential:
      return Item::real(std::exp(x));
    case MonadicOp::Logarithm:
      if (x < 0.0) return Item::complex(std::log(-x), PI);
      return Item::real(std::log(x));
    case MonadicOp::UnitCircle:
      return complex_result(complex_exp_turns(-0.0, x));
    default:  // PiTimes
      return Item::real(x * PI);
  }
}

// The column "as the float": an exact argument by its nearest float.
MsgResult<Item> real_function(const Item& y, MonadicOp op) {
  const double x = TRY(item_real_value(y));
  return float_function(x, op);
}

// + - × ÷ of one number; never fails.
Item arithmetic(const Item& y, MonadicOp op) {
  using M = MonadicOp;
  if (y.is(Tag::Boolean)) return arithmetic(Item::integer(y.as_bool()), op);
  switch (y.tag()) {
    case Tag::Integer: {
      const int64_t n = y.as_int();
      switch (op) {
        case M::Conjugate:
          return y;
        case M::Negate:
          return n == INT64_MIN ? two_to_63() : Item::integer(-n);
        case M::Direction:
          return direction_of_sign(n < 0 ? -1 : n > 0);
        default:
          if (n == 0) return Item::real(INF);
          if (n == 1 || n == -1) return y;
          return item_from_rational(Rational::from_i64_pair(1, n));
      }
    }
    case Tag::Rational: {
      const Rational& q = y.as_rational();
      switch (op) {
        case M::Conjugate:
          return y;
        case M::Negate:
          return item_from_rational(-q);
        case M::Direction:
          return direction_of_sign(q.sign());
        default:
          return item_from_rational(q.reciprocal());
      }
    }
    case Tag::Float: {
      const double x = y.as_f64();
      switch (op) {
        case M::Conjugate:
          return y;
        case M::Negate:
          return Item::real(-x);
        case M::Direction:
          if (std::isnan(x)) return y;
          return direction_of_sign(x < 0.0 ? -1 : x > 0.0);
        default:
          return Item::real(1.0 / x);
      }
    }
    default: {
      const Complex c = y.as_complex();
      switch (op) {
        case M::Conjugate:
          return complex_result({c.re, -c.im});
        case M::Negate:
          return complex_result({-c.re, -c.im});
        case M::Direction: {
          if (c.im != 0.0) {
            const double h = std::hypot(c.re, c.im);
            return complex_result({c.re / h, c.im / h});
          }
          const double d = c.re == 0.0 || std::isnan(c.re) ? c.re : std::copysign(1.0, c.re);
          return Item::real(d == 0.0 ? 0.0 : d);
        }
        default:
          return complex_result(complex_quotient(Complex{1.0, 0.0}, c));
      }
    }
  }
}

}  // namespace

MsgResult<Item> number_monadic(MonadicOp op, const Item& y) {
  using M = MonadicOp;
  KV_CHECK(y.is_number(), "scalar function on an item that is not a number");
  switch (op) {
    case M::Conjugate:
    case M::Negate:
    case M::Direction:
    case M::Reciprocal:
      return arithmetic(y, op);
    case M::Not: {
      const bool b = TRY(item_to_boolean(y));
      return Item::boolean(!b);
    }
    default:
      break;
  }
  if (y.is(Tag::Boolean)) return number_monadic(op, Item::integer(y.as_bool()));

  switch (op) {
    case M::SquareRoot:
      return number_root(Item::integer(2), y);
    case M::Factorial:
      return factorial(y);
    case M::RealImaginary:
    case M::MagnitudeAngle:
      return std::unexpected(PRODUCES_A_PAIR);
    case M::Square:
      return number_dyadic(DyadicOp::Multiply, y, y);
    case M::Double:
      return number_dyadic(DyadicOp::Add, y, y);
    default:
      break;
  }

  switch (y.tag()) {
    case Tag::Integer: {
      const int64_t n = y.as_int();
      switch (op) {
        case M::Magnitude:
          if (n == INT64_MIN) return two_to_63();
          return Item::integer(n < 0 ? -n : n);
        case M::Floor:
        case M::Ceiling:
          return y;
        default:
          return float_function(double(n), op);
      }
    }
    case Tag::Rational: {
      const Rational& q = y.as_rational();
      switch (op) {
        case M::Magnitude:
          return item_from_rational(q.abs());
        case M::Floor:
          return item_from_rational(Rational(q.floor()));
        case M::Ceiling:
          return item_from_rational(Rational(q.ceil()));
        default:
          return real_function(y, op);
      }
    }
    case Tag::Float: {
      const double x = y.as_f64();
      switch (op) {
        case M::Magnitude:
          return Item::real(std::fabs(x));
        case M::Floor:
          return float_to_integer_item(tolerant_floor_f64(x));
        case M::Ceiling:
          return float_to_integer_item(tolerant_ceiling_f64(x));
        default:
          return float_function(x, op);
      }
    }
    default: {
      const Complex c = y.as_complex();
      switch (op) {
        case M::Magnitude:
          return Item::real(c.im == 0.0 ? std::fabs(c.re) : std::hypot(c.re, c.im));
        case M::Floor:
          return complex_result(complex_floor(c.re, c.im));
        case M::Ceiling:
          return complex_result(complex_ceiling(c.re, c.im));
        case M::Exponential:
          return complex_result(complex_exp_turns(c.re, c.im));
        case M::Logarithm:
          return complex_result(complex_log(c));
        case M::UnitCircle:
          return complex_result(complex_exp_turns(-c.im, c.re));
        default:  // PiTimes
          return complex_result({c.re * PI, c.im * PI});
      }
    }
  }
}

}  // namespace kavrel
