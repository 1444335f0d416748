// The dot products' blocks: the groups of the float sum's grouped order
// over runs of products x[i] × y[i], each product rounded and then added,
// never fused. Long rows of a matrix go eight side by side against the one
// vector: eight streams in flight keep the memory busy where one row at a
// time leaves it idle between its misses (sixteen outrun the prefetchers).
// Rows up to a few thousand go whole, four side by side (below). No lines
// are asked for ahead: on AMD's cores that cost up to a third of the time of
// a vector's dot product.
#include "simd/dot_blocks.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/dot_blocks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

using Tag = hn::ScalableTag<double>;
using Vec = hn::Vec<Tag>;
constexpr size_t N = hn::MaxLanes(Tag()), V = 32 / N;
static_assert(8 % N == 0, "a vector within one block of eight");

// Vector u of a row's 32 partials holds partials N·u … N·u + N − 1, the
// lanes of elements 32·g + N·u … of each group g: a vector never straddles
// two of the order's blocks of eight, so lane for lane it is the order's own
// partial. Groups [first, end) of R rows into their partials.
template <size_t R>
HWY_INLINE void add_groups(Vec (&p)[R][V], const double* x, size_t stride, const double* y, size_t first,
                           size_t end) noexcept {
  const Tag d;
  for (size_t b = first; b < end; b += 4) {
    const double* at = y + 8 * b;
#pragma GCC unroll 16
    for (size_t u = 0; u < V; ++u) {
      const auto w = hn::LoadU(d, at + N * u);
#pragma GCC unroll 8
      for (size_t r = 0; r < R; ++r) p[r][u] = hn::Add(p[r][u], hn::Mul(hn::LoadU(d, x + r * stride + 8 * b + N * u), w));
    }
  }
}

template <size_t R>
void product_groups(const double* x, size_t stride, const double* y, size_t first, size_t end,
                    double* partials) noexcept {
  const Tag d;
  Vec p[R][V];
#pragma GCC unroll 32
  for (size_t r = 0; r < R; ++r)
    for (size_t u = 0; u < V; ++u) p[r][u] = hn::LoadU(d, partials + 32 * r + N * u);
  add_groups<R>(p, x, stride, y, first, end);
#pragma GCC unroll 32
  for (size_t r = 0; r < R; ++r)
    for (size_t u = 0; u < V; ++u) hn::StoreU(p[r][u], d, partials + 32 * r + N * u);
}

// Rows of n elements whole, their partials in registers from first add to
// last (none come in or go out through memory): each row's eight column
// accumulators, acc[c] = (p[2][c] + p[0][c]) + (p[3][c] + p[1][c]) as
// float_fold_order.hpp combines them, then its blocks of eight after the
// groups, into acc[8r …]. Lane for lane the order's own steps.
template <size_t R>
HWY_INLINE void whole_rows(const double* x, size_t stride, const double* y, size_t n, double* acc) noexcept {
  const Tag d;
  constexpr size_t H = 8 / N;
  const size_t grouped = n >= 32 ? 4 * (n / 32) : 0, blocks = n / 8;
  Vec p[R][V];
  // Unrolled whole, or the compiler clears them through memory.
#pragma GCC unroll 8
  for (size_t r = 0; r < R; ++r)
#pragma GCC unroll 16
    for (size_t u = 0; u < V; ++u) p[r][u] = hn::Zero(d);
  add_groups<R>(p, x, stride, y, 0, grouped);
#pragma GCC unroll 8
  for (size_t r = 0; r < R; ++r)
#pragma GCC unroll 2
    for (size_t h = 0; h < H; ++h) {
      auto a = hn::Add(hn::Add(p[r][2 * H + h], p[r][h]), hn::Add(p[r][3 * H + h], p[r][H + h]));
      for (size_t b = grouped; b < blocks; ++b)
        a = hn::Add(a, hn::Mul(hn::LoadU(d, x + r * stride + 8 * b + N * h), hn::LoadU(d, y + 8 * b + N * h)));
      hn::StoreU(a, d, acc + 8 * r + N * h);
    }
}

// Four rows side by side, and the rest one at a time. Four streams keep a
// matrix from memory or the third-level cache coming as fast as eight do;
// on AVX2 half their partials wait in memory, which costs less than one
// row's stream alone.
void rows_whole(const double* x, size_t stride, const double* y, size_t n, size_t rows, double* acc) noexcept {
  size_t r = 0;
  for (; r + WHOLE_ROWS <= rows; r += WHOLE_ROWS) whole_rows<WHOLE_ROWS>(x + r * stride, stride, y, n, acc + 8 * r);
  for (; r < rows; ++r) whole_rows<1>(x + r * stride, stride, y, n, acc + 8 * r);
}

constexpr DotBlocks DOT_BLOCKS = {&product_groups<1>, &product_groups<8>, &rows_whole};

#endif  // KV_SIMD_BLOCKS

const DotBlocks* dot_table() {
#if KV_SIMD_BLOCKS
  return &DOT_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(dot_table);

const DotBlocks* dot_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(dot_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
