// The random streams' blocks. The ChaCha block function runs one block per
// lane: sixteen blocks a step on AVX-512, eight on AVX2, and four on the
// 128-bit part of either (the session stream's own refills); a vector
// holds one word of every lane's block, and the words are turned back into
// whole blocks in registers before the store, so the caller gets the blocks
// in stream order. The bounded draws take a vector of words at a time.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/stream_blocks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

// Left rotations. AVX-512 rotates in one instruction; on AVX2 the byte
// rotations are one byte shuffle, the others two shifts and an or.
template <int K, class D>
HWY_INLINE hn::Vec<D> rotl(D d, hn::Vec<D> v) {
#if HWY_TARGET == HWY_AVX2
  if constexpr (K == 16 || K == 8) {
    const hn::Repartition<uint8_t, D> d8;
    // Byte k of each 128-bit part from byte by[k]: repeated so that it
    // loads as a whole vector of either width.
    alignas(32) static constexpr uint8_t by16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                     2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
    alignas(32) static constexpr uint8_t by8[32] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                                    3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
    const auto table = hn::LoadU(d8, K == 16 ? by16 : by8);
    return hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(d8, v), table));
  }
#endif
  (void)d;
  return hn::RotateRight<32 - K>(v);
}

template <class D, class V>
HWY_INLINE void quarter(D d, V& a, V& b, V& c, V& e) {
  a = hn::Add(a, b), e = rotl<16>(d, hn::Xor(e, a));
  c = hn::Add(c, e), b = rotl<12>(d, hn::Xor(b, c));
  a = hn::Add(a, b), e = rotl<8>(d, hn::Xor(e, a));
  c = hn::Add(c, e), b = rotl<7>(d, hn::Xor(b, c));
}

// Four lanes' words 0–3 of four vectors as four vectors of whole runs, in
// each 128-bit part: lane j of the part gets word j of lanes 0–3.
template <class D, class V>
HWY_INLINE void transpose4(D d, V& a, V& b, V& c, V& e) {
  const hn::Repartition<uint64_t, D> d64;
  const V t0 = hn::InterleaveLower(d, a, b), t1 = hn::InterleaveLower(d, c, e);
  const V t2 = hn::InterleaveUpper(d, a, b), t3 = hn::InterleaveUpper(d, c, e);
  a = hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, t0), hn::BitCast(d64, t1)));
  b = hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, t0), hn::BitCast(d64, t1)));
  c = hn::BitCast(d, hn::InterleaveLower(d64, hn::BitCast(d64, t2), hn::BitCast(d64, t3)));
  e = hn::BitCast(d, hn::InterleaveUpper(d64, hn::BitCast(d64, t2), hn::BitCast(d64, t3)));
}

// One step: the blocks of counters counter … counter + N − 1 into out.
template <class D>
HWY_INLINE void chacha_step(D d, const uint32_t (&in)[16], uint64_t counter, uint32_t* out, int double_rounds) {
  using V = hn::Vec<D>;
  constexpr size_t N = hn::MaxLanes(D());
  alignas(64) uint32_t low[N], high[N];
  for (size_t l = 0; l < N; ++l) low[l] = uint32_t(counter + l), high[l] = uint32_t((counter + l) >> 32);
  const V c12 = hn::Load(d, low), c13 = hn::Load(d, high);
  V x[16];
#pragma GCC unroll 16
  for (int w = 0; w < 16; ++w) x[w] = hn::Set(d, in[w]);
  x[12] = c12, x[13] = c13;
  for (int i = 0; i < double_rounds; ++i) {
    quarter(d, x[0], x[4], x[8], x[12]);
    quarter(d, x[1], x[5], x[9], x[13]);
    quarter(d, x[2], x[6], x[10], x[14]);
    quarter(d, x[3], x[7], x[11], x[15]);
    quarter(d, x[0], x[5], x[10], x[15]);
    quarter(d, x[1], x[6], x[11], x[12]);
    quarter(d, x[2], x[7], x[8], x[13]);
    quarter(d, x[3], x[4], x[9], x[14]);
  }
#pragma GCC unroll 16
  for (int w = 0; w < 16; ++w) x[w] = hn::Add(x[w], w == 12 ? c12 : w == 13 ? c13 : hn::Set(d, in[w]));
  // After these, part k of x[4g + j] holds words 4g … 4g + 3 of block 4k + j.
#pragma GCC unroll 4
  for (int g = 0; g < 16; g += 4) transpose4(d, x[g], x[g + 1], x[g + 2], x[g + 3]);
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    V& r0 = x[j];
    V& r1 = x[4 + j];
    V& r2 = x[8 + j];
    V& r3 = x[12 + j];
    if constexpr (N == 4) {
      uint32_t* block = out + 16 * j;
      hn::StoreU(r0, d, block), hn::StoreU(r1, d, block + 4), hn::StoreU(r2, d, block + 8);
      hn::StoreU(r3, d, block + 12);
    } else if constexpr (N == 8) {
      for (int k = 0; k < 2; ++k) {
        uint32_t* block = out + 16 * (4 * k + j);
        hn::StoreU(k ? hn::ConcatUpperUpper(d, r1, r0) : hn::ConcatLowerLower(d, r1, r0), d, block);
        hn::StoreU(k ? hn::ConcatUpperUpper(d, r3, r2) : hn::ConcatLowerLower(d, r3, r2), d, block + 8);
      }
    } else {
      static_assert(N == 16);
      // The 4×4 parts turned: part g of block 4k + j is part k of r_g.
      const V p0 = hn::OddEvenBlocks(hn::SwapAdjacentBlocks(r1), r0);  // r0.0 r1.0 r0.2 r1.2
      const V p1 = hn::OddEvenBlocks(r1, hn::SwapAdjacentBlocks(r0));  // r0.1 r1.1 r0.3 r1.3
      const V p2 = hn::OddEvenBlocks(hn::SwapAdjacentBlocks(r3), r2);
      const V p3 = hn::OddEvenBlocks(r3, hn::SwapAdjacentBlocks(r2));
      hn::StoreU(hn::ConcatLowerLower(d, p2, p0), d, out + 16 * j);
      hn::StoreU(hn::ConcatLowerLower(d, p3, p1), d, out + 16 * (4 + j));
      hn::StoreU(hn::ConcatUpperUpper(d, p2, p0), d, out + 16 * (8 + j));
      hn::StoreU(hn::ConcatUpperUpper(d, p3, p1), d, out + 16 * (12 + j));
    }
  }
}

void chacha_run(const uint32_t (&in)[16], uint32_t* out, size_t blocks, int double_rounds) noexcept {
  uint64_t counter = uint64_t(in[12]) | uint64_t(in[13]) << 32;
  const hn::ScalableTag<uint32_t> d;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<uint32_t>());
  for (; blocks >= N; blocks -= N, counter += N, out += 16 * N) chacha_step(d, in, counter, out, double_rounds);
  const hn::Full128<uint32_t> d4;
  for (; blocks >= 4; blocks -= 4, counter += 4, out += 64) chacha_step(d4, in, counter, out, double_rounds);
  if (blocks) {
    alignas(64) uint32_t last[64];
    chacha_step(d4, in, counter, last, double_rounds);
    std::memcpy(out, last, 64 * blocks);
  }
}

// The product of a word and a count below 2^32 from two 32-bit products:
// with x = xh·2^32 + xl, x·c = (xh·c + ⌊xl·c / 2^32⌋)·2^32 + (xl·c mod 2^32),
// and the sum s in parentheses stays below 2^64: the draw is its upper
// half, and the product's lower half is (s mod 2^32)·2^32 + (xl·c mod 2^32).
// That half lies above 2^64 − c > 2^64 − 2^32 only where s mod 2^32 is all
// ones, which two vectors test at once; such a pair is looked at draw by draw.
template <bool Same>
HWY_INLINE size_t bounded_lanes(uint32_t* out, const uint32_t* words, const uint64_t* counts, uint64_t count,
                                size_t m) {
  const hn::ScalableTag<uint64_t> d;
  const hn::Repartition<uint32_t, decltype(d)> d32;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<uint64_t>());
  const auto low = hn::Set(d, 0xFFFFFFFFull);
  const auto same = hn::BitCast(d32, hn::Set(d, count));
  const uint64_t* w = reinterpret_cast<const uint64_t*>(words);
  size_t i = 0;
  for (; i + 2 * N <= m; i += 2 * N) {
    const auto x0 = hn::BitCast(d32, hn::LoadU(d, w + i)), x1 = hn::BitCast(d32, hn::LoadU(d, w + i + N));
    const auto c0 = Same ? same : hn::BitCast(d32, hn::LoadU(d, counts + i));
    const auto c1 = Same ? same : hn::BitCast(d32, hn::LoadU(d, counts + i + N));
    const auto s0 = hn::Add(hn::MulEven(hn::Shuffle2301(x0), c0), hn::ShiftRight<32>(hn::MulEven(x0, c0)));
    const auto s1 = hn::Add(hn::MulEven(hn::Shuffle2301(x1), c1), hn::ShiftRight<32>(hn::MulEven(x1, c1)));
    hn::StoreU(hn::ConcatOdd(d32, hn::BitCast(d32, s1), hn::BitCast(d32, s0)), d32, out + i);
    const auto edge = hn::Or(hn::VecFromMask(d, hn::Eq(hn::And(s0, low), low)),
                             hn::VecFromMask(d, hn::Eq(hn::And(s1, low), low)));
    if (!hn::AllFalse(d, hn::MaskFromVec(edge))) [[unlikely]] {
      for (size_t j = i; j < i + 2 * N; ++j) {
        const uint64_t c = Same ? count : counts[j];
        if (w[j] * c > uint64_t(0) - c) return j;
      }
    }
  }
  return i;
}

size_t bounded_run(uint32_t* out, const uint32_t* words, const uint64_t* counts, uint64_t count, size_t m) noexcept {
  return counts ? bounded_lanes<false>(out, words, counts, count, m) : bounded_lanes<true>(out, words, counts, count, m);
}

#endif  // KV_SIMD_BLOCKS

BoundedWordsBlock bounded_table() {
#if KV_SIMD_BLOCKS
  return &bounded_run;
#else
  return nullptr;
#endif
}

ChaChaBlocks chacha_table() {
#if KV_SIMD_BLOCKS
  return &chacha_run;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(chacha_table);
HWY_EXPORT(bounded_table);

ChaChaBlocks chacha_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(chacha_table)(); }
BoundedWordsBlock bounded_words_block() noexcept { return HWY_DYNAMIC_DISPATCH(bounded_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
