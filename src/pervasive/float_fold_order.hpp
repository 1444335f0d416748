// The order in which float + and × reduce one contiguous run, shared by
// the kernel of long runs and that of short rows, so both give the same
// bits: column accumulators over blocks of eight, a tail of fewer than
// eight in two lanes, then one fixed combination.
#pragma once

#include <cstddef>

namespace kavrel::float_order {

// Sums start at +0, so a sum of ¯0 alone is +0.
struct Add {
  static constexpr double e = 0.0;
  static double op(double a, double b) noexcept { return a + b; }
};
struct Mul {
  static constexpr double e = 1.0;
  static double op(double a, double b) noexcept { return a * b; }
};

template <class Op>
inline double combine(const double acc[8], double t) noexcept {
  auto f = Op::op;
  return f(f(f(f(acc[7], t), f(acc[6], acc[5])), f(f(acc[4], acc[3]), acc[2])), f(acc[1], acc[0]));
}

// What follows the groups of a run of n: its blocks of eight from block
// `from` on into acc, the tail, the combination.
template <class Op>
inline double finish(const double* x, size_t n, size_t from, double acc[8]) noexcept {
  auto f = Op::op;
  const size_t blocks = n / 8, tail = n % 8;
  for (size_t b = from; b < blocks; ++b)
    for (size_t c = 0; c < 8; ++c) acc[c] = f(acc[c], x[8 * b + c]);
  const double* r = x + 8 * blocks;
  double t = Op::e;
  if (tail == 1) {
    t = f(Op::e, r[0]);
  } else if (tail >= 2) {
    double l0 = Op::e, l1 = Op::e;
    for (size_t i = 0; i + 1 < tail; i += 2) {
      l0 = f(l0, r[i]);
      l1 = f(l1, r[i + 1]);
    }
    t = f(l0, l1);
    if (tail & 1) t = f(t, r[tail - 1]);
  }
  return combine<Op>(acc, t);
}

}  // namespace kavrel::float_order
