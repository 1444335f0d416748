// The comparison blocks: tolerant comparisons of doubles (two runs, a run
// and a scalar, a run and a scalar's interval, a run of narrower integers
// beside a run of doubles) and exact comparisons of 16-, 32- and 64-bit
// integers, 64 results a step. The float tests follow tolerance_bound_f64
// and the rules of float_rules.hpp step by step:
//   t = min(tolerance × max(|a|, |b|), largest)
//   =  a = b, or |a − b| ≤ t        <  b − a > t        ≤  a ≤ b, or a − b ≤ t
//   ≠  not =                        >  a − b > t        ≥  a ≥ b, or b − a ≤ t
// each operation as the rule does it, rounded once.
#include "simd/simd.hpp"
#include "simd/compare_narrow.hpp"

#include <bit>
#include <cstdint>
#include <type_traits>

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/compare.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

using Op = CompareOp;
enum class Form : uint8_t { Pair, Left, Right };

// One run on both sides: every difference is 0, or NaN from ∞ − ∞ where
// the exact test decides, so = ≤ ≥ hold and ≠ < > do not, save at a NaN;
// a step free of NaN is answered with these bytes.
template <Op O>
constexpr bool REFLEXIVE = O == Op::Equal || O == Op::LessEqual || O == Op::GreaterEqual;

// An order's bound counts only where lo < hi, and there max(|lo|, |hi|) is
// max(hi, −lo), one instruction fewer; where lo ≥ hi that bound is no
// larger than |hi − lo| and the test it meets answers as the rule's.
template <class D, class V>
HWY_INLINE V order_tolerance(D d, V lo, V hi) {
  return tolerance_of(d, hn::Max(hi, hn::Neg(lo)));
}

template <Op O, class D, class V>
HWY_INLINE hn::Mask<D> tolerant(D d, V a, V b) {
  if constexpr (O == Op::Equal || O == Op::NotEqual) {
    const V t = tolerance_of(d, larger_magnitude(a, b));
    const auto k = hn::Or(hn::Le(hn::Abs(hn::Sub(a, b)), t), hn::Eq(a, b));
    if constexpr (O == Op::Equal) return k;
    else return hn::Not(k);
  } else if constexpr (O == Op::Less) {
    return hn::Gt(hn::Sub(b, a), order_tolerance(d, a, b));
  } else if constexpr (O == Op::LessEqual) {
    return hn::Or(hn::Le(a, b), hn::Le(hn::Sub(a, b), order_tolerance(d, b, a)));
  } else if constexpr (O == Op::Greater) {
    return hn::Gt(hn::Sub(a, b), order_tolerance(d, b, a));
  } else {
    return hn::Or(hn::Ge(a, b), hn::Le(hn::Sub(b, a), order_tolerance(d, a, b)));
  }
}

// A vector of elements as doubles: integers of up to 32 bits convert
// exactly, as the rules' real() converts them.
template <class D, class T>
HWY_INLINE hn::Vec<D> load_real(D d, const T* p) {
  if constexpr (std::is_same_v<T, double>) {
    return hn::LoadU(d, p);
  } else {
    const hn::Rebind<int32_t, D> d32;
    if constexpr (std::is_same_v<T, int32_t>) return hn::PromoteTo(d, hn::LoadU(d32, p));
    else return hn::PromoteTo(d, hn::PromoteTo(d32, hn::LoadU(hn::Rebind<T, D>(), p)));
  }
}

// The word of one step of 64; a scalar form reads its run from the one
// pointer it has.
template <Op O, Form F, class L, class R>
HWY_INLINE uint64_t float_step(const L* x, const R* y, double scalar) {
  const hn::ScalableTag<double> d;
  const auto s = hn::Set(d, scalar);
  return step_bits(d, [&](size_t j) HWY_ATTR {
    hn::Vec<decltype(d)> a = s, b = s;
    if constexpr (F != Form::Left) a = load_real(d, x + j);
    if constexpr (F != Form::Right) b = load_real(d, y + j);
    return tolerant<O>(d, a, b);
  });
}

template <Op O, Form F, class L, class R>
HWY_INLINE size_t float_run(uint8_t* out, const L* x, const R* y, double s, size_t m) {
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) {
    if constexpr (F == Form::Pair) fetch_ahead<STEP * sizeof(L), STEP * sizeof(R)>(x + i, y + i);
    else if constexpr (F == Form::Right) fetch_ahead<STEP * sizeof(L)>(x + i);
    else fetch_ahead<STEP * sizeof(R)>(y + i);
    if constexpr (F == Form::Pair && std::is_same_v<L, double> && std::is_same_v<R, double>) {
      if (x == y && !any_nan(x + i)) {
        store_bytes(out + i, REFLEXIVE<O> ? ~uint64_t(0) : 0);
        continue;
      }
    }
    store_bytes(out + i, float_step<O, F>(x + i, y + i, s));
  }
  if (i < m) {
    const size_t r = m - i;
    const Padded<L> px(x + i, F == Form::Left ? 0 : r);
    const Padded<R> py(y + i, F == Form::Right ? 0 : r);
    store_bytes(out + i, float_step<O, F>(px.at, py.at, s), r);
  }
  return m;
}


template <Op O, class D, class V>
HWY_INLINE hn::Mask<D> within(V v, V lo, V hi) {
  if constexpr (O == Op::Equal) return hn::And(hn::Le(lo, v), hn::Le(v, hi));
  else if constexpr (O == Op::NotEqual) return hn::Not(hn::And(hn::Le(lo, v), hn::Le(v, hi)));
  else if constexpr (O == Op::Less) return hn::Lt(v, lo);
  else if constexpr (O == Op::LessEqual) return hn::Le(v, hi);
  else if constexpr (O == Op::Greater) return hn::Gt(v, hi);
  else return hn::Ge(v, lo);
}

template <Op O>
HWY_INLINE uint64_t within_step(const double* v, double lo_s, double hi_s) {
  const hn::ScalableTag<double> d;
  const auto lo = hn::Set(d, lo_s), hi = hn::Set(d, hi_s);
  return step_bits(d, [&](size_t j) HWY_ATTR { return within<O, decltype(d)>(hn::LoadU(d, v + j), lo, hi); });
}

#if HWY_TARGET == HWY_AVX2
// The masks of 32 doubles as their bytes 0 and 1, by packing: the low
// halves of each pair of masks in one vector, two packs, one turn across
// the halves and one within them. Through the mask bits each four results
// cost a move of their signs, a shift and an or, and the bytes' spread
// besides, which kept the loops from the speed of their loads.
HWY_INLINE __m256i bytes_of_masks(const __m256d k[8]) {
  const auto low = [](__m256d a, __m256d b) HWY_ATTR {
    // a0 a1 b0 b1 | a2 a3 b2 b3, a 32-bit lane each.
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(a), _mm256_castpd_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  };
  const __m256i ad = _mm256_packs_epi32(low(k[0], k[1]), low(k[2], k[3]));
  const __m256i eh = _mm256_packs_epi32(low(k[4], k[5]), low(k[6], k[7]));
  // a0 a1 b0 b1 … h0 h1 | a2 a3 b2 b3 … h2 h3, a byte each.
  const __m256i pairs = _mm256_packs_epi16(ad, eh);
  const __m256i turned = _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m256i bytes = _mm256_shuffle_epi8(
      turned, _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12,
                               13, 10, 11, 14, 15));
  return _mm256_and_si256(bytes, _mm256_set1_epi8(1));
}

// The bound first, the run's element second, so that each compare reads
// its operand from memory itself: with the load apart, > of 10^7 against a
// float took 7% longer than <, whose compare the compiler had folded so.
template <Op O>
HWY_INLINE __m256d within4(const double* p, __m256d lo, __m256d hi) {
  const __m256d v = _mm256_loadu_pd(p);
  if constexpr (O == Op::Equal || O == Op::NotEqual) {
    const __m256d in = _mm256_and_pd(_mm256_cmp_pd(lo, v, _CMP_LE_OQ), _mm256_cmp_pd(hi, v, _CMP_GE_OQ));
    if constexpr (O == Op::Equal) return in;
    else return _mm256_xor_pd(in, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
  } else if constexpr (O == Op::Less) {
    return _mm256_cmp_pd(lo, v, _CMP_GT_OQ);
  } else if constexpr (O == Op::LessEqual) {
    return _mm256_cmp_pd(hi, v, _CMP_GE_OQ);
  } else if constexpr (O == Op::Greater) {
    return _mm256_cmp_pd(hi, v, _CMP_LT_OQ);
  } else {
    return _mm256_cmp_pd(lo, v, _CMP_LE_OQ);
  }
}

// Stores a step's bytes, streamed past the cache or not.
template <bool Streamed>
HWY_INLINE void store32(uint8_t* out, __m256i bytes) {
  if constexpr (Streamed) _mm256_stream_si256(reinterpret_cast<__m256i*>(out), bytes);
  else _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
}

// = and ≠ of an interval of one sign: the doubles of one sign order as
// their bits do (the negative ones reversed), so lo ≤ v ≤ hi is one
// unsigned test of v's bits' distance from the nearer bound's, and every
// other sign, ±0 and NaN falls outside it. One compare and one add a
// vector in place of two compares and an and.
template <Op O, bool Streamed>
HWY_INLINE size_t within_bits256(uint8_t* out, const double* v, double lo, double hi, size_t m) {
  const uint64_t lo_bits = std::bit_cast<uint64_t>(lo), hi_bits = std::bit_cast<uint64_t>(hi);
  const bool positive = lo > 0;
  const uint64_t base = positive ? lo_bits : hi_bits, span = positive ? hi_bits - lo_bits : lo_bits - hi_bits;
  // Unsigned as signed by the sign bit flipped: v's bits − base ≤ span.
  constexpr uint64_t FLIP = uint64_t(1) << 63;
  const __m256i shift = _mm256_set1_epi64x(int64_t(FLIP - base)), lim = _mm256_set1_epi64x(int64_t(span + FLIP + 1));
  size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    __m256d k[8];
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) {
      const __m256i w = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 4 * j)), shift);
      k[j] = _mm256_castsi256_pd(_mm256_cmpgt_epi64(lim, w));
    }
    const __m256i bytes = bytes_of_masks(k);
    store32<Streamed>(out + i, O == Op::Equal ? bytes : _mm256_xor_si256(bytes, _mm256_set1_epi8(1)));
  }
  return i;
}

// 32 results a step, no tail; the processor's own prefetch alone.
template <Op O, bool Streamed = false>
HWY_INLINE size_t within256(uint8_t* out, const double* v, double lo_s, double hi_s, size_t m) {
  if constexpr (O == Op::Equal || O == Op::NotEqual) {
    // Both bounds of one sign, neither NaN.
    if (lo_s > 0 || hi_s < 0) return within_bits256<O, Streamed>(out, v, lo_s, hi_s, m);
  }
  const hn::Full256<double> d;
  const auto lo = hn::Set(d, lo_s), hi = hn::Set(d, hi_s);
  size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    __m256d k[8];
#pragma GCC unroll 8
    for (size_t j = 0; j < 8; ++j) k[j] = within4<O>(v + i + 4 * j, lo.raw, hi.raw);
    store32<Streamed>(out + i, bytes_of_masks(k));
  }
  return i;
}
#endif  // HWY_TARGET == HWY_AVX2

template <Op O>
size_t float_within(uint8_t* out, const double* v, double lo, double hi, size_t m) noexcept {
#if HWY_TARGET == HWY_AVX2
  return within256<O>(out, v, lo, hi, m);
#else
  size_t i = 0;
  // Lines asked for ahead for = and ≠ alone: so their two bounds' tests
  // took 10^7 a tenth faster (10^6 as fast), while < took 10^7 up to a
  // sixth faster on the processor's own prefetch alone.
  constexpr bool FETCH = O == Op::Equal || O == Op::NotEqual;
  for (; i + STEP <= m; i += STEP) {
    if constexpr (FETCH) fetch_ahead<STEP * sizeof(double)>(v + i);
    store_bytes(out + i, within_step<O>(v + i, lo, hi));
  }
  if (i < m) {
    const Padded<double> pv(v + i, m - i);
    store_bytes(out + i, within_step<O>(pv.at, lo, hi), m - i);
  }
  return m;
#endif
}

// The interval's test for a run far longer than the cache, results stored
// past it; out on a vector's boundary. Elsewhere the interval's own block.
template <Op O>
size_t float_within_streamed(uint8_t* out, const double* v, double lo, double hi, size_t m) noexcept {
#if HWY_TARGET == HWY_AVX2
  if (reinterpret_cast<uintptr_t>(out) % 32 != 0) return 0;
  const size_t done = within256<O, true>(out, v, lo, hi, m);
  _mm_sfence();
  return done;
#else
  return float_within<O>(out, v, lo, hi, m);
#endif
}

#if HWY_TARGET == HWY_AVX2
// ---- The hand body kept on AVX2 ----
// The Highway body above measured 13 to 16% slower on AVX2 for = < of two
// float runs of 10^7 (bench_pervasive); this one, 32 results a step, no
// tail, stays behind the same table there.

template <Op O>
HWY_INLINE __m256d test4(__m256d a, __m256d b) {
  const hn::Full256<double> d;
  return hn::VecFromMask(d, tolerant<O>(d, hn::Vec256<double>{a}, hn::Vec256<double>{b})).raw;
}

// Whether 32 doubles hold a NaN.
HWY_INLINE bool any_nan32(const double* p) {
  __m256d nan = _mm256_setzero_pd();
  for (size_t j = 0; j < 8; ++j) {
    const __m256d a = _mm256_loadu_pd(p + 4 * j);
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(a, a, _CMP_UNORD_Q));
  }
  return _mm256_movemask_pd(nan) != 0;
}

// = and ≠ of two runs by the exact test, with a test of whether any pair
// of the 32 may lie near, which then takes the rule. Two tolerantly equal
// doubles of one sign are within 1e-14 × 2^53 < 128 steps of each other's
// bits; of two signs, both are zeros, which the exact test finds equal.
// Four instructions a vector fewer than the rule; the answers as its own.
// Apart, so that the screen's loop keeps no element for it.
HWY_NOINLINE __m256i equal_by_rule(const double* x, const double* y) {
  __m256d k[8];
#pragma GCC unroll 8
  for (size_t j = 0; j < 8; ++j) k[j] = test4<Op::Equal>(_mm256_loadu_pd(x + 4 * j), _mm256_loadu_pd(y + 4 * j));
  return bytes_of_masks(k);
}

template <Op O>
HWY_INLINE __m256i equal_screened(const double* x, const double* y) {
  const __m256i off = _mm256_set1_epi64x(int64_t((uint64_t(1) << 63) + 128));
  const __m256i lim = _mm256_set1_epi64x(int64_t((uint64_t(1) << 63) + 257));
  __m256d k[8];
  __m256i near = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (size_t j = 0; j < 8; ++j) {
    const __m256d a = _mm256_loadu_pd(x + 4 * j), b = _mm256_loadu_pd(y + 4 * j);
    k[j] = _mm256_cmp_pd(a, b, _CMP_EQ_OQ);
    // The bits' distance plus 128, unsigned at most 256: by the sign bit
    // flipped, a signed compare.
    const __m256i w = _mm256_add_epi64(_mm256_sub_epi64(_mm256_castpd_si256(a), _mm256_castpd_si256(b)), off);
    near = _mm256_or_si256(near, _mm256_andnot_si256(_mm256_castpd_si256(k[j]), _mm256_cmpgt_epi64(lim, w)));
  }
  const __m256i bytes = _mm256_testz_si256(near, near) ? bytes_of_masks(k) : equal_by_rule(x, y);
  return O == Op::Equal ? bytes : _mm256_xor_si256(bytes, _mm256_set1_epi8(1));
}

// Streamed: for runs far longer than the cache, whose lines the processor's
// own prefetch fetches sooner (two runs of 10^7 compared a fifth faster
// without the lines asked ahead, 10^6 a tenth slower), and whose result
// is stored past the cache; out on a vector's boundary.
template <Op O, Form F, bool Streamed = false>
HWY_INLINE size_t run256(uint8_t* out, const double* x, const double* y, double scalar, size_t m) {
  const __m256d s = _mm256_set1_pd(scalar);
  const bool same = F == Form::Pair && x == y;
  size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    // Every other step reaches a new 64 elements.
    if (!Streamed && i % 64 == 0) {
      if constexpr (F == Form::Pair) fetch_ahead<STEP * sizeof(double), STEP * sizeof(double)>(x + i, y + i);
      else if constexpr (F == Form::Right) fetch_ahead<STEP * sizeof(double)>(x + i);
      else fetch_ahead<STEP * sizeof(double)>(y + i);
    }
    __m256i bytes;
    if (same && !any_nan32(x + i)) {
      bytes = _mm256_set1_epi8(REFLEXIVE<O> ? 1 : 0);
    } else if constexpr (F == Form::Pair && (O == Op::Equal || O == Op::NotEqual)) {
      bytes = equal_screened<O>(x + i, y + i);
    } else {
      __m256d k[8];
#pragma GCC unroll 8
      for (size_t j = 0; j < 8; ++j) {
        __m256d a = s, b = s;
        if constexpr (F != Form::Left) a = _mm256_loadu_pd(x + i + 4 * j);
        if constexpr (F != Form::Right) b = _mm256_loadu_pd(y + i + 4 * j);
        k[j] = test4<O>(a, b);
      }
      bytes = bytes_of_masks(k);
    }
    store32<Streamed>(out + i, bytes);
  }
  // The streamed stores are ordered before whatever follows them.
  if constexpr (Streamed) _mm_sfence();
  return i;
}
#endif  // HWY_TARGET == HWY_AVX2

// The body each form of doubles takes on this target.
template <Op O, Form F, class L, class R>
HWY_INLINE size_t tolerant_run(uint8_t* out, const L* x, const R* y, double s, size_t m) {
#if HWY_TARGET == HWY_AVX2
  if constexpr (std::is_same_v<L, double> && std::is_same_v<R, double>) return run256<O, F>(out, x, y, s, m);
#endif
  return float_run<O, F>(out, x, y, s, m);
}

template <Op O, class L = double, class R = double>
size_t float_pair(uint8_t* out, const L* x, const R* y, size_t m) noexcept {
  return tolerant_run<O, Form::Pair>(out, x, y, 0.0, m);
}
// Elsewhere the pair's own block.
template <Op O>
size_t float_streamed(uint8_t* out, const double* x, const double* y, size_t m) noexcept {
#if HWY_TARGET == HWY_AVX2
  if (reinterpret_cast<uintptr_t>(out) % 32 != 0) return 0;
  return run256<O, Form::Pair, true>(out, x, y, 0.0, m);
#else
  return float_pair<O>(out, x, y, m);
#endif
}
template <Op O>
size_t float_left(uint8_t* out, const double* v, double s, size_t m) noexcept {
  return tolerant_run<O, Form::Left>(out, v, v, s, m);
}
template <Op O>
size_t float_right(uint8_t* out, const double* v, double s, size_t m) noexcept {
  return tolerant_run<O, Form::Right>(out, v, v, s, m);
}

// ---- Exact comparisons of integers ----

template <Op O, class V>
HWY_INLINE auto exact(V a, V b) {
  if constexpr (O == Op::Equal) return hn::Eq(a, b);
  else if constexpr (O == Op::NotEqual) return hn::Ne(a, b);
  else if constexpr (O == Op::Less) return hn::Lt(a, b);
  else if constexpr (O == Op::LessEqual) return hn::Not(hn::Gt(a, b));
  else if constexpr (O == Op::Greater) return hn::Gt(a, b);
  else return hn::Not(hn::Lt(a, b));
}

// The scalar s stays on its own side of each comparison; x is the run
// beside it. Whole steps only: the caller's rule takes the rest. No lines
// asked for ahead on AVX2: there the processor's own prefetch alone took
// = < of 10^7 32- and 64-bit integers a tenth to a fifth faster, and 10^6
// as fast.
constexpr bool FETCH_EXACT = HWY_TARGET != HWY_AVX2;
template <Op O, Form F, class T>
size_t integer_run(uint8_t* out, const T* x, const T* y, T scalar, size_t m) {
  const hn::ScalableTag<T> d;
  const auto s = hn::Set(d, scalar);
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) {
    if constexpr (FETCH_EXACT) {
      if constexpr (F == Form::Pair) fetch_ahead<STEP * sizeof(T), STEP * sizeof(T)>(x + i, y + i);
      else fetch_ahead<STEP * sizeof(T)>(x + i);
    }
    store_bytes(out + i, step_bits(d, [&](size_t j) HWY_ATTR {
                  const auto e = hn::LoadU(d, x + i + j);
                  if constexpr (F == Form::Pair) return exact<O>(e, hn::LoadU(d, y + i + j));
                  else if constexpr (F == Form::Left) return exact<O>(s, e);
                  else return exact<O>(e, s);
                }));
  }
  return i;
}

#if HWY_TARGET == HWY_AVX2
// On AVX2, 32-bit compares go to bytes by packing the lanes' masks, 32
// results in three packs and one turn, the negated tests by the last and:
// through the mask bits each result costs a move of its vector's signs and
// the bytes' spread besides. The 64-bit ones stay on the mask bits, whose
// move takes four lanes at once.
template <Op O>
HWY_INLINE __m256i packed_bytes32(const int32_t* x, const int32_t* y, __m256i s, bool pair, bool left) {
  constexpr bool NEGATED = O == Op::NotEqual || O == Op::LessEqual || O == Op::GreaterEqual;
  const auto k = [&](size_t j) HWY_ATTR {
    const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 8 * j));
    const __m256i a = pair || !left ? e : s;
    const __m256i b = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + 8 * j)) : left ? e : s;
    if constexpr (O == Op::Equal || O == Op::NotEqual) return _mm256_cmpeq_epi32(a, b);
    else if constexpr (O == Op::Less || O == Op::GreaterEqual) return _mm256_cmpgt_epi32(b, a);
    else return _mm256_cmpgt_epi32(a, b);
  };
  const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(k(0), k(1)), _mm256_packs_epi32(k(2), k(3)));
  const __m256i bytes = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m256i one = _mm256_set1_epi8(1);
  return NEGATED ? _mm256_andnot_si256(bytes, one) : _mm256_and_si256(bytes, one);
}

template <Op O, Form F>
size_t packed_run32(uint8_t* out, const int32_t* x, const int32_t* y, int32_t scalar, size_t m) {
  const __m256i s = _mm256_set1_epi32(scalar);
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        packed_bytes32<O>(x + i, y + i, s, F == Form::Pair, F == Form::Left));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32),
                        packed_bytes32<O>(x + i + 32, y + i + 32, s, F == Form::Pair, F == Form::Left));
  }
  return i;
}
#endif  // HWY_TARGET == HWY_AVX2

// The body each width takes on this target.
template <Op O, Form F, class T>
HWY_INLINE size_t exact_run(uint8_t* out, const T* x, const T* y, T s, size_t m) {
#if HWY_TARGET == HWY_AVX2
  if constexpr (std::is_same_v<T, int32_t>) return packed_run32<O, F>(out, x, y, s, m);
#endif
  return integer_run<O, F>(out, x, y, s, m);
}

template <Op O, class T>
size_t integer_pair(uint8_t* out, const T* x, const T* y, size_t m) noexcept {
  return exact_run<O, Form::Pair>(out, x, y, T(0), m);
}
template <Op O, class T>
size_t integer_left(uint8_t* out, const T* v, T s, size_t m) noexcept {
  return exact_run<O, Form::Left>(out, v, v, s, m);
}
template <Op O, class T>
size_t integer_right(uint8_t* out, const T* v, T s, size_t m) noexcept {
  return exact_run<O, Form::Right>(out, v, v, s, m);
}

// A run of W beside a narrower run, widened as it is loaded.
template <Op O, bool WideLeft, class W, class N>
size_t narrow_run(uint8_t* out, const W* w, const N* n, size_t m) {
  const hn::ScalableTag<W> d;
  size_t i = 0;
  for (; i + STEP <= m; i += STEP) {
    store_bytes(out + i, step_bits(d, [&](size_t j) HWY_ATTR {
                  const auto a = hn::LoadU(d, w + i + j), b = load_widened(d, n + i + j);
                  if constexpr (WideLeft) return exact<O>(a, b);
                  else return exact<O>(b, a);
                }));
  }
  return i;
}
template <Op O, class W, class N>
size_t narrow_wide_left(uint8_t* out, const W* w, const N* n, size_t m) noexcept {
  return narrow_run<O, true>(out, w, n, m);
}
template <Op O, class W, class N>
size_t narrow_wide_right(uint8_t* out, const N* n, const W* w, size_t m) noexcept {
  return narrow_run<O, false>(out, w, n, m);
}

// ---- The tables ----

#define KV_BY_OP(f, ...)                                                                                      \
  {                                                                                                           \
    &f<Op::Equal __VA_ARGS__>, &f<Op::NotEqual __VA_ARGS__>, &f<Op::Less __VA_ARGS__>,                        \
        &f<Op::LessEqual __VA_ARGS__>, &f<Op::Greater __VA_ARGS__>, &f<Op::GreaterEqual __VA_ARGS__>          \
  }

constexpr FloatCompareBlocks FLOAT_BLOCKS = {KV_BY_OP(float_pair), KV_BY_OP(float_left), KV_BY_OP(float_right),
                                             KV_BY_OP(float_within), KV_BY_OP(float_streamed),
                                             KV_BY_OP(float_within_streamed)};
template <class L, class R>
constexpr MixedPairBlocks<L, R> MIXED_BLOCKS = {KV_BY_OP(float_pair, , L, R)};
template <class T>
constexpr IntegerCompareBlocks<T> INTEGER_BLOCKS = {KV_BY_OP(integer_pair, , T), KV_BY_OP(integer_left, , T),
                                                    KV_BY_OP(integer_right, , T)};
template <class W, class N>
constexpr NarrowPairBlocks<W, N> NARROW_BLOCKS = {KV_BY_OP(narrow_wide_left, , W, N),
                                                 KV_BY_OP(narrow_wide_right, , W, N)};
#undef KV_BY_OP

#define KV_TABLE(value) return &value
#else
#define KV_TABLE(value) return nullptr
#endif  // KV_SIMD_BLOCKS

const FloatCompareBlocks* float_table() { KV_TABLE(FLOAT_BLOCKS); }
#define KV_MIXED(L, R, name) \
  const MixedPairBlocks<L, R>* name() { KV_TABLE((MIXED_BLOCKS<L, R>)); }
KV_MIXED(uint8_t, double, mixed_u8_f64)
KV_MIXED(double, uint8_t, mixed_f64_u8)
KV_MIXED(int16_t, double, mixed_i16_f64)
KV_MIXED(double, int16_t, mixed_f64_i16)
KV_MIXED(int32_t, double, mixed_i32_f64)
KV_MIXED(double, int32_t, mixed_f64_i32)
#undef KV_MIXED
#undef KV_TABLE
// 16 bits on AVX-512 only: on AVX2 the compiler's own loop over the rule
// packs the compares into bytes faster than these blocks (i16 = ≠ < about
// 7 times as slow through the mask bits).
#if KV_SIMD_BLOCKS && HWY_TARGET <= HWY_AVX3
const IntegerCompareBlocks<int16_t>* integer_table16() { return &INTEGER_BLOCKS<int16_t>; }
#else
const IntegerCompareBlocks<int16_t>* integer_table16() { return nullptr; }
#endif
#if KV_SIMD_BLOCKS
const IntegerCompareBlocks<int32_t>* integer_table32() { return &INTEGER_BLOCKS<int32_t>; }
#else
const IntegerCompareBlocks<int32_t>* integer_table32() { return nullptr; }
#endif
// 64 bits where the compiler's loop waits on its loads (AVX2); AVX-512's
// own loop keeps the rule.
#if KV_SIMD_BLOCKS && HWY_TARGET == HWY_AVX2
const IntegerCompareBlocks<int64_t>* integer_table64() { return &INTEGER_BLOCKS<int64_t>; }
#define KV_NARROW_TABLE(value) return &value
#else
const IntegerCompareBlocks<int64_t>* integer_table64() { return nullptr; }
#define KV_NARROW_TABLE(value) return nullptr
#endif
// A narrow run beside a wide one likewise on AVX2 alone.
#define KV_NARROW(W, N, name) \
  const NarrowPairBlocks<W, N>* name() { KV_NARROW_TABLE((NARROW_BLOCKS<W, N>)); }
KV_NARROW(int32_t, uint8_t, narrow_i32_u8)
KV_NARROW(int32_t, int16_t, narrow_i32_i16)
KV_NARROW(int64_t, uint8_t, narrow_i64_u8)
KV_NARROW(int64_t, int16_t, narrow_i64_i16)
KV_NARROW(int64_t, int32_t, narrow_i64_i32)
#undef KV_NARROW
#undef KV_NARROW_TABLE

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(float_table);
HWY_EXPORT(mixed_u8_f64);
HWY_EXPORT(mixed_f64_u8);
HWY_EXPORT(mixed_i16_f64);
HWY_EXPORT(mixed_f64_i16);
HWY_EXPORT(mixed_i32_f64);
HWY_EXPORT(mixed_f64_i32);
HWY_EXPORT(integer_table16);
HWY_EXPORT(integer_table32);
HWY_EXPORT(integer_table64);
HWY_EXPORT(narrow_i32_u8);
HWY_EXPORT(narrow_i32_i16);
HWY_EXPORT(narrow_i64_u8);
HWY_EXPORT(narrow_i64_i16);
HWY_EXPORT(narrow_i64_i32);

const FloatCompareBlocks* float_compare_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(float_table)(); }

template <class L, class R>
  requires MixedPair<L, R>
const MixedPairBlocks<L, R>* mixed_pair_blocks() noexcept {
  if constexpr (std::is_same_v<L, uint8_t>) return HWY_DYNAMIC_DISPATCH(mixed_u8_f64)();
  else if constexpr (std::is_same_v<R, uint8_t>) return HWY_DYNAMIC_DISPATCH(mixed_f64_u8)();
  else if constexpr (std::is_same_v<L, int16_t>) return HWY_DYNAMIC_DISPATCH(mixed_i16_f64)();
  else if constexpr (std::is_same_v<R, int16_t>) return HWY_DYNAMIC_DISPATCH(mixed_f64_i16)();
  else if constexpr (std::is_same_v<L, int32_t>) return HWY_DYNAMIC_DISPATCH(mixed_i32_f64)();
  else return HWY_DYNAMIC_DISPATCH(mixed_f64_i32)();
}
template const MixedPairBlocks<uint8_t, double>* mixed_pair_blocks<uint8_t, double>() noexcept;
template const MixedPairBlocks<double, uint8_t>* mixed_pair_blocks<double, uint8_t>() noexcept;
template const MixedPairBlocks<int16_t, double>* mixed_pair_blocks<int16_t, double>() noexcept;
template const MixedPairBlocks<double, int16_t>* mixed_pair_blocks<double, int16_t>() noexcept;
template const MixedPairBlocks<int32_t, double>* mixed_pair_blocks<int32_t, double>() noexcept;
template const MixedPairBlocks<double, int32_t>* mixed_pair_blocks<double, int32_t>() noexcept;

template <class T>
  requires CompareWidth<T>
const IntegerCompareBlocks<T>* integer_compare_blocks() noexcept {
  if constexpr (std::is_same_v<T, int16_t>) return HWY_DYNAMIC_DISPATCH(integer_table16)();
  else if constexpr (std::is_same_v<T, int32_t>) return HWY_DYNAMIC_DISPATCH(integer_table32)();
  else return HWY_DYNAMIC_DISPATCH(integer_table64)();
}
template const IntegerCompareBlocks<int16_t>* integer_compare_blocks<int16_t>() noexcept;
template const IntegerCompareBlocks<int32_t>* integer_compare_blocks<int32_t>() noexcept;
template const IntegerCompareBlocks<int64_t>* integer_compare_blocks<int64_t>() noexcept;

template <class W, class N>
  requires NarrowPair<W, N>
const NarrowPairBlocks<W, N>* narrow_pair_blocks() noexcept {
  if constexpr (std::is_same_v<W, int32_t> && std::is_same_v<N, uint8_t>) return HWY_DYNAMIC_DISPATCH(narrow_i32_u8)();
  else if constexpr (std::is_same_v<W, int32_t>) return HWY_DYNAMIC_DISPATCH(narrow_i32_i16)();
  else if constexpr (std::is_same_v<N, uint8_t>) return HWY_DYNAMIC_DISPATCH(narrow_i64_u8)();
  else if constexpr (std::is_same_v<N, int16_t>) return HWY_DYNAMIC_DISPATCH(narrow_i64_i16)();
  else return HWY_DYNAMIC_DISPATCH(narrow_i64_i32)();
}
template const NarrowPairBlocks<int32_t, uint8_t>* narrow_pair_blocks<int32_t, uint8_t>() noexcept;
template const NarrowPairBlocks<int32_t, int16_t>* narrow_pair_blocks<int32_t, int16_t>() noexcept;
template const NarrowPairBlocks<int64_t, uint8_t>* narrow_pair_blocks<int64_t, uint8_t>() noexcept;
template const NarrowPairBlocks<int64_t, int16_t>* narrow_pair_blocks<int64_t, int16_t>() noexcept;
template const NarrowPairBlocks<int64_t, int32_t>* narrow_pair_blocks<int64_t, int32_t>() noexcept;

}  // namespace kavrel::simd
#endif  // HWY_ONCE
