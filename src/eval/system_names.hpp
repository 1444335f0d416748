// The table of system names (•csv, •load, ...): lookup, the function values
// they denote, the valence check and the dispatch by callable kind. The
// handlers live above the evaluator (src/system/), whose table.cpp makes the
// handler columns from the same list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "eval/session.hpp"

namespace kavrel {

struct CallContext;

// A row of the table (symbols/system_name_list.inc).
struct SystemFunctionEntry {
  SystemCallable::Kind kind;
  std::string_view name;    // with its bullet, lower case
  uint8_t valence;          // 0 monadic only, 1 dyadic only, 2 either
  uint8_t inverse_valence;  // NO_SYSTEM_INVERSE: the name has no inverse
};
inline constexpr uint8_t NO_SYSTEM_INVERSE = 255;

// The handler columns (src/system/table.cpp), row for row with the table; a
// row without a handler is a name whose handler is not built yet, or one of
// the kinds the evaluator calls itself.
struct SystemHandlerColumns {
  std::span<const SystemHandler> functions;
  std::span<const PlainHandler> inverses;
};
const SystemHandlerColumns& system_handler_columns() noexcept;

// The entries in table order, which is observable: the order of the module's
// _system_functions.
std::span<const SystemFunctionEntry> system_functions() noexcept;
// The entry whose name equals the text with ASCII letters in any case.
const SystemFunctionEntry* lookup_system_function(std::string_view name) noexcept;
// A new function value for the entry, named in its canonical spelling.
Ref<FunctionValue> system_function_value(std::string_view name);

// Run-time callables: a plain handler under the maker's name (renderers), and
// a callable over a shared payload. Names are static texts.
Ref<FunctionValue> plain_system_function(std::string_view name, uint8_t valence, PlainHandler handler);
Ref<FunctionValue> payload_system_function(SystemCallable::Kind kind, std::string_view name, uint8_t valence,
                                           uint8_t mode, Ref<SystemPayload> payload);

// The valence check, then the dispatch by kind; a name without a handler is
// UNSUPPORTED. Only an item handler's reply may be quiet. The spare
// arguments are those the evaluator gives up to the call (CallContext).
Result<StatementOutcome> apply_system_function(Session& s, const FunctionValue& f, const std::optional<Item>& left,
                                               const Item& right, const SourceSpan& span,
                                               const Item* spare_left = nullptr, const Item* spare_right = nullptr);
// f⁻¹ of a system function: its inverse by the function's name, with the
// inverse's valence; DOMAIN when it has none.
Result<Item> lookup_system_inverse(const FunctionValue& f, const std::optional<Item>& left, const Item& right,
                                   const CallContext& ctx);

}  // namespace kavrel
