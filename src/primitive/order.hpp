// The total order of values, which every sort and grade of the system uses,
// and the one stable sort of positions under a comparison that may fail.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "array/item.hpp"
#include "number/compare.hpp"

namespace kavrel {

// Lower rank first; then the elements in ravel order (numbers before
// characters before arrays, arrays recursively); then fewer elements; then the
// dimensions from the first axis. A function or operator anywhere on the way
// gives Unordered.
Ordering compare_values(const Item& a, const Item& b);

inline std::vector<uint64_t> identity_permutation(uint64_t n) {
  std::vector<uint64_t> p(n);
  for (uint64_t i = 0; i < n; i++) p[i] = i;
  return p;
}

// Sorts positions stably: insertion up to 20 positions, merging beyond.
// `less` may be inconsistent (a failed comparison answering false); the sort
// still ends, with some order of the positions.
template <class Less>
void stable_sort_positions(std::vector<uint64_t>& p, Less less) {
  constexpr size_t RUN = 20;
  const size_t n = p.size();
  auto insertion = [&](size_t first, size_t end) {
    for (size_t i = first + 1; i < end; i++) {
      const uint64_t x = p[i];
      size_t j = i;
      for (; j > first && less(x, p[j - 1]); j--) p[j] = p[j - 1];
      p[j] = x;
    }
  };
  for (size_t first = 0; first < n; first += RUN) insertion(first, std::min(n, first + RUN));
  if (n <= RUN) return;
  std::vector<uint64_t> buffer(n);
  for (size_t width = RUN; width < n; width *= 2) {
    for (size_t first = 0; first < n; first += 2 * width) {
      const size_t mid = std::min(n, first + width), end = std::min(n, first + 2 * width);
      size_t i = first, j = mid, k = first;
      while (i < mid && j < end) buffer[k++] = less(p[j], p[i]) ? p[j++] : p[i++];
      while (i < mid) buffer[k++] = p[i++];
      while (j < end) buffer[k++] = p[j++];
    }
    p.swap(buffer);
  }
}

}  // namespace kavrel
