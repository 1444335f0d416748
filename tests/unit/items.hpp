// Small builders of items and vectors shared by the value-model tests.
#pragma once

#include <limits>
#include <vector>

#include "array/array.hpp"

namespace kavrel::test {

inline const double INF = std::numeric_limits<double>::infinity();
inline const double NaN = std::numeric_limits<double>::quiet_NaN();

inline Item I(int64_t v) { return Item::integer(v); }
inline Item F(double x) { return Item::real(x); }
inline Item B(bool b) { return Item::boolean(b); }
inline Item C(char32_t c) { return Item::character(c); }
inline Item Z(double re, double im) { return Item::complex(re, im); }

// A vector in the tightest store for its items.
inline Item vec(std::vector<Item> xs) {
  Dims d{xs.size()};
  return array_from_items(std::move(d), std::move(xs)).value();
}

// A vector whose items stay in a mixed store whatever they are.
inline Item mixed(std::vector<Item> xs) {
  Dims d{xs.size()};
  return array_item_new(std::move(d), Storage::mixed(std::move(xs)));
}

// A vector over a typed store of exactly these elements.
template <class T>
Item typed(std::vector<T> xs, bool sentinels = false) {
  Buf<T> b(xs.size());
  for (const T& x : xs) b.push_back(x);
  Dims d{b.size()};
  if constexpr (std::is_same_v<T, double>) return array_item_new(std::move(d), Storage::floats(std::move(b)));
  else if constexpr (std::is_same_v<T, Complex>) return array_item_new(std::move(d), Storage::complexes(std::move(b)));
  else if constexpr (std::is_same_v<T, char32_t>) return array_item_new(std::move(d), Storage::characters(std::move(b)));
  else return array_item_new(std::move(d), Storage::integers(std::move(b), sentinels));
}

}  // namespace kavrel::test
