// The dyadic float arithmetic whose results bypass the cache: + - × ÷ of
// two runs of doubles or of a run and a scalar, each result the IEEE
// operation's, rounded once, as the portable rules give it. Only for a
// result far larger than the cache, whose lines would otherwise be read
// before they are written; a block whose out is off a vector's boundary is
// left to the rule's own loop.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/float_streamed.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
constexpr size_t N = hn::MaxLanes(D());

template <ArithmeticOp Op>
HWY_INLINE V arithmetic(V a, V b) {
  if constexpr (Op == ArithmeticOp::Plus) return hn::Add(a, b);
  else if constexpr (Op == ArithmeticOp::Minus) return hn::Sub(a, b);
  else if constexpr (Op == ArithmeticOp::Times) return hn::Mul(a, b);
  else return hn::Div(a, b);
}

// out[i] = a(i) op b(i) for whole vectors, two at a time; the count
// written.
template <ArithmeticOp Op, class A, class B>
HWY_INLINE size_t streamed(double* out, size_t m, A a, B b) {
  const D d;
  if (reinterpret_cast<uintptr_t>(out) % (N * sizeof(double)) != 0) return 0;
  size_t i = 0;
  for (; i + 2 * N <= m; i += 2 * N) {
    const V r0 = arithmetic<Op>(a(i), b(i)), r1 = arithmetic<Op>(a(i + N), b(i + N));
    hn::Stream(r0, d, out + i);
    hn::Stream(r1, d, out + i + N);
  }
  for (; i + N <= m; i += N) hn::Stream(arithmetic<Op>(a(i), b(i)), d, out + i);
#if defined(__x86_64__)
  // The streamed stores are ordered before whatever follows them.
  __builtin_ia32_sfence();
#endif
  return i;
}

template <ArithmeticOp Op>
size_t pair(double* out, const double* x, const double* y, size_t m) noexcept {
  const D d;
  return streamed<Op>(
      out, m, [&](size_t i) HWY_ATTR { return hn::LoadU(d, x + i); },
      [&](size_t i) HWY_ATTR { return hn::LoadU(d, y + i); });
}
template <ArithmeticOp Op>
size_t left(double* out, const double* v, double s, size_t m) noexcept {
  const D d;
  const V sv = hn::Set(d, s);
  return streamed<Op>(
      out, m, [&](size_t) HWY_ATTR { return sv; }, [&](size_t i) HWY_ATTR { return hn::LoadU(d, v + i); });
}
template <ArithmeticOp Op>
size_t right(double* out, const double* v, double s, size_t m) noexcept {
  const D d;
  const V sv = hn::Set(d, s);
  return streamed<Op>(
      out, m, [&](size_t i) HWY_ATTR { return hn::LoadU(d, v + i); }, [&](size_t) HWY_ATTR { return sv; });
}

#define KV_EACH_OP(f) \
  { &f<ArithmeticOp::Plus>, &f<ArithmeticOp::Minus>, &f<ArithmeticOp::Times>, &f<ArithmeticOp::Divide> }
constexpr FloatStreamedBlocks FLOAT_STREAMED_BLOCKS = {KV_EACH_OP(pair), KV_EACH_OP(left), KV_EACH_OP(right)};
#undef KV_EACH_OP

#endif  // KV_SIMD_BLOCKS

const FloatStreamedBlocks* float_streamed_table() {
#if KV_SIMD_BLOCKS
  return &FLOAT_STREAMED_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(float_streamed_table);

const FloatStreamedBlocks* float_streamed_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(float_streamed_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
