// The dyadic sentinel-integer kernel, one instance per row of the family
// (family_rows.hpp): the engine's roads over the row's rule
// (sentinel_rules.hpp). The instances are split across translation units by
// the rows' lists; the table of SentinelFamily takes one per call.
#pragma once

#include <span>
#include <type_traits>

#include "number/ops.hpp"
#include "pervasive/family_dispatch.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/sentinel.hpp"
#include "pervasive/sentinel_rules.hpp"

namespace kavrel {

// The whole call along the agreement's road: one reservation of n, the
// results written as they come, the codes counted on the way.
template <class Rule>
KernelResult sentinel_run(std::span<const int64_t> l, std::span<const int64_t> r, const FrameAgreement& ag) {
  uint64_t codes = 0;
  auto v = run_route<Rule>(agreement_route(ag), ag, l, r, codes);
  if (!v) return KernelResult::failed();
  if constexpr (std::is_same_v<typename decltype(v)::value_type, Buf<uint8_t>>) {
    return array_from_byte_results(ag.dims, std::move(*v));
  } else {
    return sentinel_counted_array(ag.dims, std::move(*v), codes);
  }
}

#define KV_SENTINEL_EXTERN(kind, op, rule, result, fold, scan, simd) \
  extern template KernelResult sentinel_run<sentinel::rule>(std::span<const int64_t>, std::span<const int64_t>, \
                                                            const FrameAgreement&);
KV_SENTINEL_ROWS(KV_SENTINEL_EXTERN)
#undef KV_SENTINEL_EXTERN
#define KV_SENTINEL_INSTANCE(kind, op, rule, result, fold, scan, simd) \
  template KernelResult sentinel_run<sentinel::rule>(std::span<const int64_t>, std::span<const int64_t>, \
                                                     const FrameAgreement&);

// Two 64-bit runs of the sentinel class.
struct SentinelFamily {
  static constexpr bool DECLINES_EMPTY = false;
  template <class L, class R>
  static constexpr CodeTable<KernelEntry<L, R>> table() {
    static_assert(std::is_same_v<L, int64_t> && std::is_same_v<R, int64_t>);
    CodeTable<KernelEntry<L, R>> t;
#define KV_SENTINEL_ROW(kind, op, rule, result, fold, scan, simd)                \
  static_assert(row_holds<sentinel::rule, L, R, int64_t>(RowResult::result, KV_ROW_BOOL_##simd)); \
  t.set(kind::op, &sentinel_run<sentinel::rule>);
    KV_SENTINEL_ROWS(KV_SENTINEL_ROW)
#undef KV_SENTINEL_ROW
    return t;
  }
};

}  // namespace kavrel
