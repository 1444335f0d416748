// What the blocks share, compiled once per target: the step of 64 results
// (one 64-bit word of mask bits, stored as 64 bytes at once), the tail done
// as a step over zero-padded copies, the tolerance bound, the prefetch
// policy, the turn of a 4 × 4 block. Included by the per-target units after hwy/foreach_target.h.
#if defined(KAVREL_SIMD_BLOCKS_INL_) == defined(HWY_TARGET_TOGGLE)
#ifdef KAVREL_SIMD_BLOCKS_INL_
#undef KAVREL_SIMD_BLOCKS_INL_
#else
#define KAVREL_SIMD_BLOCKS_INL_
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "hwy/highway.h"
#include "number/convert.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if KV_SIMD_BLOCKS

// A run of values no wider than D's lanes, widened to them as it is loaded:
// a pass that widened the run first made 32-bit = < of 10^6 slower than the
// compiler's loop.
template <class D, class N>
HWY_INLINE hn::Vec<D> load_widened(D d, const N* p) {
  using W = hn::TFromD<D>;
  if constexpr (sizeof(N) == sizeof(W)) {
    return hn::LoadU(d, p);
  } else if constexpr (sizeof(W) == 8 && sizeof(N) < 4) {
    const hn::Rebind<int32_t, D> d32;
    return hn::PromoteTo(d, hn::PromoteTo(d32, hn::LoadU(hn::Rebind<N, D>(), p)));
  } else {
    return hn::PromoteTo(d, hn::LoadU(hn::Rebind<N, D>(), p));
  }
}

// Results a step: one word of mask bits.
constexpr size_t STEP = 64;

// The prefetch policy of every block: each line of a step's operands 3 KiB
// ahead, asked into the second-level cache, the lines of two runs read side
// by side asked for in turn. The hardware's prefetchers alone leave these
// loops waiting on their loads; farther ahead two runs read side by side
// lose more than they gain, and asking into the first level fills its few
// line buffers instead. Two runs' lines are asked for in a loop, not all at
// once: unrolled, the burst kept complex = of two runs waiting a third longer
// on its loads, while one run's burst is what keeps a fold streaming. A
// prefetch past the end touches nothing.
constexpr size_t AHEAD_BYTES = 3072;
template <size_t Bytes, size_t OtherBytes = 0>
HWY_INLINE void fetch_ahead(const void* p, const void* q = nullptr) {
  const char* a = static_cast<const char*>(p) + AHEAD_BYTES;
  if constexpr (OtherBytes == 0) {
#pragma GCC unroll 16
    for (size_t line = 0; line < Bytes; line += 64) __builtin_prefetch(a + line, 0, 2);
  } else {
    const char* b = static_cast<const char*>(q) + AHEAD_BYTES;
#pragma GCC unroll 1
    for (size_t line = 0; line < std::max(Bytes, OtherBytes); line += 64) {
      if (line < Bytes) __builtin_prefetch(a + line, 0, 2);
      if (line < OtherBytes) __builtin_prefetch(b + line, 0, 2);
    }
  }
}

// The mask bits of one vector, lane 0 lowest.
template <class D>
HWY_INLINE uint64_t mask_bits(D d, hn::Mask<D> m) {
#if HWY_TARGET == HWY_AVX2
  // The sign bits of the lanes at once: stored a byte at a time, the bits
  // of a step are merged into partial registers, which costs AVX2's loops
  // more than their compares.
  if constexpr (sizeof(hn::TFromD<D>) == 8 && hn::MaxLanes(D()) == 4) {
    const hn::Repartition<double, D> df;
    return uint64_t(unsigned(_mm256_movemask_pd(hn::BitCast(df, hn::VecFromMask(d, m)).raw)));
  } else if constexpr (sizeof(hn::TFromD<D>) == 4 && hn::MaxLanes(D()) == 8) {
    const hn::Repartition<float, D> df;
    return uint64_t(unsigned(_mm256_movemask_ps(hn::BitCast(df, hn::VecFromMask(d, m)).raw)));
  }
#endif
  uint64_t bits = 0;
  hn::StoreMaskBits(d, m, reinterpret_cast<uint8_t*>(&bits));
  return bits;
}

// The 64 bits of a step, vector by vector: bits(j) gives the mask of the
// vector starting at result j.
template <class D, class Bits>
HWY_INLINE uint64_t step_bits(D d, Bits bits) {
  constexpr size_t N = hn::MaxLanes(D());
  uint64_t word = 0;
#pragma GCC unroll 16
  for (size_t j = 0; j < STEP; j += N) word |= mask_bits(d, bits(j)) << j;
  return word;
}

// The bytes 0 and 1 of a step's word.
HWY_INLINE void store_bytes(uint8_t* out, uint64_t word) {
  const hn::ScalableTag<uint8_t> d8;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<uint8_t>());
  const auto one = hn::Set(d8, 1);
  const uint8_t* bits = reinterpret_cast<const uint8_t*>(&word);
#pragma GCC unroll 16
  for (size_t k = 0; k < STEP; k += N) hn::StoreU(hn::IfThenElseZero(hn::LoadMaskBits(d8, bits + k / 8), one), d8, out + k);
}
#if HWY_TARGET == HWY_AVX2
// The hand bodies kept on AVX2 (where Highway's measured slower): the bytes
// 0 and 1 of 32 mask bits, byte k from bit k.
HWY_INLINE __m256i bytes_of(uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(int(bits)), _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                                     2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i select = _mm256_set1_epi64x(int64_t(0x8040201008040201));
  return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select), _mm256_set1_epi8(1));
}
#endif
// The first r of them.
HWY_INLINE void store_bytes(uint8_t* out, uint64_t word, size_t r) {
  alignas(64) uint8_t last[STEP];
  store_bytes(last, word);
  std::memcpy(out, last, r);
}

// The last r < 64 elements of a run as a step: zeros after them.
template <class T>
struct Padded {
  alignas(64) T at[STEP];
  Padded(const T* p, size_t r) {
    std::memset(at, 0, sizeof at);
    std::memcpy(at, p, r * sizeof(T));
  }
};

// Whether 64 doubles hold a NaN.
HWY_INLINE bool any_nan(const double* p) {
  const hn::ScalableTag<double> d;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<double>());
  auto nan = hn::IsNaN(hn::LoadU(d, p));
#pragma GCC unroll 16
  for (size_t j = N; j < STEP; j += N) nan = hn::Or(nan, hn::IsNaN(hn::LoadU(d, p + j)));
  return !hn::AllFalse(d, nan);
}

// The tolerance of two doubles whose larger magnitude is `larger`, as
// tolerance_bound_f64 computes it: min(COMPARISON_TOLERANCE × larger,
// the largest double), the minimum with the product first.
template <class D, class V>
HWY_INLINE V tolerance_of(D d, V larger) {
  return hn::Min(hn::Mul(hn::Set(d, COMPARISON_TOLERANCE), larger), hn::Set(d, std::numeric_limits<double>::max()));
}
// std::max(|a|, |b|) picks |b| where |a| < |b|, else |a|: the vector
// maximum with |b| first. A NaN operand leaves every test false whatever
// this gives.
template <class V>
HWY_INLINE V larger_magnitude(V a, V b) {
  return hn::Max(hn::Abs(b), hn::Abs(a));
}

// Four rows of four 8-byte entries, a b c e, written as the four columns
// from o, `rows` apart (the turn of a 4 × 4 block).
template <class D, class V, class T>
HWY_INLINE void store_turned4(D d, V a, V b, V c, V e, T* o, size_t rows) {
  // ab: a0 b0 a2 b2, ab1: a1 b1 a3 b3, and so for c and e.
  const V ab = hn::InterleaveLower(d, a, b), ab1 = hn::InterleaveUpper(d, a, b);
  const V ce = hn::InterleaveLower(d, c, e), ce1 = hn::InterleaveUpper(d, c, e);
  hn::StoreU(hn::ConcatLowerLower(d, ce, ab), d, o);
  hn::StoreU(hn::ConcatLowerLower(d, ce1, ab1), d, o + rows);
  hn::StoreU(hn::ConcatUpperUpper(d, ce, ab), d, o + 2 * rows);
  hn::StoreU(hn::ConcatUpperUpper(d, ce1, ab1), d, o + 3 * rows);
}

// A vector's lanes where m holds, moved to its front; `kept` says how many.
#if HWY_TARGET == HWY_AVX2
// Eight lanes have no compress instruction: the library's emulation builds
// its table of lane orders on the stack at every call with this compiler, so
// the table is ours, built once.
struct LaneOrders {
  alignas(32) int32_t order[256][8];
};
constexpr LaneOrders make_lane_orders() {
  LaneOrders t{};
  for (int mask = 0; mask < 256; mask++) {
    int k = 0;
    for (int lane = 0; lane < 8; lane++)
      if (mask >> lane & 1) t.order[mask][k++] = lane;
    for (int lane = 0; k < 8; lane++) t.order[mask][k++] = lane;
  }
  return t;
}
constexpr LaneOrders LANE_ORDERS = make_lane_orders();

template <class D, class V, class M>
HWY_INLINE V compress_lanes(D d, V v, M m, size_t& kept) {
  uint8_t bits = 0;
  hn::StoreMaskBits(d, m, &bits);
  kept = size_t(std::popcount(unsigned(bits)));
  return hn::TableLookupLanes(v, hn::IndicesFromVec(d, hn::Load(d, LANE_ORDERS.order[bits])));
}
#else
template <class D, class V, class M>
HWY_INLINE V compress_lanes(D d, V v, M m, size_t& kept) {
  kept = hn::CountTrue(d, m);
  return hn::Compress(v, m);
}
#endif

#endif  // KV_SIMD_BLOCKS

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard
