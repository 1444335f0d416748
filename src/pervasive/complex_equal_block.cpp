#include "pervasive/complex_equal_block.hpp"

#include <algorithm>

#include "number/complex_rules.hpp"

#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target)
#define KV_EQUAL_AVX512 1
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

#ifdef KV_EQUAL_AVX512

namespace {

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
  for (; open; open &= open - 1) {
    const unsigned j = unsigned(__builtin_ctzll(open));
    equal |= uint64_t(element_equal(x[j], y[j], true)) << j;
  }
  return equal;
}

// The loop is bound by reading its operands: asking for them 4 KiB ahead
// (64 elements a step, the next 64 of a block of 2048 included) keeps
// about a quarter of the time the processor's own prefetching leaves. A
// prefetch past the end touches nothing.
constexpr uintptr_t PREFETCH = 4096;
KV_AVX512 void vector_loop(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept {
  const __m512i one = _mm512_set1_epi8(1);
  const uint64_t flip = want ? 0 : ~uint64_t(0);
  size_t i = 0;
  for (; i + 64 <= m; i += 64) {
    for (uintptr_t l = 0; l < 1024; l += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(x + i) + PREFETCH + l));
      __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(y + i) + PREFETCH + l));
    }
    _mm512_storeu_si512(out + i, _mm512_maskz_mov_epi8(sixty_four(x + i, y + i, 64) ^ flip, one));
  }
  if (i < m) {
    const size_t k = m - i;
    const __mmask64 store = (uint64_t(1) << k) - 1;
    _mm512_mask_storeu_epi8(out + i, store, _mm512_maskz_mov_epi8(sixty_four(x + i, y + i, k) ^ flip, one));
  }
}

bool vector_registers() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq");
}

}  // namespace

bool complex_equal_block_available() noexcept {
  static const bool available = vector_registers();
  return available;
}

void complex_equal_block(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept {
  if (complex_equal_block_available()) vector_loop(out, x, y, m, want);
  else rule_loop(out, x, y, m, want);
}

#else

bool complex_equal_block_available() noexcept { return false; }

void complex_equal_block(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept {
  rule_loop(out, x, y, m, want);
}

#endif

}  // namespace kavrel
