// The vector blocks of the tolerant float comparisons. Every test follows
// tolerance_bound_f64 and the rules of float_rules.hpp step by step:
//   t = min(1e-14 × max(|a|, |b|), LARGEST)   (minpd with t first is t < L ? t : L)
//   =  a = b, or |a − b| ≤ t        <  b − a > t        ≤  a ≤ b, or a − b ≤ t
//   ≠  not =                        >  a − b > t        ≥  a ≥ b, or b − a ≤ t
// std::max(|a|, |b|) picks |b| where |a| < |b|, else |a|: maxpd with |b|
// first. A NaN operand makes every difference NaN, and then no test holds
// whatever t is, so the AVX-512 form may take max(|a|, |b|) from vrangepd,
// which treats a NaN otherwise.
#include "pervasive/float_compare_vector.hpp"

#include <immintrin.h>

#include <type_traits>

#include "pervasive/kernel.hpp"

// GCC's AVX-512 headers fill unused lanes from a self-initialised
// "undefined" vector, which it then reports as maybe uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace kavrel::float_vector {

namespace {

constexpr double LARGEST = 1.7976931348623157e308;
constexpr double TOLERANCE = 1e-14;

enum class Form : uint8_t { Pair, Left, Right };

#define KV_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,bmi2"), always_inline)) inline
#define KV_AVX512_ENTRY __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,bmi2")))
#define KV_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define KV_AVX2_ENTRY __attribute__((target("avx2")))

// The 64 elements 3 KiB ahead of a run, asked into the second-level cache:
// the hardware's prefetchers alone leave these loops waiting on their loads,
// farther ahead two runs read side by side lose more than they gain, and
// asking into the first level fills its few line buffers instead. Forced
// inline: left to itself, g++ 12 dropped it from the AVX-512 loops, and
// the prefetches with it.
constexpr size_t AHEAD = 384;
template <class T>
__attribute__((always_inline)) inline void fetch_ahead(const T* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p) + AHEAD * sizeof(T);
#pragma GCC unroll 8
  for (size_t line = 0; line < sizeof(T); ++line)
    _mm_prefetch(reinterpret_cast<const char*>(at + 64 * line), _MM_HINT_T1);
}

// One run on both sides: every difference is 0, or NaN from ∞ − ∞ where
// the exact test decides, so = ≤ ≥ hold and ≠ < > do not, save at a NaN;
// the blocks answer each step free of NaN with these bytes.
template <CompareOp Op>
constexpr bool REFLEXIVE = Op == CompareOp::Equal || Op == CompareOp::LessEqual || Op == CompareOp::GreaterEqual;

// ---- AVX-512: 8 lanes a test, 64 results a mask, a masked tail ----

template <CompareOp Op>
KV_AVX512 __mmask8 test8(__m512d a, __m512d b) {
  // 0b1011: the larger magnitude, sign cleared.
  const __m512d m = _mm512_range_pd(a, b, 0b1011);
  const __m512d t = _mm512_min_pd(_mm512_mul_pd(_mm512_set1_pd(TOLERANCE), m), _mm512_set1_pd(LARGEST));
  if constexpr (Op == CompareOp::Equal || Op == CompareOp::NotEqual) {
    const __mmask8 k = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(a, b)), t, _CMP_LE_OQ) |
                       _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ);
    return Op == CompareOp::Equal ? k : __mmask8(~k);
  } else if constexpr (Op == CompareOp::Less) {
    return _mm512_cmp_pd_mask(_mm512_sub_pd(b, a), t, _CMP_GT_OQ);
  } else if constexpr (Op == CompareOp::LessEqual) {
    return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ) | _mm512_cmp_pd_mask(_mm512_sub_pd(a, b), t, _CMP_LE_OQ);
  } else if constexpr (Op == CompareOp::Greater) {
    return _mm512_cmp_pd_mask(_mm512_sub_pd(a, b), t, _CMP_GT_OQ);
  } else {
    return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ) | _mm512_cmp_pd_mask(_mm512_sub_pd(b, a), t, _CMP_LE_OQ);
  }
}

// Eight elements as doubles: integers of up to 32 bits convert exactly,
// as the rules' real() converts them. The masked form reads only lanes k.
template <class T>
KV_AVX512 __m512d load8(const T* p) {
  if constexpr (std::is_same_v<T, double>) return _mm512_loadu_pd(p);
  else if constexpr (std::is_same_v<T, int32_t>)
    return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  else if constexpr (std::is_same_v<T, int16_t>)
    return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  else return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
template <class T>
KV_AVX512 __m512d load8(const T* p, __mmask8 k) {
  if constexpr (std::is_same_v<T, double>) return _mm512_maskz_loadu_pd(k, p);
  else if constexpr (std::is_same_v<T, int32_t>) return _mm512_cvtepi32_pd(_mm256_maskz_loadu_epi32(k, p));
  else if constexpr (std::is_same_v<T, int16_t>)
    return _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(_mm_maskz_loadu_epi16(k, p)));
  else return _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_maskz_loadu_epi8(k, p)));
}

// Lanes `k` of the operands at x and y (a scalar form reads its run from
// the one pointer it has; masked-off lanes read as 0 and are never stored).
template <CompareOp Op, Form F, class L, class R>
KV_AVX512 __mmask8 lanes8(const L* x, const R* y, __m512d s, __mmask8 k) {
  __m512d a, b;
  if constexpr (F == Form::Left) a = s;
  else a = load8(x, k);
  if constexpr (F == Form::Right) b = s;
  else b = load8(y, k);
  return test8<Op>(a, b);
}
template <CompareOp Op, Form F, class L, class R>
KV_AVX512 __mmask8 full8(const L* x, const R* y, __m512d s) {
  __m512d a, b;
  if constexpr (F == Form::Left) a = s;
  else a = load8(x);
  if constexpr (F == Form::Right) b = s;
  else b = load8(y);
  return test8<Op>(a, b);
}


// The bytes 0 and 1 of a 64-bit mask, the first r of them.
KV_AVX512 void store_bits512(uint8_t* out, uint64_t bits) {
  _mm512_storeu_si512(out, _mm512_maskz_mov_epi8(bits, _mm512_set1_epi8(1)));
}
KV_AVX512 void store_bits512(uint8_t* out, uint64_t bits, size_t r) {
  _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t(0), unsigned(r)), _mm512_maskz_mov_epi8(bits, _mm512_set1_epi8(1)));
}

// Whether 64 doubles hold a NaN.
KV_AVX512 bool any_nan64(const double* p) {
  uint64_t nan = 0;
#pragma GCC unroll 8
  for (size_t j = 0; j < 8; ++j) {
    const __m512d a = _mm512_loadu_pd(p + 8 * j);
    nan |= uint64_t(_mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q)) << (8 * j);
  }
  return nan != 0;
}

template <CompareOp Op, Form F, class L, class R>
KV_AVX512 size_t run512(uint8_t* out, const L* x, const R* y, double scalar, size_t m) {
  const __m512d s = _mm512_set1_pd(scalar);
  size_t i = 0;
  for (; i + 64 <= m; i += 64) {
    if constexpr (F != Form::Left) fetch_ahead(x + i);
    if constexpr (F != Form::Right) fetch_ahead(y + i);
    if constexpr (F == Form::Pair && std::is_same_v<L, double> && std::is_same_v<R, double>) {
      if (x == y && !any_nan64(x + i)) {
        store_bits512(out + i, REFLEXIVE<Op> ? ~uint64_t(0) : 0);
        continue;
      }
    }
    uint64_t bits = 0;
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) bits |= uint64_t(full8<Op, F>(x + i + 8 * j, y + i + 8 * j, s)) << (8 * j);
    store_bits512(out + i, bits);
  }
  if (i < m) {
    const size_t r = m - i;
    uint64_t bits = 0;
    for (size_t j = 0; 8 * j < r; ++j) {
      const size_t rest = r - 8 * j;
      const __mmask8 k = rest >= 8 ? __mmask8(0xFF) : __mmask8((1u << rest) - 1);
      bits |= uint64_t(lanes8<Op, F>(x + i + 8 * j, y + i + 8 * j, s, k)) << (8 * j);
    }
    store_bits512(out + i, bits, r);
  }
  return m;
}

template <CompareOp Op>
KV_AVX512 __mmask8 within8(__m512d v, __m512d lo, __m512d hi) {
  if constexpr (Op == CompareOp::Equal || Op == CompareOp::NotEqual) {
    const __mmask8 k = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(lo, v, _CMP_LE_OQ), v, hi, _CMP_LE_OQ);
    return Op == CompareOp::Equal ? k : __mmask8(~k);
  } else if constexpr (Op == CompareOp::Less) {
    return _mm512_cmp_pd_mask(v, lo, _CMP_LT_OQ);
  } else if constexpr (Op == CompareOp::LessEqual) {
    return _mm512_cmp_pd_mask(v, hi, _CMP_LE_OQ);
  } else if constexpr (Op == CompareOp::Greater) {
    return _mm512_cmp_pd_mask(v, hi, _CMP_GT_OQ);
  } else {
    return _mm512_cmp_pd_mask(v, lo, _CMP_GE_OQ);
  }
}

template <CompareOp Op>
KV_AVX512_ENTRY size_t within512(uint8_t* out, const double* v, double lo_s, double hi_s, size_t m) noexcept {
  const __m512d lo = _mm512_set1_pd(lo_s), hi = _mm512_set1_pd(hi_s);
  size_t i = 0;
  for (; i + 64 <= m; i += 64) {
    fetch_ahead(v + i);
    uint64_t bits = 0;
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) bits |= uint64_t(within8<Op>(_mm512_loadu_pd(v + i + 8 * j), lo, hi)) << (8 * j);
    store_bits512(out + i, bits);
  }
  if (i < m) {
    const size_t r = m - i;
    uint64_t bits = 0;
    for (size_t j = 0; 8 * j < r; ++j) {
      const size_t rest = r - 8 * j;
      const __mmask8 k = rest >= 8 ? __mmask8(0xFF) : __mmask8((1u << rest) - 1);
      bits |= uint64_t(within8<Op>(_mm512_maskz_loadu_pd(k, v + i + 8 * j), lo, hi)) << (8 * j);
    }
    store_bits512(out + i, bits, r);
  }
  return m;
}

template <CompareOp Op, class L = double, class R = double>
KV_AVX512_ENTRY size_t pair512(uint8_t* out, const L* x, const R* y, size_t m) noexcept {
  return run512<Op, Form::Pair>(out, x, y, 0.0, m);
}
template <CompareOp Op>
KV_AVX512_ENTRY size_t left512(uint8_t* out, const double* v, double s, size_t m) noexcept {
  return run512<Op, Form::Left>(out, v, v, s, m);
}
template <CompareOp Op>
KV_AVX512_ENTRY size_t right512(uint8_t* out, const double* v, double s, size_t m) noexcept {
  return run512<Op, Form::Right>(out, v, v, s, m);
}

// ---- AVX2: 4 lanes a test, 32 results a step, no tail ----

template <CompareOp Op>
KV_AVX2 unsigned test4(__m256d a, __m256d b) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFF'FFFF'FFFF'FFFF));
  const __m256d fa = _mm256_and_pd(a, magnitude), fb = _mm256_and_pd(b, magnitude);
  const __m256d t = _mm256_min_pd(_mm256_mul_pd(_mm256_set1_pd(TOLERANCE), _mm256_max_pd(fb, fa)),
                                  _mm256_set1_pd(LARGEST));
  __m256d k;
  if constexpr (Op == CompareOp::Equal || Op == CompareOp::NotEqual) {
    k = _mm256_or_pd(_mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(a, b), magnitude), t, _CMP_LE_OQ),
                     _mm256_cmp_pd(a, b, _CMP_EQ_OQ));
  } else if constexpr (Op == CompareOp::Less) {
    k = _mm256_cmp_pd(_mm256_sub_pd(b, a), t, _CMP_GT_OQ);
  } else if constexpr (Op == CompareOp::LessEqual) {
    k = _mm256_or_pd(_mm256_cmp_pd(a, b, _CMP_LE_OQ), _mm256_cmp_pd(_mm256_sub_pd(a, b), t, _CMP_LE_OQ));
  } else if constexpr (Op == CompareOp::Greater) {
    k = _mm256_cmp_pd(_mm256_sub_pd(a, b), t, _CMP_GT_OQ);
  } else {
    k = _mm256_or_pd(_mm256_cmp_pd(a, b, _CMP_GE_OQ), _mm256_cmp_pd(_mm256_sub_pd(b, a), t, _CMP_LE_OQ));
  }
  const unsigned bits = unsigned(_mm256_movemask_pd(k));
  return Op == CompareOp::NotEqual ? bits ^ 0xFu : bits;
}

template <CompareOp Op>
KV_AVX2 unsigned within4(__m256d v, __m256d lo, __m256d hi) {
  __m256d k;
  if constexpr (Op == CompareOp::Equal || Op == CompareOp::NotEqual) {
    k = _mm256_and_pd(_mm256_cmp_pd(lo, v, _CMP_LE_OQ), _mm256_cmp_pd(v, hi, _CMP_LE_OQ));
  } else if constexpr (Op == CompareOp::Less) {
    k = _mm256_cmp_pd(v, lo, _CMP_LT_OQ);
  } else if constexpr (Op == CompareOp::LessEqual) {
    k = _mm256_cmp_pd(v, hi, _CMP_LE_OQ);
  } else if constexpr (Op == CompareOp::Greater) {
    k = _mm256_cmp_pd(v, hi, _CMP_GT_OQ);
  } else {
    k = _mm256_cmp_pd(v, lo, _CMP_GE_OQ);
  }
  const unsigned bits = unsigned(_mm256_movemask_pd(k));
  return Op == CompareOp::NotEqual ? bits ^ 0xFu : bits;
}

// The bytes 0 and 1 of 32 mask bits: byte k takes mask byte k / 8 and keeps
// its bit k % 8.
KV_AVX2 void store_bits256(uint8_t* out, uint32_t bits) {
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(int(bits)), _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                                     2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(int64_t(0x8040201008040201));
  const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_and_si256(set, _mm256_set1_epi8(1)));
}

// Whether 32 doubles hold a NaN.
KV_AVX2 bool any_nan32(const double* p) {
  __m256d nan = _mm256_setzero_pd();
  for (size_t j = 0; j < 8; ++j) {
    const __m256d a = _mm256_loadu_pd(p + 4 * j);
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
  }
  return _mm256_movemask_pd(nan) != 0;
}

template <CompareOp Op, Form F>
KV_AVX2 size_t run256(uint8_t* out, const double* x, const double* y, double scalar, size_t m) {
  const __m256d s = _mm256_set1_pd(scalar);
  const bool same = F == Form::Pair && x == y;
  size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    // Every other step reaches a new 64 elements.
    if (i % 64 == 0) {
      if constexpr (F != Form::Left) fetch_ahead(x + i);
      if constexpr (F != Form::Right) fetch_ahead(y + i);
    }
    if (same && !any_nan32(x + i)) {
      store_bits256(out + i, REFLEXIVE<Op> ? ~uint32_t(0) : 0);
      continue;
    }
    uint32_t bits = 0;
    for (size_t j = 0; j < 8; ++j) {
      __m256d a, b;
      if constexpr (F == Form::Left) a = s;
      else a = _mm256_loadu_pd(x + i + 4 * j);
      if constexpr (F == Form::Right) b = s;
      else b = _mm256_loadu_pd(y + i + 4 * j);
      bits |= test4<Op>(a, b) << (4 * j);
    }
    store_bits256(out + i, bits);
  }
  return i;
}

template <CompareOp Op>
KV_AVX2_ENTRY size_t pair256(uint8_t* out, const double* x, const double* y, size_t m) noexcept {
  return run256<Op, Form::Pair>(out, x, y, 0.0, m);
}
template <CompareOp Op>
KV_AVX2_ENTRY size_t left256(uint8_t* out, const double* v, double s, size_t m) noexcept {
  return run256<Op, Form::Left>(out, v, v, s, m);
}
template <CompareOp Op>
KV_AVX2_ENTRY size_t right256(uint8_t* out, const double* v, double s, size_t m) noexcept {
  return run256<Op, Form::Right>(out, v, v, s, m);
}
template <CompareOp Op>
KV_AVX2_ENTRY size_t within256(uint8_t* out, const double* v, double lo_s, double hi_s, size_t m) noexcept {
  const __m256d lo = _mm256_set1_pd(lo_s), hi = _mm256_set1_pd(hi_s);
  size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    if (i % 64 == 0) fetch_ahead(v + i);
    uint32_t bits = 0;
    for (size_t j = 0; j < 8; ++j) bits |= within4<Op>(_mm256_loadu_pd(v + i + 4 * j), lo, hi) << (4 * j);
    store_bits256(out + i, bits);
  }
  return i;
}

// ---- The tables ----

using Op = CompareOp;
constexpr CompareBlocks AVX512_BLOCKS = {
    {&pair512<Op::Equal>, &pair512<Op::NotEqual>, &pair512<Op::Less>, &pair512<Op::LessEqual>,
     &pair512<Op::Greater>, &pair512<Op::GreaterEqual>},
    {&left512<Op::Equal>, &left512<Op::NotEqual>, &left512<Op::Less>, &left512<Op::LessEqual>,
     &left512<Op::Greater>, &left512<Op::GreaterEqual>},
    {&right512<Op::Equal>, &right512<Op::NotEqual>, &right512<Op::Less>, &right512<Op::LessEqual>,
     &right512<Op::Greater>, &right512<Op::GreaterEqual>},
    {&within512<Op::Equal>, &within512<Op::NotEqual>, &within512<Op::Less>, &within512<Op::LessEqual>,
     &within512<Op::Greater>, &within512<Op::GreaterEqual>},
};
template <class L, class R>
constexpr MixedPairBlocks<L, R> MIXED_AVX512_BLOCKS = {
    {&pair512<Op::Equal, L, R>, &pair512<Op::NotEqual, L, R>, &pair512<Op::Less, L, R>,
     &pair512<Op::LessEqual, L, R>, &pair512<Op::Greater, L, R>, &pair512<Op::GreaterEqual, L, R>}};
constexpr CompareBlocks AVX2_BLOCKS = {
    {&pair256<Op::Equal>, &pair256<Op::NotEqual>, &pair256<Op::Less>, &pair256<Op::LessEqual>,
     &pair256<Op::Greater>, &pair256<Op::GreaterEqual>},
    {&left256<Op::Equal>, &left256<Op::NotEqual>, &left256<Op::Less>, &left256<Op::LessEqual>,
     &left256<Op::Greater>, &left256<Op::GreaterEqual>},
    {&right256<Op::Equal>, &right256<Op::NotEqual>, &right256<Op::Less>, &right256<Op::LessEqual>,
     &right256<Op::Greater>, &right256<Op::GreaterEqual>},
    {&within256<Op::Equal>, &within256<Op::NotEqual>, &within256<Op::Less>, &within256<Op::LessEqual>,
     &within256<Op::Greater>, &within256<Op::GreaterEqual>},
};

bool has_avx512() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
}
bool has_avx2() noexcept { return __builtin_cpu_supports("avx2"); }

// What the vector blocks leave of an interval comparison, one element at a
// time.
void within_rest(CompareOp op, uint8_t* out, const double* v, double lo, double hi, size_t m) noexcept {
  for (size_t i = 0; i < m; ++i) {
    const double x = v[i];
    bool r;
    switch (op) {
      case Op::Equal: r = (lo <= x) & (x <= hi); break;
      case Op::NotEqual: r = !((lo <= x) & (x <= hi)); break;
      case Op::Less: r = x < lo; break;
      case Op::LessEqual: r = x <= hi; break;
      case Op::Greater: r = x > hi; break;
      default: r = x >= lo; break;
    }
    out[i] = uint8_t(r);
  }
}

struct Bytes {
  static constexpr bool fallible = false;
};

}  // namespace

const CompareBlocks* compare_blocks(VectorIsa isa) noexcept {
  switch (isa) {
    case VectorIsa::Avx512: return has_avx512() ? &AVX512_BLOCKS : nullptr;
    default: return has_avx2() ? &AVX2_BLOCKS : nullptr;
  }
}

const CompareBlocks* compare_blocks() noexcept {
  static const CompareBlocks* const chosen = [] {
    if (const CompareBlocks* b = compare_blocks(VectorIsa::Avx512)) return b;
    return compare_blocks(VectorIsa::Avx2);
  }();
  return chosen;
}

template <class L, class R>
  requires MixedPair<L, R>
const MixedPairBlocks<L, R>* mixed_pair_blocks() noexcept {
  static const bool avx512 = has_avx512();
  return avx512 ? &MIXED_AVX512_BLOCKS<L, R> : nullptr;
}
template const MixedPairBlocks<uint8_t, double>* mixed_pair_blocks<uint8_t, double>() noexcept;
template const MixedPairBlocks<double, uint8_t>* mixed_pair_blocks<double, uint8_t>() noexcept;
template const MixedPairBlocks<int16_t, double>* mixed_pair_blocks<int16_t, double>() noexcept;
template const MixedPairBlocks<double, int16_t>* mixed_pair_blocks<double, int16_t>() noexcept;
template const MixedPairBlocks<int32_t, double>* mixed_pair_blocks<int32_t, double>() noexcept;
template const MixedPairBlocks<double, int32_t>* mixed_pair_blocks<double, int32_t>() noexcept;

std::optional<Buf<uint8_t>> interval_compare(CompareOp op, std::span<const double> v, double lo, double hi) {
  const CompareBlocks* blocks = compare_blocks();
  if (!blocks) return std::nullopt;
  const CompareBlocks::Interval within = blocks->within[size_t(op)];
  const size_t n = v.size();
  Buf<uint8_t> out(n);
  uint8_t* dst = out.grow(n);
  KernelBlocks looks;
  kernel_detail::blocks<Bytes>(n, looks, [&](size_t k, size_t m) {
    const size_t done = within(dst + k, v.data() + k, lo, hi, m);
    within_rest(op, dst + k + done, v.data() + k + done, lo, hi, m - done);
    return Fail(0);
  });
  return out;
}

}  // namespace kavrel::float_vector
