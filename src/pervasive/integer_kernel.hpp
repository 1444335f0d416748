// The same-width integer kernel: the engine's roads over the rules of one
// width W (integer_width_rules.hpp), for operand runs of W or narrower
// (L, R), so that a mixed pair or a retry one width up reads each operand
// as it lies. One instance per width and pair of element types; the
// instances of one width are split across a few translation units
// (integer_<w>*.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "number/ops.hpp"
#include "pervasive/integer_width_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

// The dyadic functions: the kind of the named code, the code, the rule, and
// whether its results are Boolean.
#define KV_INTEGER_FUNCTIONS(X)                                                                             \
  X(DyadicOp, Add, Plus, false) X(DyadicOp, Subtract, Minus, false) X(DyadicOp, Multiply, Times, false)     \
  X(DyadicOp, Divide, Divide, false) X(DyadicOp, Residue, Residue, false) X(DyadicOp, Minimum, Min, false)  \
  X(DyadicOp, Maximum, Max, false) X(DyadicOp, Power, Power, false) X(DyadicOp, Nand, Nand, true)           \
  X(DyadicOp, Nor, Nor, true) X(CompareOp, Equal, Equal, true) X(CompareOp, NotEqual, NotEqual, true)       \
  X(CompareOp, Less, Less, true) X(CompareOp, LessEqual, LessEqual, true)                                   \
  X(CompareOp, Greater, Greater, true) X(CompareOp, GreaterEqual, GreaterEqual, true)

namespace integer_detail {

// The whole call along the agreement's road into one vector of n results:
// Boolean, or integers of W, never narrowed.
template <class Rule, bool Boolean, class W, class L, class R>
KernelResult run(std::span<const L> l, std::span<const R> r, const FrameAgreement& ag) {
  auto v = run_route<int_rules::At<Rule, W>>(agreement_route(ag), ag, l, r);
  if (!v) return KernelResult::failed();
  if constexpr (Boolean) return array_from_byte_results(ag.dims, std::move(*v));
  else return array_from_integer_results<W>(ag.dims, std::move(*v));
}

// ∨ and ∧ on 0/1 data are or and and, without a division; anything else
// (the first block that holds another value ends the try) takes the gcd or
// lcm at the same width.
template <class Rule, bool Or, class W, class L, class R>
KernelResult run_or_and(std::span<const L> l, std::span<const R> r, const FrameAgreement& ag) {
  const RouteChoice route = agreement_route(ag);
  if (auto v = run_route<int_rules::At<int_rules::OrAnd<W, Or>, W>>(route, ag, l, r)) {
    KernelResult done = array_from_integer_results<W>(ag.dims, std::move(*v));
    if (done.has_value()) return done;
  }
  return run<Rule, false, W, L, R>(l, r, ag);
}

template <class W, class L, class R>
constexpr CodeTable<KernelEntry<L, R>> table() {
  CodeTable<KernelEntry<L, R>> t;
#define KV_INTEGER_ROW(kind, op, rule, boolean) t.set(kind::op, &run<int_rules::rule<W>, boolean, W, L, R>);
  KV_INTEGER_FUNCTIONS(KV_INTEGER_ROW)
#undef KV_INTEGER_ROW
  t.set(DyadicOp::Gcd, &run_or_and<int_rules::Gcd<W>, true, W, L, R>);
  t.set(DyadicOp::Lcm, &run_or_and<int_rules::Lcm<W>, false, W, L, R>);
  return t;
}

}  // namespace integer_detail

// One dyadic function at width W over runs of L and R (each W or
// narrower), paired by the agreement: an integer array of W, a Boolean
// array for the comparisons and ⍲ ⍱, failed when an element has no value
// at W, not handled for a code without a rule here.
template <class W, class L, class R>
KernelResult integer_kernel(PrimitiveCode code, std::span<const L> left, std::span<const R> right,
                            const FrameAgreement& agreement) {
  static constexpr CodeTable<KernelEntry<L, R>> TABLE = integer_detail::table<W, L, R>();
  const KernelEntry<L, R> entry = TABLE.find(code);
  if (!entry) return KernelResult::not_handled();
  return entry(left, right, agreement);
}

// The instances: at every width W the pairs with a side of W, and the
// pairs of one narrower type (the retry of a same-width call), by
// translation unit. Any other pair is converted to W first.
#define KV_INTEGER_U8(X) X(uint8_t, uint8_t, uint8_t)
#define KV_INTEGER_I16(X) \
  X(int16_t, int16_t, int16_t) X(int16_t, uint8_t, int16_t) X(int16_t, int16_t, uint8_t) X(int16_t, uint8_t, uint8_t)
#define KV_INTEGER_I32(X) X(int32_t, int32_t, int32_t) X(int32_t, int32_t, uint8_t) X(int32_t, int32_t, int16_t)
#define KV_INTEGER_I32_NARROW(X) \
  X(int32_t, uint8_t, int32_t) X(int32_t, int16_t, int32_t) X(int32_t, uint8_t, uint8_t) X(int32_t, int16_t, int16_t)
#define KV_INTEGER_I64(X) \
  X(int64_t, int64_t, int64_t) X(int64_t, int64_t, uint8_t) X(int64_t, int64_t, int16_t) X(int64_t, int64_t, int32_t)
#define KV_INTEGER_I64_NARROW(X) X(int64_t, uint8_t, int64_t) X(int64_t, int16_t, int64_t) X(int64_t, int32_t, int64_t)
#define KV_INTEGER_I64_RETRY(X) X(int64_t, uint8_t, uint8_t) X(int64_t, int16_t, int16_t) X(int64_t, int32_t, int32_t)
#define KV_INTEGER_INSTANCES(X)                                                                             \
  KV_INTEGER_U8(X) KV_INTEGER_I16(X) KV_INTEGER_I32(X) KV_INTEGER_I32_NARROW(X) KV_INTEGER_I64(X)           \
  KV_INTEGER_I64_NARROW(X) KV_INTEGER_I64_RETRY(X)

// Whether a pair has its own instance at W.
template <class W, class L, class R>
inline constexpr bool integer_pair_instance =
    std::is_same_v<L, W> || std::is_same_v<R, W> || std::is_same_v<L, R>;

#define KV_INTEGER_EXTERN(W, L, R)                                                                       \
  extern template KernelResult integer_kernel<W, L, R>(PrimitiveCode, std::span<const L>, std::span<const R>, \
                                                       const FrameAgreement&);
KV_INTEGER_INSTANCES(KV_INTEGER_EXTERN)
#undef KV_INTEGER_EXTERN

#define KV_INTEGER_INSTANCE(W, L, R)                                                                     \
  template KernelResult integer_kernel<W, L, R>(PrimitiveCode, std::span<const L>, std::span<const R>,   \
                                                const FrameAgreement&);

}  // namespace kavrel
