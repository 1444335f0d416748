#include "eval/form_run.hpp"

#include "base/stack.hpp"

namespace kavrel::form {

namespace {

// A part of a word's train as keeps_word_train weighs it: the last two
// functions, the first a function or an array, none late bound.
bool keeps_part(const Slot& slot, size_t i) {
  if (slot.f) return !slot.f->has_late_bound;
  if (slot.v.is(Tag::Function)) return !slot.v.as_function().has_late_bound;
  return i == 0 && !slot.v.is_none();
}

bool dropped(Registers& into) noexcept {
  into.drop_train();
  return false;
}

// A flat word's run (see PlanLevel::flat_train): its train's parts read
// straight into `into`. False, with nothing taken, where a name is not of
// the class the form expects or the train is not one a word keeps: the run
// then takes its own road from its start.
[[gnu::noinline]] bool flat_word_train(Session& s, const StatementPlan& P, const PlanLevel& sub, Registers& into,
                                         uint8_t reg) {
  struct TakenPart {
    Outcome* found = nullptr;
    const Step* step = nullptr;
    size_t at = 0;
  } take;
  for (size_t i = 0; i < sub.end_parts_n; ++i) {
    const Step& st = sub.steps[sub.part_step[i]];
    // A literal is an array and a glyph a primitive: the form kept the
    // train only where they stand as keeps_train_part allows.
    if (st.op == Op::Literal) {
      into.put_train_part(Item(st.node->literal), nullptr);
      continue;
    }
    if (st.op == Op::Primitive) {
      into.put_train_part(Item(), Ref<FunctionValue>(st.primitive));
      continue;
    }
    Outcome* found = read_name(s, st.node->text, st.key);
    if (!found || class_of(*found) != st.cls) return dropped(into);
    if (st.cls == Cls::Array) {
      into.put_train_part(Item(std::get<Item>(*found)), nullptr);
      if (st.hands_on) take = TakenPart{found, &st, i};
    } else
      into.put_train_part(Item(), Ref<FunctionValue>(std::get<Ref<FunctionValue>>(*found)));
    if (!keeps_part(into.last_train_part(), i)) return dropped(into);
  }
  // The last read of a name, taken once the train stands: a train dropped
  // leaves the run to read it again.
  if (take.found && may_take(s, P, *take.step, take.found)) [[unlikely]]
    take_argument(into.train_part(take.at).v, *take.found);
  into.kept_train(reg);
  return true;
}

// A word's run that ends in its train once its look and depth level are
// taken, its result made in the caller's place.
[[gnu::always_inline]] inline Answer word_train_steps(Session& s, const StatementPlan& P, const PlanLevel& sub,
                                                      Registers& into, uint8_t reg, WordTrain& kept) {
  Answer r = run_steps(s, P, sub, false, &kept, &into, reg);
  s.depth.leave();
  return r;
}

// The looks of a flat word's level where a real one falls among them, taken
// after its reads, which change nothing: all at the span of the run's first
// node, as the road's, which makes no look after one that fails.
[[gnu::noinline]] Answer flat_looks_slow(Session& s, const PlanLevel& sub, Registers& into, uint8_t reg) {
  auto looked = s.control.check_interrupts(sub.nodes->front().span, 1 + sub.flat_looks);
  if (looked) return Answer();
  into.release_train(reg);
  into.drop_train();
  return std::unexpected(std::move(looked.error()));
}

}  // namespace


// A word's run that ends in its train, as run_nested takes it, while no
// real look, the depth limit or a fresh stack segment is due: the train put
// straight in register `reg` of the caller's, with no level between.
[[gnu::noinline]] Answer word_train_level(Session& s, const StatementPlan& P, const PlanLevel& sub, Registers& into,
                                          uint8_t reg, WordTrain& kept) {
  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  if (sub.flat_train && s.depth.depth < EVAL_DEPTH_LIMIT && stack_room(s.control.stack)) {
    if (looks > sub.flat_looks && flat_word_train(s, P, sub, into, reg)) [[likely]] {
      s.control.countdown.store(looks - 1 - sub.flat_looks, std::memory_order_relaxed);
      return Answer();  // made in place: no result between
    }
    if (looks <= sub.flat_looks && flat_word_train(s, P, sub, into, reg)) return flat_looks_slow(s, sub, into, reg);
  }
  if (looks == 0 || s.depth.depth >= EVAL_DEPTH_LIMIT || !stack_room(s.control.stack))
    return run_nested(s, P, sub, &kept);
  s.control.countdown.store(looks - 1, std::memory_order_relaxed);
  ++s.depth.depth;
  return word_train_steps(s, P, sub, into, reg, kept);
}

namespace {

// The rest of a word's train after its last part, a dfn, gave its result in
// `end` (see call_into_answer), as apply_word_train goes on from there: the
// look after that call, its value, the parts before it, and the end of the
// train's level.
[[gnu::noinline]] bool train_rest(const Run& run, const Step& st, Slot* slots, size_t n) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const TrainOperands moved(slots, n);
  const std::span<const Operand> parts = moved.span();
  const SourceSpan& span = *st.span;
  Result<StatementOutcome> applied = end ? Result<StatementOutcome>(std::move(end->outcome))
                                         : std::unexpected(record_call_site(span, std::move(end.error())));
  answer_emptied(end);
  if (auto looked = s.control.check_interrupt(span); !looked) applied = std::unexpected(std::move(looked.error()));
  Result<Item> hy = applied ? expect_value(std::move(applied->outcome), span)
                            : Result<Item>(std::unexpected(std::move(applied.error())));
  Result<Outcome> body = hy ? word_train_after_last(s, parts, R.slot[st.right].v, *hy, span)
                            : Result<Outcome>(std::unexpected(std::move(hy.error())));
  s.depth.leave();
  if (auto looked = s.control.check_interrupt(span); !looked) body = std::unexpected(std::move(looked.error()));
  if (!body) return call_failed(body.error(), end);
  StatementOutcome o{std::move(*body), false};
  return took_outcome(run, st, o);
}

// A word's train whose last part is a dfn of no late-bound name, on the
// call's argument (f h, f g h or A g h), while no real look, the depth limit
// or a fresh stack segment is due: the dfn called straight from its body, and
// A g of its value computed at once where g is a scalar primitive on two
// scalars. Looks, depth levels and call sites are apply_word_train's.
enum class Taken : uint8_t { No, Ok, Ended };

// Looks of a train's road in a row, all at the call's span: those of the
// train's level and of the dfn's call before it, and those of A g hy's road
// from the look after the dfn's call to the look after the train's level.
// For each, the looks the road still makes on its way out after one that
// fails: it leaves the levels it is in, each with its look after.
struct RoadLooks {
  uint32_t count;
  uint8_t after_failed[8];
};
constexpr RoadLooks TRAIN_ENTRY_LOOKS{2, {0, 1}};
constexpr RoadLooks TRAIN_LOOKS{8, {1, 1, 2, 3, 3, 2, 1, 0}};

// Those looks where a real one falls among them, `left` counted down
// before it, as the road makes them; a failure the end.
[[gnu::noinline]] bool road_looks_slow(Session& s, const SourceSpan& span, uint32_t left, const RoadLooks& looks,
                                       Answer& end) {
  auto looked = s.control.check_interrupt_slow(span);
  const uint32_t after = looked ? looks.count - 1 - left : looks.after_failed[left];
  s.control.countdown.store(s.control.countdown.load(std::memory_order_relaxed) - after, std::memory_order_relaxed);
  return looked || call_failed(looked.error(), end);
}

// In call_train's frame: a recursion stacks one frame for both.
[[gnu::always_inline]] inline Taken train_direct(const Run& run, const Step& st, Slot* parts, size_t n) {
  auto& [s, P, L, R, keep, end, tail] = run;

  // The train's level and the dfn's call each look and enter.
  if (s.depth.depth + 1 >= EVAL_DEPTH_LIMIT || !stack_room(s.control.stack)) return Taken::No;
  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  if (looks >= TRAIN_ENTRY_LOOKS.count) [[likely]]
    s.control.countdown.store(looks - TRAIN_ENTRY_LOOKS.count, std::memory_order_relaxed);
  else if (!road_looks_slow(s, *st.span, looks, TRAIN_ENTRY_LOOKS, end))
    return Taken::Ended;
  s.depth.depth += 2;
  static const std::optional<Item> none;
  {
    // The train holds h through the call: the call borrows it.
    const BorrowedFunction h(function_of(parts[n - 1]));
    call_into_answer(s, h.ref, none, R.slot[st.right].v, end);
  }
  s.depth.leave();
  Item* hy = end ? std::get_if<Item>(&end->outcome.outcome) : nullptr;
  const uint32_t after = s.control.countdown.load(std::memory_order_relaxed);
  // The look after the dfn's call; A g hy's level and call, four looks and
  // two levels; the look after the train's level.
  if (hy && n == 3 && is_item(parts[0]) && s.depth.depth + 1 < EVAL_DEPTH_LIMIT) {
    const FunctionValue& g = function_of(parts[1]);
    if (g.kind == FunctionKind::Primitive) {
      const ItemFunction f =
          st.train_number.kind != ItemFunction::Kind::None && g.primitive == st.train_g
              ? st.train_number
              : scalar_valence_function(g.primitive, true);
      Slot& out = R.slot[st.reg];
      if (f.kind != ItemFunction::Kind::None && quick_number(f, &parts[0].v, *hy, out.v)) {
        if (after >= TRAIN_LOOKS.count) [[likely]] {
          s.control.countdown.store(after - TRAIN_LOOKS.count, std::memory_order_relaxed);
        } else if (!road_looks_slow(s, *st.span, after, TRAIN_LOOKS, end)) {
          s.depth.leave();
          return Taken::Ended;
        }
        s.depth.leave();
        move_over(R.slot[st.right].v, Item());
        R.set_quiet(st.reg, false);
        move_over(*hy, Item());
        return Taken::Ok;
      }
    }
  }
  return train_rest(run, st, parts, n) ? Taken::Ok : Taken::Ended;
}

// The word A f kept as the train A f, f a dfn of no late-bound name, on the
// call's argument, while the depth limit or a fresh stack segment is not
// due: the bind's level and f's call, each a look and a depth level as
// apply_word_train makes them, f called straight from its body.
[[gnu::noinline]] Taken bound_direct(const Run& run, const Step& st, Slot* parts) {
  auto& [s, P, L, R, keep, end, tail] = run;

  if (s.depth.depth + 1 >= EVAL_DEPTH_LIMIT || !stack_room(s.control.stack)) return Taken::No;
  const SourceSpan& span = *st.span;
  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  if (looks >= TRAIN_ENTRY_LOOKS.count) [[likely]]
    s.control.countdown.store(looks - TRAIN_ENTRY_LOOKS.count, std::memory_order_relaxed);
  else if (!road_looks_slow(s, span, looks, TRAIN_ENTRY_LOOKS, end))
    return Taken::Ended;
  s.depth.depth += 2;
  {
    // The train holds f through the call, and gives A up to it.
    const BorrowedFunction f(function_of(parts[1]));
    const std::optional<Item> left(std::move(parts[0].v));
    call_into_answer(s, f.ref, left, R.slot[st.right].v, end);
  }
  s.depth.leave();
  // f's call's look after it, the bind's level left, and its look after.
  Result<StatementOutcome> r = end ? Result<StatementOutcome>(std::move(end->outcome))
                                   : std::unexpected(record_call_site(span, std::move(end.error())));
  answer_emptied(end);
  if (auto looked = s.control.check_interrupt(span); !looked) r = std::unexpected(std::move(looked.error()));
  s.depth.leave();
  if (auto looked = s.control.check_interrupt(span); !looked) r = std::unexpected(std::move(looked.error()));
  if (!r) return call_failed(r.error(), end) ? Taken::Ok : Taken::Ended;
  // The level gives the call's value alone.
  r->quiet = false;
  return took_outcome(run, st, *r) ? Taken::Ok : Taken::Ended;
}

// The word A f kept as the train A f, f a glyph's function that gives its
// arguments up (see gives_up_arguments): A and the call's argument given up
// to f, which may then grow one in place, with apply_word_train's looks and
// depth level around the call.
[[gnu::noinline]] bool bound_giving_up(const Run& run, const Step& st, FunctionValue& fn,
                                       const std::optional<Item>& left) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const SourceSpan& span = *st.span;
  Item& right = R.slot[st.right].v;
  if (auto looked = s.control.check_interrupt(span); !looked) [[unlikely]]
    return call_failed(looked.error(), end);
  if (auto entered = s.depth.enter(span); !entered) [[unlikely]]
    return call_failed(entered.error(), end);
  // The same roads as the call of a bound function that is not a word's.
  const auto left_level = [&](Result<Item>& v) __attribute__((always_inline)) {
    s.depth.leave();
    // A look that fails wins over the call's value.
    if (auto looked = s.control.check_interrupt(span); !looked) [[unlikely]]
      return call_failed(looked.error(), end);
    return took_value(run, st, v);
  };
  if (const std::optional<bool> took = giving_up_value(s, fn, left, right, span, left_level)) [[likely]]
    return *took;
  const BorrowedFunction f(fn);
  s.spare_left = &*left;
  s.spare_right = &right;
  Result<StatementOutcome> o = apply_function_statement(s, f.ref, left, right, span);
  s.spare_left = s.spare_right = nullptr;
  s.depth.leave();
  if (auto looked = s.control.check_interrupt(span); !looked) o = std::unexpected(std::move(looked.error()));
  if (o) o->quiet = false;
  return took(run, st, o);
}

bool direct_train(const Slot* parts, size_t n) {
  if (n < 2 || !is_function(parts[n - 1]) || !plain_dfn(function_of(parts[n - 1]))) return false;
  return !(n == 2 && is_item(parts[0]));
}

[[gnu::noinline]] bool call_train_general(const Run& run, const Step& st, Slot* slots, size_t n) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const TrainOperands parts(slots, n);
  Result<StatementOutcome> o = call_word_train(s, parts.span(), R.slot[st.right].v, *st.span);
  return took(run, st, o);
}

}  // namespace


[[gnu::noinline]] bool call_train(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  Slot* parts = R.release_train(st.entry.a);
  const size_t n = R.train_n();
  // A f on the call's argument in the last position: a tail call of f.
  if (st.tail && tail && n == 2 && is_item(parts[0]) && is_function(parts[1]) && is_dfn_kind(function_of(parts[1]))) {
    Ref<FunctionValue> f = parts[1].f ? std::move(parts[1].f) : Ref<FunctionValue>::share(&parts[1].v.as_function());
    std::optional<Item> left(std::move(parts[0].v));
    hand_back(f, left, R.slot[st.right].v, *st.span, end);
    R.drop_train();
    return false;
  }
  Taken taken = Taken::No;
  if (n == 2 && is_item(parts[0]) && is_function(parts[1]) && plain_dfn(function_of(parts[1])))
    taken = bound_direct(run, st, parts);
  else if (n == 2 && is_item(parts[0]) && is_function(parts[1]) && gives_up_arguments(function_of(parts[1])))
    taken = bound_giving_up(run, st, function_of(parts[1]), std::optional<Item>(std::move(parts[0].v))) ? Taken::Ok
                                                                                                      : Taken::Ended;
  else if (direct_train(parts, n))
    taken = train_direct(run, st, parts, n);
  if (taken == Taken::No)
    taken = call_train_general(run, st, parts, n) ? Taken::Ok : Taken::Ended;
  R.drop_train();
  return taken == Taken::Ok;
}

bool call_word_bound(const Run& run, const Step& st, FunctionValue& f, const std::optional<Item>& left) {
  auto& [s, P, L, R, keep, end, tail] = run;

  if (gives_up_arguments(f)) return bound_giving_up(run, st, f, left);
  const Operand parts[2] = {Operand::item(Item(*left)), Operand::function(Ref<FunctionValue>::share(&f))};
  Result<StatementOutcome> o = call_word_train(s, parts, R.slot[st.right].v, *st.span);
  return took(run, st, o);
}

namespace {

// The run's last entry, a train or A f, put in `into` where a word keeps it.
bool word_train_end(const PlanLevel& L, Registers& R, Registers& into, uint8_t reg) {
  if (!L.train_end) return false;
  for (size_t i = 0; i < L.end_parts_n; ++i)
    if (!keeps_part(R.slot[L.end_parts[i]], i)) return false;
  for (size_t i = 0; i < L.end_parts_n; ++i) {
    Slot& slot = R.slot[L.end_parts[i]];
    into.put_train_part(std::move(slot.v), std::move(slot.f));
  }
  into.kept_train(reg);
  return true;
}


}  // namespace

// The end of a word's run: its train put in `into` where the word keeps it,
// or its answer.
[[gnu::noinline]] void finish_into(const PlanLevel& L, const Step& st, Registers& R, WordTrain* keep,
                                   Registers& into, uint8_t into_reg, Answer& end) {
  if (word_train_end(L, R, into, into_reg))
    answer_emptied(end);
  else
    finish(L, st, R, keep, end);
}

}  // namespace kavrel::form
