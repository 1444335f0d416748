// Modules and scopes: running a text statement by statement, •load, the
// scopes T⍎Y and T.(expr), and in-place growth of an array bound to a name.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "eval/session.hpp"

namespace kavrel {

// The globals of the running code: the current frame's module, else current_module.
NameMap& code_module_names(Session& s);
uint64_t code_module_index(const Session& s);
// The shared map of the running code's module; none for the session's globals.
ModuleRef code_module_ref(const Session& s);

// Parses and runs the source; a failing statement gets the call span appended
// to its traceback. Statement values before the last echo when echo is on.
Result<StatementOutcome> run_source_in_scope(Session& s, const Ref<SourceText>& source, const SourceSpan& call);

// ⍎Y and T⍎Y: the text of Y run as the source "<execute>", in the session or
// in the scope that T names.
Result<StatementOutcome> execute_text(Session& s, const std::optional<Item>& scope, const Item& text,
                                      const SourceSpan& span);

// The record of the public names of a module file, run in a scope of its own.
Result<Item> system_load(Session& s, const Item& path, const SourceSpan& span);
// A path beginning ./ or ../ joins the directory of the calling code's file.
// A NUL would end the path the system sees early: DOMAIN.
Result<std::string> resolve_relative_path(const SourceSpan& span, std::string_view path);

// T⍎Y: the "<execute>" source run with the keys of T as local names.
Result<StatementOutcome> scope_execute(Session& s, const Item& scope, const SourceSpan& span,
                                       const Ref<SourceText>& source);
// T.(expr): the parenthesised expression node evaluated with the keys of T as names.
Result<Outcome> scope_evaluate(Session& s, const Item& scope, const SourceSpan& span, const SyntaxNode& expr);

}  // namespace kavrel
