// The float constants of comparison and of the float-to-integer conversions,
// written once so that the item road and the kernels cannot drift apart.
#pragma once

#include <cstdint>

namespace kavrel {

// The relative tolerance of comparisons: a and b are tolerantly equal when
// |a − b| <= COMPARISON_TOLERANCE × max(|a|, |b|).
inline constexpr double COMPARISON_TOLERANCE = 1e-14;

// 2^63: a float v with -TWO_63 <= v < TWO_63 converts to int64_t exactly.
inline constexpr double TWO_63 = 9223372036854775808.0;

// An integral float inside the 64-bit range as that integer; anything else
// sets `fail` (without the out-of-range cast) and gives 0.
inline int64_t whole_to_i64(double v, unsigned& fail) noexcept {
  const bool in = v >= -TWO_63 && v < TWO_63;
  fail |= unsigned(!in);
  return int64_t(in ? v : 0.0);
}

}  // namespace kavrel
