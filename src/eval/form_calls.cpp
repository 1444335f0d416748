#include "eval/form_run.hpp"

namespace kavrel::form {

namespace {

[[gnu::noinline]] bool call_looks_slow(Session& s, const SourceSpan& span, Answer& end, uint32_t looks) {
  auto looked = s.control.check_interrupts(span, looks);
  if (looked) return true;
  end = std::unexpected(std::move(looked.error()));
  return false;
}

// The answer of a tail call handed back, made in place.
template <class Left>
[[gnu::always_inline]] inline void hand_back_with(Ref<FunctionValue>& fn, Left&& left, Item& right,
                                                  const SourceSpan& span, Answer& end) {
  make_in_answer(end, [&] {
    return Answer(std::in_place, StatementOutcome{},
                  PendingCall{std::move(fn), std::forward<Left>(left), std::move(right), span, std::nullopt, false},
                  std::nullopt);
  });
  call_the_reached_dfn(*end->call);
}

[[gnu::noinline]] void hand_back_monadic(Ref<FunctionValue>& fn, Item& right, const SourceSpan& span, Answer& end) {
  hand_back_with(fn, std::nullopt, right, span, end);
}

}  // namespace

// A tail call handed back as the loop hands it.
void hand_back(Ref<FunctionValue>& fn, std::optional<Item>& left, Item& right, const SourceSpan& span,
               Answer& end) {
  hand_back_with(fn, std::move(left), right, span, end);
}

// The run handed over just after a call whose value is no array.
[[gnu::noinline]] void hand_over_after_call(const Run& run, const Step& st, StatementOutcome& o) {

  RunEntry top{std::move(o.outcome), st.span, o.quiet, std::nullopt};
  hand_over(run, st, LoopAt::AfterCall, &top);
}

[[gnu::noinline]] bool call_failed(EvalError& error, Answer& end) {
  end = std::unexpected(std::move(error));
  return false;
}

namespace {

bool call_applied(const Run& run, const Step& st, const Ref<FunctionValue>& fn, const std::optional<Item>& left);

// The dfn's error with the call's site, then the look after the call, as
// apply_function_statement makes them.
[[gnu::noinline]] bool dfn_failed(Session& s, const SourceSpan& span, EvalError& error, Answer& end) {
  EvalError e = record_call_site(span, std::move(error));
  auto looked = s.control.check_interrupt(span);
  return call_failed(looked ? e : looked.error(), end);
}

[[gnu::noinline]] bool looked_after_dfn(Session& s, const SourceSpan& span, Answer& end) {
  auto looked = s.control.check_interrupt_slow(span);
  return looked || call_failed(looked.error(), end);
}

// A dfn of no late-bound name, called as apply_function_statement calls it
// while no real look, the depth limit or a fresh stack segment is due: its
// value taken from the body's result, with no dispatch between. The frame a
// recursion stacks per level between its run and the call.
bool call_dfn_direct(const Run& run, const Step& st, const Ref<FunctionValue>& fn, const std::optional<Item>& left) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  if (looks == 0 || s.depth.depth >= EVAL_DEPTH_LIMIT || !stack_room(s.control.stack)) [[unlikely]]
    return call_applied(run, st, fn, left);
  s.control.countdown.store(looks - 1, std::memory_order_relaxed);
  ++s.depth.depth;
  // The argument's register is dropped after the call: the frame takes it.
  call_into_answer(s, fn, left, R.slot[st.right].v, end, true);
  s.depth.leave();
  if (!end) [[unlikely]]
    return dfn_failed(s, *st.span, end.error(), end);
  const uint32_t after = s.control.countdown.load(std::memory_order_relaxed);
  if (after != 0) [[likely]]
    s.control.countdown.store(after - 1, std::memory_order_relaxed);
  else if (!looked_after_dfn(s, *st.span, end))
    return false;
  return took_outcome(run, st, end->outcome);
}

[[gnu::noinline]] bool call_giving_up(const Run& run, const Step& st, const Ref<FunctionValue>& fn, const std::optional<Item>& left) {
  auto& [s, P, L, R, keep, end, tail] = run;

  // The arguments are the form's own, dropped after the call.
  struct Spare {
    Session& s;
    ~Spare() { s.spare_left = s.spare_right = nullptr; }
  } spare{s};
  Item& right = R.slot[st.right].v;
  if (const std::optional<bool> took = giving_up_value(s, *fn, left, right, *st.span,
                                                       [&](Result<Item>& v) __attribute__((always_inline)) { return took_value(run, st, v); }))
    return *took;
  s.spare_left = left ? &*left : nullptr;
  s.spare_right = &right;
  Result<StatementOutcome> o = apply_function_statement(s, fn, left, right, *st.span);
  return took(run, st, o);
}

// Any other function, or a call the direct dfn road leaves.
[[gnu::noinline]] bool call_applied(const Run& run, const Step& st, const Ref<FunctionValue>& fn, const std::optional<Item>& left) {
  auto& [s, P, L, R, keep, end, tail] = run;

  Result<StatementOutcome> o = apply_function_statement(s, fn, left, R.slot[st.right].v, *st.span);
  return took(run, st, o);
}

[[gnu::noinline]] bool call_bound(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const SymEntry& fe = st.entry;
  Ref<FunctionValue> fn = bound_function(R, fe.b, st.span);
  std::optional<Item> left(std::move(R.slot[fe.a].v));
  if (st.tail && tail && is_dfn_kind(*fn)) {
    hand_back(fn, left, R.slot[st.right].v, *st.span, end);
    return false;
  }
  if (st.word_bound) [[unlikely]]
    return call_word_bound(run, st, *fn, left);
  if (gives_up_arguments(*fn)) return call_giving_up(run, st, fn, left);
  if (plain_dfn(*fn)) return call_dfn_direct(run, st, fn, left);
  return call_applied(run, st, fn, left);
}


}  // namespace

// A call as perform_call makes it, or handed back as the loop hands a tail call.
[[gnu::noinline]] bool call(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const SymEntry& fe = st.entry;
  Slot& right = R.slot[st.right];
  if (st.quick.kind != ItemFunction::Kind::None) {
    const Item* x = fe.kind == SymEntry::Bound ? &R.slot[fe.a].v : nullptr;
    Slot& out = R.slot[st.reg];
    if (quick_scalar(s, st.quick, x, right.v, out.v)) {
      R.set_quiet(st.reg, false);
      return take_looks(s, CALL_LOOKS) || call_looks_slow(s, *st.span, end, CALL_LOOKS);
    }
  }
  // ≢ reads no element and cannot fail: its value at once, and the
  // argument dropped as the call would drop it.
  if (st.tally && !is_function(right) && s.depth.depth < EVAL_DEPTH_LIMIT) {
    Item n = tally_item(right.v);
    move_over(right.v, Item());
    move_over(R.slot[st.reg].v, std::move(n));
    R.set_quiet(st.reg, false);
    return take_looks(s, TALLY_LOOKS) || call_looks_slow(s, *st.span, end, TALLY_LOOKS);
  }
  if (fe.kind == SymEntry::Value && R.has_train(fe.a)) return call_train(run, st);
  if (fe.kind == SymEntry::Bound) return call_bound(run, st);
  Ref<FunctionValue> fn = std::move(R.slot[fe.a].f);
  static const std::optional<Item> none;
  if (st.tail && tail && reaches_tail_dfn(*fn, false)) {
    hand_back_monadic(fn, right.v, *st.span, end);
    return false;
  }
  if (gives_up_arguments(*fn)) return call_giving_up(run, st, fn, none);
  if (plain_dfn(*fn)) return call_dfn_direct(run, st, fn, none);
  return call_applied(run, st, fn, none);
}

}  // namespace kavrel::form
