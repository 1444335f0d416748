// The two sort services of the system and the orders it sorts by. Callers sort
// handles (indices, references), never the records themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace kavrel {

// Equal elements keep their input order.
template <class It, class Less>
void stable_sort(It first, It last, Less less) {
  std::stable_sort(first, last, less);
}
// Only where equal elements are identical or cannot occur.
template <class It, class Less>
void unstable_sort(It first, It last, Less less) {
  std::sort(first, last, less);
}

// Byte order of UTF-8 texts, which is code-point order; a prefix first.
inline bool text_byte_less(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  if (const int c = n ? std::memcmp(a.data(), b.data(), n) : 0; c != 0) return c < 0;
  return a.size() < b.size();
}

// Position paths: the first differing index decides; a prefix first.
inline bool index_path_less(std::span<const uint64_t> a, std::span<const uint64_t> b) noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// A count of the power operator: the sign, and the magnitude (2^64 − 1 for ∞).
struct PowerCount {
  bool negative;
  uint64_t magnitude;
  bool operator==(const PowerCount&) const = default;
};
// Non-negative counts first, each sign by magnitude.
inline bool power_count_less(const PowerCount& a, const PowerCount& b) noexcept {
  if (a.negative != b.negative) return !a.negative;
  return a.magnitude < b.magnitude;
}

// The prime with `index` primes before it, wanted at `position` of a result.
struct PrimeRequest {
  uint64_t index;
  uint64_t position;
};
inline bool prime_request_less(const PrimeRequest& a, const PrimeRequest& b) noexcept {
  return a.index != b.index ? a.index < b.index : a.position < b.position;
}

// Natural numbers as 64-bit digits, least significant first, no zero digit on top.
inline bool natural_less(std::span<const uint64_t> a, std::span<const uint64_t> b) noexcept {
  if (a.size() != b.size()) return a.size() < b.size();
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i];
  return false;
}

// The IEEE total order as signed keys: negative NaNs, −∞ … −0, +0 … +∞, NaNs.
inline int64_t float_total_key(double x) noexcept {
  int64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b ^ int64_t(uint64_t(b >> 63) >> 1);
}

// A label's pixel box: left ≤ x < right, top ≤ y < bottom, y growing downward.
struct LabelBox {
  int32_t left, top, right, bottom;
};
// Downward groups place the highest top first, upward ones the lowest bottom.
inline bool label_box_less(const LabelBox& a, const LabelBox& b, bool upward) noexcept {
  if (!upward) return a.top < b.top;
  return int32_t(0u - uint32_t(a.bottom)) < int32_t(0u - uint32_t(b.bottom));
}

}  // namespace kavrel
