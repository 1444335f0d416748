// The extremum folds' blocks. The compiler's own vectorisation of a lane
// array keeps the lanes in memory, one store and reload a step; here they
// stay in registers, which keeps enough loads in flight to stream the
// elements. They ask for no lines ahead: one stream read and nothing written
// is what the hardware's prefetchers follow best, and asking as well cost a
// fifth of the time of an int32 fold.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/fold.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

// The element is the first operand: the vector maximum and minimum give
// the second where either is NaN, so a NaN element leaves its lane.
template <bool Max, class V>
HWY_INLINE V pick(V element, V lane) {
  if constexpr (Max) return hn::Max(element, lane);
  else return hn::Min(element, lane);
}

template <bool Max>
void float_lanes(const double* x, size_t n, double lanes[64]) noexcept {
  const hn::ScalableTag<double> d;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<double>()), V = STEP / N;
  hn::Vec<decltype(d)> a[V];
#pragma GCC unroll 16
  for (size_t u = 0; u < V; ++u) a[u] = hn::LoadU(d, lanes + N * u);
  for (size_t i = 0; i < n; i += STEP) {
#pragma GCC unroll 16
    for (size_t u = 0; u < V; ++u) a[u] = pick<Max>(hn::LoadU(d, x + i + N * u), a[u]);
  }
#pragma GCC unroll 16
  for (size_t u = 0; u < V; ++u) hn::StoreU(a[u], d, lanes + N * u);
}

// Eight vectors of lanes a step.
template <class T, bool Max>
T integer_lanes(const T* x, size_t n, T seed) noexcept {
  const hn::ScalableTag<T> d;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<T>());
  hn::Vec<decltype(d)> a[8];
#pragma GCC unroll 8
  for (size_t u = 0; u < 8; ++u) a[u] = hn::Set(d, seed);
  for (size_t i = 0; i < n; i += 8 * N) {
#pragma GCC unroll 8
    for (size_t u = 0; u < 8; ++u) a[u] = pick<Max>(hn::LoadU(d, x + i + N * u), a[u]);
  }
  for (size_t u = 1; u < 8; ++u) a[0] = pick<Max>(a[u], a[0]);
  alignas(64) T lane[N];
  hn::Store(a[0], d, lane);
  T m = seed;
  for (size_t c = 0; c < N; ++c) m = Max ? (lane[c] > m ? lane[c] : m) : (lane[c] < m ? lane[c] : m);
  return m;
}

constexpr FoldBlocks FOLD_BLOCKS = {
    &float_lanes<true>,          &float_lanes<false>,          &integer_lanes<uint8_t, true>,
    &integer_lanes<uint8_t, false>, &integer_lanes<int16_t, true>,
    &integer_lanes<int16_t, false>, &integer_lanes<int32_t, true>, &integer_lanes<int32_t, false>,
    &integer_lanes<int64_t, true>, &integer_lanes<int64_t, false>,
};

#endif  // KV_SIMD_BLOCKS

const FoldBlocks* fold_table() {
#if KV_SIMD_BLOCKS
  return &FOLD_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(fold_table);

const FoldBlocks* fold_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(fold_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
