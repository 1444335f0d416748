// Complex arithmetic over typed runs: the pair selector, which hands + - × ÷
// = ≠ of a pair of element types to the complex kernel (complex_kernel.hpp),
// and the monadic functions. Every element is computed by the element rules
// that the item road calls (number/complex_rules.hpp), from the operand as
// the item road reads it: a complex element whose imaginary part is zero as
// the real number of its real part.
//
// Fast cases: + - × ÷ = ≠ between a complex store and a complex, float,
// Boolean or integer store; monadic + - × ÷ | ⌊ ⌈ π * ⍟ ○ √ of a complex
// store (× ⌊ ⌈ when its elements are all real or all not). Declined: every other
// function, and a complex store beside characters or items.
#include <cmath>
#include <optional>

#include "number/complex_rules.hpp"
#include "number/float_bounds.hpp"
#include "number/ops.hpp"
#include "number/real_rules.hpp"
#include "pervasive/complex_dispatch.hpp"
#include "pervasive/families.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

// The other side of a complex run: its element type by view kind.
template <class F>
KernelResult with_real_side(const TypedView& v, F&& f) {
  return visit_view(v, [&]<class T, StorageKind K>(std::span<const T> s, std::integral_constant<StorageKind, K>) {
    if constexpr (plain_integer_kind(K) || K == StorageKind::Float || K == StorageKind::Complex) return f(s);
    else return KernelResult::not_handled();
  });
}

// ---------------------------------------------------------------------------
// Monadic functions.

// A run of conjugates is its words with every second one's sign bit turned:
// one exclusive or a vector, with no lanes moved between the parts.
struct Conjugate {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept { return {c.re, -c.im}; }
  using Word [[gnu::may_alias]] = uint64_t;
  KV_LOOP static size_t vector_block(Complex* __restrict out, const Complex* __restrict y, size_t m) noexcept {
    static_assert(sizeof(Complex) == 2 * sizeof(Word));
    Word* __restrict o = reinterpret_cast<Word*>(out);
    const Word* __restrict v = reinterpret_cast<const Word*>(y);
    for (size_t j = 0; j < 2 * m; ++j) o[j] = v[j] ^ (uint64_t(j & 1) << 63);
    return m;
  }
};
struct Negate {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept { return {-c.re, -c.im}; }
};
// The quotient 1 ÷ z by the rule of ÷, scaled in a block whose divisor's
// squares overflow or underflow.
struct Reciprocal {
  static constexpr bool fallible = false;
  static constexpr bool rechecked = true;
  static constexpr Complex ONE{1.0, 0.0};
  static Complex quick(Complex c, Fail& redo) noexcept {
    bool scaled;
    const Complex q = complex_div_unscaled(ONE, complex_operand(c), scaled);
    redo |= Fail(scaled);
    return q;
  }
  static Complex apply(Complex c, Fail&) noexcept { return complex_div(ONE, complex_operand(c)); }
};
struct Magnitude {
  static constexpr bool fallible = false;
  static double apply(Complex c, Fail&) noexcept { return c.im == 0.0 ? std::fabs(c.re) : std::hypot(c.re, c.im); }
};
// π * ⍟ ○ √ of an element: a real one (imaginary part zero) by the real
// number's rule, as the item road reads it, any other by the complex one.
struct PiTimes {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept {
    const Complex z = complex_operand(c);
    return {z.re * PI, z.im * PI};
  }
};
struct Exponential {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept {
    return c.im == 0.0 ? Complex{float_exp(c.re), 0.0} : complex_exp_turns(c.re, c.im);
  }
};
struct Logarithm {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept {
    if (c.im != 0.0) return complex_log(c);
    return c.re < 0.0 ? Complex{std::log(-c.re), PI} : Complex{std::log(c.re), 0.0};
  }
};
struct UnitCircle {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept {
    return c.im == 0.0 ? complex_cis(c.re) : complex_exp_turns(-c.im, c.re);
  }
};
struct SquareRoot {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept {
    const Complex z = complex_operand(c);
    if (z.im == 0.0)
      if (const std::optional<double> r = float_root_f64(2.0, z.re)) return {*r, 0.0};
    return complex_sqrt(z.re, z.im);
  }
};

// Direction, floor and ceiling of a real element give an exact integer.
struct RealDirection {
  static constexpr bool fallible = true;
  static int64_t apply(Complex c, Fail& f) noexcept {
    f |= unsigned(c.re != c.re);
    return int64_t(c.re > 0.0) - int64_t(c.re < 0.0);
  }
};
struct RealFloor {
  static constexpr bool fallible = true;
  static int64_t apply(Complex c, Fail& f) noexcept { return whole_to_i64(tolerant_floor_f64(c.re), f); }
};
struct RealCeiling {
  static constexpr bool fallible = true;
  static int64_t apply(Complex c, Fail& f) noexcept { return whole_to_i64(tolerant_ceiling_f64(c.re), f); }
};

// Of a store without real elements; a keyed hole is the real zero, whose
// direction is 0.
struct Direction {
  using Real = RealDirection;
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept {
    if (c.im == 0.0) return {c.re == 0.0 ? 0.0 : std::isnan(c.re) ? c.re : std::copysign(1.0, c.re), 0.0};
    const double h = std::hypot(c.re, c.im);
    return {c.re / h, c.im / h};
  }
};
struct Floor {
  using Real = RealFloor;
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept { return complex_floor(c.re, c.im); }
};
struct Ceiling {
  using Real = RealCeiling;
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept { return complex_ceiling(c.re, c.im); }
};

// The result columns of the monadic rows.
template <class Op>
KernelResult monadic_Complex(std::span<const Complex> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_complex_results, Op>(ag, y);
}

template <class Op>
KernelResult monadic_Float(std::span<const Complex> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_f64_results, Op>(ag, y);
}
// Integers for an operand of real elements only (by Op::Real), complex
// results for one of non-real elements only; a mixture has no typed result.
template <class Op>
KernelResult monadic_Split(std::span<const Complex> y, const FrameAgreement& ag) {
  size_t reals = 0;
  KernelBlocks looks;
  if (!looks.each_block(y.size(), [&](uint64_t first, uint64_t end) {
        for (uint64_t i = first; i < end; ++i) reals += y[i].im == 0.0;
      }))
    return KernelResult::failed();
  if (reals == 0) return monadic_Complex<Op>(y, ag);
  if (reals != y.size()) return KernelResult::failed();
  return monadic_result<&array_from_i64_results_narrowed, typename Op::Real>(ag, y);
}

}  // namespace

KernelResult complex_select_monadic(PrimitiveCode code, std::span<const Complex> right,
                                    const FrameAgreement& agreement) {
  const std::optional<MonadicOp> op = monadic_op(code);
  if (!op) return KernelResult::not_handled();
  switch (*op) {
#define KV_COMPLEX_MONADIC_ROW(op, rule, result) \
  case MonadicOp::op: return monadic_##result<rule>(right, agreement);
    KV_COMPLEX_MONADIC_ROWS(KV_COMPLEX_MONADIC_ROW)
#undef KV_COMPLEX_MONADIC_ROW
    default: return KernelResult::not_handled();
  }
}

KernelResult complex_select_pair(PrimitiveCode code, const TypedView& left, const TypedView& right,
                                 const FrameAgreement& agreement) {
  if (left.kind == StorageKind::Complex)
    return with_real_side(right, [&]<class R>(std::span<const R> r) {
      return family_dispatch<ComplexFamily, Complex, R>(code, left.span<Complex>(), r, agreement);
    });
  if (right.kind == StorageKind::Complex)
    return with_real_side(left, [&]<class L>(std::span<const L> l) {
      return family_dispatch<ComplexFamily, L, Complex>(code, l, right.span<Complex>(), agreement);
    });
  return KernelResult::not_handled();
}

}  // namespace kavrel
