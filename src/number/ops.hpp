// The scalar functions on single numbers: the exact, mixed-kind road that
// every typed kernel must equal or decline to.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"
#include "number/complex_rules.hpp"
#include "number/float_bounds.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

// Every monadic and dyadic scalar function on numbers, and = ≠ < ≤ > ≥, as
// named codes in the order of symbols/scalar_function_list.inc.
enum class MonadicOp : uint8_t {
#define KV_MONADIC(name, primitive) name,
#include "symbols/scalar_function_list.inc"
#undef KV_MONADIC
};
enum class DyadicOp : uint8_t {
#define KV_DYADIC(name, primitive) name,
#include "symbols/scalar_function_list.inc"
#undef KV_DYADIC
};
enum class CompareOp : uint8_t {
#define KV_COMPARE(name, primitive) name,
#include "symbols/scalar_function_list.inc"
#undef KV_COMPARE
};

inline constexpr MonadicOp ALL_MONADIC_OPS[] = {
#define KV_MONADIC(name, primitive) MonadicOp::name,
#include "symbols/scalar_function_list.inc"
#undef KV_MONADIC
};
inline constexpr DyadicOp ALL_DYADIC_OPS[] = {
#define KV_DYADIC(name, primitive) DyadicOp::name,
#include "symbols/scalar_function_list.inc"
#undef KV_DYADIC
};
inline constexpr CompareOp ALL_COMPARE_OPS[] = {
#define KV_COMPARE(name, primitive) CompareOp::name,
#include "symbols/scalar_function_list.inc"
#undef KV_COMPARE
};

// + - × ÷.
constexpr bool is_arithmetic(DyadicOp op) {
  return op == DyadicOp::Add || op == DyadicOp::Subtract || op == DyadicOp::Multiply || op == DyadicOp::Divide;
}

// The primitive a named code is a meaning of.
constexpr PrimitiveCode primitive_of(MonadicOp op) {
  switch (op) {
#define KV_MONADIC(name, primitive) \
  case MonadicOp::name: return prim::primitive;
#include "symbols/scalar_function_list.inc"
#undef KV_MONADIC
  }
  return {};
}
constexpr PrimitiveCode primitive_of(DyadicOp op) {
  switch (op) {
#define KV_DYADIC(name, primitive) \
  case DyadicOp::name: return prim::primitive;
#include "symbols/scalar_function_list.inc"
#undef KV_DYADIC
  }
  return {};
}
constexpr PrimitiveCode primitive_of(CompareOp op) {
  switch (op) {
#define KV_COMPARE(name, primitive) \
  case CompareOp::name: return prim::primitive;
#include "symbols/scalar_function_list.inc"
#undef KV_COMPARE
  }
  return {};
}

// The one mapping from primitive codes to these named codes: none for a
// primitive without such a meaning (the monadic inverse circle function
// among them); compare_op gives = ≠ < ≤ > ≥ only, dyadic_op every other
// dyadic scalar function.
constexpr std::optional<MonadicOp> monadic_op(PrimitiveCode code) noexcept {
  switch (code.key()) {
#define KV_MONADIC(name, primitive) \
  case prim::primitive.key(): return MonadicOp::name;
#include "symbols/scalar_function_list.inc"
#undef KV_MONADIC
    default: return std::nullopt;
  }
}
constexpr std::optional<DyadicOp> dyadic_op(PrimitiveCode code) noexcept {
  switch (code.key()) {
#define KV_DYADIC(name, primitive) \
  case prim::primitive.key(): return DyadicOp::name;
#include "symbols/scalar_function_list.inc"
#undef KV_DYADIC
    default: return std::nullopt;
  }
}
constexpr std::optional<CompareOp> compare_op(PrimitiveCode code) noexcept {
  switch (code.key()) {
#define KV_COMPARE(name, primitive) \
  case prim::primitive.key(): return CompareOp::name;
#include "symbols/scalar_function_list.inc"
#undef KV_COMPARE
    default: return std::nullopt;
  }
}

// The dyadic functions and the comparisons in one run of slots, the
// comparisons after the rest: the index of every table by named code.
inline constexpr size_t DYADIC_OP_COUNT = std::size(ALL_DYADIC_OPS);
inline constexpr size_t DYADIC_SLOTS = DYADIC_OP_COUNT + std::size(ALL_COMPARE_OPS);
constexpr size_t slot_of(DyadicOp op) noexcept { return size_t(op); }
constexpr size_t slot_of(CompareOp op) noexcept { return DYADIC_OP_COUNT + size_t(op); }
// The slot of a primitive's dyadic scalar function, or none.
constexpr std::optional<size_t> dyadic_slot(PrimitiveCode code) noexcept {
  switch (code.key()) {
#define KV_DYADIC(name, primitive) \
  case prim::primitive.key(): return slot_of(DyadicOp::name);
#define KV_COMPARE(name, primitive) \
  case prim::primitive.key(): return slot_of(CompareOp::name);
#include "symbols/scalar_function_list.inc"
#undef KV_DYADIC
#undef KV_COMPARE
    default: return std::nullopt;
  }
}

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
// same bits (π is complex_rules.hpp's).

// Minimum and maximum of two floats: a NaN gives way to the other operand
// (two NaNs give a quiet NaN) and −0 orders below +0; equal operands differ
// at most in the sign of a zero, which their bits OR-ed (AND-ed) settle.
// Chosen by masks of the bits, so that the kernels' loops over them
// vectorise: a choice between doubles, or the sum of two NaNs made under a
// condition, is a branch to g++ while a floating-point operation may trap.
namespace float_choice {
inline uint64_t bits(double x) noexcept { return std::bit_cast<uint64_t>(x); }
// x's bits where c holds, else y's.
inline uint64_t pick(bool c, uint64_t x, uint64_t y) noexcept {
  const uint64_t m = uint64_t(0) - uint64_t(c);
  return (x & m) | (y & ~m);
}
inline double extreme(double a, double b, bool a_wins, uint64_t tie) noexcept {
  const double nans = a + b;
  uint64_t r = pick(a_wins | (b != b), bits(a), bits(b));
  r = pick(a == b, tie, r);
  return std::bit_cast<double>(pick((a != a) & (b != b), bits(nans), r));
}
}  // namespace float_choice
inline double float_min(double a, double b) noexcept {
  return float_choice::extreme(a, b, a < b, float_choice::bits(a) | float_choice::bits(b));
}
inline double float_max(double a, double b) noexcept {
  return float_choice::extreme(a, b, a > b, float_choice::bits(a) & float_choice::bits(b));
}

// Floor within the comparison tolerance: a value just below a whole number
// floors to it. NaN and infinities pass through.
inline double tolerant_floor_f64(double x) noexcept {
  const double r = std::round(x);
  if (r - x > COMPARISON_TOLERANCE * std::max(std::fabs(x), std::fabs(r)) && r > x) return r - 1.0;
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
inline Item complex_result(Complex c) {
  return c.im == 0.0 ? Item::real(c.re) : Item::complex(c);
}

}  // namespace kavrel
