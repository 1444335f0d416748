// The complex product blocks: two runs, or a run and one number, with the
// bits of complex_mul on the operands as complex_operand reads them (an
// imaginary −0 taken as +0): (a·c − b·d, a·d + b·c), every product rounded
// and then the sum, and (a·c, +0) where both imaginary parts are zero. The
// parts stay interleaved as they lie: the real parts doubled into both lanes
// of a number, the imaginary ones likewise, the other operand's parts swapped.
#include "simd/simd.hpp"

#include "array/item.hpp"
#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/complex_times.cpp"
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

// −0 added to a real part leaves it as it is; +0 added to an imaginary part
// makes a −0 a +0.
HWY_INLINE V operand(V v) {
  const D d;
  return hn::Add(v, hn::OddEven(hn::Zero(d), hn::Set(d, -0.0)));
}

HWY_INLINE V product(V x, V y) {
  const D d;
  const V re = hn::DupEven(x), im = hn::DupOdd(x);
  const V t1 = hn::Mul(re, y), t2 = hn::Mul(im, hn::Reverse2(d, y));
  const V general = hn::OddEven(hn::Add(t1, t2), hn::Sub(t1, t2));
  const auto real = hn::And(hn::Eq(im, hn::Zero(d)), hn::Eq(hn::DupOdd(y), hn::Zero(d)));
  return hn::IfThenElse(real, hn::OddEven(hn::Zero(d), t1), general);
}

// m numbers of two runs, or of one run and s (y null); a whole vector of
// numbers at a time, the rest left to the caller.
HWY_INLINE size_t times(Complex* out, const Complex* x, const Complex* y, Complex s, size_t m) {
  const D d;
  const double* a = reinterpret_cast<const double*>(x);
  const double* b = reinterpret_cast<const double*>(y);
  double* o = reinterpret_cast<double*>(out);
  const size_t n = 2 * m;
  const double parts[2] = {s.re, s.im};
  const V scalar = operand(hn::OddEven(hn::Set(d, parts[1]), hn::Set(d, parts[0])));
  size_t i = 0;
  for (; i + 2 * N <= n; i += 2 * N) {
    if (b) fetch_ahead<2 * N * sizeof(double), 2 * N * sizeof(double)>(a + i, b + i);
    const V y0 = b ? operand(hn::LoadU(d, b + i)) : scalar;
    const V y1 = b ? operand(hn::LoadU(d, b + i + N)) : scalar;
    hn::StoreU(product(operand(hn::LoadU(d, a + i)), y0), d, o + i);
    hn::StoreU(product(operand(hn::LoadU(d, a + i + N)), y1), d, o + i + N);
  }
  for (; i + N <= n; i += N)
    hn::StoreU(product(operand(hn::LoadU(d, a + i)), b ? operand(hn::LoadU(d, b + i)) : scalar), d, o + i);
  return i / 2;
}

size_t times_pair(Complex* out, const Complex* x, const Complex* y, size_t m) noexcept {
  return times(out, x, y, Complex{}, m);
}
size_t times_scalar(Complex* out, const Complex* x, Complex s, size_t m) noexcept {
  return times(out, x, nullptr, s, m);
}

constexpr ComplexTimesBlocks COMPLEX_TIMES_BLOCKS = {&times_pair, &times_scalar};

#endif  // KV_SIMD_BLOCKS

const ComplexTimesBlocks* complex_times_table() {
#if KV_SIMD_BLOCKS
  return &COMPLEX_TIMES_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(complex_times_table);

const ComplexTimesBlocks* complex_times_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(complex_times_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
