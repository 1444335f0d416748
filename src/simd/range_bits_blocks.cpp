// The blocks of a search in a table over a range of values: whether each
// value has its bit set in the range's bits, or the answer a direct table
// holds for it. A vector of offsets from the least value, clamped to the
// entry just past the range (a clear bit, the missing answer), gathers its
// entries at once, so a value outside the range needs no test of its own;
// a bit is shifted up to the sign, and a step's are read by their signs.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/range_bits_blocks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

// The offsets from lo of the vector of values at s, those above the range
// taken as the one just past it. Offsets wrap in 32 bits; with lo and hi
// both 32-bit values a value below lo wraps above the range, never into it.
template <class D, class S>
HWY_INLINE hn::Vec<D> offsets(D d, const S* s, hn::Vec<D> low, hn::Vec<D> past) {
  const hn::RebindToSigned<D> di;
  return hn::Min(hn::Sub(hn::BitCast(d, load_widened(di, s)), low), past);
}

// The 64 bits of the step at s (the bit just past the range is clear).
template <class S>
HWY_INLINE uint64_t step_present(const S* s, const uint32_t* words, uint32_t lo, uint32_t past) {
  const hn::ScalableTag<uint32_t> d;
  const hn::RebindToSigned<decltype(d)> di;
  const auto low = hn::Set(d, lo), last = hn::Set(d, past), low_bits = hn::Set(d, 31);
  return step_bits(di, [&](size_t j) {
    const auto k = offsets(d, s + j, low, last);
    const auto w = hn::GatherIndex(d, words, hn::BitCast(di, hn::ShiftRight<5>(k)));
    // Bit k % 32 moved up to the sign: a shift by 31 − k % 32.
    const auto top = hn::BitCast(di, hn::Shl(w, hn::AndNot(k, low_bits)));
    return hn::Lt(top, hn::Zero(di));
  });
}

template <class S>
size_t present_bits(uint64_t* bits, const S* s, size_t m, int32_t lo, int32_t hi, const uint32_t* words) noexcept {
  const uint32_t past = uint32_t(hi) - uint32_t(lo) + 1;
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) bits[i / STEP] = step_present(s + i, words, uint32_t(lo), past);
  return i;
}

template <class S>
size_t present_bytes(uint8_t* out, const S* s, size_t m, int32_t lo, int32_t hi, const uint32_t* words) noexcept {
  const uint32_t past = uint32_t(hi) - uint32_t(lo) + 1;
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) store_bytes(out + i, step_present(s + i, words, uint32_t(lo), past));
  return i;
}

template <class O, class S>
size_t direct_answers(O* out, const S* s, size_t m, int32_t lo, int32_t hi, const int32_t* answers) noexcept {
  const hn::ScalableTag<uint32_t> d;
  const hn::RebindToSigned<decltype(d)> di;
  const hn::Rebind<O, decltype(di)> dout;
  constexpr size_t N = hn::MaxLanes(decltype(d)());
  const auto low = hn::Set(d, uint32_t(lo)), last = hn::Set(d, uint32_t(hi) - uint32_t(lo) + 1);
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) {
#pragma GCC unroll 16
    for (size_t j = i; j < i + STEP; j += N) {
      const auto a = hn::GatherIndex(di, answers, hn::BitCast(di, offsets(d, s + j, low, last)));
      if constexpr (std::is_same_v<O, int32_t>) hn::StoreU(a, di, out + j);
      else hn::StoreU(hn::DemoteTo(dout, a), dout, out + j);
    }
  }
  return i;
}

template <class S>
const RangeBitsBlocks<S> RANGE_BITS_BLOCKS = {&present_bytes<S>, &present_bits<S>};
template <class S>
const DirectAnswerBlocks<S> DIRECT_ANSWER_BLOCKS = {&direct_answers<uint8_t, S>, &direct_answers<int16_t, S>,
                                                    &direct_answers<int32_t, S>};

#endif  // KV_SIMD_BLOCKS

#if KV_SIMD_BLOCKS
#define KV_SEARCH_TABLES(S, bits_name, answers_name)                                           \
  const RangeBitsBlocks<S>* bits_name() { return &RANGE_BITS_BLOCKS<S>; }                       \
  const DirectAnswerBlocks<S>* answers_name() { return &DIRECT_ANSWER_BLOCKS<S>; }
#else
#define KV_SEARCH_TABLES(S, bits_name, answers_name)                  \
  const RangeBitsBlocks<S>* bits_name() { return nullptr; }            \
  const DirectAnswerBlocks<S>* answers_name() { return nullptr; }
#endif
KV_SEARCH_TABLES(int16_t, range_bits16, direct_answers16)
KV_SEARCH_TABLES(int32_t, range_bits32, direct_answers32)
#undef KV_SEARCH_TABLES

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(range_bits16);
HWY_EXPORT(range_bits32);
HWY_EXPORT(direct_answers16);
HWY_EXPORT(direct_answers32);

template <class S>
  requires SearchedWidth<S>
const RangeBitsBlocks<S>* range_bits_blocks() noexcept {
  if constexpr (std::is_same_v<S, int16_t>) return HWY_DYNAMIC_DISPATCH(range_bits16)();
  else return HWY_DYNAMIC_DISPATCH(range_bits32)();
}
template const RangeBitsBlocks<int16_t>* range_bits_blocks<int16_t>() noexcept;
template const RangeBitsBlocks<int32_t>* range_bits_blocks<int32_t>() noexcept;

template <class S>
  requires SearchedWidth<S>
const DirectAnswerBlocks<S>* direct_answer_blocks() noexcept {
  if constexpr (std::is_same_v<S, int16_t>) return HWY_DYNAMIC_DISPATCH(direct_answers16)();
  else return HWY_DYNAMIC_DISPATCH(direct_answers32)();
}
template const DirectAnswerBlocks<int16_t>* direct_answer_blocks<int16_t>() noexcept;
template const DirectAnswerBlocks<int32_t>* direct_answer_blocks<int32_t>() noexcept;

}  // namespace kavrel::simd
#endif  // HWY_ONCE
