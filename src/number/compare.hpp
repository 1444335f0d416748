// The four comparisons of numbers, and tolerant intervals of floats.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>

#include "array/error.hpp"
#include "array/item.hpp"
#include "number/float_bounds.hpp"

namespace kavrel {

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1, Unordered = -2 };

inline bool tolerantly_equal_f64(double a, double b) noexcept;

Ordering float_tolerant_order(double a, double b) noexcept;
MsgResult<bool> number_compare(const Item& x, const Item& y);
MsgResult<Ordering> number_order(const Item& x, const Item& y);
MsgResult<Ordering> number_order_real(const Item& x, const Item& y);
Ordering number_total_compare(const Item& x, const Item& y);
// The smallest and largest floats tolerantly equal to x; none for NaN.
std::optional<std::pair<double, double>> float_tolerant_interval(double x) noexcept;

// The bound of |a − b| under which a and b are tolerantly equal:
// COMPARISON_TOLERANCE × max(|a|, |b|), the product taken after the maximum, capped at the
// largest float so that an infinite difference never falls under it. The
// cap is written as the one-instruction minimum (a NaN bound, from a NaN
// operand, becomes the cap; its difference is NaN and passes no test).
inline double tolerance_bound_f64(double a, double b) noexcept {
  constexpr double LARGEST = 1.7976931348623157e308;
  const double t = COMPARISON_TOLERANCE * std::max(__builtin_fabs(a), __builtin_fabs(b));
  return t < LARGEST ? t : LARGEST;
}

// a = b, or both finite and |a − b| <= COMPARISON_TOLERANCE × max(|a|, |b|). Without
// branches, so that the kernels' loops over it vectorise: a difference that
// is infinite or NaN exceeds the capped bound.
inline bool tolerantly_equal_f64(double a, double b) noexcept {
  return (a == b) | (__builtin_fabs(a - b) <= tolerance_bound_f64(a, b));
}

}  // namespace kavrel
