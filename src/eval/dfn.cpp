#include "eval/dfn.hpp"

#include "eval/modules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/quick_roads.hpp"
#include "base/stack.hpp"
#include "error/presentation.hpp"
#include "eval/assign.hpp"
#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "eval/form_run.hpp"
#include "eval/frames.hpp"
#include "eval/late_bound.hpp"
#include "eval/scalar_dfn.hpp"
#include "execution/output_events.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

struct Guard {
  std::optional<std::vector<ErrorKind>> kinds;  // none: every kind
  const DfnStatement* statement = nullptr;      // the handler follows its ::
};

bool guard_matches(const Guard& g, const ErrorKind& kind) {
  if (!g.kinds) {
    const ErrorCode c = kind.code();
    return c != ErrorCode::Unsupported && c != ErrorCode::Interrupt && c != ErrorCode::Timeout;
  }
  return std::any_of(g.kinds->begin(), g.kinds->end(), [&](const ErrorKind& k) { return k == kind; });
}

constexpr const char* GUARD_KINDS =
    "a guard names error kinds, as in \"DOMAIN\"::, or catches every kind with ∞::";

Result<Guard> make_guard(Session& s, const DfnStatement& st) {
  const SyntaxNode& colons = st.nodes[st.guard_index];
  Guard g;
  g.statement = &st;
  if (st.guard_index == 0) return fail(colons.span, ErrorCode::Domain, GUARD_KINDS);
  // Kinds written as one literal (∞, "DOMAIN") need no statement of their own.
  Item v;
  if (st.guard_index == 1 && st.nodes[0].kind == NodeKind::Literal)
    v = st.nodes[0].literal;
  else
    v = TRY(eval_statement_value(s, NodeList(st.nodes.begin(), st.nodes.begin() + ptrdiff_t(st.guard_index))));
  if (v.is(Tag::Array) && value_rank(v) == 0) v = value_ravel_item(v, 0);
  if (v.is(Tag::Float) && v.as_f64() == std::numeric_limits<double>::infinity()) return g;
  std::optional<std::vector<Text>> texts;
  if (auto one = value_as_text(v))
    texts.emplace().push_back(std::move(*one));
  else if (v.is(Tag::Array))
    texts = value_as_texts(v);
  if (!texts) return fail(colons.span, ErrorCode::Domain, GUARD_KINDS);
  g.kinds.emplace();
  for (const Text& t : *texts) {
    auto k = error_kind_from_name(t->text);
    if (!k) return fail(colons.span, ErrorCode::Domain, GUARD_KINDS);
    g.kinds->push_back(std::move(*k));
  }
  return g;
}

// The most recent matching guard's handler replaces the error; a handler that
// fails passes its error to the older guards.
[[gnu::noinline]] Result<StatementResult> handle_error(Session& s, std::vector<Guard>& guards, size_t frame,
                                                       EvalError e) {
  while (!guards.empty()) {
    Guard g = std::move(guards.back());
    guards.pop_back();
    if (!guard_matches(g, e.kind)) continue;
    if (e.kind == ErrorCode::Interrupt) s.control.interrupt->store(false);
    s.frames[frame].names.insert_or_assign("$e", Outcome(error_record(e)));
    const NodeList& all = g.statement->nodes;
    const NodeList handler(all.begin() + ptrdiff_t(g.statement->guard_index) + 1, all.end());
    if (handler.empty()) return StatementResult{};
    Result<StatementResult> r = eval_tail_statement(s, handler, false);
    if (r) return r;
    e = std::move(r.error());
  }
  return std::unexpected(std::move(e));
}

// A predicate's value once its bound form answered `q`.
Result<bool> predicate_of(Session& s, const DfnStatement& st, Quick q, Item& v, std::unique_ptr<EvalError>& failed) {
  switch (q) {
    case Quick::Value: break;
    case Quick::Failed: return std::unexpected(std::move(*failed));
    case Quick::Road: v = TRY(eval_statement_value(s, st.nodes, &st.plan)); break;
  }
  if (v.is(Tag::Boolean)) return v.as_bool();  // most predicates are a comparison's scalar
  KindResult<bool> b = value_single_boolean(v);
  if (!b)
    return fail(join_spans(st.nodes.front().span, st.nodes.back().span), b.error(),
                "a predicate requires a Boolean singleton");
  return *b;
}

Result<bool> predicate_holds(Session& s, const DfnStatement& st) {
  Item v;
  std::unique_ptr<EvalError> failed;
  const Quick q = planned_quick_value(s, st.plan, st.nodes, v, failed);
  return predicate_of(s, st, q, v, failed);
}

// ⍺←expression: bound unless the call has ⍺ already.
Result<void> alpha_default(Session& s, const DfnStatement& st, size_t frame) {
  if (st.nodes.size() <= 2) return fail(st.nodes.back().span, ErrorCode::Syntax, "default argument needs a value");
  if (s.frames[frame].names.contains("⍺")) return {};
  // Most defaults are a value its bound form makes at once.
  Item v;
  std::unique_ptr<EvalError> failed;
  switch (planned_quick_value(s, st.plan, st.expression, v, failed)) {
    case Quick::Value: s.frames[frame].names.insert_or_assign("⍺", Outcome(std::move(v))); return {};
    case Quick::Failed: return std::unexpected(std::move(*failed));
    case Quick::Road: break;
  }
  StatementOutcome o = TRY(eval_statement(s, st.expression, &st.plan));
  if (std::holds_alternative<NoValue>(o.outcome) || std::holds_alternative<AbsentAlpha>(o.outcome))
    return fail(st.nodes.front().span, ErrorCode::Value, "default argument requires a value");
  s.frames[frame].names.insert_or_assign("⍺", std::move(o.outcome));
  return {};
}

template <class R>
std::optional<EvalError> error_of(R& r) {
  return r ? std::nullopt : std::optional<EvalError>(std::move(r.error()));
}

// A predicate's statement: the body is abandoned when it is false.
std::optional<EvalError> predicate(Session& s, const DfnStatement& st, bool& abandoned) {
  auto r = predicate_holds(s, st);
  if (r) abandoned = !*r;
  return error_of(r);
}

// The statements that are no expression, each out of line: a recursion
// through an expression statement stacks none of their values.
[[gnu::noinline]] std::optional<EvalError> other_statement(Session& s, const DfnStatement& st, size_t frame,
                                                           std::vector<Guard>& guards, bool& abandoned) {
  switch (st.kind) {
    case DfnStatementKind::Expression: break;
    case DfnStatementKind::AlphaDefault: {
      auto r = alpha_default(s, st, frame);
      return error_of(r);
    }
    case DfnStatementKind::Condition: return predicate(s, st, abandoned);
    case DfnStatementKind::Guarded: {
      auto g = make_guard(s, st);
      if (g) guards.push_back(std::move(*g));
      return error_of(g);
    }
  }
  return std::nullopt;
}

// The local a statement name←run assigns, set as the one its run may hand
// on (see Session::hand_on_target), as it was after.
// The run of the statement too, with the span its looks are at.
struct HandOnTarget {
  Session& s;
  const SyntaxNode* before;
  std::optional<size_t> before_frame;
  const NodeList* before_run;
  const SourceSpan* before_looks;
  HandOnTarget(Session& session, const SyntaxNode* target, const DfnStatement& st) noexcept
      : s(session),
        before(session.hand_on_target),
        before_frame(session.hand_on_target_frame),
        before_run(session.assigned_run),
        before_looks(session.assigned_looks) {
    s.hand_on_target = target;
    s.hand_on_target_frame = s.current_frame;
    s.assigned_run = &st.expression;
    s.assigned_looks = &st.nodes.front().span;
  }
  ~HandOnTarget() {
    s.hand_on_target = before;
    s.hand_on_target_frame = before_frame;
    s.assigned_run = before_run;
    s.assigned_looks = before_looks;
  }
};

// The loop's looks after the run's own: at the arrow, and once the value
// assigned is read back.
[[gnu::noinline]] std::optional<EvalError> assigned_looks_due(Session& s, const DfnStatement& st) {
  auto looked = s.control.check_interrupts(st.nodes.front().span, 2);
  return error_of(looked);
}

[[gnu::always_inline]] inline std::optional<EvalError> assigned_looks(Session& s, const DfnStatement& st) {
  if (form::take_looks(s, 2)) [[likely]]
    return std::nullopt;
  return assigned_looks_due(s, st);
}

// An array to a name alone, which binds it in the frame as plain_assign
// would: over the name's entry there, or in a new one.
// The special names are glyphs of three bytes.
[[gnu::always_inline]] inline bool assigned_in_frame(Session& s, const SyntaxNode& target, Item& v) {
  const std::string& name = target.text;
  if (target.kind != NodeKind::Name || v.is(Tag::Function) || v.is(Tag::Operator) || !s.current_frame ||
      (name.size() == 3 && is_dfn_special_name(name) && name != "⍵")) [[unlikely]]
    return false;
  s.frames[*s.current_frame].names.bind_item(name, name_hash(name), std::move(v));
  return true;
}

[[gnu::noinline]] std::optional<EvalError> assigned_outcome(Session& s, const DfnStatement& st, size_t arrow_at,
                                                            Outcome value) {
  const SourceSpan& arrow = st.nodes[arrow_at].span;
  if (std::holds_alternative<AbsentAlpha>(value)) return make_error(arrow, ErrorCode::Value, ALPHA_ABSENT);
  if (std::holds_alternative<NoValue>(value)) return make_error(arrow, ErrorCode::Value, "assignment requires a value");
  auto r = assign_written_target(s, Nodes(st.nodes.data(), arrow_at), std::move(value));
  if (!r) return std::move(r.error());
  return assigned_looks(s, st);
}

// After a statement where the dfn reads its ⍵ last (see
// syntax/argument_reads.cpp), with no guard set whose handler might: the
// frame lets the argument go, so that a name it went to may hold it alone.
// It is worth it only where one other holds the array now, which may then
// hold it alone, and where that one is no name that might hold a function:
// each name the statements after it read must hold no function, nor an
// array that might hold one, and the base of each key path they read must
// hold an array, which makes its keys no names read. The name `target` (if
// any) is about to be bound to ⍵'s array, and counts as holding it.
[[gnu::noinline]] bool vets_hold_no_function(Session& s, const DfnStatement& st, FrameNames& names,
                                             const SyntaxNode* target) {
  for (size_t k = 0; k < st.vets.size(); ++k) {
    const std::string& name = st.vets[k];
    if (target && same_name(name, target->text)) continue;
    // Most are locals the statements before assigned.
    const uint64_t hash = name_hash(name);
    const FrameNames::Entry* local = names.find(name, hash);
    const Outcome* bound = local != names.end() ? &local->second : lookup_name(s, HashedName{name, hash}).binding;
    if (!bound || std::holds_alternative<NoValue>(*bound)) {
      if (k < st.vet_bases) return false;
      continue;
    }
    const Item* v = std::get_if<Item>(bound);
    if (!v || v->is(Tag::Function) || v->is(Tag::Operator) ||
        (v->is(Tag::Array) && v->as_array().store().is_mixed()))
      return false;
  }
  return true;
}

// A standing frame's names, inline: the walk's roads take them often.
[[gnu::always_inline]] inline FrameNames& frame_names(Session& s, size_t frame) {
  return (s.frames.begin() + frame)->names;
}

// ⍵'s array where the frame may let it go once `others` besides the frame
// hold it; null where not.
[[gnu::always_inline]] inline Item* omega_let_go(Session& s, const DfnStatement& st, size_t frame, size_t others,
                                                const SyntaxNode* target) {
  FrameNames& names = frame_names(s, frame);
  Outcome* omega = names.argument(0);
  Item* held = omega ? std::get_if<Item>(omega) : nullptr;
  if (!held || !held->is(Tag::Array)) return nullptr;
  const Array& a = held->as_array();
  if (a.refs.load(std::memory_order_acquire) != others + 1 || !a.store_held_once() ||
      a.store().is_mixed())
    return nullptr;
  // Most often the one name read after is the one assigned.
  const bool target_alone = target && st.vets.size() == 1 && same_name(st.vets.front(), target->text);
  return target_alone || vets_hold_no_function(s, st, names, target) ? held : nullptr;
}

[[gnu::noinline]] void let_omega_go(Session& s, const DfnStatement& st, size_t frame) {
  if (omega_let_go(s, st, frame, 1, nullptr)) *s.frames[frame].names.argument(0) = NoValue{};
}

// The value of name←run or name f←run, made by its form, then assigned as
// the statement loop assigns it, with the loop's looks. With no guard set,
// the run of name←run may take the name's own array at its last read, and
// a run that reads ⍵ alone where the frame lets ⍵ go after takes it.
std::optional<EvalError> assigned_run(Session& s, const DfnStatement& st, size_t frame, bool guarded,
                                      bool& omega_gone) {
  const size_t arrow_at = st.nodes.size() - st.expression.size() - 1;
  Item v;
  std::unique_ptr<EvalError> failed;
  // The looks of the statement's run start at the statement's first node.
  const SourceSpan& first = st.nodes.front().span;
  Item* omega = st.omega_read_last && !guarded && arrow_at == 1 ? omega_let_go(s, st, frame, 0, &st.nodes.front())
                                                                : nullptr;
  switch (planned_quick_value(s, st.plan, st.expression, v, failed, &first, omega)) {
    case Quick::Value:
      if (omega && omega->is_none()) {
        *s.frames[frame].names.argument(0) = NoValue{};
        omega_gone = true;
      }
      if (arrow_at == 1 && assigned_in_frame(s, st.nodes.front(), v)) [[likely]]
        return assigned_looks(s, st);
      return assigned_outcome(s, st, arrow_at, Outcome(std::move(v)));
    case Quick::Failed: return std::move(*failed);
    case Quick::Road: break;
  }
  Result<StatementOutcome> o = [&] {
    const HandOnTarget target(s, guarded || arrow_at != 1 ? nullptr : &st.nodes.front(), st);
    return planned_road_value(s, st.plan, st.expression, first);
  }();
  if (!o) return std::move(o.error());
  if (Item* it = std::get_if<Item>(&o->outcome); it && arrow_at == 1 && assigned_in_frame(s, st.nodes.front(), *it))
    return assigned_looks(s, st);
  return assigned_outcome(s, st, arrow_at, std::move(o->outcome));
}

// name←run with a name alone before the arrow, one of the frame's own.
inline bool plain_local(const DfnStatement& st) {
  const SyntaxNode& target = st.nodes.front();
  return st.nodes.size() == st.expression.size() + 2 && target.kind == NodeKind::Name &&
         !(target.text.size() == 3 && is_dfn_special_name(target.text));
}

// The root level of the form of name←run, where it stands for the run.
inline const form::PlanLevel* local_form(const DfnStatement& st, const StatementPlan*& plan) {
  plan = st.plan.newest.load(std::memory_order_acquire);
  if (!plan || plan->stale.load(std::memory_order_relaxed) || plan->levels.empty()) return nullptr;
  const form::PlanLevel& L = plan->levels.front();
  return &form::written_run(L) == &st.expression ? &L : nullptr;
}

// A statement's error, if any, where the walk keeps it.
inline void keep_error(std::optional<EvalError>&& e, std::unique_ptr<EvalError>& error) {
  if (e) [[unlikely]]
    error = std::make_unique<EvalError>(std::move(*e));
}

// name←⍵ where its form reads ⍵ alone and the frame lets ⍵ go after it:
// ⍵'s array moved to the name, as assigned_run would move it, once the
// form's looks are taken at once while none is due; then the two after the
// arrow, their error in `error`. False, with nothing changed, where the
// move declines.
[[gnu::always_inline]] inline bool argument_to_local(Session& s, const DfnStatement& st, size_t frame,
                                                     const StatementPlan& plan, const form::PlanLevel& L,
                                                     std::unique_ptr<EvalError>& error) {
  const form::QuickNode& q = plan.quick[size_t(L.quick_node)];
  if (q.kind != form::QuickNode::Name || q.key.slot != 0 || s.depth.depth + 1 + L.quick_need >= EVAL_DEPTH_LIMIT ||
      (L.quick_takes && (s.hand_on_frame || s.hand_on_target)))
    return false;
  const SyntaxNode& target = st.nodes.front();
  Item* omega = omega_let_go(s, st, frame, 0, &target);
  if (!omega || !form::take_looks(s, 1 + L.quick_looks)) return false;
  FrameNames& names = frame_names(s, frame);
  Item v = std::move(*omega);
  *names.argument(0) = NoValue{};
  names.bind_item(target.text, name_hash(target.text), std::move(v));
  if (!form::take_looks(s, 2)) [[unlikely]]
    keep_error(assigned_looks_due(s, st), error);
  return true;
}

// name←run where its form runs the run by its steps, with no ⍵ the frame
// might let go after: the run on the road planned_road_value takes, its
// value bound as assigned_run binds it. False, with nothing run, where the
// statement takes another road; otherwise `error` holds its error, if any.
[[gnu::always_inline]] inline bool run_to_local(Session& s, const DfnStatement& st, size_t frame,
                                                const StatementPlan& plan, const form::PlanLevel& L,
                                                std::unique_ptr<EvalError>& error) {
  if (st.omega_read_last) {
    const Outcome* held = frame_names(s, frame).argument(0);
    const Item* omega = held ? std::get_if<Item>(held) : nullptr;
    if (omega && omega->is(Tag::Array)) return false;
  }
  if (!stack_room(s.control.stack) || !enter_unchecked(s)) return false;
  const SyntaxNode& target = st.nodes.front();
  Result<StatementResult> r = [&] {
    const HandOnTarget on(s, &target, st);
    return form::run_level(s, plan, L, false, nullptr);
  }();
  s.depth.leave();
  if (!r) [[unlikely]] {
    error = std::make_unique<EvalError>(std::move(r.error()));
    return true;
  }
  Outcome& o = r->outcome.outcome;
  if (Item* v = std::get_if<Item>(&o); v && assigned_in_frame(s, target, *v))
    keep_error(assigned_looks(s, st), error);
  else
    keep_error(assigned_outcome(s, st, 1, std::move(o)), error);
  return true;
}

// A local assignment with no guard set taken at once by one of the two
// above: false where neither takes it, with nothing changed. Out of line,
// so that the walk, a large function, makes no calls of the small ones
// these take inline.
[[gnu::noinline]] bool local_at_once(Session& s, const DfnStatement& st, size_t frame,
                                     std::unique_ptr<EvalError>& error) {
  const StatementPlan* plan;
  const form::PlanLevel* L = local_form(st, plan);
  if (!L || !plain_local(st)) return false;
  if (L->quick_node >= 0) return st.omega_read_last && argument_to_local(s, st, frame, *plan, *L, error);
  return run_to_local(s, st, frame, *plan, *L, error);
}

// The same, and after it the frame lets ⍵ go where it may, as the walk
// does after its other statements.
std::optional<EvalError> local_assignment(Session& s, const DfnStatement& st, size_t frame, bool guarded) {
  bool omega_gone = false;
  std::optional<EvalError> e = assigned_run(s, st, frame, guarded, omega_gone);
  if (!e && !omega_gone && st.omega_read_last && !guarded) let_omega_go(s, st, frame);
  return e;
}

// A statement before the last of its body, or one that is no expression:
// its error, if any. Out of line, so that the walk's frame, stacked once per
// level of a recursion, holds none of their values.
[[gnu::noinline]] std::optional<EvalError> inner_statement(Session& s, const DfnStatement& st, size_t frame,
                                                           std::vector<Guard>& guards, bool& abandoned) {
  if (st.kind != DfnStatementKind::Expression) return other_statement(s, st, frame, guards, abandoned);
  if (!st.expression.empty() && quick_roads_on()) return local_assignment(s, st, frame, !guards.empty());
  auto r = eval_statement(s, st.nodes, st.expression.empty() ? &st.plan : nullptr);
  return error_of(r);
}

// An error of the walk, to its guards.
[[gnu::noinline]] Result<StatementResult> caught(Session& s, std::vector<Guard>& guards, size_t frame, EvalError& e) {
  if (guards.empty()) return std::unexpected(std::move(e));
  return handle_error(s, guards, frame, std::move(e));
}

[[gnu::noinline]] void last_failed(Session& s, std::vector<Guard>& guards, size_t frame,
                                   Result<StatementResult>& r) {
  r = caught(s, guards, frame, r.error());
}

// The last statement of a body, in run_bodies' frame, which a recursion
// stacks per level: its result is made in the caller's place.
[[gnu::always_inline]] inline Result<StatementResult> run_last(Session& s, const DfnStatement& st,
                                                               std::vector<Guard>& guards, size_t frame) {
  Result<StatementResult> r = planned_tail_statement(s, st.plan, st.nodes, guards.empty());
  if (!r) [[unlikely]]
    last_failed(s, guards, frame, r);
  return r;
}

// How a walk that gave no last statement ended: an error to catch, a body
// without a value, or no body at all.
struct Walk {
  std::vector<Guard> guards;
  std::unique_ptr<EvalError> error;
  bool ended = false;
};

// A predicate of the walk that its form gave no Boolean at once: false,
// with the error in the walk, where it fails.
[[gnu::noinline]] bool predicate_slow(Session& s, const DfnStatement& st, Quick q, Item& v,
                                      std::unique_ptr<EvalError>& failed, bool& abandoned, Walk& w) {
  Result<bool> r = predicate_of(s, st, q, v, failed);
  if (r) {
    abandoned = !*r;
    return true;
  }
  w.error = std::make_unique<EvalError>(std::move(r.error()));
  return false;
}

// The same, most often a comparison of scalars that the form makes at once.
[[gnu::always_inline]] inline bool walk_predicate(Session& s, const DfnStatement& st, bool& abandoned, Walk& w) {
  Item v;
  std::unique_ptr<EvalError> failed;
  const Quick q = planned_quick_value(s, st.plan, st.nodes, v, failed);
  if (q == Quick::Value && v.is(Tag::Boolean)) [[likely]] {
    abandoned = !v.as_bool();
    return true;
  }
  return predicate_slow(s, st, q, v, failed, abandoned, w);
}

// The statements before the last of the body that applies: that one, or
// none when the walk ended without it.
[[gnu::noinline]] const DfnStatement* walk_to_last(Session& s, const DfnDefinition& code, size_t frame, Walk& w) {
  for (const DfnBody& body : code.bodies) {
    bool abandoned = false;
    const size_t n = body.size();
    for (size_t i = 0; i < n && !abandoned; ++i) {
      const DfnStatement& st = body[i];
      if (st.kind == DfnStatementKind::Expression) {
        if (i + 1 == n) return &st;
        if (!st.expression.empty() && w.guards.empty() && quick_roads_on() && local_at_once(s, st, frame, w.error)) {
          if (w.error) [[unlikely]]
            return nullptr;
          continue;
        }
      }
      if (st.kind == DfnStatementKind::Condition) {
        if (!walk_predicate(s, st, abandoned, w)) return nullptr;
      } else if (std::optional<EvalError> e = inner_statement(s, st, frame, w.guards, abandoned)) {
        w.error = std::make_unique<EvalError>(std::move(*e));
        return nullptr;
      }
      // A local assignment lets it go itself.
      if (st.omega_read_last && !abandoned && w.guards.empty() &&
          (st.kind != DfnStatementKind::Expression || st.expression.empty() || !quick_roads_on()))
        let_omega_go(s, st, frame);
    }
    if (!abandoned) {
      w.ended = true;
      return nullptr;
    }
  }
  w.error = std::make_unique<EvalError>(
      make_error(code.span, ErrorCode::Domain, "every predicate failed, so no body applies"));
  return nullptr;
}

[[gnu::noinline]] Result<StatementResult> walk_ended(Session& s, size_t frame, Walk& w) {
  if (!w.error) return StatementResult{};
  return caught(s, w.guards, frame, *w.error);
}

// The walk over the bodies of one call; a tail call comes back unperformed.
// In the call's frame, which a recursion stacks per level: the walk's values
// live below it.
[[gnu::always_inline]] inline Result<StatementResult> run_bodies(Session& s, const DfnDefinition& code, size_t frame) {
  // A body of one expression, as many are, has no walk before its last.
  if (code.bodies.size() == 1 && code.bodies.front().size() == 1 &&
      code.bodies.front().front().kind == DfnStatementKind::Expression) {
    std::vector<Guard> none;
    return run_last(s, code.bodies.front().front(), none, frame);
  }
  Walk w;
  if (const DfnStatement* last = walk_to_last(s, code, frame, w)) [[likely]]
    return run_last(s, *last, w.guards, frame);
  return walk_ended(s, frame, w);
}

void operator_names(LexicalFrame& f, const Ref<FunctionValue>& fn);

// The frame of a call, in the fresh frame at the top of the stack: the
// arguments copied from the caller's or moved from a tail call's.
template <class Left, class Right>
void fill_call_frame(LexicalFrame& f, const Ref<FunctionValue>& fn, Left&& left, Right&& right) {
  if (fn->captured_frame) f.parent = *fn->captured_frame;
  f.module_scope = fn->module_scope;
  if (f.module.get() != fn->module.get()) f.module = fn->module;
  f.names.add_argument(0, std::forward<Right>(right));
  f.names.add_argument(1, fn);
  if (left) f.names.add_argument(2, *std::forward<Left>(left));
  if (fn->kind == FunctionKind::DerivedDefined) operator_names(f, fn);
}

// The names of an operator's call: its operands and the operator itself.
// Out of line: a function's call, which a recursion stacks, needs none.
[[gnu::noinline]] void operator_names(LexicalFrame& f, const Ref<FunctionValue>& fn) {
  f.names.insert_or_assign("⍶", operand_to_outcome(fn->left));
  Ref<OperatorValue> op = OperatorValue::make_defined(fn->id_first, fn->captured_frame, fn->id_second, fn->dfn->span);
  op->dfn = fn->dfn;
  op->module_scope = fn->module_scope;
  op->module = fn->module;
  f.names.insert_or_assign("⍢", Outcome(std::move(op)));
  if (!fn->right.is_absent()) f.names.insert_or_assign("⍹", operand_to_outcome(fn->right));
}

}  // namespace

Result<Outcome> eval_dfn_literal(Session& s, const SyntaxNode& node) {
  KV_CHECK(node.dfn, "a dfn node without its definition");
  std::optional<uint16_t> captured;
  if (s.current_frame) captured = uint16_t(*s.current_frame);
  const uint64_t scope = code_module_index(s);
  const ModuleRef module = code_module_ref(s);
  const auto code_id = reinterpret_cast<uint64_t>(node.dfn.get());
  const auto module_id = reinterpret_cast<uint64_t>(module.get());
  const uint8_t operands = node.dfn->operand_count;
  if (operands == 1 || operands == 2) {
    Ref<OperatorValue> op = OperatorValue::make_defined(code_id, captured, module_id, node.dfn->span);
    op->dfn = node.dfn;
    op->module_scope = scope;
    op->module = std::move(module);
    return Outcome(std::move(op));
  }
  Ref<FunctionValue> f = FunctionValue::make_dfn(code_id, captured, module_id);
  f->dfn = node.dfn;
  f->captured_frame = captured;
  f->module_scope = scope;
  f->module = std::move(module);
  return Outcome(TRY(derive_function(std::move(f), node.span)));
}


namespace {

// The calls in tail position after the first: each loops in place, keeping
// only the frames the next call still refers to. Out of line, so that a
// call that makes none stacks a smaller frame.
[[gnu::noinline]] void tail_calls(Session& s, size_t depth, Result<StatementResult>& result, Ref<FunctionValue>& fn) {
  std::optional<SourceSpan> tail_span;
  bool parenthesised = false;
  while (result && result->call) {
    // Read where it lies: the next call's result is made over it.
    PendingCall& call = *result->call;
    tail_span = std::move(call.span);
    parenthesised = parenthesised || call.parenthesised;
    ClosureLevel level = call.fn->closure_level;
    if (call.left) level = closure_max(level, item_closure_level(*call.left));
    level = closure_max(level, item_closure_level(call.right));
    const size_t keep = std::max(depth, level ? size_t(*level) + 1 : size_t(0));
    if (s.frames.size() > keep) s.frames.truncate(keep);
    fn = std::move(call.fn);
    if (fn->has_late_bound) {
      LateBoundCache cache;
      auto resolved = resolve_late_bound(s, fn, cache, 0);
      if (!resolved) {
        result = std::unexpected(std::move(resolved.error()));
        break;
      }
      fn = std::move(*resolved);
    }
    auto pushed = open_frame(s, fn->dfn->span);
    if (!pushed) {
      result = std::unexpected(std::move(pushed.error()));
      break;
    }
    fill_call_frame(**pushed, fn, std::move(call.left), std::move(call.right));
    form::make_in_answer(result, [&] { return run_bodies(s, *fn->dfn, s.frames.size() - 1); });
  }
  if (!result && tail_span) result.error().calls.push_back(CallSite{*tail_span});
  if (result && parenthesised) result->outcome.quiet = false;
}

// The frames of a call given back, and its result checked, in place. Out of
// line, as the failure to open a frame, so that a recursion stacks neither.
[[gnu::noinline]] void leave_call(Session& s, size_t depth, std::optional<size_t> saved,
                                  Result<StatementResult>& result, const FunctionValue& last) {
  const Outcome* outcome = result && !result->call ? &result->outcome.outcome : nullptr;
  // A number, most calls' result, holds no closure to check, nor an array
  // of numbers or characters with no renderer.
  if (const Item* v = outcome ? std::get_if<Item>(outcome) : nullptr;
      v && (v->is_number() || (v->is(Tag::Array) && !v->as_array().store().is_mixed() && !v->as_array().axis_info())))
      [[likely]] {
    cut_frames(s, depth, saved);
    return;
  }
  if (auto left = leave_lexical_scope(s, depth, saved, outcome, last.dfn->span); !left)
    result = std::unexpected(std::move(left.error()));
}

[[gnu::noinline]] Result<StatementResult> frame_refused(Session& s, const FunctionValue& fn) {
  auto first = open_frame(s, fn.dfn->span);
  KV_CHECK(!first, "a frame opened after all");
  return std::unexpected(std::move(first.error()));
}

}  // namespace

namespace {

// A call within the frame limit. A recursion stacks this frame per level:
// its result is made in the caller's place.
Result<StatementResult> call_in_frame(Session& s, const Ref<FunctionValue>& given, const std::optional<Item>& left0,
                                      const Item& right0, bool right_given) {
  const size_t depth = s.frames.size();
  const std::optional<size_t> saved = s.current_frame;
  LexicalFrame& first = s.frames.push();
  s.current_frame = s.frames.size() - 1;
  if (right_given)
    fill_call_frame(first, given, left0, std::move(const_cast<Item&>(right0)));
  else
    fill_call_frame(first, given, left0, right0);
  Result<StatementResult> result = run_bodies(s, *given->dfn, s.frames.size() - 1);
  Ref<FunctionValue> fn;  // a tail call's function, once there is one
  if (result && result->call) tail_calls(s, depth, result, fn);
  leave_call(s, depth, saved, result, fn ? *fn : *given);
  return result;
}

}  // namespace

namespace {

// A call the dfn's scalar code declined or skipped, on the general road, with
// the calls below it.
[[gnu::noinline]] Result<StatementResult> declined_call(Session& s, const Ref<FunctionValue>& given,
                                                        const std::optional<Item>& left, const Item& right,
                                                        bool right_given) {
  const ScalarOff off(s);
  if (s.frames.size() >= FRAME_LIMIT) return frame_refused(s, *given);
  return call_in_frame(s, given, left, right, right_given);
}

[[gnu::hot, gnu::noinline]] Result<StatementResult> scalar_result(Item&& v) {
  return StatementResult{StatementOutcome{Outcome(std::move(v)), false}, std::nullopt, std::nullopt};
}

}  // namespace

[[gnu::hot]] Result<StatementResult> eval_dfn_body(Session& s, const Ref<FunctionValue>& given, const std::optional<Item>& left0,
                                      const Item& right0, bool right_given) {
  KV_CHECK(is_dfn_kind(*given) && given->dfn, "a dfn call of another kind");
  if (s.scalar_off == 0 && quick_roads_on() && scalar_kinds(*given, left0, right0)) {
    Item v;
    switch (scalar_dfn_call(s, *given, left0, right0, v)) {
      case ScalarRan::None: break;
      case ScalarRan::Value: return scalar_result(std::move(v));
      case ScalarRan::Declined:
      case ScalarRan::Skipped: return declined_call(s, given, left0, right0, right_given);
    }
  }
  if (s.frames.size() >= FRAME_LIMIT) return frame_refused(s, *given);
  return call_in_frame(s, given, left0, right0, right_given);
}

Item error_record(const EvalError& e) {
  const SourceSpan& sp = e.span;
  const LineColumn at = sp.source ? span_line_column(sp) : LineColumn{};
  std::vector<Item> items;
  items.push_back(char_vector_of_text(e.kind.name()));
  items.push_back(char_vector_of_text(e.message));
  items.push_back(char_vector_of_text(sp.source ? std::string_view(sp.source->name) : std::string_view()));
  items.push_back(Item::integer(int64_t(at.line)));
  items.push_back(Item::integer(int64_t(at.column)));
  std::vector<Text> keys;
  for (const char* k : {"kind", "message", "source", "line", "column"}) keys.push_back(make_text(k));
  auto axis = axis_keys_from_texts(std::move(keys));
  KV_CHECK(axis, "error record keys repeat");
  auto shape = shape_set_axis_keys(Shape(Dims{5}), {std::move(*axis)});
  KV_CHECK(shape.has_value(), "error record keys do not fit");
  return array_item_with_shape(std::move(*shape), make_ref<Storage>(storage_from_items(std::move(items))));
}

}  // namespace kavrel
