// The float and complex families' dyadic functions by named code, as the
// rule types the typed folds, scans and pair tables instantiate (the form
// of pervasive/rule_maps.hpp).
#pragma once

#include "pervasive/complex_kernel.hpp"
#include "pervasive/float_rules.hpp"
#include "pervasive/rule_maps.hpp"

namespace kavrel {

// + - × ÷ | ⌊ ⌈ * ⍟ π √ ∨ ∧ and the six tolerant comparisons.
template <class Pick>
auto by_float_rule(PrimitiveCode code, Pick pick) -> picked<Pick> {
  using namespace float_rules;
  if (const std::optional<CompareOp> c = compare_op(code)) {
    switch (*c) {
      case CompareOp::Equal: return pick.template operator()<Equal>();
      case CompareOp::NotEqual: return pick.template operator()<NotEqual>();
      case CompareOp::Less: return pick.template operator()<Less>();
      case CompareOp::LessEqual: return pick.template operator()<LessEqual>();
      case CompareOp::Greater: return pick.template operator()<Greater>();
      case CompareOp::GreaterEqual: return pick.template operator()<GreaterEqual>();
    }
  }
  const std::optional<DyadicOp> op = dyadic_op(code);
  if (!op) return {};
  switch (*op) {
    case DyadicOp::Add: return pick.template operator()<Plus>();
    case DyadicOp::Subtract: return pick.template operator()<Minus>();
    case DyadicOp::Multiply: return pick.template operator()<Times>();
    case DyadicOp::Divide: return pick.template operator()<Divide>();
    case DyadicOp::Residue: return pick.template operator()<Residue>();
    case DyadicOp::Minimum: return pick.template operator()<Min>();
    case DyadicOp::Maximum: return pick.template operator()<Max>();
    case DyadicOp::Power: return pick.template operator()<Power>();
    case DyadicOp::Logarithm: return pick.template operator()<Log>();
    case DyadicOp::PiTimes: return pick.template operator()<PiRatio>();
    case DyadicOp::Root: return pick.template operator()<Root>();
    case DyadicOp::Gcd: return pick.template operator()<Gcd>();
    case DyadicOp::Lcm: return pick.template operator()<Lcm>();
    default: return {};
  }
}

// + - × ÷ = ≠.
template <class Pick>
auto by_complex_rule(PrimitiveCode code, Pick pick) -> picked<Pick> {
  using namespace complex_rules;
  if (code == prim::equal) return pick.template operator()<Equal>();
  if (code == prim::not_equal) return pick.template operator()<NotEqual>();
  const std::optional<DyadicOp> op = dyadic_op(code);
  if (!op) return {};
  switch (*op) {
    case DyadicOp::Add: return pick.template operator()<Plus>();
    case DyadicOp::Subtract: return pick.template operator()<Minus>();
    case DyadicOp::Multiply: return pick.template operator()<Times>();
    case DyadicOp::Divide: return pick.template operator()<Divide>();
    default: return {};
  }
}

}  // namespace kavrel
