// The power block: x * y of a run of doubles and one exponent y that is a
// whole number or a half of one (x², √x, x^2.5, 1 ÷ x ...), with the bits of
// the C library's pow, which the rule calls for every element.
//
// The power is computed to about 2^−95 of itself as an unevaluated sum of
// two doubles (a product split exactly by a fused multiply-add, a square
// root with its exact remainder), and rounded. The library's pow is within
// 0.511 units in the last place of the exact power, less the error its
// logarithm adds, at most 1.5 × 2^−68 of |y ln x| in relative terms (its
// authors' bounds, without the fused operations it uses where it can): so
// where the exact power lies farther than that (with a quarter more) from
// the midway point between two doubles, both round it to the same double.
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
// √x and its exact remainder x − s², over 2s.
HWY_INLINE Pair root(V x) {
  const V s = hn::Sqrt(x);
  return quick_sum(s, hn::Div(hn::NegMulAdd(s, s, x), hn::Add(s, s)));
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

// |x| to the power |y|, x normal.
HWY_INLINE Pair magnitude_power(V a, const Exponent& e) {
  Pair p{a, hn::Zero(D())};
  if (e.whole == 0) {
    p = root(a);
  } else {
    for (int bit = 62 - __builtin_clzll(e.whole); bit >= 0; --bit) {
      p = times(p, p);
      if ((e.whole >> bit) & 1) p = times(p, a);
    }
    if (e.half) p = times(p, root(a));
  }
  return p;
}

// The bits 2^e of a double's exponent field: the power of two at or below
// |v|, for a normal v.
HWY_INLINE V binade(V v) {
  const DU du;
  return hn::BitCast(D(), hn::And(hn::BitCast(du, v), hn::Set(du, 0x7FF0000000000000ull)));
}

// How far from the double r the exact power may lie, in the units of r's
// last place, for the library's pow to round it to r too: 0.5 less β, the
// library's excess with a quarter more (|y ln x| bounded by r's binade) and
// this block's own error; a power of two has a unit half as large below it.
HWY_INLINE V margin_of(V r, V unit) {
  const D d;
  const DU du;
  const V exponent =
      hn::ConvertTo(d, hn::BitCast(hn::RebindToSigned<D>(), hn::ShiftRight<52>(hn::BitCast(du, unit))));
  const V log_bound = hn::Mul(hn::Add(hn::Abs(hn::Sub(exponent, hn::Set(d, 1023.0))), hn::Set(d, 1.0)),
                              hn::Set(d, 0.6931471805599453 * 0x1p-14));
  const V excess = hn::Add(hn::Set(d, 0.01375 + 0x1p-30), log_bound);
  const V half_unit = hn::IfThenElse(hn::Eq(r, unit), hn::Set(d, 0.25), hn::Set(d, 0.5));
  return hn::Sub(half_unit, excess);
}

// One vector: the powers, and which of them are surely the library's.
HWY_INLINE V power_vector(V x, const Exponent& e, hn::Mask<D>& sure) {
  const D d;
  const V a = hn::Abs(x);
  const V low = hn::Set(d, 0x1p-700), high = hn::Set(d, 0x1p700);
  auto within = hn::And(hn::Ge(a, hn::Set(d, 0x1p-900)), hn::Lt(a, hn::Set(d, HUGE_VAL)));
  V r;
  if (e.whole == 0 && !e.negative) {
    // √x alone: the exact root is s + (x − s²) ÷ 2s, the remainder exact,
    // so its distance from s is compared without a division.
    r = hn::Sqrt(a);
    const V unit = binade(r);
    const V bound = hn::Mul(hn::Mul(margin_of(r, unit), hn::Mul(unit, hn::Set(d, 0x1p-51))), r);
    within = hn::And(within, hn::Lt(hn::Abs(hn::NegMulAdd(r, r, a)), bound));
  } else {
    Pair p = magnitude_power(a, e);
    // The range of the bounds, checked on the power before its reciprocal
    // and after: its logarithm then stays below 512, where the library's
    // exp takes no special road.
    within = hn::And(within, hn::And(hn::Ge(p.hi, low), hn::Le(p.hi, high)));
    if (e.negative) p = reciprocal(p);
    within = hn::And(within, hn::And(hn::Ge(p.hi, low), hn::Le(p.hi, high)));
    const V unit = binade(p.hi);
    within = hn::And(within, hn::Lt(hn::Abs(p.lo), hn::Mul(margin_of(p.hi, unit), hn::Mul(unit, hn::Set(d, 0x1p-52)))));
    r = p.hi;
  }
  // Zeros: 0 for a positive exponent, ∞ for a negative one, the base's sign
  // under an odd whole exponent.
  const auto zero = hn::Eq(x, hn::Zero(d));
  V v = hn::IfThenElse(zero, hn::Set(d, e.negative ? HUGE_VAL : 0.0), r);
  if (e.odd) v = hn::CopySign(v, x);
  sure = hn::Or(within, zero);
  return v;
}

size_t power_by_scalar(double* out, const double* x, double y, size_t m) noexcept {
  const D d;
  const uint64_t twice = uint64_t(2.0 * std::fabs(y));
  const Exponent e{twice / 2, (twice & 1) != 0, y < 0.0, (twice & 3) == 2};
  // A step of 64 at a time; the elements left to the library follow it, so
  // that a vector with one does not branch apart from the rest.
  size_t i = 0;
  for (size_t step; i + N <= m; i += step) {
    step = std::min(STEP, (m - i) / N * N);
    uint64_t unsure = 0;
    size_t j = 0;
    for (; j < step; j += N) {
      const V v = hn::LoadU(d, x + i + j);
      // A base below zero has no real power of a fractional exponent: the
      // rule's own loop meets it.
      if (e.half && !hn::AllFalse(d, hn::Lt(v, hn::Zero(d)))) break;
      hn::Mask<D> sure;
      hn::StoreU(power_vector(v, e, sure), d, out + i + j);
      unsure |= (~mask_bits(d, sure) & ((uint64_t(1) << N) - 1)) << j;
    }
    for (; unsure; unsure &= unsure - 1) {
      const size_t k = i + size_t(__builtin_ctzll(unsure));
      out[k] = std::pow(x[k], y);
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
