/*
 * Sends a function value, with its right argument and an optional left one, to the routine for its
 * kind. The call runs inside a depth level and a stack guard, between two looks for an interrupt.
 * Derived functions and kinds without a branch end in an Unsupported error at the call's span.
 */
#include <fmt/format.h>

#include "eval/primitive_standins.hpp"
#include "eval/session.hpp"
#include "eval/stack.hpp"
#include "eval/system_names.hpp"

namespace kavrel {

namespace {

std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

}  // namespace

Result<Outcome> apply_function(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                               const Item& right, const SourceSpan& span) {
  TRY(s.control.check_interrupt(span));
  TRY(s.depth.enter(span));
  Result<Outcome> r = with_stack_guard([&]() -> Result<Outcome> {
    if (fn->kind == FunctionKind::Primitive) return apply_primitive(s, fn->primitive, left, right, span);
    if (fn->kind == FunctionKind::DerivedDyadic) return apply_derived(s, *fn, left, right, span);
    if (fn->kind == FunctionKind::System) return apply_system_function(s, *fn, left, right, span);
    return fail(span, ErrorCode::Unsupported, "this function is not supported yet");
  });
  // An error from the call is held in r, not returned at once, so the level is left on failure
  // too, and before the look below can return.
  s.depth.leave();
  TRY(s.control.check_interrupt(span));
  return r;
}

Result<Outcome> apply_primitive(Session& s, PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                const SourceSpan& span) {
  // The structural routine is asked only when the scalar one yields nothing.
  if (auto r = apply_scalar_standin(s, code, left, right, span)) return std::move(*r);
  if (auto r = apply_structural_standin(s, code, left, right, span)) return std::move(*r);
  return fail(span, ErrorCode::Unsupported, "primitives are not supported yet");
}

Result<Outcome> apply_derived(Session&, const FunctionValue&, const std::optional<Item>&, const Item&,
                              const SourceSpan& span) {
  return fail(span, ErrorCode::Unsupported, "operators are not supported yet");
}

}  // namespace kavrel
