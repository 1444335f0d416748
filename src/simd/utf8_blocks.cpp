// The UTF-8 block (utf8_blocks.hpp). A vector is accepted when each lead of
// a two-byte sequence (C2..DF) is followed by a continuation byte and each
// continuation byte follows such a lead, which the bytes and the bytes one
// further, loaded side by side, show lane by lane. Its characters are then
// the values at the lanes that are not continuations, computed with the next
// byte at every lane and compressed out of 32-bit lanes.
#include "simd/utf8_blocks.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/utf8_blocks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if KV_SIMD_BLOCKS

Utf8Run short_sequences(const uint8_t* p, size_t m, size_t readable, char32_t* out) noexcept {
  // Bytes as signed lanes: ASCII is 0 .. 127, continuations -128 .. -65, the leads C2..DF -62 .. -33.
  const hn::ScalableTag<int8_t> d8;
  const hn::ScalableTag<int32_t> d32;
  const hn::RebindToUnsigned<decltype(d32)> du32;
  const hn::Rebind<uint8_t, decltype(d32)> dq;
  const size_t v = hn::Lanes(d8), q = hn::Lanes(d32);
  const auto widened = [&](const uint8_t* at) { return hn::BitCast(d32, hn::PromoteTo(du32, hn::LoadU(dq, at))); };
  auto* o = reinterpret_cast<int32_t*>(out);
  size_t k = 0, w = 0;
  while (k + v <= m && k + v < readable) {
    const uint8_t* at = p + k;
    const auto x = hn::LoadU(d8, reinterpret_cast<const int8_t*>(at));
    if (hn::AllFalse(d8, hn::Lt(x, hn::Zero(d8)))) {
      for (size_t j = 0; j < v; j += q) hn::StoreU(widened(at + j), d32, o + w + j);
      k += v, w += v;
      continue;
    }
    const auto next = hn::LoadU(d8, reinterpret_cast<const int8_t*>(at + 1));
    const auto lead = hn::And(hn::Gt(x, hn::Set(d8, int8_t(-63))), hn::Lt(x, hn::Set(d8, int8_t(-32))));
    const auto other = hn::Not(hn::Or(lead, hn::Or(hn::Gt(x, hn::Set(d8, int8_t(-1))), hn::Lt(x, hn::Set(d8, int8_t(-64))))));
    const auto unpaired = hn::Xor(lead, hn::Lt(next, hn::Set(d8, int8_t(-64))));
    // The first byte's continuation is checked apart: the lead before it lies before the vector.
    if (!hn::AllFalse(d8, hn::Or(other, unpaired)) || (at[0] & 0xC0) == 0x80) break;
    for (size_t j = 0; j < v; j += q) {
      const auto b = widened(at + j), c = widened(at + j + 1);
      const auto two = hn::Gt(b, hn::Set(d32, 0xBF));
      const auto pair = hn::Or(hn::ShiftLeft<6>(hn::And(b, hn::Set(d32, 0x1F))), hn::And(c, hn::Set(d32, 0x3F)));
      size_t kept;
      hn::StoreU(compress_lanes(d32, hn::IfThenElse(two, pair, b), hn::Or(two, hn::Lt(b, hn::Set(d32, 0x80))), kept),
                 d32, o + w);
      w += kept;
    }
    k += v + (at[v - 1] >= 0xC0);
  }
  return {k, w};
}

#endif  // KV_SIMD_BLOCKS

Utf8Block utf8_table() {
#if KV_SIMD_BLOCKS
  return &short_sequences;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(utf8_table);

Utf8Block utf8_block() noexcept { return HWY_DYNAMIC_DISPATCH(utf8_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
