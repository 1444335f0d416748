// The operators: each derived function's application by operator kind. The
// entries the evaluator calls are declared in eval/apply_function.hpp.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/elements.hpp"
#include "array/error.hpp"
#include "array/item.hpp"
// The evaluator's application, and the routines of this folder that it calls.
#include "eval/apply_function.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

struct Session;
struct FunctionValue;
struct SyntaxNode;

// --- Dispatch, compositions, each and the evaluator's helpers ---


// Before, atop, over, after, inverse pair and valences with two function
// operands.
Result<Outcome> apply_composition(Session& s, OperatorKind kind, const Ref<FunctionValue>& f,
                                  const Ref<FunctionValue>& g, const std::optional<Item>& left, const Item& right,
                                  const SourceSpan& span);

// f¨: the operand on each pair of items; an empty frame gives its prototype
// by one call in prototype mode. With `mixed` the caller mixes the results
// under the frame: a result that shows the mix must pass the array limit
// ends the loop at once with the mix's LIMIT.
Result<Outcome> apply_each(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left,
                           const Item& right, const SourceSpan& span, bool mixed = false);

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
// f∂, f∂∂ ...: the order rises with each further ∂ over a function.
Result<Outcome> apply_derivative(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                 const Item& right, const SourceSpan& span);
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
// The one expression of a dfn of one statement, which the loops of each and
// key may take a step of their own for; none for any other function.
const std::vector<SyntaxNode>* dfn_sole_expression(const FunctionValue& f);
// Whether f applied to one argument is its tally: ≢, or a dfn that is ≢⍵.
bool tallies_its_argument(const FunctionValue& f);

// ---- Cells, rank, reduce and scan ----

// f⍠A: f on the cells made of the axes A (numbers or names), the other axes
// forming the frame; the result's axes are put back where they came from.
Result<Outcome> apply_by_cells(Session& s, const Ref<FunctionValue>& f, const Item& axes,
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

// The item an empty reduction by f gives for an argument of this fill item.
Result<Item> reduction_identity(Session& s, const FunctionValue& f, const Item& fill, const SourceSpan& span);

// Power with an array of counts. A scalar count gives the result the caller
// computed for it (`lookup` must know it) as a rank-0 array, failing with the
// kind of that and "power result is too large"; an array of counts gives the
// nested result `nested` builds. `count_of` reports the count's own errors.
template <class CountOf, class Lookup, class Nested>
Result<std::vector<Item>> elements_power_results(const Item& value, const SourceSpan& span, CountOf count_of,
                                                 Lookup lookup, Nested nested) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Item> {
    if (e.is(Tag::Array) && e.as_array().rank() > 0) return nested(e);
    auto count = count_of(e, span);
    if (!count) return std::unexpected(std::move(count.error()));
    const Item* result = lookup(*count);
    KV_CHECK(result, "power count missing from the table of results");
    KindResult<Item> cell = item_to_rank0_array(*result);
    if (!cell) return std::unexpected(make_error(span, cell.error(), "power result is too large"));
    return std::move(*cell);
  });
}

}  // namespace kavrel
