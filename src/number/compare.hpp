// The four comparisons of numbers, and tolerant intervals of floats.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>

#include "array/error.hpp"
#include "array/item.hpp"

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

// a = b, or both finite and |a − b| <= 1e-14 × max(|a|, |b|), the product
// taken after the maximum. Without branches, so that the kernels' loops over
// it vectorise; d − d is 0 exactly when the difference is finite.
inline bool tolerantly_equal_f64(double a, double b) noexcept {
  const double d = a - b;
  const double m = std::max(__builtin_fabs(a), __builtin_fabs(b));
  return (a == b) | ((d - d == 0.0) & (__builtin_fabs(d) <= 1e-14 * m));
}

}  // namespace kavrel
