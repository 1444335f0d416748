// Fast cases: ⌊ ∧ (and), ⌈ ∨ (or), ⍲ ⍱ and = ≠ < ≤ > ≥ between two
// Boolean stores or scalars, byte by byte along every route. Declined (not
// handled): every other function, which the entry's other routes or the item
// road take.
#include "pervasive/boolean.hpp"

#include "number/ops.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

std::optional<BoolOp> bool_op_of(PrimitiveCode c) noexcept {
  if (const std::optional<CompareOp> op = compare_op(c)) {
    switch (*op) {
      case CompareOp::Equal: return BoolOp::Equal;
      case CompareOp::NotEqual: return BoolOp::NotEqual;
      case CompareOp::Less: return BoolOp::Less;
      case CompareOp::LessEqual: return BoolOp::LessEqual;
      case CompareOp::Greater: return BoolOp::Greater;
      case CompareOp::GreaterEqual: return BoolOp::GreaterEqual;
    }
  }
  const std::optional<DyadicOp> op = dyadic_op(c);
  if (!op) return std::nullopt;
  switch (*op) {
    case DyadicOp::Minimum:
    case DyadicOp::Lcm: return BoolOp::And;
    case DyadicOp::Maximum:
    case DyadicOp::Gcd: return BoolOp::Or;
    case DyadicOp::Nand: return BoolOp::Nand;
    case DyadicOp::Nor: return BoolOp::Nor;
    default: return std::nullopt;
  }
}

namespace {

template <BoolOp K>
KernelResult run(std::span<const uint8_t> l, std::span<const uint8_t> r, const FrameAgreement& ag) {
  auto out = run_route<BoolRule<K>>(agreement_route(ag), ag, l, r);
  if (!out) return KernelResult::failed();
  return array_from_byte_results(ag.dims, std::move(*out));
}

}  // namespace

KernelResult boolean_dispatch(PrimitiveCode code, std::span<const uint8_t> l, std::span<const uint8_t> r,
                              const FrameAgreement& ag) {
  auto op = bool_op_of(code);
  if (!op) return KernelResult::not_handled();
  switch (*op) {
    case BoolOp::And: return run<BoolOp::And>(l, r, ag);
    case BoolOp::Or: return run<BoolOp::Or>(l, r, ag);
    case BoolOp::Nand: return run<BoolOp::Nand>(l, r, ag);
    case BoolOp::Nor: return run<BoolOp::Nor>(l, r, ag);
    case BoolOp::Equal: return run<BoolOp::Equal>(l, r, ag);
    case BoolOp::NotEqual: return run<BoolOp::NotEqual>(l, r, ag);
    case BoolOp::Less: return run<BoolOp::Less>(l, r, ag);
    case BoolOp::LessEqual: return run<BoolOp::LessEqual>(l, r, ag);
    case BoolOp::Greater: return run<BoolOp::Greater>(l, r, ag);
    case BoolOp::GreaterEqual: break;
  }
  return run<BoolOp::GreaterEqual>(l, r, ag);
}

}  // namespace kavrel
