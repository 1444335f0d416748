// The dyadic float kernel: the engine's roads over the family's rules
// (float_rules.hpp), one instance per function and pair of element types,
// and the table by named code that float_dispatch<L, R> reads. Each left
// type's instances live in their own translation unit (float_left_*.cpp).
#pragma once

#include <span>
#include <type_traits>

#include "number/ops.hpp"
#include "pervasive/float_dispatch.hpp"
#include "pervasive/float_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

// The functions of the family: the kind of the named code, the code, the rule.
#define KV_FLOAT_FUNCTIONS(X)                                                                              \
  X(DyadicOp, Add, Plus) X(DyadicOp, Subtract, Minus) X(DyadicOp, Multiply, Times)                         \
  X(DyadicOp, Divide, Divide) X(DyadicOp, Minimum, Min) X(DyadicOp, Maximum, Max)                          \
  X(CompareOp, Equal, Equal) X(CompareOp, NotEqual, NotEqual) X(CompareOp, Less, Less)                     \
  X(CompareOp, LessEqual, LessEqual) X(CompareOp, Greater, Greater) X(CompareOp, GreaterEqual, GreaterEqual) \
  X(DyadicOp, Residue, Residue) X(DyadicOp, Power, Power) X(DyadicOp, Logarithm, Log)                      \
  X(DyadicOp, PiTimes, PiRatio) X(DyadicOp, Root, Root) X(DyadicOp, Gcd, Gcd) X(DyadicOp, Lcm, Lcm)

namespace float_detail {

// Booleans for the comparisons, Float for the rest, whole values included.
template <class L, class R>
constexpr CodeTable<KernelEntry<L, R>> table() {
  CodeTable<KernelEntry<L, R>> t;
#define KV_FLOAT_ROW(kind, op, rule) t.set(kind::op, &run_rule<float_rules::rule, &array_from_f64_results, L, R>);
  KV_FLOAT_FUNCTIONS(KV_FLOAT_ROW)
#undef KV_FLOAT_ROW
  return t;
}

}  // namespace float_detail

template <class L, class R>
KernelResult float_dispatch(PrimitiveCode code, std::span<const L> left, std::span<const R> right,
                            const FrameAgreement& agreement) {
  static constexpr CodeTable<KernelEntry<L, R>> TABLE = float_detail::table<L, R>();
  // Empty results keep the item road's prototype.
  if (agreement.n == 0) return KernelResult::not_handled();
  const KernelEntry<L, R> entry = TABLE.find(code);
  if (!entry) return KernelResult::not_handled();
  return entry(left, right, agreement);
}

}  // namespace kavrel
