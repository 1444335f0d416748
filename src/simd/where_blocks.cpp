// The where block: the positions of the nonzero bytes of a run, as 32-bit
// integers. Each vector of bytes widened to positions' lanes is compressed
// by its own nonzero lanes and stored whole; the next store starts where
// its kept lanes end, so the lanes past them are written and written over.
#include "simd/simd.hpp"

#include <bit>
#include <cstring>

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/where_blocks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

size_t nonzero_positions(const uint8_t* bytes, size_t n, int32_t first, int32_t* out) noexcept {
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const size_t lanes = hn::Lanes(d);
  const auto zero = hn::Zero(d);
  const auto step = hn::Set(d, int32_t(lanes));
  auto at = hn::Iota(d, first);
  size_t k = 0, i = 0;
  for (; i + 4 * lanes <= n; i += 4 * lanes) {
    // Four vectors' bytes are one word or more: a run of zeros is passed over a word at a time.
    uint64_t any = 0;
    for (size_t w = 0; w < 4 * lanes; w += 8) {
      uint64_t x;
      std::memcpy(&x, bytes + i + w, 8);
      any |= x;
    }
    if (!any) {
      at = hn::Add(at, hn::Set(d, int32_t(4 * lanes)));
      continue;
    }
    for (size_t q = 0; q < 4; q++) {
      const auto m = hn::Ne(hn::BitCast(d, hn::PromoteTo(hn::RebindToUnsigned<decltype(d)>(), hn::LoadU(d8, bytes + i + q * lanes))), zero);
      size_t kept;
      hn::StoreU(compress_lanes(d, at, m, kept), d, out + k);
      k += kept;
      at = hn::Add(at, step);
    }
  }
  for (; i < n; i++) {
    out[k] = first + int32_t(i);
    k += bytes[i] != 0;
  }
  return k;
}

#endif  // KV_SIMD_BLOCKS

WhereBlock where_table() {
#if KV_SIMD_BLOCKS
  return &nonzero_positions;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(where_table);

WhereBlock where_block() noexcept { return HWY_DYNAMIC_DISPATCH(where_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
