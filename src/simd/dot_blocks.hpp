// The dot products' vector blocks (dot_blocks.cpp).
#pragma once

#include <cstddef>

namespace kavrel::simd {

// The groups of dot products in the float sum's grouped order: blocks
// [first, end) (of eight elements, first and end multiples of four) of the
// products x[r × stride + i] × y[i], into row r's 32 partials, partials[32r
// + 8q + c] for block b ≡ q (mod 4) and column c, as float_fold_order.hpp
// takes them. One row, or eight. None on a target without blocks.
struct DotBlocks {
  using Groups = void (*)(const double* x, size_t stride, const double* y, size_t first, size_t end,
                          double* partials) noexcept;
  Groups one, eight;
};
const DotBlocks* dot_blocks() noexcept;

}  // namespace kavrel::simd
