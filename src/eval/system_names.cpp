#include "eval/system_names.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "display/prefs.hpp"
#include "eval/modules.hpp"
#include "eval/outcome.hpp"
#include "inspection/names.hpp"

namespace kavrel {

namespace {

template <Result<Item> (*F)(Session&, const std::optional<Item>&, const Item&, const SourceSpan&)>
Result<SystemReply> reply(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  return SystemReply{TRY(F(s, left, right, span)), false};
}

Result<SystemReply> load_reply(Session& s, const std::optional<Item>&, const Item& right, const SourceSpan& span) {
  return SystemReply{TRY(system_load(s, right, span)), false};
}

using K = SystemCallable::Kind;
constexpr K P = K::Plain, I = K::ItemHandler, S = K::SessionHandler;

constexpr SystemFunctionEntry TABLE[] = {
    {P, "•c", 2, nullptr},
    {P, "•csv", 2, nullptr},
    {P, "•json", 2, nullptr},
    {K::Mime, "•mime", 2, &reply<system_mime>},
    {P, "•element", 0, nullptr},
    {P, "•xml", 0, nullptr},
    {P, "•svg", 2, nullptr},
    {P, "•plot", 2, nullptr},
    {P, "•image", 0, nullptr},
    {P, "•vfi", 2, nullptr},
    {P, "•r", 0, nullptr},
    {P, "•distribution", 2, nullptr},
    {P, "•rand", 0, nullptr},
    {P, "•nget", 2, nullptr},
    {I, "•nput", 1, nullptr},
    {P, "•fetch", 2, nullptr},
    {P, "•deflate", 2, nullptr},
    {P, "•hash", 2, nullptr},
    {P, "•uuid", 2, nullptr},
    {P, "•normalize", 2, nullptr},
    {P, "•decompose", 1, nullptr},
    {P, "•ucs", 2, nullptr},
    {K::ModuleLoad, "•load", 0, &load_reply},
    {P, "•signal", 2, nullptr},
    {P, "•storage", 0, nullptr},
    {K::Time, "•time", 2, &reply<system_time>},
    {P, "•host", 0, nullptr},
    {I, "•delay", 0, nullptr},
    {P, "•date", 2, nullptr},
    {P, "•path", 2, nullptr},
    {P, "•metadata", 0, nullptr},
    {P, "•readdir", 2, nullptr},
    {I, "•copy", 1, nullptr},
    {I, "•rename", 1, nullptr},
    {I, "•remove", 2, nullptr},
    {I, "•mkdir", 2, nullptr},
    {S, "•prefs", 0, &reply<system_prefs>},
    {S, "•nc", 0, &reply<system_nc>},
    {S, "•nl", 2, &reply<system_nl>},
    {S, "•src", 0, &reply<system_src>},
    {S, "•ex", 0, &reply<system_ex>},
    {S, "•literal", 0, &reply<system_literal>},
};
static_assert(std::size(TABLE) == 42);

}  // namespace

std::span<const SystemFunctionEntry> system_functions() noexcept { return TABLE; }

const SystemFunctionEntry* lookup_system_function(std::string_view name) noexcept {
  for (const SystemFunctionEntry& e : TABLE)
    if (ascii_iequal(e.name, name)) return &e;
  return nullptr;
}

Ref<FunctionValue> system_function_value(std::string_view name) {
  const SystemFunctionEntry* e = lookup_system_function(name);
  if (!e) return {};
  SystemCallable c;
  c.kind = e->kind;
  c.name = make_text(e->name);
  c.valence = e->valence;
  c.handler = e->handler;
  return FunctionValue::make_system(std::move(c));
}

Result<StatementOutcome> apply_system_function(Session& s, const FunctionValue& f, const std::optional<Item>& left,
                                               const Item& right, const SourceSpan& span) {
  const std::string_view name = f.system.name ? std::string_view(f.system.name->text) : std::string_view();
  if (f.system.valence == 0 && left)
    return std::unexpected(make_error(span, ErrorCode::Syntax, fmt::format("{} is monadic", name)));
  if (f.system.valence == 1 && !left)
    return std::unexpected(make_error(span, ErrorCode::Syntax, fmt::format("{} needs a left argument", name)));
  if (!f.system.handler)
    return std::unexpected(make_error(span, ErrorCode::Unsupported, fmt::format("{} is not supported yet", name)));
  SystemReply r = TRY(f.system.handler(s, left, right, span));
  const bool quiet = r.quiet && f.system.kind == SystemCallable::Kind::ItemHandler;
  return StatementOutcome{outcome_to_value(std::move(r.value)), quiet};
}

}  // namespace kavrel
