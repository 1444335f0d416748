// The table of system names (•csv, •load, ...): lookup, the function values
// they denote, the valence check and the dispatch by callable kind. The
// handlers live above the evaluator (src/system/), which fills the handler
// column of both tables.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "eval/session.hpp"

namespace kavrel {

struct CallContext;

struct SystemFunctionEntry {
  SystemCallable::Kind kind;
  std::string_view name;  // with its bullet, lower case
  uint8_t valence;        // 0 monadic only, 1 dyadic only, 2 either
};

namespace system_table_detail {
using K = SystemCallable::Kind;
inline constexpr K P = K::Plain, I = K::ItemHandler, S = K::SessionHandler;
}  // namespace system_table_detail

// Table order is observable: it is the order of the module's _system_functions.
inline constexpr std::array<SystemFunctionEntry, 42> SYSTEM_FUNCTIONS = [] {
  using namespace system_table_detail;
  return std::array<SystemFunctionEntry, 42>{{
      {P, "•c", 2},           {P, "•csv", 2},       {P, "•json", 2},     {K::Mime, "•mime", 2},
      {P, "•element", 0},     {P, "•xml", 0},       {P, "•svg", 2},      {P, "•plot", 2},
      {P, "•image", 0},       {P, "•vfi", 2},       {P, "•r", 0},        {P, "•distribution", 2},
      {P, "•rand", 0},        {P, "•nget", 2},      {I, "•nput", 1},     {P, "•fetch", 2},
      {P, "•deflate", 2},     {P, "•hash", 2},      {P, "•uuid", 2},     {P, "•normalize", 2},
      {P, "•decompose", 1},   {P, "•ucs", 2},       {K::ModuleLoad, "•load", 0},
      {P, "•signal", 2},      {P, "•storage", 0},   {K::Time, "•time", 2},
      {P, "•host", 0},        {I, "•delay", 0},     {P, "•date", 2},     {P, "•path", 2},
      {P, "•metadata", 0},    {P, "•readdir", 2},   {I, "•copy", 1},     {I, "•rename", 1},
      {I, "•remove", 2},      {I, "•mkdir", 2},     {S, "•prefs", 0},    {S, "•nc", 0},
      {S, "•nl", 2},          {S, "•src", 0},       {S, "•ex", 0},       {S, "•literal", 0},
  }};
}();

struct SystemInverseEntry {
  std::string_view name;  // the function's name, without ⁻¹
  uint8_t valence;
};

inline constexpr std::array<SystemInverseEntry, 8> SYSTEM_INVERSES = {{
    {"•csv", 2},
    {"•json", 2},
    {"•xml", 0},
    {"•image", 2},
    {"•deflate", 2},
    {"•date", 2},
    {"•path", 0},
    {"•literal", 0},
}};

// The handler columns (src/system/table.cpp), row for row with the tables;
// a row without a handler is a name whose handler is not built yet.
struct SystemHandlerColumns {
  std::span<const SystemHandler> functions;  // kinds 6, 8 and 9 have none: the evaluator calls them
  std::span<const PlainHandler> inverses;
};
const SystemHandlerColumns& system_handler_columns() noexcept;

// The 42 entries in table order.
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
// UNSUPPORTED. Only an item handler's reply may be quiet.
Result<StatementOutcome> apply_system_function(Session& s, const FunctionValue& f, const std::optional<Item>& left,
                                               const Item& right, const SourceSpan& span);
// f⁻¹ of a system function: its inverse by the function's name, with the
// inverse's valence; DOMAIN when it has none.
Result<Item> lookup_system_inverse(const FunctionValue& f, const std::optional<Item>& left, const Item& right,
                                   const CallContext& ctx);

}  // namespace kavrel
