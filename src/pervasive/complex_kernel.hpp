// The dyadic complex kernel: the engine's roads over the family's rules, one
// instance per row (family_rows.hpp) and pair of element types (at least
// one complex), and the table by named code that
// family_dispatch<ComplexFamily, L, R> reads. The pairs'
// instances live in complex_pairs_*.cpp.
//
// Every rule reads its operands through complex_operand and computes the
// element rules of number/complex_rules.hpp, which the item road calls too.
// Quotients and equalities run a branch-free form block by block and the
// full rule only in a block that needs it (a divisor whose squares overflow
// or underflow, an equality that only hypot settles).
#pragma once

#include <cstdint>
#include <span>

#include "number/complex_rules.hpp"
#include "number/ops.hpp"
#include "pervasive/complex_dispatch.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace complex_rules {

struct Plus {
  static constexpr bool fallible = false;
  template <class L, class R>
  static Complex apply(L x, R y, Fail&) noexcept { return complex_add(complex_operand(x), complex_operand(y)); }
};
struct Minus {
  static constexpr bool fallible = false;
  template <class L, class R>
  static Complex apply(L x, R y, Fail&) noexcept { return complex_sub(complex_operand(x), complex_operand(y)); }
};
// Runs of complex numbers, and one beside a number, take the vector blocks
// of this CPU where it has them.
struct Times {
  static constexpr bool fallible = false;
  template <class L, class R>
  static Complex apply(L x, R y, Fail&) noexcept { return complex_mul(complex_operand(x), complex_operand(y)); }
  static size_t vector_block(Complex* out, const Complex* x, const Complex* y, size_t m) noexcept {
    const simd::ComplexTimesBlocks* b = simd::complex_times_blocks();
    return b ? b->pair(out, x, y, m) : 0;
  }
  // The number as an operand, on either side: the product is the same.
  template <bool Left>
  struct By {
    Complex s;
    template <class T>
    Complex apply(T v, Fail&) const noexcept {
      if constexpr (Left) return complex_mul(s, complex_operand(v));
      else return complex_mul(complex_operand(v), s);
    }
    size_t vector_block(Complex* out, const Complex* v, size_t m) const noexcept {
      const simd::ComplexTimesBlocks* b = simd::complex_times_blocks();
      return b ? b->scalar(out, v, s, m) : 0;
    }
  };
  template <class L>
  static By<true> bind_left(L x) noexcept { return {complex_operand(x)}; }
  template <class R>
  static By<false> bind_right(R y) noexcept { return {complex_operand(y)}; }
};
struct Divide {
  static constexpr bool fallible = false;
  static constexpr bool rechecked = true;
  template <class L, class R>
  static Complex quick(L x, R y, Fail& redo) noexcept {
    bool scaled;
    const Complex q = complex_div_unscaled(complex_operand(x), complex_operand(y), scaled);
    redo |= Fail(scaled);
    return q;
  }
  template <class L, class R>
  static Complex apply(L x, R y, Fail&) noexcept { return complex_div(complex_operand(x), complex_operand(y)); }
};

template <bool Want>
struct Equality {
  static constexpr bool fallible = false;
  static constexpr bool rechecked = true;
  template <class L, class R>
  static uint8_t quick(L x, R y, Fail& redo) noexcept {
    bool open;
    const bool e = complex_equal_bounded(complex_operand(x), complex_operand(y), open);
    redo |= Fail(open);
    return uint8_t(e == Want);
  }
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    return uint8_t(complex_tolerant_equal(complex_operand(x), complex_operand(y)) == Want);
  }
  // Two complex runs side by side: the vector block, where the processor
  // has one, takes the whole block; elsewhere the loops above.
  static size_t vector_block(uint8_t* out, const Complex* x, const Complex* y, size_t m) noexcept {
    const simd::ComplexEqualBlock block = simd::complex_equal_block();
    if (!block) return 0;
    block(out, x, y, m, Want);
    return m;
  }
};
using Equal = Equality<true>;
using NotEqual = Equality<false>;

}  // namespace complex_rules

// Booleans for = ≠, and Float in place of Complex when every imaginary part
// is zero.
struct ComplexFamily {
  static constexpr bool DECLINES_EMPTY = false;
  template <class L, class R>
  static constexpr CodeTable<KernelEntry<L, R>> table() {
    CodeTable<KernelEntry<L, R>> t;
#define KV_COMPLEX_ROW(kind, op, rule, result, fold, scan, simd)                                \
  static_assert(row_holds<complex_rules::rule, L, R, Complex>(RowResult::result, KV_ROW_BOOL_##simd)); \
  t.set(kind::op, &run_rule<complex_rules::rule, &array_from_complex_results, L, R>);
    KV_COMPLEX_ROWS(KV_COMPLEX_ROW)
#undef KV_COMPLEX_ROW
    return t;
  }
};

}  // namespace kavrel
