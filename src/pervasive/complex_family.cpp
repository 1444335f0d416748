// Complex arithmetic over typed runs: the pair selector, which hands + - × ÷
// = ≠ of a pair of element types to the complex kernel (complex_kernel.hpp),
// and the monadic functions. Every element is computed by the element rules
// that the item road calls (number/complex_rules.hpp), from the operand as
// the item road reads it: a complex element whose imaginary part is zero as
// the real number of its real part.
//
// Fast cases: + - × ÷ = ≠ between a complex store and a complex, float,
// Boolean or integer store; monadic + - × ÷ | ⌊ ⌈ of a complex store (× ⌊ ⌈
// when its elements are all real or all not). Declined: every other
// function, and a complex store beside characters or items.
#include <cmath>

#include "number/ops.hpp"
#include "pervasive/complex_dispatch.hpp"
#include "pervasive/families.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

constexpr double TWO_63 = 9223372036854775808.0;

// The other side of a complex run: its element type by view kind.
template <class F>
KernelResult with_real_side(const TypedView& v, F&& f) {
  switch (v.kind) {
    case StorageKind::Boolean:
    case StorageKind::U8: return f(v.span<uint8_t>());
    case StorageKind::I16: return f(v.span<int16_t>());
    case StorageKind::I32: return f(v.span<int32_t>());
    case StorageKind::I64: return f(v.span<int64_t>());
    case StorageKind::Float: return f(v.span<double>());
    case StorageKind::Complex: return f(v.span<Complex>());
    default: return KernelResult::not_handled();
  }
}

// ---------------------------------------------------------------------------
// Monadic functions.

struct Conjugate {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept { return {c.re, -c.im}; }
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
// Of a store without real elements; a keyed hole is the real zero, whose
// direction is 0.
struct Direction {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept {
    if (c.im == 0.0) return {c.re == 0.0 ? 0.0 : std::isnan(c.re) ? c.re : std::copysign(1.0, c.re), 0.0};
    const double h = std::hypot(c.re, c.im);
    return {c.re / h, c.im / h};
  }
};
struct Floor {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept { return complex_floor(c.re, c.im); }
};
struct Ceiling {
  static constexpr bool fallible = false;
  static Complex apply(Complex c, Fail&) noexcept { return complex_ceiling(c.re, c.im); }
};

// Direction, floor and ceiling of a real element give an exact integer.
inline int64_t whole_to_i64(double v, Fail& f) noexcept {
  const bool in = v >= -TWO_63 && v < TWO_63;
  f |= unsigned(!in);
  return int64_t(in ? v : 0.0);
}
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

template <class Op>
KernelResult monadic_complex(std::span<const Complex> y, const FrameAgreement& ag) {
  auto out = run_monadic<Op>(ag, y);
  if (!out) return KernelResult::failed();
  return array_from_complex_results(ag.dims, std::move(*out));
}

// Integers for an operand of real elements only, complex results for one of
// non-real elements only; a mixture has no typed result.
template <class RealOp, class ComplexOp>
KernelResult monadic_split(std::span<const Complex> y, const FrameAgreement& ag) {
  size_t reals = 0;
  for (const Complex& c : y) reals += c.im == 0.0;
  if (reals == 0) return monadic_complex<ComplexOp>(y, ag);
  if (reals != y.size()) return KernelResult::failed();
  auto out = run_monadic<RealOp>(ag, y);
  if (!out) return KernelResult::failed();
  return array_from_i64_results_narrowed(ag.dims, std::move(*out));
}

}  // namespace

KernelResult complex_select_monadic(PrimitiveCode code, std::span<const Complex> right,
                                    const FrameAgreement& agreement) {
  const std::optional<MonadicOp> op = monadic_op(code);
  if (!op) return KernelResult::not_handled();
  switch (*op) {
    case MonadicOp::Conjugate: return monadic_complex<Conjugate>(right, agreement);
    case MonadicOp::Negate: return monadic_complex<Negate>(right, agreement);
    case MonadicOp::Direction: return monadic_split<RealDirection, Direction>(right, agreement);
    case MonadicOp::Reciprocal: return monadic_complex<Reciprocal>(right, agreement);
    case MonadicOp::Magnitude: {
      auto out = run_monadic<Magnitude>(agreement, right);
      if (!out) return KernelResult::failed();
      return array_from_f64_results(agreement.dims, std::move(*out));
    }
    case MonadicOp::Floor: return monadic_split<RealFloor, Floor>(right, agreement);
    case MonadicOp::Ceiling: return monadic_split<RealCeiling, Ceiling>(right, agreement);
    default: return KernelResult::not_handled();
  }
}

KernelResult complex_select_pair(PrimitiveCode code, const TypedView& left, const TypedView& right,
                                 const FrameAgreement& agreement) {
  if (left.kind == StorageKind::Complex)
    return with_real_side(right, [&]<class R>(std::span<const R> r) {
      return complex_dispatch<Complex, R>(code, left.span<Complex>(), r, agreement);
    });
  if (right.kind == StorageKind::Complex)
    return with_real_side(left, [&]<class L>(std::span<const L> l) {
      return complex_dispatch<L, Complex>(code, l, right.span<Complex>(), agreement);
    });
  return KernelResult::not_handled();
}

}  // namespace kavrel
