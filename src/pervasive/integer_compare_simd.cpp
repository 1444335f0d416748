/*
 * Compares integer runs, or a run with a scalar, into bytes of 0 or 1. Each entry point turns the
 * operator into a compile-time predicate and hands it to one loop, which builds a 64-bit mask per
 * step and expands it to 64 bytes. Without AVX-512, found once at start-up or ruled out by the
 * target, the entry points write nothing and return 0, so the caller's own loop covers the whole
 * run.
 */
#include "pervasive/integer_compare_simd.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KV_COMPARE_SIMD 1
#endif

namespace kavrel {

#if KV_COMPARE_SIMD

namespace {

#define KV_AVX512 __attribute__((target("avx512f,avx512bw")))

KV_AVX512 inline __m512i load(const void* p) { return _mm512_loadu_si512(p); }
KV_AVX512 inline __m512i broadcast(int32_t s) { return _mm512_set1_epi32(s); }
KV_AVX512 inline __m512i broadcast(int16_t s) { return _mm512_set1_epi16(s); }
// The unnamed pointer is never read: its type alone picks the lane width, since both widths share
// __m512i.
template <int P>
KV_AVX512 inline uint64_t compare(__m512i a, __m512i b, const int32_t*) {
  return _mm512_cmp_epi32_mask(a, b, P);
}
template <int P>
KV_AVX512 inline uint64_t compare(__m512i a, __m512i b, const int16_t*) {
  return _mm512_cmp_epi16_mask(a, b, P);
}

enum Form { Runs, ScalarLeft, ScalarRight };

// 64 results a step: the masks of the step's vectors side by side in one
// 64-bit mask, then one byte store. The scalar s stays on its own side of
// each comparison; x is the run beside it.
template <int P, Form F, class T>
KV_AVX512 size_t steps(uint8_t* out, const T* x, const T* y, T s, size_t m) {
  // 16 lanes for int32_t, so four compares fill the mask; 32 for int16_t, so two do.
  constexpr size_t lanes = 64 / sizeof(T);
  const __m512i b = broadcast(s), one = _mm512_set1_epi8(1);
  size_t i = 0;
  // Only whole steps run, so nothing past m is read or written: m = 150 returns 128 and leaves 22
  // to the caller.
  for (; i + 64 <= m; i += 64) {
    uint64_t k = 0;
#pragma GCC unroll 4
    for (size_t j = 0; j < 64; j += lanes) {
      const __m512i e = load(x + i + j);
      // Shifting by j puts each vector's lanes at their elements' positions: for int32_t the third
      // compare has j = 32 and fills bits 32 to 47.
      if constexpr (F == Runs) k |= compare<P>(e, load(y + i + j), x) << j;
      else if constexpr (F == ScalarLeft) k |= compare<P>(b, e, x) << j;
      else k |= compare<P>(e, b, x) << j;
    }
    _mm512_storeu_si512(out + i, _mm512_maskz_mov_epi8(__mmask64(k), one));
  }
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
    // Integers have no unordered case, so not-less-or-equal is exactly greater.
    case CompareOp::Greater: return f.template operator()<_MM_CMPINT_NLE>();
    // Leaves the switch for the final return, so that every path returns a value.
    case CompareOp::GreaterEqual: break;
  }
  return f.template operator()<_MM_CMPINT_NLT>();
}

}  // namespace

bool compare_simd_available() noexcept { return AVX512; }

template <class T>
size_t compare_runs(CompareOp op, uint8_t* out, const T* x, const T* y, size_t m) noexcept {
  if (!AVX512) return 0;
  return by_predicate(op, [&]<int P>() { return steps<P, Runs>(out, x, y, T(0), m); });
}
template <class T>
size_t compare_scalar_left(CompareOp op, uint8_t* out, T s, const T* y, size_t m) noexcept {
  if (!AVX512) return 0;
  // The run goes in as x, the only pointer read in the scalar forms; y just fills its place.
  return by_predicate(op, [&]<int P>() { return steps<P, ScalarLeft>(out, y, y, s, m); });
}
template <class T>
size_t compare_scalar_right(CompareOp op, uint8_t* out, const T* x, T s, size_t m) noexcept {
  if (!AVX512) return 0;
  return by_predicate(op, [&]<int P>() { return steps<P, ScalarRight>(out, x, x, s, m); });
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

// The templates are defined in this file, so both widths are instantiated here for other callers,
// after the #endif so that either branch supplies them.
#define KV_COMPARE_WIDTH(T)                                                                 \
  template size_t compare_runs(CompareOp, uint8_t*, const T*, const T*, size_t) noexcept;     \
  template size_t compare_scalar_left(CompareOp, uint8_t*, T, const T*, size_t) noexcept;     \
  template size_t compare_scalar_right(CompareOp, uint8_t*, const T*, T, size_t) noexcept;
KV_COMPARE_WIDTH(int16_t)
KV_COMPARE_WIDTH(int32_t)
#undef KV_COMPARE_WIDTH

}  // namespace kavrel
