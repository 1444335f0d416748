// The power block: x * y of a run of doubles and one exponent y that is a
// whole number or a half of one (x², √x, x^2.5, 1 ÷ x ...), with the bits of
// the C library's pow, which the rule calls for every element.
//
// The power is computed to about 2^−66 of itself as an unevaluated sum of
// two doubles (a product split exactly by a fused multiply-add, a square
// root with its exact remainder), and rounded. Before its rounding, the
// library's pow lies within 0.011 units in the last place of the exact
// power, and the error its logarithm adds, at most 1.5 × 2^−68 of |y ln x|
// in relative terms (its authors' bounds, without the fused operations it
// uses where it can; tried against 2·10^8 roots next to a midway point, its
// farthest was 0.0084): so where the exact power lies farther than that
// from the midway point between two doubles, both round it to the same
// double.
// The few elements nearer a midway point, or outside the range where these
// bounds hold (results beyond 2^±700, bases below 2^−900, infinities, NaN),
// are left to the library itself, an element at a time; zeros take their
// values as the C standard gives them.
#include "simd/simd.hpp"

#include <cmath>

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/power.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
using DU = hn::RebindToUnsigned<D>;
constexpr size_t N = hn::MaxLanes(D());

// hi + lo, |lo| at most half a unit in the last place of hi.
struct Pair {
  V hi, lo;
};

// a + b exactly, for |a| ≥ |b|.
HWY_INLINE Pair quick_sum(V a, V b) {
  const V s = hn::Add(a, b);
  return {s, hn::Sub(b, hn::Sub(s, a))};
}
HWY_INLINE Pair times(Pair a, V b) {
  const V p = hn::Mul(a.hi, b);
  return quick_sum(p, hn::MulAdd(a.lo, b, hn::MulSub(a.hi, b, p)));
}
HWY_INLINE Pair times(Pair a, Pair b) {
  const V p = hn::Mul(a.hi, b.hi);
  const V e = hn::Add(hn::MulSub(a.hi, b.hi, p), hn::MulAdd(a.hi, b.lo, hn::Mul(a.lo, b.hi)));
  return quick_sum(p, e);
}
// √x and its exact remainder x − s², over 2s: where the processor has one,
// through an estimate of 1 ÷ 2s to 2^−14, which errs by 2^−15 of a unit in
// the last place of s.
HWY_INLINE Pair root(V x) {
  const V s = hn::Sqrt(x), rem = hn::NegMulAdd(s, s, x);
#if HWY_TARGET <= HWY_AVX3
  return quick_sum(s, hn::Mul(rem, V{_mm512_rcp14_pd(hn::Add(s, s).raw)}));
#else
  return quick_sum(s, hn::Div(rem, hn::Add(s, s)));
#endif
}
HWY_INLINE Pair reciprocal(Pair a) {
  const D d;
  const V q = hn::Div(hn::Set(d, 1.0), a.hi);
  const V r = hn::Sub(hn::NegMulAdd(q, a.hi, hn::Set(d, 1.0)), hn::Mul(q, a.lo));
  return quick_sum(q, hn::Mul(r, q));
}

// The exponent y = k ÷ 2: |k| ÷ 2 whole steps, a half, the sign.
struct Exponent {
  uint64_t whole;
  bool half, negative, odd;
};

// |x| to the power |y| for G vectors side by side, x normal: G chains of
// dependent steps for the processor to overlap.
template <size_t G>
HWY_INLINE void magnitude_power(const V (&a)[G], const Exponent& e, Pair (&p)[G]) {
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) p[g] = e.whole == 0 ? root(a[g]) : Pair{a[g], hn::Zero(D())};
  if (e.whole == 0) return;
  for (int bit = 62 - __builtin_clzll(e.whole); bit >= 0; --bit) {
    const bool more = (e.whole >> bit) & 1;
#pragma GCC unroll 4
    for (size_t g = 0; g < G; ++g) {
      p[g] = times(p[g], p[g]);
      if (more) p[g] = times(p[g], a[g]);
    }
  }
  if (e.half) {
#pragma GCC unroll 4
    for (size_t g = 0; g < G; ++g) p[g] = times(p[g], root(a[g]));
  }
}

// The bits 2^e of a double's exponent field: the power of two at or below
// |v|, for a normal v.
HWY_INLINE V binade(V v) {
  const DU du;
  return hn::BitCast(D(), hn::And(hn::BitCast(du, v), hn::Set(du, 0x7FF0000000000000ull)));
}

// How far from the double r the exact power may lie, in units of r's last
// place, for the library's pow to round it to r too: 0.5 less the
// library's excess (|y ln x| bounded by r's binade) and this block's own
// error. The binade's exponent e read as the double
// 2^52 + e, exactly, from its bits.
constexpr double EXCESS_PER_BINADE = 0.6931471805599453 * 0x1p-14;
constexpr double EXCESS = 0.011 + EXCESS_PER_BINADE + 0x1p-12;
// A square, exact as a pair, adds no error of this block.
constexpr double SQUARE_EXCESS = 0.011 + EXCESS_PER_BINADE;
HWY_INLINE V margin_of(V unit) {
  const D d;
  const DU du;
  const V biased = hn::BitCast(d, hn::Or(hn::ShiftRight<52>(hn::BitCast(du, unit)), hn::Set(du, 0x4330000000000000ull)));
  const V binades = hn::Abs(hn::Sub(biased, hn::Set(d, 0x1p52 + 1023.0)));
  return hn::NegMulAdd(binades, hn::Set(d, EXCESS_PER_BINADE), hn::Set(d, 0.5 - EXCESS));
}

// √x of G vectors, x not below zero (¯0 taken as +0, as the library
// does), and which roots are surely the library's. The exact root is
// s + (x − s²) ÷ 2s, the remainder exact, so its distance from s is compared
// without a division. Every root lies within 2^±512, where the bounds hold,
// and an infinity leaves a remainder that is no number; roots within 2^±20,
// the common case, take one margin, the least of theirs.
template <size_t G>
HWY_INLINE void root_vectors(const V (&x)[G], V (&v)[G], hn::Mask<D> (&sure)[G]) {
  const D d;
  V a[G], unit[G], rem[G];
  hn::Mask<D> within[G];
  auto common = hn::Eq(hn::Zero(d), hn::Zero(d));
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) {
    a[g] = hn::Abs(x[g]);
    v[g] = hn::Sqrt(a[g]);
    unit[g] = binade(v[g]);
    rem[g] = hn::Abs(hn::NegMulAdd(v[g], v[g], a[g]));
    common = hn::And(common, hn::And(hn::Ge(unit[g], hn::Set(d, 0x1p-20)), hn::Le(unit[g], hn::Set(d, 0x1p20))));
    within[g] = hn::Ne(v[g], unit[g]);
  }
  if (hn::AllTrue(d, common)) {
    const V m = hn::Set(d, (0.5 - EXCESS - 20 * EXCESS_PER_BINADE) * 0x1p-51);
#pragma GCC unroll 4
    for (size_t g = 0; g < G; ++g) sure[g] = hn::And(within[g], hn::Lt(rem[g], hn::Mul(hn::Mul(unit[g], v[g]), m)));
    return;
  }
  // Zeros, whose roots are exact, and bases below 2^−900, left to the
  // library, are here.
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) {
    const V bound = hn::Mul(hn::Mul(margin_of(unit[g]), hn::Mul(unit[g], hn::Set(d, 0x1p-51))), v[g]);
    within[g] = hn::And(within[g], hn::And(hn::Lt(rem[g], bound), hn::Ge(a[g], hn::Set(d, 0x1p-900))));
    sure[g] = hn::Or(within[g], hn::Eq(a[g], hn::Zero(d)));
  }
}

// x² of G vectors: the product and its remainder are exact, so only the
// library's own error stands in the margin. A square that is a double
// needs none. Squares beyond 2^±700 and zeros fail the range test: the
// library's, as are infinities and NaN.
// Within 2^±20, the common case, one margin m (in units of the last place)
// holds, and the exact square v + rem is farther than it from a midway
// point where v + rem × K rounds to v again, K a little above 0.5 ÷ m: one
// fused operation that, below a power of two v, measures rem in the unit
// below, half as large, as it must.
constexpr double SQUARE_MARGIN = 0.5 - SQUARE_EXCESS - 20 * EXCESS_PER_BINADE;
constexpr double SQUARE_STRETCH = 0.5 / SQUARE_MARGIN * (1.0 + 0x1p-40);
template <size_t G>
HWY_INLINE void square_vectors(const V (&x)[G], V (&v)[G], hn::Mask<D> (&sure)[G]) {
  const D d;
  const V low = hn::Set(d, 0x1p-700), high = hn::Set(d, 0x1p700);
  V rem[G];
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) {
    v[g] = hn::Mul(x[g], x[g]);
    rem[g] = hn::MulSub(x[g], x[g], v[g]);
  }
  // v within [2^−20, 2^21): a NaN the extremes pass over fails the
  // rounding test all the same.
  V least = v[0], most = v[0];
#pragma GCC unroll 4
  for (size_t g = 1; g < G; ++g) least = hn::Min(least, v[g]), most = hn::Max(most, v[g]);
  if (hn::AllTrue(d, hn::And(hn::Ge(least, hn::Set(d, 0x1p-20)), hn::Lt(most, hn::Set(d, 0x1p21))))) {
    const V stretch = hn::Set(d, SQUARE_STRETCH);
#pragma GCC unroll 4
    for (size_t g = 0; g < G; ++g) sure[g] = hn::Eq(hn::MulAdd(rem[g], stretch, v[g]), v[g]);
    return;
  }
  V unit[G];
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) {
    rem[g] = hn::Abs(rem[g]);
    unit[g] = binade(v[g]);
  }
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) {
    const V margin = hn::Mul(hn::Add(margin_of(unit[g]), hn::Set(d, EXCESS - SQUARE_EXCESS)), hn::Mul(unit[g], hn::Set(d, 0x1p-52)));
    const auto exact = hn::Eq(rem[g], hn::Zero(d));
    const auto near = hn::And(hn::Lt(rem[g], margin), hn::Ne(v[g], unit[g]));
    sure[g] = hn::And(hn::Or(exact, near), hn::And(hn::Ge(v[g], low), hn::Le(v[g], high)));
    sure[g] = hn::Or(sure[g], hn::Eq(x[g], hn::Zero(d)));
  }
}

// G vectors: the powers other than roots and squares, and which of them are
// surely the library's. A power of two, whose unit below is half as large,
// is left to the library.
template <size_t G>
HWY_INLINE void power_vectors(const V (&x)[G], const Exponent& e, V (&v)[G], hn::Mask<D> (&sure)[G]) {
  const D d;
  V r[G];
  hn::Mask<D> within[G];
  V a[G];
  Pair p[G];
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) a[g] = hn::Abs(x[g]);
  magnitude_power(a, e, p);
  // The range of the bounds, checked on the power before its reciprocal
  // and after: its logarithm then stays below 512, where the library's
  // exp takes no special road.
  const V low = hn::Set(d, 0x1p-700), high = hn::Set(d, 0x1p700);
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) {
    within[g] = hn::And(hn::And(hn::Ge(p[g].hi, low), hn::Le(p[g].hi, high)), hn::Ge(a[g], hn::Set(d, 0x1p-900)));
    if (e.negative) p[g] = reciprocal(p[g]);
    within[g] = hn::And(within[g], hn::And(hn::Ge(p[g].hi, low), hn::Le(p[g].hi, high)));
    const V unit = binade(p[g].hi);
    const V margin = hn::Mul(margin_of(unit), hn::Mul(unit, hn::Set(d, 0x1p-52)));
    within[g] = hn::And(within[g], hn::And(hn::Lt(hn::Abs(p[g].lo), margin), hn::Ne(p[g].hi, unit)));
    r[g] = p[g].hi;
  }
  // Zeros: 0 for a positive exponent, ∞ for a negative one, the base's sign
  // under an odd whole exponent.
#pragma GCC unroll 4
  for (size_t g = 0; g < G; ++g) {
    const auto zero = hn::Eq(x[g], hn::Zero(d));
    v[g] = hn::IfThenElse(zero, hn::Set(d, e.negative ? HUGE_VAL : 0.0), r[g]);
    if (e.odd) v[g] = hn::CopySign(v[g], x[g]);
    sure[g] = hn::Or(within[g], zero);
  }
}

// Vectors a turn of the loop.
constexpr size_t GROUP = 4;

size_t power_by_scalar(double* out, const double* x, double y, size_t m) noexcept {
  const D d;
  const uint64_t twice = uint64_t(2.0 * std::fabs(y));
  const Exponent e{twice / 2, (twice & 1) != 0, y < 0.0, (twice & 3) == 2};
  // A step of 64 at a time. The elements left to the library are called
  // for once some 64 are held, or at the end: a vector with one does not
  // branch apart from the rest, and the calls run back to back, their
  // bases still in the first-level cache.
  constexpr size_t PENDING = 128;
  size_t pending[PENDING];
  size_t held = 0;
  size_t i = 0;
  for (size_t step; i + N <= m; i += step) {
    step = std::min(STEP, (m - i) / N * N);
    fetch_ahead<STEP * sizeof(double)>(x + i);
    uint64_t unsure = 0;
    size_t j = 0;
    // G vectors from j on, or false (nothing written) where one holds a base
    // below zero under a fractional exponent, which has no real power: the
    // rule's own loop meets it.
    // Roots, squares and the other powers apart, so that each loop is built
    // without the others' steps (a square's base has a power at any sign).
    enum Road { ROOTS, SQUARES, OTHERS };
    auto vectors = [&]<size_t G, Road R>() HWY_ATTR __attribute__((always_inline)) {
      V v[G], r[G];
      hn::Mask<D> sure[G];
      auto negative = hn::Lt(hn::Zero(d), hn::Zero(d));
#pragma GCC unroll 4
      for (size_t g = 0; g < G; ++g) {
        v[g] = hn::LoadU(d, x + i + j + g * N);
        if constexpr (R != SQUARES) negative = hn::Or(negative, hn::Lt(v[g], hn::Zero(d)));
      }
      if constexpr (R != SQUARES)
        if (e.half && !hn::AllFalse(d, negative)) return false;
      if constexpr (R == ROOTS) root_vectors(v, r, sure);
      else if constexpr (R == SQUARES) square_vectors(v, r, sure);
      else power_vectors(v, e, r, sure);
#pragma GCC unroll 4
      for (size_t g = 0; g < G; ++g) {
        hn::StoreU(r[g], d, out + i + j + g * N);
        unsure |= (~mask_bits(d, sure[g]) & ((uint64_t(1) << N) - 1)) << (j + g * N);
      }
      return true;
    };
    auto along = [&]<Road R>() HWY_ATTR __attribute__((always_inline)) {
      for (; j + GROUP * N <= step && vectors.template operator()<GROUP, R>(); j += GROUP * N) {
      }
      for (; j < step && vectors.template operator()<1, R>(); j += N) {
      }
    };
    if (e.whole == 0 && !e.negative) along.template operator()<ROOTS>();
    else if (e.whole == 2 && !e.half && !e.negative) along.template operator()<SQUARES>();
    else along.template operator()<OTHERS>();
    // The first few without a branch on how many there are (most steps hold
    // none, one or two, as the data falls), each written whether or not it
    // counts.
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      pending[held] = i + size_t(__builtin_ctzll(unsure | (uint64_t(1) << 63)));
      held += unsure != 0;
      unsure &= unsure - 1;
    }
    for (; unsure; unsure &= unsure - 1) pending[held++] = i + size_t(__builtin_ctzll(unsure));
    if (held > PENDING - STEP || j < step || i + step + N > m) {
      for (size_t h = 0; h < held; ++h) out[pending[h]] = std::pow(x[pending[h]], y);
      held = 0;
    }
    if (j < step) return i + j;
  }
  return i;
}

constexpr PowerBlocks POWER_BLOCKS = {&power_by_scalar};

#endif  // KV_SIMD_BLOCKS

const PowerBlocks* power_table() {
#if KV_SIMD_BLOCKS
  return &POWER_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(power_table);

const PowerBlocks* power_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(power_table)(); }

bool halves_exponent(double y) noexcept {
  const double k = 2.0 * y;
  return k == std::trunc(k) && k != 0.0 && std::fabs(k) <= double(POWER_BLOCK_HALVES);
}

}  // namespace kavrel::simd
#endif  // HWY_ONCE
