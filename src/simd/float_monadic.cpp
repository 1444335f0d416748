// The monadic float blocks: the tolerant floor and ceiling as 64-bit
// integers, and the square root. Each follows its rule step by step
// (tolerant_floor_f64 and whole_to_i64, std::sqrt), every operation rounded
// once as there:
//   r = x rounded, halves away from zero (the truncation, and one more away
//       from zero where the part cut off is at least a half: exact)
//   ⌊x = r − 1 where r − x > tolerance × max(|x|, |r|) and r > x, else r
//   ⌈x = −⌊−x
// A block stops before the first vector holding an element its rule fails
// (a floor or ceiling without a 64-bit integer, a negative radicand), which
// the rule's own loop then meets.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/float_monadic.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "number/float_bounds.hpp"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
using DI = hn::RebindToSigned<D>;
constexpr size_t N = hn::MaxLanes(D());
// Vectors a turn of the loops.
constexpr size_t UNROLL = 4;

// Below 2^45 in magnitude the rounding need not be made: x rounds up only
// where the whole number above it is the one the test may keep (a number
// rounded down, at least a half above its floor, is farther from the one
// above than the tolerance of so small a magnitude), so the floor is ⌊x, or
// c = ⌊x + 1 where c − x ≤ tolerance × max(|x|, |c|): the same operations as
// the rule's where they decide. A result below 2^45 − 1 in magnitude says
// that x was below 2^45.
// As c > x, max(|x|, |c|) is max(c, −x): c where x ≥ 0, else −x, as
// c ≤ 0 there. The ceiling is the same steps mirrored: g = ⌈x and g − 1,
// each step's value the negation of the floor of −x's, so rounded alike.
HWY_INLINE V small_tolerant_floor(V x) {
  const D d;
  const V f = hn::Floor(x), c = hn::Add(f, hn::Set(d, 1.0));
  const V bound = hn::Mul(hn::Set(d, COMPARISON_TOLERANCE), hn::Max(c, hn::Neg(x)));
  return hn::IfThenElse(hn::Le(hn::Sub(c, x), bound), c, f);
}
HWY_INLINE V small_tolerant_ceiling(V x) {
  const D d;
  const V g = hn::Ceil(x), c = hn::Sub(g, hn::Set(d, 1.0));
  const V bound = hn::Mul(hn::Set(d, COMPARISON_TOLERANCE), hn::Max(hn::Neg(c), x));
  return hn::IfThenElse(hn::Le(hn::Sub(x, c), bound), c, g);
}
constexpr double SMALL = 35184372088831.0;  // 2^45 − 1

HWY_INLINE V tolerant_floor(V x) {
  const D d;
  const V one = hn::Set(d, 1.0);
  const V t = hn::Trunc(x);
  const V r = hn::IfThenElse(hn::Ge(hn::Abs(hn::Sub(x, t)), hn::Set(d, 0.5)), hn::Add(t, hn::CopySign(one, x)), t);
  const V bound = hn::Mul(hn::Set(d, COMPARISON_TOLERANCE), hn::Max(hn::Abs(x), hn::Abs(r)));
  return hn::IfThenElse(hn::And(hn::Gt(hn::Sub(r, x), bound), hn::Gt(r, x)), hn::Sub(r, one), r);
}

// Whole values of the 64-bit range; NaN is not.
HWY_INLINE hn::Mask<D> in_range(V v) {
  const D d;
  return hn::And(hn::Ge(v, hn::Set(d, -TWO_63)), hn::Lt(v, hn::Set(d, TWO_63)));
}

// The elements a vector at a time, UNROLL vectors a turn: value(x) and
// whether it holds, say, for every lane; store(v, at) writes a vector. Stops
// before the turn, then the vector, whose test fails; says how many it wrote.
template <class Value, class Holds, class Store>
HWY_INLINE size_t each_vector(const double* y, size_t m, Value value, Holds holds, Store store) {
  const D d;
  size_t i = 0;
  for (; i + UNROLL * N <= m; i += UNROLL * N) {
    V v[UNROLL];
    auto ok = hn::FirstN(d, N);
#pragma GCC unroll 4
    for (size_t u = 0; u < UNROLL; ++u) {
      v[u] = value(hn::LoadU(d, y + i + u * N));
      ok = hn::And(ok, holds(v[u]));
    }
    if (!hn::AllTrue(d, ok)) break;
#pragma GCC unroll 4
    for (size_t u = 0; u < UNROLL; ++u) store(v[u], i + u * N);
  }
  for (; i + N <= m; i += N) {
    const V v = value(hn::LoadU(d, y + i));
    if (!hn::AllTrue(d, holds(v))) return i;
    store(v, i);
  }
  return i;
}

// A whole value of magnitude below 2^51 added to 1.5 × 2^52 lands on the
// double whose low bits are its two's complement: its integer in an add and
// a subtract, where the conversion of the whole range takes several steps.
constexpr double SHIFT = 6755399441055744.0;

// The tolerance can move no element of a vector where d = c − x, the step of
// the rule's test, exceeds K × (|x| + 1), K a little above the tolerance:
// then d exceeds tolerance × max(|x|, |c|) rounded, and ⌊x is x's floor (f,
// of magnitude below 2^47 as d ≤ 1), the rule's result whether it rounds x
// up or down. One fused step and one test where the rule takes six; a NaN
// or an infinity fails it.
constexpr double BEYOND_TOLERANCE = COMPARISON_TOLERANCE * (1.0 + 0x1p-40);
template <bool Ceiling>
HWY_INLINE hn::Mask<D> untouched(V x, V& f) {
  const D d;
  const V k = hn::Set(d, BEYOND_TOLERANCE);
  // The ceiling mirrored: g = ⌈x, its step x − (g − 1).
  f = Ceiling ? hn::Ceil(x) : hn::Floor(x);
  const V step = Ceiling ? hn::Sub(x, hn::Sub(f, hn::Set(d, 1.0))) : hn::Sub(hn::Add(f, hn::Set(d, 1.0)), x);
  return hn::Gt(hn::NegMulAdd(hn::Abs(x), k, step), k);
}

// Streamed: the results bypass the cache (a run far larger than it, whose
// lines would otherwise be read before they are written), where out is at
// a vector's boundary.
template <bool Ceiling, bool Streamed = false>
size_t to_integer(int64_t* out, const double* y, size_t m) noexcept {
  const D d;
  const DI di;
  if constexpr (Streamed) {
    if (reinterpret_cast<uintptr_t>(out) % (N * sizeof(int64_t)) != 0) return to_integer<Ceiling>(out, y, m);
  }
  const auto put = [&](hn::Vec<DI> q, int64_t* at) HWY_ATTR {
    if constexpr (Streamed) hn::Stream(q, di, at);
    else hn::StoreU(q, di, at);
  };
  // A whole value below 2^51 in magnitude, as an integer.
  const auto put_small = [&](V v, int64_t* at) HWY_ATTR {
#if HWY_TARGET <= HWY_AVX3
    put(hn::ConvertTo(di, v), at);  // one instruction here
#else
    const auto shift = hn::Set(d, SHIFT);
    put(hn::Sub(hn::BitCast(di, hn::Add(v, shift)), hn::BitCast(di, shift)), at);
#endif
  };
  auto small = [](V x) HWY_ATTR {
    if constexpr (Ceiling) return small_tolerant_ceiling(x);
    else return small_tolerant_floor(x);
  };
  auto any = [](V x) HWY_ATTR {
    if constexpr (Ceiling) return hn::Neg(tolerant_floor(hn::Neg(x)));
    else return tolerant_floor(x);
  };
  // After a turn the tolerance may touch, this many turns take the rule's
  // steps before the short test is tried again.
  constexpr size_t RULE_TURNS = 16;
  size_t i = 0;
  while (i + N <= m) {
    for (; i + UNROLL * N <= m; i += UNROLL * N) {
      V f[UNROLL];
      auto ok = untouched<Ceiling>(hn::LoadU(d, y + i), f[0]);
#pragma GCC unroll 4
      for (size_t u = 1; u < UNROLL; ++u) ok = hn::And(ok, untouched<Ceiling>(hn::LoadU(d, y + i + u * N), f[u]));
      if (!hn::AllTrue(d, ok)) break;
#pragma GCC unroll 4
      for (size_t u = 0; u < UNROLL; ++u) put_small(f[u], out + i + u * N);
    }
    const size_t end = i + std::min(m - i, RULE_TURNS * UNROLL * N);
    bool stopped = false;
    while (i + N <= end) {
      i += each_vector(
          y + i, end - i, small, [&](V v) HWY_ATTR { return hn::Lt(hn::Abs(v), hn::Set(d, SMALL)); },
          [&, at0 = i](V v, size_t at) HWY_ATTR { put_small(v, out + at0 + at); });
      if (i + N > end) break;
      // A vector with a larger magnitude: the whole range, converted in full.
      const V v = any(hn::LoadU(d, y + i));
      if (!hn::AllTrue(d, in_range(v))) {
        stopped = true;
        break;
      }
      put(hn::ConvertTo(di, v), out + i);
      i += N;
    }
    if (stopped) break;
  }
#if defined(__x86_64__)
  // The streamed stores are ordered before whatever follows them.
  if constexpr (Streamed) __builtin_ia32_sfence();
#endif
  return i;
}

size_t square_root(double* out, const double* y, size_t m) noexcept {
  const D d;
  // The root of −0 is −0 and of NaN is NaN; only a radicand below zero fails.
  return each_vector(
      y, m, [](V x) HWY_ATTR { return x; }, [&](V x) HWY_ATTR { return hn::Not(hn::Lt(x, hn::Zero(d))); },
      [&](V x, size_t at) HWY_ATTR { hn::StoreU(hn::Sqrt(x), d, out + at); });
}

constexpr FloatMonadicBlocks FLOAT_MONADIC_BLOCKS = {&to_integer<false>, &to_integer<true>, &square_root,
                                                     &to_integer<false, true>, &to_integer<true, true>};

#endif  // KV_SIMD_BLOCKS

const FloatMonadicBlocks* float_monadic_table() {
#if KV_SIMD_BLOCKS
  return &FLOAT_MONADIC_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(float_monadic_table);

const FloatMonadicBlocks* float_monadic_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(float_monadic_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
