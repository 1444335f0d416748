// Tolerant = and ≠ of two complex runs side by side: the masks of one pass
// settle the exactly equal elements, those the real parts' test decides,
// those with a part not finite and those clearly apart, and only the
// elements left open run the scalar rule, hypot and all. Every answer is
// complex_tolerant_equal's.
#include "simd/simd.hpp"

#include "number/complex_rules.hpp"
#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/complex_equal.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

// One vector of elements, their parts interleaved in two vectors per side:
// `equal` where the element is settled equal, `open` where only the full
// rule settles it. complex_operand's −0 → +0 changes no test made here.
template <class D>
struct Settled {
  hn::Mask<D> equal, open;
};

// The real parts a, c and the imaginary parts b, e of x and y.
template <class D, class V>
HWY_INLINE Settled<D> settle(D d, V a, V b, V c, V e) {
  const V zero = hn::Zero(d);
  const V larger = larger_magnitude(a, c);
  const V dr = hn::Abs(hn::Sub(a, c)), di = hn::Abs(hn::Sub(b, e));
  // Clearly apart, by complex_equal_bounded's margin (finite parts only).
  const V apart = hn::Max(dr, di);
  const V size = hn::Max(larger, hn::Max(hn::Abs(b), hn::Abs(e)));
  const V margin = hn::Add(hn::Mul(size, hn::Set(d, 4.0 * COMPARISON_TOLERANCE)), hn::Set(d, 0x1p-1060));
  const auto far = hn::Gt(apart, margin);
  // Elements clearly apart (so neither exact nor within the real test's
  // tolerance, and none of them infinite or NaN, whose comparison fails)
  // are unequal: the common case, without the other tests.
  if (hn::AllTrue(d, far)) return {hn::MaskFromVec(zero), hn::MaskFromVec(zero)};
  // Equal parts settle every test at once: the real test, exact equality
  // and a distance of zero all say equal.
  const auto exact = hn::And(hn::Eq(a, c), hn::Eq(b, e));
  const auto real = hn::And(hn::Eq(b, zero), hn::Eq(e, zero));
  const auto finite = hn::And(hn::And(hn::IsFinite(a), hn::IsFinite(b)), hn::And(hn::IsFinite(c), hn::IsFinite(e)));
  // The real test, as tolerance_bound_f64 computes it.
  const auto near_real = hn::Le(dr, tolerance_of(d, larger));
  const auto equal = hn::Or(exact, hn::And(real, near_real));
  const auto open = hn::AndNot(real, hn::AndNot(exact, hn::AndNot(far, finite)));
  return {equal, open};
}

// The bits of `equal` that only the full rule settles, set where it says
// equal (an open element's bit is clear).
uint64_t settle_open(uint64_t equal, uint64_t open, const Complex* x, const Complex* y) noexcept {
  for (; open; open &= open - 1) {
    const unsigned j = unsigned(__builtin_ctzll(open));
    equal |= uint64_t(complex_tolerant_equal(complex_operand(x[j]), complex_operand(y[j]))) << j;
  }
  return equal;
}

// The equal elements' bits of 64 from px, py (interleaved parts), the
// open ones settled by the rule on x, y.
HWY_INLINE uint64_t step(const double* px, const double* py, const Complex* x, const Complex* y) {
  const hn::ScalableTag<double> d;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<double>());
  uint64_t equal = 0, open = 0;
#pragma GCC unroll 16
  for (size_t g = 0; g < STEP; g += N) {
    const auto x0 = hn::LoadU(d, px + 2 * g), x1 = hn::LoadU(d, px + 2 * g + N);
    const auto y0 = hn::LoadU(d, py + 2 * g), y1 = hn::LoadU(d, py + 2 * g + N);
    const auto s = settle(d, hn::ConcatEven(d, x1, x0), hn::ConcatOdd(d, x1, x0), hn::ConcatEven(d, y1, y0),
                          hn::ConcatOdd(d, y1, y0));
    equal |= mask_bits(d, s.equal) << g;
    open |= mask_bits(d, s.open) << g;
  }
  return settle_open(equal, open, x, y);
}

#if HWY_TARGET == HWY_AVX2
// ---- The hand body kept on AVX2 ----
// The Highway body above measured 1.25 to 1.3 times as slow on AVX2 for
// = of two complex runs of 10^7 (bench_pervasive; ConcatEven's permutes
// across the halves or not); this one stays behind the same table there. Four
// elements in two registers per side, the same tests as settle's (a part
// is finite where its magnitude is at most the largest double).

HWY_INLINE __m256d magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

struct Four {
  unsigned equal, open;
};

HWY_INLINE Four four(__m256d x0, __m256d x1, __m256d y0, __m256d y1) {
  // The lanes hold elements 0, 2, 1, 3.
  const __m256d a = _mm256_unpacklo_pd(x0, x1), b = _mm256_unpackhi_pd(x0, x1);
  const __m256d c = _mm256_unpacklo_pd(y0, y1), d = _mm256_unpackhi_pd(y0, y1);
  const __m256d aa = magnitude(a), ab = magnitude(b), ac = magnitude(c), ad = magnitude(d);
  const __m256d larger = _mm256_max_pd(ac, aa);
  const __m256d dr = magnitude(_mm256_sub_pd(a, c)), di = magnitude(_mm256_sub_pd(b, d));
  const __m256d apart = _mm256_max_pd(dr, di);
  const __m256d size = _mm256_max_pd(larger, _mm256_max_pd(ab, ad));
  const __m256d margin =
      _mm256_add_pd(_mm256_mul_pd(size, _mm256_set1_pd(4.0 * COMPARISON_TOLERANCE)), _mm256_set1_pd(0x1p-1060));
  const __m256d far = _mm256_cmp_pd(apart, margin, _CMP_GT_OQ);
  // Four elements clearly apart (so neither exact nor within the real
  // test's tolerance, and none of them infinite or NaN, whose comparison
  // fails) are unequal: the common case, without the other tests.
  if (_mm256_movemask_pd(far) == 0xF) return {0, 0};
  const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(std::numeric_limits<double>::max());
  const __m256d exact = _mm256_and_pd(_mm256_cmp_pd(a, c, _CMP_EQ_OQ), _mm256_cmp_pd(b, d, _CMP_EQ_OQ));
  const __m256d real = _mm256_and_pd(_mm256_cmp_pd(b, zero, _CMP_EQ_OQ), _mm256_cmp_pd(d, zero, _CMP_EQ_OQ));
  const __m256d finite =
      _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(aa, top, _CMP_LE_OQ), _mm256_cmp_pd(ab, top, _CMP_LE_OQ)),
                    _mm256_and_pd(_mm256_cmp_pd(ac, top, _CMP_LE_OQ), _mm256_cmp_pd(ad, top, _CMP_LE_OQ)));
  const hn::Full256<double> dd;
  const __m256d bound = tolerance_of(dd, hn::Vec256<double>{larger}).raw;
  const __m256d near_real = _mm256_cmp_pd(dr, bound, _CMP_LE_OQ);
  const __m256d equal = _mm256_or_pd(exact, _mm256_and_pd(real, near_real));
  const __m256d open = _mm256_andnot_pd(real, _mm256_andnot_pd(exact, _mm256_andnot_pd(far, finite)));
  auto in_order = [](unsigned m) { return (m & 9u) | (m & 2u) << 1 | (m & 4u) >> 1; };
  return {in_order(unsigned(_mm256_movemask_pd(equal))), in_order(unsigned(_mm256_movemask_pd(open)))};
}

HWY_INLINE uint64_t step4(const double* px, const double* py, const Complex* x, const Complex* y) {
  uint64_t equal = 0, open = 0;
  for (size_t g = 0; g < STEP; g += 4) {
    const Four f = four(_mm256_loadu_pd(px + 2 * g), _mm256_loadu_pd(px + 2 * g + 4), _mm256_loadu_pd(py + 2 * g),
                        _mm256_loadu_pd(py + 2 * g + 4));
    equal |= uint64_t(f.equal) << g;
    open |= uint64_t(f.open) << g;
  }
  return settle_open(equal, open, x, y);
}

#endif  // HWY_TARGET == HWY_AVX2

// The 0/1 bytes of a whole step's 64 bits.
HWY_INLINE void store_step(uint8_t* out, uint64_t bits) {
#if HWY_TARGET == HWY_AVX2
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes_of(uint32_t(bits)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), bytes_of(uint32_t(bits >> 32)));
#else
  store_bytes(out, bits);
#endif
}

// The block over one step's body: whole steps straight from the runs, the
// tail as a step over zero-padded copies (elements past the end read as
// zeros, settled equal and not stored).
template <uint64_t (*Step)(const double*, const double*, const Complex*, const Complex*)>
void equal_block(uint8_t* out, const Complex* x, const Complex* y, size_t m, bool want) noexcept {
  const uint64_t flip = want ? 0 : ~uint64_t(0);
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) {
    fetch_ahead<STEP * sizeof(Complex), STEP * sizeof(Complex)>(x + i, y + i);
    store_step(out + i, Step(&x[i].re, &y[i].re, x + i, y + i) ^ flip);
  }
  if (i < m) {
    const size_t r = m - i;
    const Padded<Complex> px(x + i, r), py(y + i, r);
    store_bytes(out + i, Step(&px.at[0].re, &py.at[0].re, x + i, y + i) ^ flip, r);
  }
}

#endif  // KV_SIMD_BLOCKS

ComplexEqualBlock equal_table() {
#if KV_SIMD_BLOCKS && HWY_TARGET == HWY_AVX2
  return &equal_block<step4>;
#elif KV_SIMD_BLOCKS
  return &equal_block<step>;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(equal_table);

ComplexEqualBlock complex_equal_block() noexcept { return HWY_DYNAMIC_DISPATCH(equal_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
