// The dyadic float kernel: the engine's roads over the family's rules
// (float_rules.hpp), one instance per row (family_rows.hpp) and pair of
// element types, and the table by named code that
// family_dispatch<FloatFamily, L, R> reads. Each left type's instances live
// in their own translation unit (float_left_*.cpp).
#pragma once

#include <span>
#include <type_traits>

#include "number/ops.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/float_dispatch.hpp"
#include "pervasive/float_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

// Booleans for the comparisons, Float for the rest, whole values included.
struct FloatFamily {
  static constexpr bool DECLINES_EMPTY = true;  // empty results keep the item road's prototype
  template <class L, class R>
  static constexpr CodeTable<KernelEntry<L, R>> table() {
    CodeTable<KernelEntry<L, R>> t;
#define KV_FLOAT_ROW(kind, op, rule, result, fold, scan, simd)                                  \
  static_assert(row_holds<float_rules::rule, L, R, double>(RowResult::result, KV_ROW_BOOL_##simd)); \
  t.set(kind::op, &run_rule<float_rules::rule, &array_from_f64_results, L, R>);
    KV_FLOAT_ROWS(KV_FLOAT_ROW)
#undef KV_FLOAT_ROW
    return t;
  }
};

}  // namespace kavrel
