// The dyadic sentinel-integer kernel, one instance per function: the
// engine's roads over the function's rule (sentinel_rules.hpp). The
// instances are split across translation units by the lists below; the
// table of sentinel_family.cpp takes one per call.
#pragma once

#include <span>
#include <type_traits>

#include "number/ops.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/sentinel.hpp"
#include "pervasive/sentinel_rules.hpp"

namespace kavrel {

// The eighteen functions by translation unit: the kind of the function's
// named code, the code and the rule.
#define KV_SENTINEL_INF(X)                                                                   \
  X(DyadicOp, Add, PlusRule)                                                                  \
  X(DyadicOp, Subtract, SubtractRule)                                                         \
  X(DyadicOp, Multiply, TimesRule)                                                            \
  X(DyadicOp, Divide, DivideRule)
#define KV_SENTINEL_EXACT(X)                                                                 \
  X(DyadicOp, Residue, ResidueRule)                                                           \
  X(DyadicOp, Minimum, MinRule)                                                               \
  X(DyadicOp, Maximum, MaxRule)                                                               \
  X(DyadicOp, Power, PowerRule)                                                               \
  X(DyadicOp, Gcd, GcdRule)                                                                   \
  X(DyadicOp, Lcm, LcmRule)
#define KV_SENTINEL_BOOLEAN(X)                                                               \
  X(DyadicOp, Nand, NandRule)                                                                 \
  X(DyadicOp, Nor, NorRule)                                                                   \
  X(CompareOp, Equal, EqualRule)                                                              \
  X(CompareOp, NotEqual, NotEqualRule)                                                        \
  X(CompareOp, Less, LessRule)                                                                \
  X(CompareOp, LessEqual, LessEqualRule)                                                      \
  X(CompareOp, Greater, GreaterRule)                                                          \
  X(CompareOp, GreaterEqual, GreaterEqualRule)
#define KV_SENTINEL_FUNCTIONS(X) KV_SENTINEL_INF(X) KV_SENTINEL_EXACT(X) KV_SENTINEL_BOOLEAN(X)

// The whole call along the agreement's road: one reservation of n, the
// results written as they come, the codes counted on the way.
template <class Rule>
KernelResult sentinel_run(const SentinelCall& c) {
  const FrameAgreement& ag = *c.agreement;
  const std::span<const int64_t> l(c.left, c.left_count), r(c.right, c.right_count);
  uint64_t codes = 0;
  auto v = run_route<Rule>(agreement_route(ag), ag, l, r, codes);
  if (!v) return KernelResult::failed();
  if constexpr (std::is_same_v<typename decltype(v)::value_type, Buf<uint8_t>>) {
    return array_from_byte_results(ag.dims, std::move(*v));
  } else {
    return sentinel_counted_array(ag.dims, std::move(*v), codes, *c.flag);
  }
}

#define KV_SENTINEL_EXTERN(kind, op, rule) extern template KernelResult sentinel_run<sentinel::rule>(const SentinelCall&);
KV_SENTINEL_FUNCTIONS(KV_SENTINEL_EXTERN)
#undef KV_SENTINEL_EXTERN

}  // namespace kavrel
