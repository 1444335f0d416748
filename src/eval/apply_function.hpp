// The application of function values beyond the entry in session.hpp: the
// kinds applied here, the traceback of dfn calls and the function check.
#pragma once

#include "eval/session.hpp"

namespace kavrel {

// Primitives, system functions, reduce and scan glyphs, inverses, axis-bound
// functions, one-operand derived functions and forks.
Result<Outcome> apply_primitive_kind(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                     const Item& right, const SourceSpan& span);
// apply_function keeping the quiet mark of what it ran: a dfn whose last
// statement assigns, ⍎ of an assignment, an item handler that asks for it.
Result<StatementOutcome> apply_function_statement(Session& s, const Ref<FunctionValue>& fn,
                                                  const std::optional<Item>& left, const Item& right,
                                                  const SourceSpan& span);
// apply_function whose outcome must be a value, checked at the call's span.
Result<Item> apply_function_value(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                  const Item& right, const SourceSpan& span);
inline Result<Item> apply_function_monadic(Session& s, const Ref<FunctionValue>& fn, const Item& right,
                                           const SourceSpan& span) {
  return apply_function_value(s, fn, std::nullopt, right, span);
}

// The error with one more call site: the span of the dfn call it leaves.
EvalError record_call_site(const SourceSpan& span, EvalError error);
// SYNTAX "call requires a function expression" unless the outcome holds one.
Result<Ref<FunctionValue>> expect_function(Outcome o, const SourceSpan& span);

// A value seen as a list of items: an array's items in ravel order, any other
// item as a list of one.
Item value_item_at(const Item& value, size_t index);
size_t value_item_count(const Item& value);

}  // namespace kavrel
