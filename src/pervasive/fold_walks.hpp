// The walks of the typed reductions, scans and inner-product tables over
// one rule of the kernel contract (pervasive/kernel.hpp): each walk is one
// template for every element type, the rules are the families' own. The
// walks differ in where the operands come from, and that stays explicit:
//   right fold   acc = x[n−2] f x[n−1], then acc = x[k] f acc, k descending
//   left scan    r = x[0] (or seed f x[0]), then r = r f x[k]
//   pairwise     p[k] = x[k−1] f x[k], p[0] = x[0] (or seed f x[0])
//   pair table   T(k, j) = x[k] f R(k)[j]
//   columns      r[j] = step(r[j], x[k][j]), k ascending
// An accumulated comparison or logic result (a 0/1 byte) goes on as the
// element type's 0 or 1. Every walk, whose one row or table may be the
// whole work, looks for an interrupt after each block and reports a stop
// as a failure (the caller's polling holds the reason).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "array/array.hpp"
#include "execution/control.hpp"
#include "pervasive/kernel.hpp"
#include "simd/simd.hpp"

namespace kavrel::walks {

// A rule's result as the element type's operand.
template <class E, class Res>
inline E operand(Res r) noexcept {
  if constexpr (std::is_same_v<E, Res>) return r;
  else if constexpr (std::is_same_v<E, Complex>) return Complex{double(r), 0.0};
  else return E(r);
}

template <class Rule, class E>
using result_of = decltype(Rule::apply(std::declval<E>(), std::declval<E>(), std::declval<Fail&>()));

// The right fold of every row of s (length ≥ 2) into out, outer × inner
// results in (o, j) order. A row stops its block at its end once a step
// failed; the failure is the answer.
template <class Rule, class E, class Res = result_of<Rule, E>>
Fail right_fold(const E* x, const AxisSplit& s, Res* out) {
  Fail f = 0;
  KernelBlocks looks;
  const size_t n = size_t(s.length), inner = size_t(s.after);
  for (size_t o = 0; o < size_t(s.before) && !f; ++o) {
    const E* b = x + o * n * inner;
    Res* r = out + o * inner;
    if (inner == 1) {
      Res a = Rule::apply(b[n - 2], b[n - 1], f);
      if (looks.stop_after(2)) return 1;
      for (size_t end = n - 2; end > 0;) {
        const size_t first = end > POLL_BLOCK_ELEMENTS ? end - POLL_BLOCK_ELEMENTS : 0;
        for (size_t k = end; k-- > first;) a = Rule::apply(b[k], operand<E>(a), f);
        if (looks.stop_after(end - first)) return 1;
        end = first;
      }
      r[0] = a;
      continue;
    }
    const E* p = b + (n - 2) * inner;
    const E* q = p + inner;
    for (size_t j = 0; j < inner; ++j) r[j] = Rule::apply(p[j], q[j], f);
    if (looks.stop_after(2 * inner)) return 1;
    for (size_t k = n - 2; k-- > 0;) {
      const E* row = b + k * inner;
      for (size_t j = 0; j < inner; ++j) r[j] = Rule::apply(row[j], operand<E>(r[j]), f);
      if (looks.stop_after(inner)) return 1;
    }
  }
  return f;
}

// The left scan of every lane into out (as many elements as x), each
// result kept as the element type; seed, when not null, stands left of the
// first item.
template <class Rule, class E>
Fail left_scan(const E* x, const AxisSplit& s, const E* seed, E* out) {
  Fail f = 0;
  KernelBlocks looks;
  const size_t n = size_t(s.length), inner = size_t(s.after);
  for (size_t o = 0; o < size_t(s.before) && !f; ++o) {
    const E* b = x + o * n * inner;
    E* y = out + o * n * inner;
    if (inner == 1) {
      E r = seed ? operand<E>(Rule::apply(*seed, b[0], f)) : b[0];
      y[0] = r;
      for (size_t first = 1; first < n; first += POLL_BLOCK_ELEMENTS) {
        const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
        for (size_t k = first; k < end; ++k) y[k] = r = operand<E>(Rule::apply(r, b[k], f));
        if (looks.stop_after(end - first)) return 1;
      }
      continue;
    }
    for (size_t j = 0; j < inner; ++j) y[j] = seed ? operand<E>(Rule::apply(*seed, b[j], f)) : b[j];
    for (size_t k = 1; k < n; ++k) {
      const E* prev = y + (k - 1) * inner;
      const E* row = b + k * inner;
      E* dst = y + k * inner;
      for (size_t j = 0; j < inner; ++j) dst[j] = operand<E>(Rule::apply(prev[j], row[j], f));
      if (looks.stop_after(inner)) return 1;
    }
  }
  return f;
}

// Each item against the one before it along the axis (the inverse of a
// scan of = or ≠), the first against the seed or kept.
template <class Rule, class E>
Fail pairwise(const E* x, const AxisSplit& s, const E* seed, E* out) {
  Fail f = 0;
  KernelBlocks looks;
  const size_t n = size_t(s.length), inner = size_t(s.after);
  for (size_t o = 0; o < size_t(s.before); ++o) {
    const E* b = x + o * n * inner;
    E* y = out + o * n * inner;
    for (size_t j = 0; j < inner; ++j) y[j] = seed ? operand<E>(Rule::apply(*seed, b[j], f)) : b[j];
    for (size_t k = 1; k < n; ++k) {
      for (size_t j = 0; j < inner; ++j) y[k * inner + j] = operand<E>(Rule::apply(b[(k - 1) * inner + j], b[k * inner + j], f));
      if (looks.stop_after(inner)) return 1;
    }
  }
  return f;
}

// The table x[k] f R[k × columns + j] of one left row of n elements; looks
// goes on counting from the tables before.
template <class Rule, class E, class Res = result_of<Rule, E>>
Fail pair_table(const E* x, size_t n, const E* right, size_t columns, Res* out, KernelBlocks& looks) {
  Fail f = 0;
  for (size_t k = 0; k < n; ++k) {
    const E a = x[k];
    const E* r = right + k * columns;
    Res* dst = out + k * columns;
    if (!looks.each_block(columns, [&](size_t first, size_t end) {
          Fail g = f;
          for (size_t j = first; j < end; ++j) dst[j] = Rule::apply(a, r[j], g);
          f = g;
        }))
      return 1;
  }
  return f;
}

// Rows [k, n) of inner cells at x combined into r by step, each cell taking
// its rows in order. Four rows go in one pass over the cells: a loop of one
// row a pass is bound by the loads and stores of r, and its speed moved by a
// factor of two with where the linker put it. For a loop target's build.
template <class T, class R, class Step>
KV_LOOP inline void columns(const T* x, size_t k, size_t n, size_t inner, R* r, Step step) noexcept {
  for (; k + 4 <= n; k += 4) {
    const T* x0 = x + k * inner;
    const T *x1 = x0 + inner, *x2 = x1 + inner, *x3 = x2 + inner;
    for (size_t j = 0; j < inner; ++j) r[j] = step(step(step(step(r[j], x0[j]), x1[j]), x2[j]), x3[j]);
  }
  for (; k < n; ++k) {
    const T* row = x + k * inner;
    for (size_t j = 0; j < inner; ++j) r[j] = step(r[j], row[j]);
  }
}

}  // namespace kavrel::walks
