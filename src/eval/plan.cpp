#include <atomic>

#include "base/quick_roads.hpp"
#include "base/stack.hpp"
#include "eval/form_run.hpp"

namespace kavrel {

void PlanSlot::release() noexcept {
  StatementPlan* p = newest.exchange(nullptr, std::memory_order_relaxed);
  while (p) {
    StatementPlan* next = p->older;
    delete p;
    p = next;
  }
}

namespace form {

namespace {

// The newest form of the statement, made anew when it has gone stale.
[[gnu::noinline]] const StatementPlan* make_plan(Session& s, const PlanSlot& slot, const NodeList& nodes,
                                                 StatementPlan* newest) {
  if (newest && newest->forms >= MAX_FORMS) return newest;
  auto* made = new StatementPlan;
  build_form(s, *made, nodes, s.assigned_run == &nodes ? s.assigned_looks : nullptr);
  made->older = newest;
  made->forms = newest ? newest->forms + 1 : 1;
  StatementPlan* expected = newest;
  if (!slot.newest.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    // Another thread's form came first: it serves.
    made->older = nullptr;
    delete made;
    return expected;
  }
  return made;
}

// The array a name of the current frame holds, where a read of it finds it
// at once, and it holds no function; null where not.
[[gnu::always_inline]] inline Item* frame_array(Session& s, const QuickNode& q) {
  FrameNames& names = (s.frames.begin() + *s.current_frame)->names;
  Outcome* found = nullptr;
  if (q.key.slot < FrameNames::ARGUMENT_SLOTS) {
    found = names.argument(q.key.slot);
  } else if (const size_t hint = q.key.hint.at.load(std::memory_order_relaxed); hint < names.size()) {
    FrameNames::Entry& e = names.begin()[hint];
    if (e.hash == q.key.hash && same_name(e.first, q.node->text)) found = &e.second;
  }
  Item* v = found ? std::get_if<Item>(found) : nullptr;
  return v && v->is(Tag::Array) && !v->as_array().store().is_mixed() ? v : nullptr;
}

// A dfn's last statement with no guard set that reads a name of its frame
// alone: the array moved out, where the frame's end would let it go and
// nothing reads the name before, with take_quick's looks and depth level.
// False, with nothing taken, where any of that fails.
[[gnu::always_inline]] inline bool name_moved_out(Session& s, const StatementPlan& P, const PlanLevel& L, Answer& end) {
  const QuickNode& q = P.quick[size_t(L.quick_node)];
  if (q.kind != QuickNode::Name || !s.current_frame || s.depth.depth + L.quick_need >= EVAL_DEPTH_LIMIT) return false;
  Item* v = frame_array(s, q);
  if (!v || !take_looks(s, L.quick_looks)) return false;
  end->outcome.outcome.emplace<Item>(std::move(*v));
  return true;
}

// A statement's run whose value is a quick level's: made at once, or by
// its road where that declines.
[[gnu::noinline]] Result<StatementResult> quick_root(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail) {
  Answer end;  // every way out returns it, so it is made in the caller's place
  if (tail && name_moved_out(s, P, L, end)) return end;
  std::unique_ptr<EvalError> failed;
  switch (take_quick(s, P, L, nullptr, end->outcome.outcome.emplace<Item>(), failed)) {
    case Quick::Value: break;
    case Quick::Failed: end = std::unexpected(std::move(*failed)); break;
    case Quick::Road: make_in_answer(end, [&] { return run_level(s, P, L, tail, nullptr); }); break;
  }
  return end;
}

// A dfn's last statement run by its form, as tail_run in eval_tail_statement
// runs it: its result made in the caller's place.
[[gnu::always_inline]] inline Answer tail_run(Session& s, const StatementPlan& P, const NodeList& nodes, bool tail) {
  const PlanLevel& root = P.levels.front();
  Answer end = root.quick_node >= 0 ? quick_root(s, P, root, tail) : run_level(s, P, root, tail, nullptr);
  if (end) [[likely]] {
    if (end->call)
      end->call->parenthesised = false;
    else if (std::holds_alternative<AbsentAlpha>(end->outcome.outcome) || outcome_is_operator(end->outcome.outcome))
      check_dfn_result(end, nodes, false);
  }
  return end;
}

}  // namespace

}  // namespace form

using namespace form;

Quick planned_quick_value(Session& s, const PlanSlot& slot, const NodeList& nodes, Item& out,
                          std::unique_ptr<EvalError>& failed, const SourceSpan* entered, Item* movable) {
  const StatementPlan* plan = slot.newest.load(std::memory_order_acquire);
  if (!plan || plan->stale.load(std::memory_order_relaxed) || !quick_roads_on()) return Quick::Road;
  if (plan->levels.empty() || &written_run(plan->levels.front()) != &nodes || plan->levels.front().quick_node < 0)
    return Quick::Road;
  const PlanLevel& L = plan->levels.front();
  // A read of ⍵ alone, which the frame lets go: its item, once the looks
  // are taken at once (eval_statement's and the run's) and the depth allows.
  if (movable) {
    const QuickNode& q = plan->quick[size_t(L.quick_node)];
    if (q.kind == QuickNode::Name && q.key.slot == 0 && s.depth.depth + 1 + L.quick_need < EVAL_DEPTH_LIMIT &&
        !(L.quick_takes && (s.hand_on_frame || s.hand_on_target)) && take_looks(s, 1 + L.quick_looks)) {
      out = std::move(*movable);
      return Quick::Value;
    }
  }
  // eval_statement's look and depth level, then the run's own.
  return take_quick(s, *plan, L, entered ? entered : &nodes.front().span, out, failed, movable);
}

namespace {

// The frame set as the one whose argument a run may hand on, as it was after.
struct HandOn {
  Session& s;
  std::optional<size_t> before;
  HandOn(Session& session, bool tail) noexcept : s(session), before(session.hand_on_frame) {
    s.hand_on_frame = tail ? s.current_frame : std::nullopt;
  }
  ~HandOn() { s.hand_on_frame = before; }
};

}  // namespace

Result<StatementResult> planned_tail_statement(Session& s, const PlanSlot& slot, const NodeList& nodes, bool tail) {
  const HandOn hand_on(s, tail);
  const StatementPlan* plan = slot.newest.load(std::memory_order_acquire);
  // A run of one group is unwrapped first, and a run that may assign is
  // one no form holds: eval_tail_statement sees to both, and makes the form.
  if (!plan || plan->stale.load(std::memory_order_relaxed) || !quick_roads_on() || plan->levels.empty() ||
      &written_run(plan->levels.front()) != &nodes || plan->levels.front().kind == LevelKind::General ||
      (nodes.size() == 1 && nodes.front().kind == NodeKind::Group)) [[unlikely]]
    return eval_tail_statement(s, nodes, tail, &slot);
  return tail_run(s, *plan, nodes, tail);
}

Result<StatementOutcome> planned_road_value(Session& s, const PlanSlot& slot, const NodeList& nodes,
                                            const SourceSpan& entered) {
  // run_statement's look and level, at the span given.
  if (!enter_unchecked(s)) [[unlikely]] {
    TRY(s.control.check_interrupt(entered));
    TRY(s.depth.enter(entered));
  }
  const StatementPlan* plan = slot.newest.load(std::memory_order_acquire);
  // Where planned_loop would make a form or leave the run to the loop, it does.
  Result<StatementResult> r =
      plan && !plan->stale.load(std::memory_order_relaxed) && quick_roads_on() && !plan->levels.empty() &&
              &written_run(plan->levels.front()) == &nodes && stack_room(s.control.stack)
          ? run_level(s, *plan, plan->levels.front(), false, nullptr)
          : with_stack_guard(s.control.stack, [&] { return planned_loop(s, slot, nodes, false); });
  s.depth.leave();
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->outcome);
}

Result<StatementResult> planned_loop(Session& s, const PlanSlot& slot, const NodeList& nodes, bool tail) {
  const StatementPlan* plan = slot.newest.load(std::memory_order_acquire);
  if (!quick_roads_on()) return general(s, nodes, tail, nullptr);
  if (!plan || plan->stale.load(std::memory_order_relaxed)) plan = make_plan(s, slot, nodes, const_cast<StatementPlan*>(plan));
  if (plan->levels.empty() || &written_run(plan->levels.front()) != &nodes) return general(s, nodes, tail, nullptr);
  const PlanLevel& root = plan->levels.front();
  if (root.quick_node >= 0) return quick_root(s, *plan, root, tail);
  return run_level(s, *plan, root, tail, nullptr);
}

}  // namespace kavrel
