// Outcomes as items and back, the echo of values during a run, and the
// system names •mime, •time, •literal and •prefs.
#pragma once

#include <optional>
#include <string>

#include "eval/session.hpp"

namespace kavrel {

// A function item becomes the function, an operator item its operator value,
// any other item the value outcome.
Outcome outcome_to_value(Item item);
// Passes no value, values and functions; absent ⍺ and operators fail.
Result<Outcome> expect_dfn_result(Outcome o, const SourceSpan& span);
// A character scalar or vector as UTF-8 text.
Result<std::string> expect_text_value(const Item& value, const SourceSpan& span);

// The display text of a value under the session's settings.
std::string display_value_text(const DisplaySettings& settings, const Item& value);
// The same under the run's deadline and interrupt, which end a long display
// with their error at the span.
Result<std::string> shown_value_text(Session& s, const Item& value, const SourceSpan& span);
// The value's MIME bundle as a keyed vector: "text/plain" merged with its renderer's record.
Result<Item> apply_mime_renderer(Session& s, const Item& value, const SourceSpan& span);
// One display event for a statement value; only INTERRUPT and TIMEOUT get through.
std::expected<void, EvalError> echo_array_value(Session& s, const Item& value, const SourceSpan& span);
// The same for functions and operators, whose array operands may be long.
std::expected<void, EvalError> echo_function_value(Session& s, const FunctionValue& f, const SourceSpan& span);
std::expected<void, EvalError> echo_operator_value(Session& s, const OperatorValue& o, const SourceSpan& span);

// The output bundle of a MIME record; DOMAIN when a key is not a MIME type or
// a value is neither text nor bytes.
KindResult<MimeBundle> mime_bundle_entries(const Item& record);

Result<Item> system_mime(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);
Result<Item> system_time(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);
Result<Item> system_literal(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);
// Reads and changes the session's display settings.
Result<Item> system_prefs(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);

// The first node that is code rather than data, depth first; null when all are data.
const SyntaxNode* find_code_node(const NodeList& nodes);

}  // namespace kavrel
