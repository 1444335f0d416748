// The application of function values beyond the entry in session.hpp: the
// kinds applied here, the traceback of dfn calls and the function check.
#pragma once

#include "eval/session.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// apply_function keeping the quiet mark of what it ran: a dfn whose last
// statement assigns, ⍎ of an assignment, an item handler that asks for it.
Result<StatementOutcome> apply_function_statement(Session& s, const Ref<FunctionValue>& fn,
                                                  const std::optional<Item>& left, const Item& right,
                                                  const SourceSpan& span);
// The calls whose arguments, when the form that made them drops them after,
// are given up to the callee (CallContext's spare arguments): a primitive's,
// which may write its result over one, and a system function's, which may
// let go of one's memory as it reads it.
// A commute passes them on, swapped, to a function that takes them so.
bool commute_gives_up(const FunctionValue& fn) noexcept;
inline bool gives_up_arguments(const FunctionValue& fn) noexcept {
  return fn.kind == FunctionKind::Primitive || fn.kind == FunctionKind::System ||
         (fn.kind == FunctionKind::DerivedMonadic && commute_gives_up(fn));
}
// Whether dispatch gives the primitive to apply_primitive: not ⍎, not a pick
// and not a first, which read the session.
bool applies_as_primitive(PrimitiveCode code, bool dyadic);
// apply_function_statement of such a primitive (whose outcome is a value).
Result<Item> apply_primitive_statement(Session& s, PrimitiveCode code, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span);
// The same with the arguments given up by a caller that drops them after
// the call, which may write its result over one that nobody else holds.
Result<Item> apply_primitive_giving(Session& s, PrimitiveCode code, const std::optional<Item>& left,
                                    const Item& right, const SourceSpan& span);
// A commute of a glyph's primitive that dispatch gives to apply_primitive.
bool commuted_glyph(const FunctionValue& fn) noexcept;
// apply_function_statement of such a commute, both arguments given up by a
// caller that drops them after: its look and level around the primitive's
// call, the right argument taken over. False, with nothing done, where a
// real look, the depth limit or a fresh stack segment is due.
bool apply_commuted_giving(Session& s, const FunctionValue& fn, const Item& left, Item& right,
                           const SourceSpan& span, Result<Item>& out);
// The same with the arguments lent, not held, by a caller that keeps them
// unchanged through the call (a name's value, a literal): the call counts
// them itself where it needs them held.
Result<Item> apply_primitive_lent(Session& s, PrimitiveCode code, const Item* left, const Item& right,
                                  const SourceSpan& span);
// apply_function whose outcome must be a value, checked at the call's span.
Result<Item> apply_function_value(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                  const Item& right, const SourceSpan& span);
// apply_function with the right argument given up by a caller that holds
// it no longer (see Session::given_right): a dfn's frame takes it over,
// leaving it moved from; any other function reads it as it lies.
Result<Outcome> apply_function_giving(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                      Item& right, const SourceSpan& span);
inline Result<Item> apply_function_monadic(Session& s, const Ref<FunctionValue>& fn, const Item& right,
                                           const SourceSpan& span) {
  return apply_function_value(s, fn, std::nullopt, right, span);
}

// The error with one more call site: the span of the dfn call it leaves.
EvalError record_call_site(const SourceSpan& span, EvalError error);

// A value seen as a list of items: an array's items in ravel order, any other
// item as a list of one.
Item value_item_at(const Item& value, size_t index);
size_t value_item_count(const Item& value);


// ---- The operators' entries (made in operator/) ----
// The evaluator reaches the operators through these alone; the operators
// apply functions through the rest of this header.

// A function derived by an operator: each kind goes to the routine of its row
// in symbols/operator_list.inc, which checks the operand classes before the
// valence.
Result<Outcome> apply_derived_operator(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span);
// f/ f⌿ f\ f⍀, with an optional axis value and an optional seed (the left
// argument).
Result<Item> apply_fold_scan(Session& s, const Ref<FunctionValue>& f, FoldForm form, const Item* axis,
                             const std::optional<Item>& seed, const Item& right, const SourceSpan& span);
// f⍠A as a whole: reduce and scan take their axis from it, primitives with
// an axis meaning of their own apply along it, every other function works on
// cells.
Result<Outcome> apply_with_axes(Session& s, const Ref<FunctionValue>& f, const Item& axes,
                                const std::optional<Item>& left, const Item& right, const SourceSpan& span);
// Monadic: Y with f Y = Z; SolveRight: Y with K f Y = Z; SolveLeft: X with
// X f K = Z.
enum class InverseMode : uint8_t { Monadic, SolveRight, SolveLeft };
// The inverse of any function form, recursing into compositions; k is the
// known argument (none in Monadic mode).
Result<Item> apply_inverse(Session& s, const Ref<FunctionValue>& f, const Item* k, InverseMode mode, const Item& z,
                           const SourceSpan& span);

}  // namespace kavrel
