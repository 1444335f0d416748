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
#include "pervasive/family_dispatch.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/integer_width_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace integer_detail {

// The whole call along the agreement's road into one vector of n results:
// Boolean, or integers of W, never narrowed.
template <class Rule, bool Boolean, class W, class L, class R>
KernelResult run(std::span<const L> l, std::span<const R> r, const FrameAgreement& ag) {
  if constexpr (Boolean) return route_result<&array_from_byte_results, int_rules::At<Rule, W>>(ag, l, r);
  else return route_result<&array_from_integer_results<W>, int_rules::At<Rule, W>>(ag, l, r);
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

// ∨ and ∧ try or and and first.
template <class Rule>
inline constexpr int or_and = 0;
template <class W>
inline constexpr int or_and<int_rules::Gcd<W>> = 1;
template <class W>
inline constexpr int or_and<int_rules::Lcm<W>> = -1;

template <class Rule, bool Boolean, class W, class L, class R>
constexpr KernelEntry<L, R> entry() {
  if constexpr (or_and<Rule> != 0) return &run_or_and<Rule, (or_and<Rule> > 0), W, L, R>;
  else return &run<Rule, Boolean, W, L, R>;
}

}  // namespace integer_detail

// One dyadic function at width W over runs of L and R (each W or
// narrower), paired by the agreement: an integer array of W, a Boolean
// array for the comparisons and ⍲ ⍱, failed when an element has no value
// at W, not handled for a code without a row here.
template <class W>
struct IntegerFamily {
  static constexpr bool DECLINES_EMPTY = false;
  template <class L, class R>
  static constexpr CodeTable<KernelEntry<L, R>> table() {
    CodeTable<KernelEntry<L, R>> t;
#define KV_INTEGER_ROW(kind, op, rule, result, fold, scan, block)                                        \
  static_assert(row_holds<int_rules::At<int_rules::rule<W>, W>, L, R, W>(                               \
      RowResult::result, KV_ROW_BOOL_##block && simd::CompareWidth<W>));                                 \
  t.set(kind::op, integer_detail::entry<int_rules::rule<W>, RowResult::result == RowResult::Boolean, W, L, R>());
    KV_INTEGER_ROWS(KV_INTEGER_ROW)
#undef KV_INTEGER_ROW
    return t;
  }
};

// The instances: at every width W the pairs with a side of W, the pairs
// of one narrower type (the retry of a same-width call), and the retries of
// the narrower mixed pairs, by translation unit. Any other pair is
// converted to W first.
#define KV_INTEGER_U8(X) X(uint8_t, uint8_t, uint8_t)
#define KV_INTEGER_I16(X) X(int16_t, int16_t, int16_t) X(int16_t, uint8_t, uint8_t)
#define KV_INTEGER_I16_MIXED(X) X(int16_t, uint8_t, int16_t) X(int16_t, int16_t, uint8_t)
#define KV_INTEGER_I32(X) X(int32_t, int32_t, int32_t) X(int32_t, int32_t, uint8_t) X(int32_t, int32_t, int16_t)
#define KV_INTEGER_I32_NARROW(X) \
  X(int32_t, uint8_t, int32_t) X(int32_t, int16_t, int32_t) X(int32_t, uint8_t, uint8_t) X(int32_t, int16_t, int16_t)
#define KV_INTEGER_I32_MIXED(X) X(int32_t, int16_t, uint8_t) X(int32_t, uint8_t, int16_t)
#define KV_INTEGER_I64(X) X(int64_t, int64_t, int64_t) X(int64_t, int64_t, uint8_t)
#define KV_INTEGER_I64_WIDER_RIGHT(X) X(int64_t, int64_t, int16_t) X(int64_t, int64_t, int32_t)
#define KV_INTEGER_I64_NARROW(X) X(int64_t, uint8_t, int64_t) X(int64_t, int16_t, int64_t) X(int64_t, int32_t, int64_t)
#define KV_INTEGER_I64_RETRY(X) X(int64_t, uint8_t, uint8_t) X(int64_t, int16_t, int16_t) X(int64_t, int32_t, int32_t)
#define KV_INTEGER_I64_MIXED(X) \
  X(int64_t, int32_t, uint8_t) X(int64_t, uint8_t, int32_t) X(int64_t, int32_t, int16_t) X(int64_t, int16_t, int32_t)
#define KV_INTEGER_INSTANCES(X)                                                                             \
  KV_INTEGER_U8(X) KV_INTEGER_I16(X) KV_INTEGER_I16_MIXED(X) KV_INTEGER_I32(X) KV_INTEGER_I32_NARROW(X)     \
  KV_INTEGER_I32_MIXED(X) KV_INTEGER_I64(X) KV_INTEGER_I64_WIDER_RIGHT(X) KV_INTEGER_I64_NARROW(X)          \
  KV_INTEGER_I64_RETRY(X) KV_INTEGER_I64_MIXED(X)

// Whether a pair has its own instance at W.
template <class W, class L, class R>
inline constexpr bool integer_pair_instance =
    std::is_same_v<L, W> || std::is_same_v<R, W> || std::is_same_v<L, R> ||
    (sizeof(W) == 4 && sizeof(L) + sizeof(R) == 3) || (sizeof(W) == 8 && (sizeof(L) == 4) != (sizeof(R) == 4));

#define KV_INTEGER_EXTERN(W, L, R) KV_FAMILY_EXTERN(IntegerFamily<W>, L, R)
KV_INTEGER_INSTANCES(KV_INTEGER_EXTERN)
#undef KV_INTEGER_EXTERN

#define KV_INTEGER_INSTANCE(W, L, R) KV_FAMILY_INSTANCE(IntegerFamily<W>, L, R)

}  // namespace kavrel
