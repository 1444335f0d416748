// Fast cases: = and ≠ between two character stores or scalars, on code
// points. Declined: every other function, and a character beside a number,
// which go item by item.
#include "pervasive/characters.hpp"

#include "number/ops.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

template <bool Equal>
KernelResult run(std::span<const char32_t> l, std::span<const char32_t> r, const FrameAgreement& ag) {
  return route_result<&array_from_byte_results, CharEqualRule<Equal>>(ag, l, r);
}

}  // namespace

KernelResult character_equality_dispatch(PrimitiveCode code, std::span<const char32_t> l,
                                         std::span<const char32_t> r, const FrameAgreement& ag) {
  const std::optional<CompareOp> op = compare_op(code);
  if (op == CompareOp::Equal) return run<true>(l, r, ag);
  if (op == CompareOp::NotEqual) return run<false>(l, r, ag);
  return KernelResult::failed();
}

}  // namespace kavrel
