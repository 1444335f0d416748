#include "pervasive/fold_simd.hpp"

#include <atomic>

#if defined(__x86_64__)
// g++ 12 takes the intrinsics' deliberately undefined pass-through operand
// for an uninitialised read.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define KV_FOLD_AVX512 1
#endif

namespace kavrel {

namespace {

bool processor_has_avx512() noexcept {
#if KV_FOLD_AVX512
  // Asked while static objects are built, perhaps before the library's own setup.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

std::atomic<bool> vectors_on{processor_has_avx512()};

#if KV_FOLD_AVX512

// One line of each eight-line step asked for 4 KiB ahead: the streaming
// prefetcher alone leaves a little of the bandwidth unused.
constexpr size_t AHEAD_BYTES = 4096;

// Eight vectors of lanes; the element is the first operand, so a NaN
// element leaves its lane (vmaxpd/vminpd give the second operand then).
template <bool Max>
__attribute__((target("avx512f"))) void float_lanes(const double* x, size_t n, double* lanes) noexcept {
  __m512d a[8];
  for (int u = 0; u < 8; ++u) a[u] = _mm512_loadu_pd(lanes + 8 * u);
  const size_t asked = n > AHEAD_BYTES / 8 ? n - AHEAD_BYTES / 8 : 0;
  for (size_t i = 0; i < n; i += 64) {
    if (i < asked) _mm_prefetch(reinterpret_cast<const char*>(x + i) + AHEAD_BYTES, _MM_HINT_T0);
    // Unrolled, or -O2 keeps the array in memory after all.
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
      const __m512d v = _mm512_loadu_pd(x + i + 8 * u);
      a[u] = Max ? _mm512_max_pd(v, a[u]) : _mm512_min_pd(v, a[u]);
    }
  }
  for (int u = 0; u < 8; ++u) _mm512_storeu_pd(lanes + 8 * u, a[u]);
}

template <class T, bool Max>
__attribute__((target("avx512f,avx512bw"))) __m512i pick(__m512i a, __m512i b) noexcept {
  if constexpr (sizeof(T) == 2) return Max ? _mm512_max_epi16(a, b) : _mm512_min_epi16(a, b);
  else if constexpr (sizeof(T) == 4) return Max ? _mm512_max_epi32(a, b) : _mm512_min_epi32(a, b);
  else return Max ? _mm512_max_epi64(a, b) : _mm512_min_epi64(a, b);
}

template <class T>
__attribute__((target("avx512f,avx512bw"))) __m512i splat(T v) noexcept {
  if constexpr (sizeof(T) == 2) return _mm512_set1_epi16(v);
  else if constexpr (sizeof(T) == 4) return _mm512_set1_epi32(v);
  else return _mm512_set1_epi64(v);
}

template <class T, bool Max>
__attribute__((target("avx512f,avx512bw"))) T integer_lanes(const T* x, size_t n, T seed) noexcept {
  constexpr size_t W = 64 / sizeof(T);
  __m512i a[8];
  for (int u = 0; u < 8; ++u) a[u] = splat<T>(seed);
  const size_t asked = n > AHEAD_BYTES / sizeof(T) ? n - AHEAD_BYTES / sizeof(T) : 0;
  for (size_t i = 0; i < n; i += 8 * W) {
    if (i < asked) _mm_prefetch(reinterpret_cast<const char*>(x + i) + AHEAD_BYTES, _MM_HINT_T0);
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) a[u] = pick<T, Max>(a[u], _mm512_loadu_si512(x + i + W * u));
  }
  for (int u = 1; u < 8; ++u) a[0] = pick<T, Max>(a[0], a[u]);
  alignas(64) T lane[W];
  _mm512_store_si512(lane, a[0]);
  T m = seed;
  for (size_t c = 0; c < W; ++c) m = Max ? (lane[c] > m ? lane[c] : m) : (lane[c] < m ? lane[c] : m);
  return m;
}

#endif

}  // namespace

bool fold_vectors_on() noexcept { return vectors_on.load(std::memory_order_relaxed); }

void set_fold_vectors(bool on) noexcept { vectors_on.store(on && processor_has_avx512(), std::memory_order_relaxed); }

#if KV_FOLD_AVX512

void float_lanes_max(const double* x, size_t n, double lanes[64]) noexcept { float_lanes<true>(x, n, lanes); }
void float_lanes_min(const double* x, size_t n, double lanes[64]) noexcept { float_lanes<false>(x, n, lanes); }

template <class T, bool Max>
T integer_lanes_extremum(const T* x, size_t n, T seed) noexcept {
  return integer_lanes<T, Max>(x, n, seed);
}

#else

// Never called where the processor has no such blocks.
void float_lanes_max(const double*, size_t, double*) noexcept {}
void float_lanes_min(const double*, size_t, double*) noexcept {}

template <class T, bool Max>
T integer_lanes_extremum(const T*, size_t, T seed) noexcept {
  return seed;
}

#endif

template int16_t integer_lanes_extremum<int16_t, true>(const int16_t*, size_t, int16_t) noexcept;
template int16_t integer_lanes_extremum<int16_t, false>(const int16_t*, size_t, int16_t) noexcept;
template int32_t integer_lanes_extremum<int32_t, true>(const int32_t*, size_t, int32_t) noexcept;
template int32_t integer_lanes_extremum<int32_t, false>(const int32_t*, size_t, int32_t) noexcept;
template int64_t integer_lanes_extremum<int64_t, true>(const int64_t*, size_t, int64_t) noexcept;
template int64_t integer_lanes_extremum<int64_t, false>(const int64_t*, size_t, int64_t) noexcept;

}  // namespace kavrel
