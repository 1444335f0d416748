/*
 * Keeps the table of system functions and runs the values made from it. A name is looked up
 * without regard to ASCII case, its row is joined with the handler at the same index of the
 * handler columns, and the two become a function value. Applying that value checks the valence and
 * then dispatches by kind. Two other makers build values without a row that take the same path.
 * Inverses are found from the name a value carries.
 */
#include "eval/system_names.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "display/source_form.hpp"
#include "eval/modules.hpp"
#include "eval/outcome.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

namespace {

using K = SystemCallable::Kind;

constexpr std::string_view INVERSE_MARK = "⁻¹";

// A valence of 2 passes both tests, so either form of call is accepted.
std::expected<void, EvalError> check_valence(uint8_t valence, std::string_view name, bool has_left,
                                             const SourceSpan& span) {
  if (valence == 0 && has_left) return fail(span, ErrorCode::Syntax, fmt::format("{} is monadic", name));
  if (valence == 1 && !has_left) return fail(span, ErrorCode::Syntax, fmt::format("{} needs a left argument", name));
  return {};
}

std::unexpected<EvalError> not_built(std::string_view name, const SourceSpan& span) {
  return fail(span, ErrorCode::Unsupported, fmt::format("{} is not supported yet", name));
}

StatementOutcome loud(Item value) { return StatementOutcome{outcome_to_value(std::move(value)), false}; }

Ref<FunctionValue> system_value(SystemCallable c) { return FunctionValue::make_system(std::move(c)); }

constexpr uint8_t NONE = NO_SYSTEM_INVERSE;

// Both handler columns of the list are dropped here; handlers are reached through
// system_handler_columns by row index, so the two orders must agree.
constexpr SystemFunctionEntry SYSTEM_FUNCTIONS[] = {
#define KV_SYSTEM_NAME(name, kind, valence, handler, inverse_valence, inverse_handler) \
  {K::kind, name, valence, inverse_valence},
#include "symbols/system_name_list.inc"
#undef KV_SYSTEM_NAME
};

// Subtracts addresses, so e must be an element of SYSTEM_FUNCTIONS itself. A copy of a row would
// give a meaningless index, which is why callers hold rows by pointer or reference.
size_t row_of(const SystemFunctionEntry& e) { return size_t(&e - SYSTEM_FUNCTIONS); }

}  // namespace

std::span<const SystemFunctionEntry> system_functions() noexcept { return SYSTEM_FUNCTIONS; }

const SystemFunctionEntry* lookup_system_function(std::string_view name) noexcept {
  for (const SystemFunctionEntry& e : SYSTEM_FUNCTIONS)
    if (e.name.size() == name.size() && ascii_iequal(e.name, name)) return &e;
  return nullptr;
}

bool names_system_function(std::string_view text) noexcept { return lookup_system_function(text) != nullptr; }

Ref<FunctionValue> system_function_value(std::string_view name) {
  const SystemFunctionEntry* e = lookup_system_function(name);
  // An unknown name gives an empty reference. A known name with an empty handler still gives a
  // value, and only calling it reports the lack.
  if (!e) return {};
  SystemCallable c;
  c.kind = e->kind;
  // Taken from the row and not from the argument: lookup_system_inverse compares names exactly, so
  // another spelling would miss the row.
  c.name = e->name;
  c.valence = e->valence;
  c.handler = system_handler_columns().functions[row_of(*e)];
  return system_value(std::move(c));
}

Ref<FunctionValue> plain_system_function(std::string_view name, uint8_t valence, PlainHandler handler) {
  SystemCallable c;
  c.kind = K::Plain;
  c.name = name;
  c.valence = valence;
  c.handler.plain = handler;
  return system_value(std::move(c));
}

// The mode belongs to the value and is handed to the payload's routine at each call, so functions
// that share a payload can differ by mode.
Ref<FunctionValue> payload_system_function(SystemCallable::Kind kind, std::string_view name, uint8_t valence,
                                           uint8_t mode, Ref<SystemPayload> payload) {
  KV_CHECK(kind == K::Regex || kind == K::Distribution || kind == K::Generator || kind == K::ElementFunction,
           "a payload callable of a table kind");
  KV_CHECK(payload && payload->apply, "a payload callable without its routine");
  SystemCallable c;
  c.kind = kind;
  c.name = name;
  c.valence = valence;
  c.mode = mode;
  c.payload = std::move(payload);
  return system_value(std::move(c));
}

Result<StatementOutcome> apply_system_function(Session& s, const FunctionValue& f, const std::optional<Item>& left,
                                               const Item& right, const SourceSpan& span, const Item* spare_left,
                                               const Item* spare_right) {
  const SystemCallable& c = f.system;
  // A handler may wait for another thread (a child, a pipe, a lock, a pause).
  s.control.let_go_host();
  // Comes before the dispatch, so a handler of valence 1 can count on a left argument and one of
  // valence 0 on its absence.
  TRY(check_valence(c.valence, c.name, left.has_value(), span));
  // A spare is passed on only if it is the very object given as the argument, compared by address;
  // an equal value elsewhere gives null.
  const CallContext ctx{s, span, left && &*left == spare_left ? spare_left : nullptr,
                        &right == spare_right ? spare_right : nullptr};
  switch (c.kind) {
    case K::Plain:
      if (!c.handler.plain) return not_built(c.name, span);
      return loud(TRY(c.handler.plain(left, right, ctx)));
    case K::ItemHandler: {
      if (!c.handler.item) return not_built(c.name, span);
      SystemReply r = TRY(c.handler.item(left, right, ctx));
      return StatementOutcome{outcome_to_value(std::move(r.value)), r.quiet};
    }
    case K::SessionHandler:
      if (!c.handler.session) return not_built(c.name, span);
      return loud(TRY(c.handler.session(s, left, right, span)));
    case K::Regex:
    case K::Distribution:
    case K::Generator:
    case K::ElementFunction:
      KV_CHECK(c.payload && c.payload->apply, "a run-time callable without its payload");
      return loud(TRY(c.payload->apply(*c.payload, c.mode, left, right, ctx)));
    case K::ModuleLoad: return loud(TRY(system_load(s, right, span)));
    case K::Mime: return loud(TRY(system_mime(s, left, right, span)));
    case K::Time: return loud(TRY(system_time(s, left, right, span)));
  }
  // Each case above returns, so this is reached only by a kind the switch does not list.
  internal_fault("a system callable of no kind");
}

Result<Item> lookup_system_inverse(const FunctionValue& f, const std::optional<Item>& left, const Item& right,
                                   const CallContext& ctx) {
  ctx.session.control.let_go_host();
  for (const SystemFunctionEntry& e : SYSTEM_FUNCTIONS) {
    if (e.name != f.system.name || e.inverse_valence == NO_SYSTEM_INVERSE) continue;
    // The mark makes messages name the inverse and not the function, whose valence may differ.
    const std::string name = std::string(e.name) + std::string(INVERSE_MARK);
    TRY(check_valence(e.inverse_valence, name, left.has_value(), ctx.span));
    // Looked up after the valence check, so a wrong call of an inverse without a handler reports
    // the valence first.
    const PlainHandler h = system_handler_columns().inverses[row_of(e)];
    if (!h) return not_built(name, ctx.span);
    return h(left, right, ctx);
  }
  return fail(ctx.span, ErrorCode::Domain, "this function has no known inverse");
}

}  // namespace kavrel
