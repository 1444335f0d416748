// Each family's dyadic functions by named code, as the rule types the
// typed folds, scans and pair tables instantiate: by_*_rule(code, pick)
// calls pick.template operator()<Rule>() for the code's rule and answers
// what it gives, or a value-initialised answer for a code outside the
// family. by_*_fold_rule and by_*_scan_rule answer only for the rows that
// have a fold or a scan. All are made from the rows of family_rows.hpp.
#pragma once

#include "number/ops.hpp"
#include "pervasive/boolean.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/integer_width_rules.hpp"
#include "pervasive/sentinel_rules.hpp"

namespace kavrel {

template <class Pick>
using picked = decltype(std::declval<Pick&>().template operator()<BoolRule<BoolOp::And>>());

// One map over a family's rows, for the rows that CASE keeps; the rule of
// a row is KV_MAP_RULE(rule), defined around each family's maps.
#define KV_RULE_MAP(name, ROWS, CASE)                                  \
  template <class Pick>                                                \
  auto name(PrimitiveCode code, Pick pick) -> picked<Pick> {           \
    const std::optional<size_t> slot = dyadic_slot(code);              \
    if (!slot) return {};                                              \
    switch (*slot) {                                                   \
      ROWS(CASE)                                                       \
      default: return {};                                              \
    }                                                                  \
  }
#define KV_MAP_CASE(kind, op, rule, result, fold, scan, simd) \
  case slot_of(kind::op): return pick.template operator()<KV_MAP_RULE(rule)>();
#define KV_MAP_FOLD_CASE(kind, op, rule, result, fold, scan, simd) \
  KV_ROW_IF_##fold(KV_MAP_CASE(kind, op, rule, result, fold, scan, simd))
#define KV_MAP_SCAN_CASE(kind, op, rule, result, fold, scan, simd) \
  KV_ROW_IF_##scan(KV_MAP_CASE(kind, op, rule, result, fold, scan, simd))
// A family's three maps: every row, the rows with a fold, those with a scan.
#define KV_RULE_MAPS(family, ROWS)                          \
  KV_RULE_MAP(by_##family##_rule, ROWS, KV_MAP_CASE)        \
  KV_RULE_MAP(by_##family##_fold_rule, ROWS, KV_MAP_FOLD_CASE) \
  KV_RULE_MAP(by_##family##_scan_rule, ROWS, KV_MAP_SCAN_CASE)

// ⌊ ∧ (and), ⌈ ∨ (or), ⍲ ⍱ and the comparisons between Booleans.
#define KV_MAP_RULE(rule) BoolRule<BoolOp::rule>
KV_RULE_MAPS(bool, KV_BOOLEAN_ROWS)
#undef KV_MAP_RULE

// Plain integers, by the rules at 64 bits.
#define KV_MAP_RULE(rule) int_rules::rule<int64_t>
KV_RULE_MAPS(integer, KV_INTEGER_ROWS)
#undef KV_MAP_RULE

// Sentinel integers.
#define KV_MAP_RULE(rule) sentinel::rule
KV_RULE_MAPS(sentinel, KV_SENTINEL_ROWS)
#undef KV_MAP_RULE

}  // namespace kavrel
