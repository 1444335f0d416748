// The operators: each derived function's application by operator kind.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
// Outcome, the result of every application (a variant: no forward declaration).
#include "eval/session.hpp"
#include "primitive/primitives.hpp"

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

// X g⊗Y: g on every pair of an item of X and an item of Y; a scalar
// primitive is one pervasive application over the outer frame.
Result<Outcome> apply_outer_product(Session& s, const Ref<FunctionValue>& g, const std::optional<Item>& left,
                                    const Item& right, const SourceSpan& span);

// X f.g Y: X's last axis contracted with Y's first (by key where both carry
// keys), each result item the reduction by f of the results of g.
Result<Outcome> apply_inner_product(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& g,
                                    const std::optional<Item>& left, const Item& right, const SourceSpan& span);

// f⍣r: by counts (an array of counts gives one state per count), until a
// predicate holds, with history, or to a fixed point.
Result<Outcome> apply_power(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                            const SourceSpan& span);
// selector⍚cases: only the chosen case runs.
Result<Outcome> apply_agenda(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                             const Item& right, const SourceSpan& span);

// A@I Y and f@I Y: a copy of Y with the items at a mask or at positions
// along the first axis replaced; I may be a function of Y.
Result<Outcome> apply_at(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                         const SourceSpan& span);

// f⌺S Y: f on every centred, padded window of Y's leading axes, with the
// padding of each window as left argument.
Result<Outcome> apply_stencil(Session& s, const Ref<FunctionValue>& f, const Item& spec, const Item& y,
                              const SourceSpan& span);

// K f⌸ Y (or f⌸ Y, keyed by Y's own cells with their positions as values):
// f on each key and its group, groups in the order their keys first occur.
Result<Item> apply_key(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left, const Item& right,
                       const SourceSpan& span);

// f⌾g: f under a selection by g (Y with the selected items replaced), else
// under g's inverse.
Result<Outcome> apply_under(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& g,
                            const std::optional<Item>& left, const Item& right, const SourceSpan& span);

// ---- Inverses ----

// Monadic: Y with f Y = Z; SolveRight: Y with K f Y = Z; SolveLeft: X with
// X f K = Z.
enum class InverseMode : uint8_t { Monadic, SolveRight, SolveLeft };
// The inverse of any function form, recursing into compositions; k is the
// known argument (none in Monadic mode).
Result<Item> apply_inverse(Session& s, const Ref<FunctionValue>& f, const Item* k, InverseMode mode, const Item& z,
                           const SourceSpan& span);
// One primitive undone, with an axis value or none.
Result<Item> primitive_inverse(PrimitiveCode code, const std::optional<Item>& k, InverseMode mode, const Item& z,
                               const Item* axis, const CallContext& ctx);
// g⍨ Y = Y g Y undone by the primitive g.
Result<Item> monadic_commute_inverse(PrimitiveCode code, const Item& z, const CallContext& ctx);
// f\⁻¹ and f⍀⁻¹: each item from its predecessor in Z through the inverse of f.
Result<Item> apply_inverse_scan(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                                const std::optional<Item>& seed, const Item& z, const SourceSpan& span);
// K f⊗⁻¹ Z (right_side: K was the left argument) or the left side's inverse.
Result<Item> apply_outer_product_inverse(Session& s, const Ref<FunctionValue>& f, const Item& k, bool right_side,
                                         const Item& z, const SourceSpan& span);

// A repetition count that may be infinite: class 0 a nonnegative count, 1 a
// negative one, 2 not a count; the magnitude UINT64_MAX stands for infinity.
struct CountOrInfinity {
  uint8_t cls = 2;
  uint64_t magnitude = 0;
};
CountOrInfinity count_or_infinity(const Item& item);
// A primitive whose form of this valence is a scalar function.
bool is_scalar_primitive(const FunctionValue& f, bool dyadic);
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
