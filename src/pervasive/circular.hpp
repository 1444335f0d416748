// The float work the scalar-function entry does element by element: the
// circle functions with one code for the whole call, and floor, ceiling and
// direction of float stores that hold infinities or NaN. The formulas are
// the value model's, so both roads give the same bits.
#pragma once

#include <cstdint>
#include <span>

#include "array/item.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// A value, or no real result (ok false; the call then declines).
struct FloatStep {
  bool ok;
  double value;
};
using FloatFunction = FloatStep (*)(double);

// By circle code 0 to 7: [code][0] for ○, [code][1] for its inverse.
extern const FloatFunction circular_function_table[8][2];

FloatStep tolerant_floor(double x) noexcept;
FloatStep tolerant_ceiling(double x) noexcept;
FloatStep float_direction(double x) noexcept;

// X○Y and its inverse (inverse true) for a single left operand X giving a
// circle code 0 to 7, over any numeric right operand: a float array, or
// failed for any other code, a non-numeric operand, or an element without a
// real result.
KernelResult circle_with_scalar_code(const Item& left, const Item& right, bool inverse,
                                     const FrameAgreement& agreement);

// ⌊ ⌈ and monadic × of floats as 64-bit integers, infinities and NaN as the
// special codes: a sentinel store when any is present, otherwise the
// narrowest integer width. Failed for any other code, an operand with no
// finite element, or a finite result of 2^63 or more in magnitude.
KernelResult float_rounding_retry(PrimitiveCode code, std::span<const double> right,
                                  const FrameAgreement& agreement);

}  // namespace kavrel
