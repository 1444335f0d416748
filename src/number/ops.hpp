// The scalar functions on single numbers: the exact, mixed-kind road that
// every typed kernel must equal or decline to.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"
#include "number/complex_rules.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// Every monadic and dyadic scalar function on numbers, coded as
// (primitive id << 4) | variant: id 0 is + - × ÷, id 1 the rest.
enum class MonadicOp : uint8_t {
  Conjugate = 0x00,
  Negate = 0x01,
  Direction = 0x02,
  Reciprocal = 0x03,
  Magnitude = 0x10,
  Floor = 0x11,
  Ceiling = 0x12,
  Exponential = 0x13,
  Logarithm = 0x14,
  UnitCircle = 0x15,
  PiTimes = 0x17,
  SquareRoot = 0x18,
  Factorial = 0x19,
  RealImaginary = 0x1A,   // ∨: a pair, computed on whole arrays
  MagnitudeAngle = 0x1B,  // ∧: likewise
  Square = 0x1C,
  Double = 0x1D,
  Not = 0x1E,
};

enum class DyadicOp : uint8_t {
  Add = 0x00,
  Subtract = 0x01,
  Multiply = 0x02,
  Divide = 0x03,
  Residue = 0x10,
  Minimum = 0x11,
  Maximum = 0x12,
  Power = 0x13,
  Logarithm = 0x14,
  Circle = 0x15,
  InverseCircle = 0x16,
  PiTimes = 0x17,
  Root = 0x18,
  Binomial = 0x19,
  Gcd = 0x1A,
  Lcm = 0x1B,
  Nand = 0x1C,
  Nor = 0x1D,
  Without = 0x1E,
};

// = ≠ < ≤ > ≥ of two numbers.
enum class CompareOp : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

inline constexpr MonadicOp ALL_MONADIC_OPS[] = {
    MonadicOp::Conjugate,  MonadicOp::Negate,        MonadicOp::Direction,      MonadicOp::Reciprocal,
    MonadicOp::Magnitude,  MonadicOp::Floor,         MonadicOp::Ceiling,        MonadicOp::Exponential,
    MonadicOp::Logarithm,  MonadicOp::UnitCircle,    MonadicOp::PiTimes,        MonadicOp::SquareRoot,
    MonadicOp::Factorial,  MonadicOp::RealImaginary, MonadicOp::MagnitudeAngle, MonadicOp::Square,
    MonadicOp::Double,     MonadicOp::Not,
};
inline constexpr DyadicOp ALL_DYADIC_OPS[] = {
    DyadicOp::Add,       DyadicOp::Subtract,      DyadicOp::Multiply, DyadicOp::Divide, DyadicOp::Residue,
    DyadicOp::Minimum,   DyadicOp::Maximum,       DyadicOp::Power,    DyadicOp::Logarithm,
    DyadicOp::Circle,    DyadicOp::InverseCircle, DyadicOp::PiTimes,  DyadicOp::Root,   DyadicOp::Binomial,
    DyadicOp::Gcd,       DyadicOp::Lcm,           DyadicOp::Nand,     DyadicOp::Nor,    DyadicOp::Without,
};

// + - × ÷.
constexpr bool is_arithmetic(DyadicOp op) {
  return op == DyadicOp::Add || op == DyadicOp::Subtract || op == DyadicOp::Multiply || op == DyadicOp::Divide;
}

constexpr uint8_t op_primitive_id(MonadicOp op) { return uint8_t(op) >> 4; }
constexpr uint8_t op_variant(MonadicOp op) { return uint8_t(op) & 15; }
constexpr uint8_t op_primitive_id(DyadicOp op) { return uint8_t(op) >> 4; }
constexpr uint8_t op_variant(DyadicOp op) { return uint8_t(op) & 15; }
// None for a pair that names no scalar function on single numbers (the
// monadic inverse circle function among them).
std::optional<MonadicOp> monadic_op(uint8_t id, uint8_t variant);
std::optional<DyadicOp> dyadic_op(uint8_t id, uint8_t variant);
// The same from a primitive: the one mapping from primitive codes to these
// named codes. compare_op gives = ≠ < ≤ > ≥ and none for any other primitive.
inline std::optional<MonadicOp> monadic_op(PrimitiveCode code) { return monadic_op(code.id, code.variant); }
inline std::optional<DyadicOp> dyadic_op(PrimitiveCode code) { return dyadic_op(code.id, code.variant); }
std::optional<CompareOp> compare_op(PrimitiveCode code) noexcept;

// The reference entries: any number items (tags 0 to 4), any kinds.
MsgResult<Item> number_monadic(MonadicOp op, const Item& y);
MsgResult<Item> number_dyadic(DyadicOp op, const Item& x, const Item& y);

// + - × ÷ of two numbers (Add to Divide).
MsgResult<Item> number_arith(DyadicOp op, const Item& x, const Item& y);

MsgResult<Item> number_power(const Item& x, const Item& y);     // X * Y, X the base
MsgResult<Item> number_root(const Item& x, const Item& y);      // X √ Y, X the degree
MsgResult<Item> number_binomial(const Item& x, const Item& y);  // X ! Y, X the selection
MsgResult<Item> number_residue(const Item& x, const Item& y);   // Y modulo X
MsgResult<Item> number_gcd(const Item& x, const Item& y);

// ---------------------------------------------------------------------------
// Float and complex rules shared with the typed kernels, which must give the
// same bits.

inline constexpr double PI = 3.141592653589793;

// Minimum and maximum of two floats: a NaN gives way to the other operand
// (two NaNs give a quiet NaN) and −0 orders below +0. Selections only, so
// that the kernels' loops over them vectorise: equal operands differ at
// most in the sign of a zero, which their bits OR-ed (AND-ed) settle.
inline double float_min(double a, double b) noexcept {
  const double tie = std::bit_cast<double>(std::bit_cast<uint64_t>(a) | std::bit_cast<uint64_t>(b));
  double r = (a < b) | (b != b) ? a : b;
  r = a == b ? tie : r;
  return (a != a) & (b != b) ? a + b : r;
}
inline double float_max(double a, double b) noexcept {
  const double tie = std::bit_cast<double>(std::bit_cast<uint64_t>(a) & std::bit_cast<uint64_t>(b));
  double r = (a > b) | (b != b) ? a : b;
  r = a == b ? tie : r;
  return (a != a) & (b != b) ? a + b : r;
}

// Floor within the comparison tolerance: a value just below a whole number
// floors to it. NaN and infinities pass through.
inline double tolerant_floor_f64(double x) noexcept {
  const double r = std::round(x);
  if (r - x > 1e-14 * std::max(std::fabs(x), std::fabs(r)) && r > x) return r - 1.0;
  return r;
}
inline double tolerant_ceiling_f64(double x) noexcept { return -tolerant_floor_f64(-x); }

// Γ(x), exact from a table for the whole arguments 1 to 23 (0! to 22!);
// Γ(+0) = +∞, Γ(−0) = −∞ and the negative whole numbers give NaN.
double float_gamma(double x) noexcept;

inline Complex complex_log(Complex z) noexcept { return {std::log(std::hypot(z.re, z.im)), std::atan2(z.im, z.re)}; }

// The complex elementary functions, principal branches.
Complex complex_exp(double re, double im) noexcept;
// e^re times the unit at angle im; the angles 0, π/2, π and 3π/2 are exact.
Complex complex_exp_turns(double re, double im) noexcept;
Complex complex_sqrt(double re, double im) noexcept;
Complex complex_asin(double re, double im) noexcept;
Complex complex_acos(double re, double im) noexcept;
Complex complex_atan(double re, double im) noexcept;
Complex complex_asinh(double re, double im) noexcept;
Complex complex_acosh(double re, double im) noexcept;
Complex complex_atanh(double re, double im) noexcept;
Complex complex_log_gamma(double re, double im) noexcept;
// The Gaussian-integer floor and ceiling, with the comparison tolerance.
Complex complex_floor(double re, double im) noexcept;
Complex complex_ceiling(double re, double im) noexcept;

// A complex result: a float item when the imaginary part is zero.
inline Item complex_result(Complex c) noexcept {
  return c.im == 0.0 ? Item::real(c.re) : Item::complex(c);
}

}  // namespace kavrel
