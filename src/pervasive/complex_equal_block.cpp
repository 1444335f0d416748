#include "pervasive/complex_equal_block.hpp"

#include <algorithm>
#include <cstring>

#include "number/complex_rules.hpp"

#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target)
#define KV_EQUAL_VECTORS 1
#include <immintrin.h>
#endif
#endif

namespace kavrel {

namespace {

bool element_equal(const Complex& x, const Complex& y, bool want) noexcept {
  return complex_tolerant_equal(complex_operand(x), complex_operand(y)) == want;
}

void rule_loop(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept {
  for (size_t i = 0; i < m; ++i) out[i] = uint8_t(element_equal(x[i], y[i], want));
}

}  // namespace

#ifdef KV_EQUAL_VECTORS

namespace {

// The bits of `equal` that only the full rule settles, set where it says
// equal (an open element's bit is clear).
uint64_t settle_open(uint64_t equal, uint64_t open, const Complex* x, const Complex* y) noexcept {
  for (; open; open &= open - 1) {
    const unsigned j = unsigned(__builtin_ctzll(open));
    equal |= uint64_t(element_equal(x[j], y[j], true)) << j;
  }
  return equal;
}

// The loops are bound by reading their operands: asking for them 4 KiB
// ahead (64 elements a step, the next 64 of a block of 2048 included)
// saves about a fifth of the time left with the processor's own
// prefetching alone. A prefetch past the end touches nothing.
inline void prefetch_ahead(const Complex* x, const Complex* y) noexcept {
  constexpr uintptr_t AHEAD = 4096;
  for (uintptr_t l = 0; l < 64 * sizeof(Complex); l += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(x) + AHEAD + l));
    __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(y) + AHEAD + l));
  }
}

#define KV_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq")))

// vmaxpd and vminpd: the second operand unless the first is greater
// (smaller), NaN included. Masked forms, since g++ 12 warns of the unmasked
// ones' undefined source.
KV_AVX512 inline __m512d vmax(__m512d u, __m512d v) noexcept { return _mm512_maskz_max_pd(0xFF, u, v); }
KV_AVX512 inline __m512d vmin(__m512d u, __m512d v) noexcept { return _mm512_maskz_min_pd(0xFF, u, v); }

// Eight elements, their parts interleaved in two registers per side:
// `equal` where the element is settled equal, `open` where only hypot
// settles it. complex_operand's −0 → +0 changes no test made here.
struct Eight {
  __mmask8 equal, open;
};

KV_AVX512 inline Eight eight(__m512d xa, __m512d xb, __m512d ya, __m512d yb) noexcept {
  const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  const __m512d a = _mm512_permutex2var_pd(xa, even, xb), b = _mm512_permutex2var_pd(xa, odd, xb);
  const __m512d c = _mm512_permutex2var_pd(ya, even, yb), d = _mm512_permutex2var_pd(ya, odd, yb);
  const __m512d zero = _mm512_setzero_pd();
  // Equal parts settle every test at once: the real test, exact equality
  // and a distance of zero all say equal.
  const __mmask8 exact = _mm512_cmp_pd_mask(a, c, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(b, d, _CMP_EQ_OQ);
  const __mmask8 real = _mm512_cmp_pd_mask(b, zero, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(d, zero, _CMP_EQ_OQ);
  constexpr int NOT_FINITE = 0x01 | 0x08 | 0x10 | 0x80;  // quiet NaN, +∞, −∞, signalling NaN
  const __mmask8 odd_part = _mm512_fpclass_pd_mask(a, NOT_FINITE) | _mm512_fpclass_pd_mask(b, NOT_FINITE) |
                            _mm512_fpclass_pd_mask(c, NOT_FINITE) | _mm512_fpclass_pd_mask(d, NOT_FINITE);
  // The real test, as tolerance_bound_f64 computes it: max(|c|, |a|) in
  // this order of operands is std::max(|a|, |c|), the cap a minimum.
  const __m512d aa = _mm512_abs_pd(a), ac = _mm512_abs_pd(c);
  const __m512d larger = vmax(ac, aa);
  const __m512d bound =
      vmin(_mm512_mul_pd(_mm512_set1_pd(1e-14), larger), _mm512_set1_pd(1.7976931348623157e308));
  const __m512d dr = _mm512_abs_pd(_mm512_sub_pd(a, c)), di = _mm512_abs_pd(_mm512_sub_pd(b, d));
  const __mmask8 near_real = _mm512_cmp_pd_mask(dr, bound, _CMP_LE_OQ);
  // Clearly apart, by complex_equal_bounded's margin (finite parts only).
  const __m512d apart = vmax(dr, di);
  const __m512d size = vmax(larger, vmax(_mm512_abs_pd(b), _mm512_abs_pd(d)));
  const __m512d margin =
      _mm512_add_pd(_mm512_mul_pd(size, _mm512_set1_pd(4.0 * COMPARISON_TOLERANCE)), _mm512_set1_pd(0x1p-1060));
  const __mmask8 far = _mm512_cmp_pd_mask(apart, margin, _CMP_GT_OQ);
  return {__mmask8(exact | (real & near_real)), __mmask8(~real & ~odd_part & ~exact & ~far)};
}

// m elements from x, y, at most 64: the equal ones' bits.
KV_AVX512 inline uint64_t sixty_four(const Complex* x, const Complex* y, size_t m) noexcept {
  const double* px = &x->re;
  const double* py = &y->re;
  uint64_t equal = 0, open = 0;
  if (m == 64) {
    for (size_t g = 0; g < 64; g += 8) {
      const Eight e = eight(_mm512_loadu_pd(px + 2 * g), _mm512_loadu_pd(px + 2 * g + 8), _mm512_loadu_pd(py + 2 * g),
                            _mm512_loadu_pd(py + 2 * g + 8));
      equal |= uint64_t(e.equal) << g;
      open |= uint64_t(e.open) << g;
    }
  } else {
    // Lanes past the end read as zeros, which are settled (equal) and then
    // not stored.
    for (size_t g = 0; g < m; g += 8) {
      const size_t lanes = 2 * std::min<size_t>(8, m - g);
      const __mmask8 low = __mmask8(lanes >= 8 ? 0xFF : (1u << lanes) - 1);
      const __mmask8 high = __mmask8(lanes >= 16 ? 0xFF : lanes > 8 ? (1u << (lanes - 8)) - 1 : 0);
      const Eight e = eight(_mm512_maskz_loadu_pd(low, px + 2 * g), _mm512_maskz_loadu_pd(high, px + 2 * g + 8),
                            _mm512_maskz_loadu_pd(low, py + 2 * g), _mm512_maskz_loadu_pd(high, py + 2 * g + 8));
      equal |= uint64_t(e.equal) << g;
      open |= uint64_t(e.open) << g;
    }
  }
  return settle_open(equal, open, x, y);
}

KV_AVX512 void loop_avx512(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept {
  const __m512i one = _mm512_set1_epi8(1);
  const uint64_t flip = want ? 0 : ~uint64_t(0);
  size_t i = 0;
  for (; i + 64 <= m; i += 64) {
    prefetch_ahead(x + i, y + i);
    _mm512_storeu_si512(out + i, _mm512_maskz_mov_epi8(sixty_four(x + i, y + i, 64) ^ flip, one));
  }
  if (i < m) {
    const size_t k = m - i;
    const __mmask64 store = (uint64_t(1) << k) - 1;
    _mm512_mask_storeu_epi8(out + i, store, _mm512_maskz_mov_epi8(sixty_four(x + i, y + i, k) ^ flip, one));
  }
}

#define KV_AVX2 __attribute__((target("avx2")))

KV_AVX2 inline __m256d magnitude(__m256d v) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// Four elements in two registers per side, the same tests as eight's (a
// part is finite where its magnitude is at most the largest float).
struct Four {
  unsigned equal, open;
};

KV_AVX2 inline Four four(__m256d x0, __m256d x1, __m256d y0, __m256d y1) noexcept {
  // The lanes hold elements 0, 2, 1, 3.
  const __m256d a = _mm256_unpacklo_pd(x0, x1), b = _mm256_unpackhi_pd(x0, x1);
  const __m256d c = _mm256_unpacklo_pd(y0, y1), d = _mm256_unpackhi_pd(y0, y1);
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(1.7976931348623157e308);
  const __m256d exact = _mm256_and_pd(_mm256_cmp_pd(a, c, _CMP_EQ_OQ), _mm256_cmp_pd(b, d, _CMP_EQ_OQ));
  const __m256d real = _mm256_and_pd(_mm256_cmp_pd(b, zero, _CMP_EQ_OQ), _mm256_cmp_pd(d, zero, _CMP_EQ_OQ));
  const __m256d aa = magnitude(a), ab = magnitude(b), ac = magnitude(c), ad = magnitude(d);
  const __m256d finite = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(aa, top, _CMP_LE_OQ), _mm256_cmp_pd(ab, top, _CMP_LE_OQ)),
                                       _mm256_and_pd(_mm256_cmp_pd(ac, top, _CMP_LE_OQ), _mm256_cmp_pd(ad, top, _CMP_LE_OQ)));
  const __m256d larger = _mm256_max_pd(ac, aa);
  const __m256d bound = _mm256_min_pd(_mm256_mul_pd(_mm256_set1_pd(1e-14), larger), top);
  const __m256d dr = magnitude(_mm256_sub_pd(a, c)), di = magnitude(_mm256_sub_pd(b, d));
  const __m256d near_real = _mm256_cmp_pd(dr, bound, _CMP_LE_OQ);
  const __m256d apart = _mm256_max_pd(dr, di);
  const __m256d size = _mm256_max_pd(larger, _mm256_max_pd(ab, ad));
  const __m256d margin =
      _mm256_add_pd(_mm256_mul_pd(size, _mm256_set1_pd(4.0 * COMPARISON_TOLERANCE)), _mm256_set1_pd(0x1p-1060));
  const __m256d far = _mm256_cmp_pd(apart, margin, _CMP_GT_OQ);
  const __m256d equal = _mm256_or_pd(exact, _mm256_and_pd(real, near_real));
  const __m256d open = _mm256_andnot_pd(real, _mm256_andnot_pd(exact, _mm256_andnot_pd(far, finite)));
  auto in_order = [](unsigned m) { return (m & 9u) | (m & 2u) << 1 | (m & 4u) >> 1; };
  return {in_order(unsigned(_mm256_movemask_pd(equal))), in_order(unsigned(_mm256_movemask_pd(open)))};
}

KV_AVX2 inline uint64_t sixty_four_avx2(const Complex* x, const Complex* y, size_t m) noexcept {
  const double* px = &x->re;
  const double* py = &y->re;
  uint64_t equal = 0, open = 0;
  if (m == 64) {
    for (size_t g = 0; g < 64; g += 4) {
      const Four f = four(_mm256_loadu_pd(px + 2 * g), _mm256_loadu_pd(px + 2 * g + 4), _mm256_loadu_pd(py + 2 * g),
                          _mm256_loadu_pd(py + 2 * g + 4));
      equal |= uint64_t(f.equal) << g;
      open |= uint64_t(f.open) << g;
    }
  } else {
    // Lanes past the end read as zeros, settled and not stored.
    const __m256i lane = _mm256_setr_epi64x(0, 1, 2, 3);
    for (size_t g = 0; g < m; g += 4) {
      const int64_t lanes = int64_t(2 * std::min<size_t>(4, m - g));
      const __m256i low = _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes), lane);
      const __m256i high = _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes - 4), lane);
      const Four f = four(_mm256_maskload_pd(px + 2 * g, low), _mm256_maskload_pd(px + 2 * g + 4, high),
                          _mm256_maskload_pd(py + 2 * g, low), _mm256_maskload_pd(py + 2 * g + 4, high));
      equal |= uint64_t(f.equal) << g;
      open |= uint64_t(f.open) << g;
    }
  }
  return settle_open(equal, open, x, y);
}

// 32 bits as 32 bytes of 0 or 1.
KV_AVX2 inline __m256i bytes_of(uint32_t bits) noexcept {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(int(bits)), _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                                     2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i select = _mm256_set1_epi64x(int64_t(0x8040201008040201));
  return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select), _mm256_set1_epi8(1));
}

KV_AVX2 void loop_avx2(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept {
  const uint64_t flip = want ? 0 : ~uint64_t(0);
  size_t i = 0;
  for (; i + 64 <= m; i += 64) {
    prefetch_ahead(x + i, y + i);
    const uint64_t bits = sixty_four_avx2(x + i, y + i, 64) ^ flip;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes_of(uint32_t(bits)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), bytes_of(uint32_t(bits >> 32)));
  }
  if (i < m) {
    alignas(32) uint8_t last[64];
    const uint64_t bits = sixty_four_avx2(x + i, y + i, m - i) ^ flip;
    _mm256_store_si256(reinterpret_cast<__m256i*>(last), bytes_of(uint32_t(bits)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(last + 32), bytes_of(uint32_t(bits >> 32)));
    std::memcpy(out + i, last, m - i);
  }
}

EqualRegisters widest() noexcept {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
    return EqualRegisters::Avx512;
  if (__builtin_cpu_supports("avx2")) return EqualRegisters::Avx2;
  return EqualRegisters::None;
}

}  // namespace

EqualRegisters complex_equal_registers() noexcept {
  static const EqualRegisters registers = widest();
  return registers;
}

void complex_equal_block(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want,
                         EqualRegisters registers) noexcept {
  switch (std::min(registers, complex_equal_registers())) {
    case EqualRegisters::Avx512: return loop_avx512(out, x, y, m, want);
    case EqualRegisters::Avx2: return loop_avx2(out, x, y, m, want);
    case EqualRegisters::None: return rule_loop(out, x, y, m, want);
  }
}

#else

EqualRegisters complex_equal_registers() noexcept { return EqualRegisters::None; }

void complex_equal_block(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want,
                         EqualRegisters) noexcept {
  rule_loop(out, x, y, m, want);
}

#endif

}  // namespace kavrel
