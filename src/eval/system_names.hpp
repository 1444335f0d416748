// The table of system names (•csv, •load, ...): lookup, the function values
// they denote and their application.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "eval/session.hpp"

namespace kavrel {

struct SystemFunctionEntry {
  SystemCallable::Kind kind;
  std::string_view name;     // with its bullet, lower case
  uint8_t valence;           // 0 monadic only, 1 dyadic only, 2 either
  SystemHandler handler;     // null: not built yet
};

// The 42 entries in table order.
std::span<const SystemFunctionEntry> system_functions() noexcept;
// The entry whose name equals the text with ASCII letters in any case.
const SystemFunctionEntry* lookup_system_function(std::string_view name) noexcept;
// A new function value for the entry, named in its canonical spelling.
Ref<FunctionValue> system_function_value(std::string_view name);
// The valence check, then the handler; a name without a handler is UNSUPPORTED.
// Only an item handler's reply may be quiet.
Result<StatementOutcome> apply_system_function(Session& s, const FunctionValue& f, const std::optional<Item>& left,
                                               const Item& right, const SourceSpan& span);

}  // namespace kavrel
