// The operators: each derived function's application by operator kind.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
// Outcome, the result of every application (a variant: no forward declaration).
#include "eval/session.hpp"

namespace kavrel {

struct Session;
struct FunctionValue;

// --- Dispatch, compositions, each and the evaluator's helpers ---

// A function derived by a two-operand operator: the operand classes are
// checked before the valence, then each kind goes to its routine.
Result<Outcome> apply_derived_operator(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span);

// Before, atop, over, after, inverse pair and valences with two function
// operands.
Result<Outcome> apply_composition(Session& s, OperatorKind kind, const Ref<FunctionValue>& f,
                                  const Ref<FunctionValue>& g, const std::optional<Item>& left, const Item& right,
                                  const SourceSpan& span);

// f¨: the operand on each pair of items; an empty frame gives its prototype
// by one call in prototype mode.
Result<Outcome> apply_each(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left,
                           const Item& right, const SourceSpan& span);

// A repetition count that may be infinite: class 0 a nonnegative count, 1 a
// negative one, 2 not a count; the magnitude UINT64_MAX stands for infinity.
struct CountOrInfinity {
  uint8_t cls = 2;
  uint64_t magnitude = 0;
};
CountOrInfinity count_or_infinity(const Item& item);
bool all_distinct(std::span<const uint64_t> ids);

// ---- Cells, rank, reduce and scan ----

// f⍠A: f on the cells made of the axes A (numbers or names), the other axes
// forming the frame; the result's axes are put back where they came from.
Result<Outcome> apply_by_cells(Session& s, const Ref<FunctionValue>& f, const Item& axes,
                               const std::optional<Item>& left, const Item& right, const SourceSpan& span);
// f⍠A as a whole: reduce and scan take their axis from it, primitives with
// an axis meaning of their own apply along it, every other function works on
// cells (apply_by_cells).
Result<Outcome> apply_with_axes(Session& s, const Ref<FunctionValue>& f, const Item& axes,
                                const std::optional<Item>& left, const Item& right, const SourceSpan& span);
// The value's axes reordered: axis i goes to position perm[i].
Result<Item> axis_order(Session& s, const Item& value, std::span<const size_t> perm, const SourceSpan& span);
// The listed axes the value has, moved to the end in the listed order, and
// how many of them it has; a value with none of them comes back unchanged
// with its own rank as the cell rank.
struct AxesMoved {
  Item value;
  size_t cell_rank = 0;
};
Result<AxesMoved> move_axes_last(Session& s, std::span<const size_t> axes, const Item& value,
                                 const SourceSpan& span);

// f⍤R.
Result<Outcome> apply_rank(Session& s, const Ref<FunctionValue>& f, const Item& rank_operand,
                           const std::optional<Item>& left, const Item& right, const SourceSpan& span);
// One to three cell ranks; ±∞ become the extreme 64-bit integers.
Result<std::vector<int64_t>> cell_ranks_from_value(const Item& rank_operand, const SourceSpan& span);

// f/ f⌿ f\ f⍀, with an optional axis value and an optional seed (the left
// argument).
Result<Item> apply_fold_scan(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                             const std::optional<Item>& seed, const Item& right, const SourceSpan& span);
// The item an empty reduction by f gives for an argument of this fill item.
Result<Item> reduction_identity(Session& s, const FunctionValue& f, const Item& fill, const SourceSpan& span);

}  // namespace kavrel
