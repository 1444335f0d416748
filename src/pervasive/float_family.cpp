// Monadic scalar functions of a float store. Each element is computed as
// the number functions compute one float item, so both roads give the same
// bits; floor, ceiling and direction give exact integers.
//
// Fast cases: monadic + - × ÷ | ⌊ ⌈ * ⍟ ○ π √ ! of a float store. Declined:
// the rest, and a call with a failed element (⍟ or √ of a negative, ⌊ ⌈ ×
// of an infinity or NaN, a whole result beyond 64 bits), which the entry
// retries as sentinel integers or leaves to the item road.
#include <cmath>

#include "number/float_bounds.hpp"
#include "number/ops.hpp"
#include "number/real_rules.hpp"
#include "pervasive/families.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

struct Conjugate {
  static constexpr bool fallible = false;
  static double apply(double x, Fail&) noexcept { return x; }
};
struct Negate {
  static constexpr bool fallible = false;
  static double apply(double x, Fail&) noexcept { return -x; }
};
struct Reciprocal {
  static constexpr bool fallible = false;
  static double apply(double x, Fail&) noexcept { return 1.0 / x; }
};
struct Magnitude {
  static constexpr bool fallible = false;
  static double apply(double x, Fail&) noexcept { return std::fabs(x); }
};
struct Exponential {
  static constexpr bool fallible = false;
  static double apply(double x, Fail&) noexcept { return float_exp(x); }
};
// A negative argument has a complex logarithm.
struct Logarithm {
  static constexpr bool fallible = true;
  static double apply(double x, Fail& f) noexcept {
    f |= unsigned(x < 0.0);
    return std::log(x);
  }
};
struct PiTimes {
  static constexpr bool fallible = false;
  static double apply(double x, Fail&) noexcept { return x * PI; }
};
struct SquareRoot {
  static constexpr bool fallible = true;
  static double apply(double x, Fail& f) noexcept {
    f |= unsigned(x < 0.0);
    return std::sqrt(x);
  }
  static size_t vector_block(double* out, const double* y, size_t m) noexcept {
    const simd::FloatMonadicBlocks* b = simd::float_monadic_blocks();
    return b ? b->sqrt(out, y, m) : 0;
  }
};
// The unit at each angle: complex, or real at the angles whose unit is.
struct UnitCircle {
  static constexpr bool fallible = false;
  static Complex apply(double x, Fail&) noexcept { return complex_cis(x); }
};
struct Factorial {
  static constexpr bool fallible = false;
  static double apply(double x, Fail&) noexcept { return float_gamma(x + 1.0); }
};
// The direction of NaN is NaN, which has no integer.
struct Direction {
  static constexpr bool fallible = true;
  static int64_t apply(double x, Fail& f) noexcept {
    f |= unsigned(x != x);
    return int64_t(x > 0.0) - int64_t(x < 0.0);
  }
};
struct Floor {
  static constexpr bool fallible = true;
  static int64_t apply(double x, Fail& f) noexcept { return whole_to_i64(tolerant_floor_f64(x), f); }
  static size_t vector_block(int64_t* out, const double* y, size_t m) noexcept {
    const simd::FloatMonadicBlocks* b = simd::float_monadic_blocks();
    return b ? b->floor(out, y, m) : 0;
  }
  static size_t streamed_block(int64_t* out, const double* y, size_t m) noexcept {
    const simd::FloatMonadicBlocks* b = simd::float_monadic_blocks();
    return b ? b->floor_streamed(out, y, m) : 0;
  }
};
struct Ceiling {
  static constexpr bool fallible = true;
  static int64_t apply(double x, Fail& f) noexcept { return whole_to_i64(tolerant_ceiling_f64(x), f); }
  static size_t vector_block(int64_t* out, const double* y, size_t m) noexcept {
    const simd::FloatMonadicBlocks* b = simd::float_monadic_blocks();
    return b ? b->ceiling(out, y, m) : 0;
  }
  static size_t streamed_block(int64_t* out, const double* y, size_t m) noexcept {
    const simd::FloatMonadicBlocks* b = simd::float_monadic_blocks();
    return b ? b->ceiling_streamed(out, y, m) : 0;
  }
};

// The result columns of the monadic rows. A position without an entry
// reads 0.0.
template <class Op>
KernelResult monadic_Float(std::span<const double> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_f64_results, Op>(ag, y);
}

// Complex results; floats where every one is real.
template <class Op>
KernelResult monadic_Complex(std::span<const double> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_complex_results, Op>(ag, y);
}

// Integers in the 64-bit store, whatever their range.
template <class Op>
KernelResult monadic_Integer(std::span<const double> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_i64_results, Op>(ag, y);
}

}  // namespace

KernelResult float_monadic_kernel(PrimitiveCode code, std::span<const double> right, const FrameAgreement& agreement) {
  const std::optional<MonadicOp> op = monadic_op(code);
  if (!op) return KernelResult::not_handled();
  switch (*op) {
#define KV_FLOAT_MONADIC_ROW(op, rule, result) \
  case MonadicOp::op: return monadic_##result<rule>(right, agreement);
    KV_FLOAT_MONADIC_ROWS(KV_FLOAT_MONADIC_ROW)
#undef KV_FLOAT_MONADIC_ROW
    default: return KernelResult::not_handled();
  }
}

}  // namespace kavrel
