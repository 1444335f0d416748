// Fast cases: ⌊ ∧ (and), ⌈ ∨ (or), ⍲ ⍱ and = ≠ < ≤ > ≥ between two
// Boolean stores or scalars, byte by byte along every route. Declined (not
// handled): every other function, which the entry's other routes or the item
// road take.
#include "pervasive/boolean.hpp"

#include "number/ops.hpp"
#include "pervasive/family_dispatch.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

std::optional<BoolOp> bool_op_of(PrimitiveCode c) noexcept {
  const std::optional<size_t> slot = dyadic_slot(c);
  if (!slot) return std::nullopt;
  switch (*slot) {
#define KV_BOOLEAN_OP(kind, op, rule, result, fold, scan, simd) \
  case slot_of(kind::op): return BoolOp::rule;
    KV_BOOLEAN_ROWS(KV_BOOLEAN_OP)
#undef KV_BOOLEAN_OP
    default: return std::nullopt;
  }
}

namespace {

template <BoolOp K>
KernelResult run(std::span<const uint8_t> l, std::span<const uint8_t> r, const FrameAgreement& ag) {
  return route_result<&array_from_byte_results, BoolRule<K>>(ag, l, r);
}

// Both sides bytes 0 or 1.
struct BooleanFamily {
  static constexpr bool DECLINES_EMPTY = false;
  template <class L, class R>
  static constexpr CodeTable<KernelEntry<L, R>> table() {
    CodeTable<KernelEntry<L, R>> t;
#define KV_BOOLEAN_ROW(kind, op, rule, result, fold, scan, simd)                                         \
  static_assert(row_holds<BoolRule<BoolOp::rule>, L, R, uint8_t>(RowResult::result, KV_ROW_BOOL_##simd)); \
  t.set(kind::op, &run<BoolOp::rule>);
    KV_BOOLEAN_ROWS(KV_BOOLEAN_ROW)
#undef KV_BOOLEAN_ROW
    return t;
  }
};

}  // namespace

KernelResult boolean_dispatch(PrimitiveCode code, std::span<const uint8_t> l, std::span<const uint8_t> r,
                              const FrameAgreement& ag) {
  return family_dispatch<BooleanFamily, uint8_t, uint8_t>(code, l, r, ag);
}

}  // namespace kavrel
