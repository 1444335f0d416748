// The dot products' vector blocks (dot_blocks.cpp).
#pragma once

#include <cstddef>

namespace kavrel::simd {

// The groups of dot products in the float sum's grouped order: blocks
// [first, end) (of eight elements, first and end multiples of four) of the
// products x[r × stride + i] × y[i], into row r's 32 partials, partials[32r
// + 8q + c] for block b ≡ q (mod 4) and column c, as float_fold_order.hpp
// takes them. One row, or eight. And rows whole, WHOLE_ROWS at a time:
// each row's eight column accumulators after its groups and its blocks of
// eight, into acc[8r …], for the tail and the combination of
// float_fold_order.hpp to finish. None on a target without blocks.
constexpr size_t WHOLE_ROWS = 4;
struct DotBlocks {
  using Groups = void (*)(const double* x, size_t stride, const double* y, size_t first, size_t end,
                          double* partials) noexcept;
  using Rows = void (*)(const double* x, size_t stride, const double* y, size_t n, size_t rows,
                        double* acc) noexcept;
  Groups one, eight;
  Rows rows;
};
const DotBlocks* dot_blocks() noexcept;

}  // namespace kavrel::simd
