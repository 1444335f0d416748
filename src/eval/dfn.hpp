// Dfn literals and calls: the call's lexical frame, bodies with predicates,
// ⍺ defaults and error guards, tail calls and the closure check on leaving.
#pragma once

#include "eval/session.hpp"

namespace kavrel {

// A dfn literal: a function, or a defined operator when it uses ⍶ or ⍹.
Result<Outcome> eval_dfn_literal(Session& s, const SyntaxNode& node);

// One call of a Dfn or DerivedDefined value; never answers with a tail call.
// The caller records its own call site on an error. With right_given the
// caller gives the right argument up: the frame takes it over, leaving it
// moved from.
Result<StatementResult> eval_dfn_body(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                      const Item& right, bool right_given = false);


// The record a handler sees as $e: kind, message, source, line and column.
Item error_record(const EvalError& e);

}  // namespace kavrel
