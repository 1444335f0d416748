// Comparisons of an array of numbers with one float scalar, in one pass:
// the tolerance becomes an interval once per call, and a small whole scalar
// against integers compares exactly at the element width.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/core.hpp"
#include "number/ops.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// Element on the left, scalar on the right. None for a NaN scalar.
template <class T>
std::optional<Buf<uint8_t>> compare_scalar_tolerant(CompareOp op, std::span<const T> xs, double s);
// a is the scalar as an integer; never fails.
template <class T>
Buf<uint8_t> compare_scalar_exact(CompareOp op, std::span<const T> xs, int64_t a);

// The comparison with its operands swapped: < and > trade places, ≤ and ≥.
constexpr CompareOp mirrored_comparison(CompareOp op) noexcept {
  switch (op) {
    case CompareOp::Less: return CompareOp::Greater;
    case CompareOp::LessEqual: return CompareOp::GreaterEqual;
    case CompareOp::Greater: return CompareOp::Less;
    case CompareOp::GreaterEqual: return CompareOp::LessEqual;
    default: return op;
  }
}

// The route of a comparison between an array and a single number: the
// Boolean result, or not handled where the route does not apply.
KernelResult compare_with_scalar(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag);

}  // namespace kavrel
