// The order in which float + and × reduce one contiguous run, shared by
// the kernel of long runs, that of short rows and the dot products, so all
// give the same bits: column accumulators over blocks of eight, a tail of fewer than
// eight in two lanes, then one fixed combination.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A run of 32 or more takes its first 4·(n div 32) blocks in groups of
// four, block b into partial b mod 4 of each column.
inline size_t grouped_blocks(size_t n) noexcept { return n >= 32 ? 4 * (n / 32) : 0; }

// Blocks [first, end) of the groups (first a multiple of four) into the
// partials.
template <class Op, class X>
inline void group_steps(const X& x, size_t first, size_t end, double p[4][8]) noexcept {
  auto f = Op::op;
  for (size_t b = first; b < end; b += 4) {
    if constexpr (requires { x.fetch_ahead(b); }) x.fetch_ahead(8 * b);
    // Unrolled, so the partials stay in registers rather than go back to
    // memory each step.
#pragma GCC unroll 4
    for (size_t q = 0; q < 4; ++q)
      for (size_t c = 0; c < 8; ++c) p[q][c] = f(p[q][c], x[8 * (b + q) + c]);
  }
}

// Each column's accumulator from its four partials.
template <class Op>
inline void columns_of_groups(const double p[4][8], double acc[8]) noexcept {
  auto f = Op::op;
  for (size_t c = 0; c < 8; ++c) acc[c] = f(f(p[2][c], p[0][c]), f(p[3][c], p[1][c]));
}

template <class Op>
inline double combine(const double acc[8], double t) noexcept {
  auto f = Op::op;
  return f(f(f(f(acc[7], t), f(acc[6], acc[5])), f(f(acc[4], acc[3]), acc[2])), f(acc[1], acc[0]));
}

// What follows the groups of a run of n: its blocks of eight from block
// `from` on into acc, the tail, the combination.
template <class Op, class X>
inline double finish(const X& x, size_t n, size_t from, double acc[8]) noexcept {
  auto f = Op::op;
  const size_t blocks = n / 8, tail = n % 8, r = 8 * blocks;
  for (size_t b = from; b < blocks; ++b)
    for (size_t c = 0; c < 8; ++c) acc[c] = f(acc[c], x[8 * b + c]);
  double t = Op::e;
  if (tail == 1) {
    t = f(Op::e, x[r]);
  } else if (tail >= 2) {
    double l0 = Op::e, l1 = Op::e;
    for (size_t i = 0; i + 1 < tail; i += 2) {
      l0 = f(l0, x[r + i]);
      l1 = f(l1, x[r + i + 1]);
    }
    t = f(l0, l1);
    if (tail & 1) t = f(t, x[r + tail - 1]);
  }
  return combine<Op>(acc, t);
}

// The elements of a run of products, each x[i] × y[i] rounded: the run a
// dot product reduces, read where it is made.
struct Products {
  const double* x;
  const double* y;
  double operator[](size_t i) const noexcept { return x[i] * y[i]; }
  // The left run's four lines of a group, 8 KiB ahead of the group at i,
  // where a processor without the vector blocks takes one row at a time:
  // the rows of a matrix against one vector stream in from memory, the
  // processor's own fetching alone leaving a quarter of its speed unused.
  // A fetch is no read, so one past the end is harmless.
  void fetch_ahead(size_t i) const noexcept {
    const uintptr_t at = uintptr_t(x + i) + 8192;
    for (uintptr_t line = 0; line < 256; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(at + line));
  }
};

// A whole run of n ≥ 2 in this order; x is a pointer to the run, or a
// reader of its elements by index, such as Products.
template <class Op, class X>
inline double run(const X& x, size_t n) noexcept {
  double acc[8];
  for (double& a : acc) a = Op::e;
  const size_t grouped = grouped_blocks(n);
  if (grouped) {
    double p[4][8];
    for (auto& q : p)
      for (double& a : q) a = Op::e;
    group_steps<Op>(x, 0, grouped, p);
    columns_of_groups<Op>(p, acc);
  }
  return finish<Op>(x, n, grouped, acc);
}

}  // namespace kavrel::float_order
