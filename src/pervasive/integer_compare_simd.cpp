#include "pervasive/integer_compare_simd.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KV_COMPARE_SIMD 1
#endif

namespace kavrel {

#if KV_COMPARE_SIMD

namespace {

#define KV_AVX512 __attribute__((target("avx512f,avx512bw")))

// One step: 64 results from the four 16-lane masks.
KV_AVX512 inline void store_mask(uint8_t* out, __mmask16 k0, __mmask16 k1, __mmask16 k2, __mmask16 k3) {
  const __mmask64 k = _mm512_kunpackd(_mm512_kunpackw(k3, k2), _mm512_kunpackw(k1, k0));
  _mm512_storeu_si512(out, _mm512_maskz_mov_epi8(k, _mm512_set1_epi8(1)));
}

KV_AVX512 inline void store_mask(uint8_t* out, __mmask32 k0, __mmask32 k1) {
  _mm512_storeu_si512(out, _mm512_maskz_mov_epi8(_mm512_kunpackd(k1, k0), _mm512_set1_epi8(1)));
}

KV_AVX512 inline __m512i load(const void* p) { return _mm512_loadu_si512(p); }

template <int P>
KV_AVX512 size_t runs(uint8_t* out, const int16_t* x, const int16_t* y, size_t m) {
  size_t i = 0;
  for (; i + 64 <= m; i += 64)
    store_mask(out + i, _mm512_cmp_epi16_mask(load(x + i), load(y + i), P),
               _mm512_cmp_epi16_mask(load(x + i + 32), load(y + i + 32), P));
  return i;
}

template <int P, bool Left>
KV_AVX512 inline __mmask32 against(__m512i b, const int16_t* p) {
  if constexpr (Left) return _mm512_cmp_epi16_mask(b, load(p), P);
  else return _mm512_cmp_epi16_mask(load(p), b, P);
}

template <int P, bool Left>
KV_AVX512 size_t with_scalar(uint8_t* out, int16_t s, const int16_t* v, size_t m) {
  const __m512i b = _mm512_set1_epi16(s);
  size_t i = 0;
  for (; i + 64 <= m; i += 64) store_mask(out + i, against<P, Left>(b, v + i), against<P, Left>(b, v + i + 32));
  return i;
}

template <int P>
KV_AVX512 size_t runs(uint8_t* out, const int32_t* x, const int32_t* y, size_t m) {
  size_t i = 0;
  for (; i + 64 <= m; i += 64)
    store_mask(out + i, _mm512_cmp_epi32_mask(load(x + i), load(y + i), P),
               _mm512_cmp_epi32_mask(load(x + i + 16), load(y + i + 16), P),
               _mm512_cmp_epi32_mask(load(x + i + 32), load(y + i + 32), P),
               _mm512_cmp_epi32_mask(load(x + i + 48), load(y + i + 48), P));
  return i;
}

// The scalar b stays on its own side of the comparison.
template <int P, bool Left>
KV_AVX512 inline __mmask16 against(__m512i b, const int32_t* p) {
  if constexpr (Left) return _mm512_cmp_epi32_mask(b, load(p), P);
  else return _mm512_cmp_epi32_mask(load(p), b, P);
}

template <int P, bool Left>
KV_AVX512 size_t with_scalar(uint8_t* out, int32_t s, const int32_t* v, size_t m) {
  const __m512i b = _mm512_set1_epi32(s);
  size_t i = 0;
  for (; i + 64 <= m; i += 64)
    store_mask(out + i, against<P, Left>(b, v + i), against<P, Left>(b, v + i + 16),
               against<P, Left>(b, v + i + 32), against<P, Left>(b, v + i + 48));
  return i;
}

const bool AVX512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");

// f.template operator()<P>() with the predicate of op.
template <class F>
size_t by_predicate(CompareOp op, F&& f) {
  switch (op) {
    case CompareOp::Equal: return f.template operator()<_MM_CMPINT_EQ>();
    case CompareOp::NotEqual: return f.template operator()<_MM_CMPINT_NE>();
    case CompareOp::Less: return f.template operator()<_MM_CMPINT_LT>();
    case CompareOp::LessEqual: return f.template operator()<_MM_CMPINT_LE>();
    case CompareOp::Greater: return f.template operator()<_MM_CMPINT_NLE>();
    case CompareOp::GreaterEqual: break;
  }
  return f.template operator()<_MM_CMPINT_NLT>();
}

}  // namespace

bool compare_simd_available() noexcept { return AVX512; }

template <class T>
size_t compare_runs(CompareOp op, uint8_t* out, const T* x, const T* y, size_t m) noexcept {
  if (!AVX512) return 0;
  return by_predicate(op, [&]<int P>() { return runs<P>(out, x, y, m); });
}
template <class T>
size_t compare_scalar_left(CompareOp op, uint8_t* out, T s, const T* y, size_t m) noexcept {
  if (!AVX512) return 0;
  return by_predicate(op, [&]<int P>() { return with_scalar<P, true>(out, s, y, m); });
}
template <class T>
size_t compare_scalar_right(CompareOp op, uint8_t* out, const T* x, T s, size_t m) noexcept {
  if (!AVX512) return 0;
  return by_predicate(op, [&]<int P>() { return with_scalar<P, false>(out, s, x, m); });
}

#else

bool compare_simd_available() noexcept { return false; }
template <class T>
size_t compare_runs(CompareOp, uint8_t*, const T*, const T*, size_t) noexcept {
  return 0;
}
template <class T>
size_t compare_scalar_left(CompareOp, uint8_t*, T, const T*, size_t) noexcept {
  return 0;
}
template <class T>
size_t compare_scalar_right(CompareOp, uint8_t*, const T*, T, size_t) noexcept {
  return 0;
}

#endif

#define KV_COMPARE_WIDTH(T)                                                                 \
  template size_t compare_runs(CompareOp, uint8_t*, const T*, const T*, size_t) noexcept;     \
  template size_t compare_scalar_left(CompareOp, uint8_t*, T, const T*, size_t) noexcept;     \
  template size_t compare_scalar_right(CompareOp, uint8_t*, const T*, T, size_t) noexcept;
KV_COMPARE_WIDTH(int16_t)
KV_COMPARE_WIDTH(int32_t)
#undef KV_COMPARE_WIDTH

}  // namespace kavrel
