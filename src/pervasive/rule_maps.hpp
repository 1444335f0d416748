// Each family's dyadic functions by named code, as the rule types the
// typed folds, scans and pair tables instantiate: by_*_rule(code, pick)
// calls pick.template operator()<Rule>() for the code's rule and answers
// what it gives, or a value-initialised answer for a code outside the
// family. One table per family, for every walk.
#pragma once

#include "number/ops.hpp"
#include "pervasive/boolean.hpp"
#include "pervasive/integer_width_rules.hpp"
#include "pervasive/sentinel_rules.hpp"

namespace kavrel {

template <class Pick>
using picked = decltype(std::declval<Pick&>().template operator()<BoolRule<BoolOp::And>>());

// The ten Boolean functions (⌊ ∧ and, ⌈ ∨ or, ⍲ ⍱, the comparisons).
template <class Pick>
auto by_bool_rule(PrimitiveCode code, Pick pick) -> picked<Pick> {
  const std::optional<BoolOp> op = bool_op_of(code);
  if (!op) return {};
  switch (*op) {
    case BoolOp::And: return pick.template operator()<BoolRule<BoolOp::And>>();
    case BoolOp::Or: return pick.template operator()<BoolRule<BoolOp::Or>>();
    case BoolOp::Nand: return pick.template operator()<BoolRule<BoolOp::Nand>>();
    case BoolOp::Nor: return pick.template operator()<BoolRule<BoolOp::Nor>>();
    case BoolOp::Equal: return pick.template operator()<BoolRule<BoolOp::Equal>>();
    case BoolOp::NotEqual: return pick.template operator()<BoolRule<BoolOp::NotEqual>>();
    case BoolOp::Less: return pick.template operator()<BoolRule<BoolOp::Less>>();
    case BoolOp::LessEqual: return pick.template operator()<BoolRule<BoolOp::LessEqual>>();
    case BoolOp::Greater: return pick.template operator()<BoolRule<BoolOp::Greater>>();
    case BoolOp::GreaterEqual: return pick.template operator()<BoolRule<BoolOp::GreaterEqual>>();
  }
  return {};
}

// The eighteen functions of a family over 64-bit values, from its rule
// types: plain integers (int_rules at 64 bits) or sentinel integers.
template <class R, class Pick>
auto by_i64_family(PrimitiveCode code, Pick pick) -> picked<Pick> {
  if (const std::optional<CompareOp> c = compare_op(code)) {
    switch (*c) {
      case CompareOp::Equal: return pick.template operator()<typename R::Equal>();
      case CompareOp::NotEqual: return pick.template operator()<typename R::NotEqual>();
      case CompareOp::Less: return pick.template operator()<typename R::Less>();
      case CompareOp::LessEqual: return pick.template operator()<typename R::LessEqual>();
      case CompareOp::Greater: return pick.template operator()<typename R::Greater>();
      case CompareOp::GreaterEqual: return pick.template operator()<typename R::GreaterEqual>();
    }
  }
  const std::optional<DyadicOp> op = dyadic_op(code);
  if (!op) return {};
  switch (*op) {
    case DyadicOp::Add: return pick.template operator()<typename R::Plus>();
    case DyadicOp::Subtract: return pick.template operator()<typename R::Minus>();
    case DyadicOp::Multiply: return pick.template operator()<typename R::Times>();
    case DyadicOp::Divide: return pick.template operator()<typename R::Divide>();
    case DyadicOp::Residue: return pick.template operator()<typename R::Residue>();
    case DyadicOp::Minimum: return pick.template operator()<typename R::Min>();
    case DyadicOp::Maximum: return pick.template operator()<typename R::Max>();
    case DyadicOp::Power: return pick.template operator()<typename R::Power>();
    case DyadicOp::Gcd: return pick.template operator()<typename R::Gcd>();
    case DyadicOp::Lcm: return pick.template operator()<typename R::Lcm>();
    case DyadicOp::Nand: return pick.template operator()<typename R::Nand>();
    case DyadicOp::Nor: return pick.template operator()<typename R::Nor>();
    default: return {};
  }
}

struct IntegerRules {
  using Plus = int_rules::Plus<int64_t>;
  using Minus = int_rules::Minus<int64_t>;
  using Times = int_rules::Times<int64_t>;
  using Divide = int_rules::Divide<int64_t>;
  using Residue = int_rules::Residue<int64_t>;
  using Min = int_rules::Min<int64_t>;
  using Max = int_rules::Max<int64_t>;
  using Power = int_rules::Power<int64_t>;
  using Gcd = int_rules::Gcd<int64_t>;
  using Lcm = int_rules::Lcm<int64_t>;
  using Nand = int_rules::Nand<int64_t>;
  using Nor = int_rules::Nor<int64_t>;
  using Equal = int_rules::Equal<int64_t>;
  using NotEqual = int_rules::NotEqual<int64_t>;
  using Less = int_rules::Less<int64_t>;
  using LessEqual = int_rules::LessEqual<int64_t>;
  using Greater = int_rules::Greater<int64_t>;
  using GreaterEqual = int_rules::GreaterEqual<int64_t>;
};

struct SentinelRules {
  using Plus = sentinel::PlusRule;
  using Minus = sentinel::SubtractRule;
  using Times = sentinel::TimesRule;
  using Divide = sentinel::DivideRule;
  using Residue = sentinel::ResidueRule;
  using Min = sentinel::MinRule;
  using Max = sentinel::MaxRule;
  using Power = sentinel::PowerRule;
  using Gcd = sentinel::GcdRule;
  using Lcm = sentinel::LcmRule;
  using Nand = sentinel::NandRule;
  using Nor = sentinel::NorRule;
  using Equal = sentinel::EqualRule;
  using NotEqual = sentinel::NotEqualRule;
  using Less = sentinel::LessRule;
  using LessEqual = sentinel::LessEqualRule;
  using Greater = sentinel::GreaterRule;
  using GreaterEqual = sentinel::GreaterEqualRule;
};

template <class Pick>
auto by_integer_rule(PrimitiveCode code, Pick pick) -> picked<Pick> {
  return by_i64_family<IntegerRules>(code, pick);
}
template <class Pick>
auto by_sentinel_rule(PrimitiveCode code, Pick pick) -> picked<Pick> {
  return by_i64_family<SentinelRules>(code, pick);
}

}  // namespace kavrel
