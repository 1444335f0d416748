#include "eval/apply_function.hpp"

#include <fmt/format.h>

#include "array/array.hpp"
#include "base/quick_roads.hpp"
#include "base/stack.hpp"
#include "call/support.hpp"
#include "eval/dfn.hpp"
#include "eval/fail.hpp"
#include "eval/late_bound.hpp"
#include "eval/modules.hpp"
#include "eval/outcome.hpp"
#include "eval/system_names.hpp"
#include "number/items.hpp"
#include "pervasive/entry.hpp"
#include "pervasive/pervasive.hpp"
#include "primitive/dispatch.hpp"
#include "primitive/giving.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

Result<StatementOutcome> dispatch_primitive_kind(Session& s, const Ref<FunctionValue>& fn,
                                                 const std::optional<Item>& left, const Item& right,
                                                 const SourceSpan& span);

StatementOutcome loud(Outcome o) { return StatementOutcome{std::move(o), false}; }

Result<StatementOutcome> dispatch_function(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                           const Item& right, const SourceSpan& span);

// Out of line: the cache is large, and a recursion stacks this frame per level.
[[gnu::noinline]] Result<StatementOutcome> resolve_then_dispatch(Session& s, const Ref<FunctionValue>& given,
                                                                 const std::optional<Item>& left, const Item& right,
                                                                 const SourceSpan& span) {
  LateBoundCache cache;
  Ref<FunctionValue> fn = TRY(resolve_late_bound(s, given, cache, 0));
  return dispatch_function(s, fn, left, right, span);
}

// Resolution and dispatch: the part of an application that may run on a
// fresh stack segment.
Result<StatementOutcome> resolve_and_dispatch(Session& s, const Ref<FunctionValue>& given,
                                              const std::optional<Item>& left, const Item& right,
                                              const SourceSpan& span) {
  if (given->has_late_bound) return resolve_then_dispatch(s, given, left, right, span);
  return dispatch_function(s, given, left, right, span);
}

// A dfn's error gets the call's span as a call site.
[[gnu::noinline]] Result<StatementOutcome> call_failed(const SourceSpan& span, EvalError& error) {
  return std::unexpected(record_call_site(span, std::move(error)));
}

// Each kind on its own, so that the dispatch, which a recursion stacks per
// level, holds none of their results.
[[gnu::hot, gnu::noinline]] Result<StatementOutcome> call_dfn(Session& s, const Ref<FunctionValue>& fn,
                                                    const std::optional<Item>& left, const Item& right,
                                                    const SourceSpan& span, bool right_given) {
  Result<StatementResult> r = eval_dfn_body(s, fn, left, right, right_given);
  if (!r) return call_failed(span, r.error());
  return std::move(r->outcome);
}

[[gnu::noinline]] Result<StatementOutcome> call_derived(Session& s, const Ref<FunctionValue>& fn,
                                                        const std::optional<Item>& left, const Item& right,
                                                        const SourceSpan& span) {
  return loud(TRY(apply_derived(s, *fn, left, right, span)));
}

[[gnu::hot]] Result<StatementOutcome> dispatch_function(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                           const Item& right, const SourceSpan& span) {
  // Given to this application alone: nothing it applies in turn takes it.
  const bool right_given = std::exchange(s.given_right, nullptr) == &right;
  switch (fn->kind) {
    case FunctionKind::Dfn:
    case FunctionKind::DerivedDefined: return call_dfn(s, fn, left, right, span, right_given);
    case FunctionKind::DerivedDyadic: return call_derived(s, fn, left, right, span);
    default: return dispatch_primitive_kind(s, fn, left, right, span);
  }
}

Result<Outcome> apply_fork(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                           const SourceSpan& span) {
  Item h = TRY(apply_function_value(s, fn.h, left, right, span));
  Item f = TRY(apply_function_value(s, fn.f, left, right, span));
  return apply_function(s, fn.g, std::move(f), h, span);
}

}  // namespace

EvalError record_call_site(const SourceSpan& span, EvalError error) {
  error.calls.push_back(CallSite{span});
  return error;
}

Item value_item_at(const Item& value, size_t index) { return value_ravel_item(value, index); }

size_t value_item_count(const Item& value) { return value.is(Tag::Array) ? value_count(value) : 1; }

namespace {

// Two scalars under a scalar primitive need no look at the stack and no
// dispatch: the number function straight away.
[[gnu::noinline]] Result<StatementOutcome> apply_number(Session& s, const ItemFunction& number, const Item* x,
                                                       const Item& right, const SourceSpan& span) {
  return loud(Outcome(TRY(apply_scalar_number(number, x, right, CallContext{s, span}))));
}

[[gnu::noinline]] Result<StatementOutcome> dispatch_on_segment(Session& s, const Ref<FunctionValue>& fn,
                                                               const std::optional<Item>& left, const Item& right,
                                                               const SourceSpan& span) {
  return on_fresh_segment(&s.control.stack, [&] { return resolve_and_dispatch(s, fn, left, right, span); });
}

// The application within the depth count. The frames of a recursion stack
// this one per level: what it does not need at once is out of line.
[[gnu::hot]] Result<StatementOutcome> apply_entered(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span) {
  const Item* x = left ? &*left : nullptr;
  if (fn->kind == FunctionKind::Primitive)
    if (const ItemFunction* number = scalar_number_function(fn->primitive, x, right))
      return apply_number(s, *number, x, right, span);
  if (!stack_room(s.control.stack)) [[unlikely]]
    return dispatch_on_segment(s, fn, left, right, span);
  return resolve_and_dispatch(s, fn, left, right, span);
}

// The whole sequence, for a call where a real look or the depth limit is due.
[[gnu::noinline]] Result<StatementOutcome> apply_checked(Session& s, const Ref<FunctionValue>& fn,
                                                         const std::optional<Item>& left, const Item& right,
                                                         const SourceSpan& span) {
  TRY(s.control.check_interrupt(span));
  TRY(s.depth.enter(span));
  Result<StatementOutcome> r = apply_entered(s, fn, left, right, span);
  s.depth.leave();
  // An interrupt during the call wins over its result.
  TRY(s.control.check_interrupt(span));
  return r;
}

template <class R>
[[gnu::noinline]] void look_after(Session& s, const SourceSpan& span, R& r) {
  auto looked = s.control.check_interrupt_slow(span);
  if (!looked) r = std::unexpected(std::move(looked.error()));
}

// The call's level left and the look after it, a countdown's step unless a
// real look is due: an interrupt during the call wins over its result.
template <class R>
[[gnu::always_inline]] inline void leave_counted(Session& s, const SourceSpan& span, R& r) {
  s.depth.leave();
  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  if (looks != 0) [[likely]]
    s.control.countdown.store(looks - 1, std::memory_order_relaxed);
  else
    look_after(s, span, r);
}

// After the look before the call was a countdown's step.
Result<StatementOutcome> apply_counted(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span) {
  Result<StatementOutcome> r = apply_entered(s, fn, left, right, span);
  leave_counted(s, span, r);
  return r;
}

// A primitive's outcome, which is always a value.
Result<Item> primitive_value(Result<StatementOutcome>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(std::get<Item>(r->outcome));
}

// The float road of a scalar function on an array, reached after the
// dispatch's look as apply_primitive would reach it, without its layers or a
// context (whose span is a count taken and dropped); `declined()` goes on
// past that look where the road does not serve.
template <class Declined>
[[gnu::always_inline]] inline Result<Item> float_road(Session& s, PrimitiveCode code, const Item& left,
                                                     const Item& right, const SourceSpan& span, Declined&& declined) {
  TRY(s.control.check_interrupt(span));
  // A deferred argument is made by the call's own road, which may stop it.
  if (value_is_deferred(left) || value_is_deferred(right)) [[unlikely]]
    return declined();
  if (std::optional<Item> floats = pervasive_float_runs(code, left, right, 0)) return std::move(*floats);
  return declined();
}

}  // namespace

bool commute_gives_up(const FunctionValue& fn) noexcept {
  return fn.op.kind == OperatorKind::Commute && fn.left.is_function() && gives_up_arguments(fn.left.as_function());
}

bool applies_as_primitive(PrimitiveCode code, bool dyadic) {
  return code != prim::execute && code != (dyadic ? prim::pick : prim::take);
}

// apply_counted, apply_entered and the dispatch in one frame, the function
// value neither made nor counted where it is not needed.
[[gnu::hot]] Result<Item> apply_primitive_statement(Session& s, PrimitiveCode code, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span) {
  if (!enter_unchecked(s)) [[unlikely]]
    return primitive_value(apply_checked(s, FunctionValue::shared_primitive(code), left, right, span));
  Result<Item> r = [&]() -> Result<Item> {
    const Item* x = left ? &*left : nullptr;
    if (const ItemFunction* number = scalar_number_function(code, x, right))
      return apply_scalar_number(*number, x, right, CallContext{s, span});
    if (!stack_room(s.control.stack)) [[unlikely]]
      return primitive_value(dispatch_on_segment(s, FunctionValue::shared_primitive(code), left, right, span));
    // What the statement loop gave up belongs to a call of its own.
    s.spare_left = s.spare_right = nullptr;
    if (left && (left->is(Tag::Array) || right.is(Tag::Array)) && !ForcedRoads::skip_direct_road())
      return float_road(s, code, *left, right, span,
                        [&] { return apply_primitive_looked(code, left, right, std::nullopt, CallContext{s, span}); });
    return apply_primitive(code, left, right, std::nullopt, CallContext{s, span});
  }();
  leave_counted(s, span, r);
  return r;
}

Result<Item> apply_primitive_giving(Session& s, PrimitiveCode code, const std::optional<Item>& left,
                                    const Item& right, const SourceSpan& span) {
  const Item* x = left ? &*left : nullptr;
  // The dispatch takes them from here where a look or a stack segment is due.
  struct Spare {
    Session& s;
    ~Spare() { s.spare_left = s.spare_right = nullptr; }
  } spare{s};
  if (!enter_unchecked(s)) [[unlikely]] {
    s.spare_left = x;
    s.spare_right = &right;
    return primitive_value(apply_checked(s, FunctionValue::shared_primitive(code), left, right, span));
  }
  // apply_entered and the dispatch of a primitive, its arguments given up.
  Result<Item> r = [&]() -> Result<Item> {
    if (const ItemFunction* number = scalar_number_function(code, x, right))
      return apply_scalar_number(*number, x, right, CallContext{s, span});
    if (!stack_room(s.control.stack)) [[unlikely]] {
      s.spare_left = x;
      s.spare_right = &right;
      return primitive_value(dispatch_on_segment(s, FunctionValue::shared_primitive(code), left, right, span));
    }
    const LentContext lent(s, span, x, &right);
    // The commonest growth and what it grows by, without the dispatch's layers.
    if (x)
      if (std::optional<Item> quick = TRY(primitive_giving_quick(code, *x, right, lent.ctx))) return std::move(*quick);
    return apply_primitive(code, left, right, std::nullopt, lent.ctx);
  }();
  leave_counted(s, span, r);
  return r;
}

bool commuted_glyph(const FunctionValue& fn) noexcept {
  if (fn.kind != FunctionKind::DerivedMonadic || fn.op.kind != OperatorKind::Commute || fn.has_late_bound ||
      !fn.left.is_function())
    return false;
  const FunctionValue& g = fn.left.as_function();
  return g.kind == FunctionKind::Primitive && applies_as_primitive(g.primitive, true);
}

bool apply_commuted_giving(Session& s, const FunctionValue& fn, const Item& left, Item& right,
                           const SourceSpan& span, Result<Item>& out) {
  if (!stack_room(s.control.stack) || !enter_unchecked(s)) [[unlikely]]
    return false;
  // derived_commute's call, the right argument taken over as the left.
  const std::optional<Item> x(std::move(right));
  out = apply_primitive_giving(s, fn.left.as_function().primitive, x, left, span);
  leave_counted(s, span, out);
  return true;
}

[[gnu::hot]] Result<Item> apply_primitive_lent(Session& s, PrimitiveCode code, const Item* left, const Item& right,
                                  const SourceSpan& span) {
  // Every road but the float road holds its arguments: one that sees an
  // array counted once may write over it. Roads whose checks fail before
  // anything changes go there at once.
  const bool arrays = left && (left->is(Tag::Array) || right.is(Tag::Array));
  if (!arrays || ForcedRoads::skip_direct_road() || !stack_room(s.control.stack) || !enter_unchecked(s)) [[unlikely]]
    return apply_primitive_statement(s, code, left ? std::optional<Item>(*left) : std::nullopt, Item(right), span);
  s.spare_left = s.spare_right = nullptr;
  Result<Item> r = float_road(s, code, *left, right, span, [&] {
    const std::optional<Item> x(*left);
    const Item y(right);
    return apply_primitive_looked(code, x, y, std::nullopt, CallContext{s, span});
  });
  leave_counted(s, span, r);
  return r;
}

[[gnu::hot]] Result<StatementOutcome> apply_function_statement(Session& s, const Ref<FunctionValue>& fn,
                                                  const std::optional<Item>& left, const Item& right,
                                                  const SourceSpan& span) {
  if (!enter_unchecked(s)) [[unlikely]]
    return apply_checked(s, fn, left, right, span);
  return apply_counted(s, fn, left, right, span);
}

namespace {

// A dfn of no late-bound name, while no real look, the depth limit or a
// fresh stack segment is due: entered, for dfn_outcome to call. Operators
// call their operands through here once an element or a step, so the
// dispatch's layers, which give a dfn's call nothing, are skipped.
[[gnu::always_inline]] inline bool dfn_entered(Session& s, const FunctionValue& fn) {
  return (fn.kind == FunctionKind::Dfn || fn.kind == FunctionKind::DerivedDefined) && !fn.has_late_bound &&
         quick_roads_on() && stack_room(s.control.stack) && enter_unchecked(s);
}

// The entered dfn's value, its error with the call's site, and the look
// after it, as apply_counted and the dispatch make them.
[[gnu::noinline]] Result<Outcome> dfn_outcome(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                              const Item& right, const SourceSpan& span) {
  const bool right_given = std::exchange(s.given_right, nullptr) == &right;
  Result<StatementResult> r = eval_dfn_body(s, fn, left, right, right_given);
  Result<Outcome> out = r ? Result<Outcome>(std::move(r->outcome.outcome))
                          : Result<Outcome>(std::unexpected(record_call_site(span, std::move(r.error()))));
  leave_counted(s, span, out);
  return out;
}

}  // namespace

Result<Outcome> apply_function(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                               const Item& right, const SourceSpan& span) {
  if (dfn_entered(s, *fn)) return dfn_outcome(s, fn, left, right, span);
  return std::move(TRY(apply_function_statement(s, fn, left, right, span)).outcome);
}

Result<Item> apply_function_value(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                  const Item& right, const SourceSpan& span) {
  if (dfn_entered(s, *fn)) return expect_value(TRY(dfn_outcome(s, fn, left, right, span)), span);
  StatementOutcome o = TRY(apply_function_statement(s, fn, left, right, span));
  return expect_value(std::move(o.outcome), span);
}

Result<Outcome> apply_function_giving(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                                      Item& right, const SourceSpan& span) {
  s.given_right = &right;
  Result<Outcome> r = apply_function(s, fn, left, right, span);
  // A call that reaches no dispatch (a scalar function's) leaves it.
  s.given_right = nullptr;
  return r;
}

namespace {

// Out of line: a dfn call, whose frames a recursion stacks, needs none of it.
[[gnu::noinline]] Result<StatementOutcome> dispatch_primitive_kind(Session& s, const Ref<FunctionValue>& fn,
                                                                   const std::optional<Item>& left, const Item& right,
                                                                   const SourceSpan& span) {
  // What the statement loop gives up is this call's alone.
  const Item* spare_left = std::exchange(s.spare_left, nullptr);
  const Item* spare_right = std::exchange(s.spare_right, nullptr);
  switch (fn->kind) {
    case FunctionKind::Primitive: {
      const PrimitiveCode code = fn->primitive;
      if (code == prim::execute) return execute_text(s, left, right, span);
      const CallContext ctx{s, span, left && &*left == spare_left ? spare_left : nullptr,
                            &right == spare_right ? spare_right : nullptr};
      // A pick gives the item itself: a function item is that function. It
      // reads the session's prototype mode, which only the evaluator knows.
      const bool first = code == prim::take && !left;
      if ((code == prim::pick && left) || first) {
        TRY(s.control.check_interrupt(span));
        TRY(made_whole(right, ctx));
        Item v = TRY(primitive_pick(first ? Item::integer(0) : *left, right, s.cell_loop_flag, ctx));
        return loud(outcome_to_value(std::move(v)));
      }
      return loud(Outcome(TRY(apply_primitive(code, left, right, std::nullopt, ctx))));
    }
    case FunctionKind::System: return apply_system_function(s, *fn, left, right, span, spare_left, spare_right);
    case FunctionKind::GlyphFold:
      return loud(Outcome(TRY(apply_fold_scan(s, fn->f, fn->fold, nullptr, left, right, span))));
    case FunctionKind::Axis: return loud(TRY(apply_with_axes(s, fn->f, fn->axis, left, right, span)));
    case FunctionKind::Inverse:
      return loud(outcome_to_value(TRY(apply_inverse(s, fn->f, left ? &*left : nullptr,
                                                     left ? InverseMode::SolveRight : InverseMode::Monadic, right,
                                                     span))));
    case FunctionKind::DerivedMonadic:
      if (commute_gives_up(*fn)) {
        s.spare_left = spare_left;
        s.spare_right = spare_right;
      }
      return loud(TRY(apply_derived_operator(s, *fn, left, right, span)));
    case FunctionKind::Fork: return loud(TRY(apply_fork(s, *fn, left, right, span)));
    case FunctionKind::Name:
    case FunctionKind::Dfn:
    case FunctionKind::DerivedDefined:
    case FunctionKind::DerivedDyadic: break;
  }
  internal_fault("a function kind that is applied elsewhere");
}

}  // namespace

Result<Outcome> apply_derived(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                              const SourceSpan& span) {
  return apply_derived_operator(s, fn, left, right, span);
}

}  // namespace kavrel
