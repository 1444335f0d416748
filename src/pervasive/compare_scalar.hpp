// Comparisons of an array of numbers with one float scalar, in one pass:
// the tolerance becomes an interval once per call, and a small whole scalar
// against integers compares exactly at the element width.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/core.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// Element on the left, scalar on the right; op is the variant of id 4
// (= ≠ < ≤ > ≥ as 0 to 5). None for a NaN scalar.
template <class T>
std::optional<Buf<uint8_t>> compare_scalar_tolerant(uint8_t op, std::span<const T> xs, double s);
// a is the scalar as an integer; never fails.
template <class T>
Buf<uint8_t> compare_scalar_exact(uint8_t op, std::span<const T> xs, int64_t a);

// The code with its operands swapped: < and > trade places, ≤ and ≥.
inline uint8_t mirrored_comparison(uint8_t op) noexcept {
  static constexpr uint8_t m[6] = {0, 1, 4, 5, 2, 3};
  return m[op];
}

// The route of a comparison between an array and a single number: the
// Boolean result, or not handled where the route does not apply.
KernelResult compare_with_scalar(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag);

}  // namespace kavrel
