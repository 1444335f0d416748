// The dot products' blocks: the groups of the float sum's grouped order
// over runs of products x[i] × y[i], each product rounded and then added,
// never fused. Eight rows of a matrix go side by side against the one
// vector: eight streams in flight keep the memory busy where one row at a
// time leaves it idle between its misses (four streams leave a tenth of the
// time, sixteen outrun the prefetchers). No lines are asked for ahead: on
// AMD's cores that cost up to a third of the time of a vector's dot product.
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

// Vector u of a row's 32 partials holds partials N·u … N·u + N − 1, the
// lanes of elements 32·g + N·u … of each group g: a vector never straddles
// two of the order's blocks of eight, so lane for lane it is the order's own
// partial.
template <size_t R>
void product_groups(const double* x, size_t stride, const double* y, size_t first, size_t end,
                    double* partials) noexcept {
  const hn::ScalableTag<double> d;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<double>()), V = 32 / N;
  static_assert(8 % N == 0, "a vector within one block of eight");
  hn::Vec<decltype(d)> p[R][V];
#pragma GCC unroll 32
  for (size_t r = 0; r < R; ++r)
    for (size_t u = 0; u < V; ++u) p[r][u] = hn::LoadU(d, partials + 32 * r + N * u);
  for (size_t b = first; b < end; b += 4) {
    const double* at = y + 8 * b;
#pragma GCC unroll 16
    for (size_t u = 0; u < V; ++u) {
      const auto w = hn::LoadU(d, at + N * u);
#pragma GCC unroll 8
      for (size_t r = 0; r < R; ++r) p[r][u] = hn::Add(p[r][u], hn::Mul(hn::LoadU(d, x + r * stride + 8 * b + N * u), w));
    }
  }
#pragma GCC unroll 32
  for (size_t r = 0; r < R; ++r)
    for (size_t u = 0; u < V; ++u) hn::StoreU(p[r][u], d, partials + 32 * r + N * u);
}

constexpr DotBlocks DOT_BLOCKS = {&product_groups<1>, &product_groups<8>};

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
