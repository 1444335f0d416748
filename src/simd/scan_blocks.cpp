// The running count block: the prefix sums of a run of 0/1 bytes. Each
// step widens a few bytes to 16- or 32-bit lanes of one 128-bit vector and
// sums them in the register by shifts (log2 of the lanes); the count before
// the step joins by one add, and the step's own total is added to it off
// that chain, so that the only chain from step to step is one add.
//
// The running extreme of floats: the extreme seldom moves, so two vectors
// that cannot move it are stored as the extreme stands, and only a step
// with a lane that can is walked element by element.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/scan_blocks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

template <class T>
T running_count(const uint8_t* x, size_t m, T start, T* out) noexcept {
  constexpr size_t N = 16 / sizeof(T);
  const hn::FixedTag<T, N> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  auto carry = hn::Set(d, start);
  size_t i = 0;
  for (; i + N <= m; i += N) {
    auto v = hn::BitCast(d, hn::PromoteTo(du, hn::LoadU(d8, x + i)));
    v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    v = hn::Add(v, hn::ShiftLeftLanes<2>(d, v));
    if constexpr (N == 8) v = hn::Add(v, hn::ShiftLeftLanes<4>(d, v));
    hn::StoreU(hn::Add(v, carry), d, out + i);
    carry = hn::Add(carry, hn::Broadcast<N - 1>(v));
  }
  T c = hn::GetLane(carry);
  for (; i < m; i++) out[i] = c = T(c + x[i]);
  return c;
}

const RunningCountBlocks RUNNING_COUNT_BLOCKS = {&running_count<int16_t>, &running_count<int32_t>};

template <bool Max>
double running_extreme(const double* x, size_t m, double r, double* out) noexcept {
  const hn::ScalableTag<double> d;
  const size_t N = hn::Lanes(d);
  const auto walk = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) out[k] = r = running_extreme_step<Max>(r, x[k]);
  };
  auto vr = hn::Set(d, r);
  // A lane beyond the extreme moves it; an equal one only when both are
  // zeros (+0 above ¯0); NaN never.
  bool zero = r == 0;
  size_t i = 0;
  for (; i + 2 * N <= m; i += 2 * N) {
    const auto a = hn::LoadU(d, x + i), b = hn::LoadU(d, x + i + N);
    const auto moves = zero ? (Max ? hn::Or(hn::Ge(a, vr), hn::Ge(b, vr)) : hn::Or(hn::Le(a, vr), hn::Le(b, vr)))
                            : (Max ? hn::Or(hn::Gt(a, vr), hn::Gt(b, vr)) : hn::Or(hn::Lt(a, vr), hn::Lt(b, vr)));
    if (HWY_LIKELY(hn::AllFalse(d, moves))) {
      hn::StoreU(vr, d, out + i);
      hn::StoreU(vr, d, out + i + N);
      continue;
    }
    walk(i, i + 2 * N);
    vr = hn::Set(d, r);
    zero = r == 0;
  }
  walk(i, m);
  return r;
}

const RunningExtremeBlocks RUNNING_EXTREME_BLOCKS = {&running_extreme<true>, &running_extreme<false>};

#endif  // KV_SIMD_BLOCKS

const RunningCountBlocks* running_count_table() {
#if KV_SIMD_BLOCKS
  return &RUNNING_COUNT_BLOCKS;
#else
  return nullptr;
#endif
}

const RunningExtremeBlocks* running_extreme_table() {
#if KV_SIMD_BLOCKS
  return &RUNNING_EXTREME_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(running_count_table);
HWY_EXPORT(running_extreme_table);

const RunningCountBlocks* running_count_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(running_count_table)(); }

const RunningExtremeBlocks* running_extreme_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(running_extreme_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
