#include "eval/form_run.hpp"

#include <utility>

#include "base/stack.hpp"
#include "eval/fail.hpp"
#include "keyed/keyed.hpp"

namespace kavrel::form {

// A name's binding where it is read, or null. Most names read are the
// current frame's: an argument at its slot, inline; a local where its form
// found it last; the rest, out of line, as lookup_name finds them.
[[gnu::noinline]] Outcome* read_other_name(Session& s, const std::string& name, const NameKey& key) {
  if (s.current_frame && key.slot == FrameNames::ARGUMENT_SLOTS) {
    FrameNames& names = s.frames[*s.current_frame].names;
    const size_t hint = key.hint.at.load(std::memory_order_relaxed);
    if (hint < names.size()) {
      FrameNames::Entry& e = names.begin()[hint];
      if (e.hash == key.hash && same_name(e.first, name)) return &e.second;
    }
    if (FrameNames::Entry* e = names.find(name, key.hash); e != names.end()) {
      const size_t at = size_t(e - names.begin());
      if (at <= UINT8_MAX) key.hint.at.store(uint8_t(at), std::memory_order_relaxed);
      return &e->second;
    }
    // Not the current frame's, which lookup_name would look in again.
    return lookup_name_from(s, HashedName{name, key.hash}, s.frames[*s.current_frame].parent).binding;
  }
  return lookup_name(s, HashedName{name, key.hash}).binding;
}



// The loop's own road for a run. Out of line, as the other ways out of a
// bound form, so that the frames a recursion stacks per level hold none of
// what the loop takes.
bool bases_hold(Session& s, const PlanLevel& L) {
  for (const PathBase& b : L.bases) {
    // As node_category classes a name: an array unless it holds another kind.
    const Outcome* held = read_name(s, b.node->text, b.key);
    if ((!held || std::holds_alternative<Item>(*held)) != b.array) return false;
  }
  return true;
}

[[gnu::noinline]] Result<StatementResult> general(Session& s, const NodeList& nodes, bool tail, WordTrain* keep) {
  return statement_loop(s, nodes, tail, std::nullopt, std::nullopt, keep);
}

[[gnu::noinline]] void copy_assign(Item& to, const Item& from) { to = from; }

namespace {

void put_value(Slot& slot, Outcome&& o) {
  if (auto* it = std::get_if<Item>(&o))
    move_over(slot.v, std::move(*it));
  else
    slot.f = std::move(std::get<Ref<FunctionValue>>(o));
}

RunEntry entry_of(const PlanLevel& L, const SymEntry& e, Registers& R) {
  switch (e.kind) {
    case SymEntry::Value: {
      Slot& slot = R.slot[e.a];
      if (R.has_train(e.a)) return RunEntry{WordTrain{R.take_train(e.a)}, e.span, false, std::nullopt};
      if (slot.f) return RunEntry{Outcome(std::move(slot.f)), e.span, R.quiet(e.a), std::nullopt};
      return RunEntry{Outcome(std::move(slot.v)), e.span, R.quiet(e.a), std::nullopt};
    }
    case SymEntry::Bound:
      return RunEntry{BoundFn{std::move(R.slot[e.a].v), bound_function(R, e.b, e.span)}, e.span, false, std::nullopt};
    case SymEntry::Operator:
      return RunEntry{Outcome(OperatorValue::make_builtin(builtin_operator(e.node->op.code, e.node->op.value))),
                      e.span, false, std::nullopt};
    case SymEntry::Train: break;
  }
  TrainParts parts;
  parts.reserve(e.parts_n);
  for (size_t i = 0; i < e.parts_n; ++i) {
    parts.push_back(operand_of(R.slot[L.parts[e.parts_at + i]]));
  }
  return RunEntry{std::move(parts), e.span, false, std::nullopt};
}

}  // namespace

[[gnu::noinline]] Ref<FunctionValue> folded_function(Registers& R, uint8_t reg, const SourceSpan* span) {
  // A word's train folds as it ends a word, so its fold cannot fail.
  Result<Outcome> folded = finish_entry(RunEntry{WordTrain{R.take_train(reg)}, span, false, std::nullopt});
  KV_CHECK(folded.has_value(), "a word's train kept unfolded folds");
  return std::move(std::get<Ref<FunctionValue>>(*folded));
}

namespace {
void resume_spliced(const Run& run, const Step& enter, RunStack& stack, PendingStack& pending, size_t pos, LoopAt at);
}  // namespace

// The run handed to the loop where the form stands at `st`, with `top`
// (what was read or given) on its stack.
[[gnu::noinline]] void hand_over(const Run& run, const Step& st, LoopAt at, RunEntry* top) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const_cast<StatementPlan&>(P).stale.store(true, std::memory_order_relaxed);
  const Snapshot& sn = L.snaps[st.snap];
  RunStack stack;
  PendingStack pending;
  for (size_t i = 0; i < sn.stack_n; ++i) stack.push_back(entry_of(L, L.entries[sn.stack_at + i], R));
  for (size_t i = 0; i < sn.pending_n; ++i) pending.push_back(entry_of(L, L.entries[sn.pending_at + i], R));
  if (top) stack.push_back(std::move(*top));
  if (sn.enter != NO_STEP) [[unlikely]]
    return resume_spliced(run, L.steps[sn.enter], stack, pending, sn.pos, at);
  end = resume_binding_loop(s, *L.nodes, tail, keep, stack, pending, sn.pos, at);
}

namespace {

// The loop's end with an entry it does not hold plainly: the loop's own.
[[gnu::noinline]] Result<StatementResult> finish_entry_of(const PlanLevel& L, const SymEntry& e, Registers& R,
                                                          WordTrain* keep) {
  RunStack stack;
  stack.push_back(entry_of(L, e, R));
  return finish_run(stack, keep);
}

// A nested run once its look and depth level are taken, its result made in
// the caller's place.
[[gnu::always_inline]] inline Result<StatementResult> entered_level(Session& s, const StatementPlan& P,
                                                                   const PlanLevel& sub, WordTrain* keep) {
  Result<StatementResult> r = with_stack_guard(s.control.stack, [&] { return run_level(s, P, sub, false, keep); });
  s.depth.leave();
  return r;
}

// A nested run (a group, a word), as run_statement takes it.
[[gnu::noinline]] Result<StatementResult> run_nested_checked(Session& s, const StatementPlan& P, const PlanLevel& sub,
                                                             WordTrain* keep) {
  const SourceSpan& span = *sub.entered;
  TRY(s.control.check_interrupt(span));
  TRY(s.depth.enter(span));
  return entered_level(s, P, sub, keep);
}

// The same while neither the look nor the depth limit can fail: a
// recursion through a group stacks no room for their errors.

}  // namespace

Result<StatementResult> run_nested(Session& s, const StatementPlan& P, const PlanLevel& sub, WordTrain* keep) {
  if (!enter_unchecked(s)) [[unlikely]]
    return run_nested_checked(s, P, sub, keep);
  return entered_level(s, P, sub, keep);
}

namespace {

// The words's check in word_value: a word that gives an operator is no value.
bool gives_operator(const Result<StatementResult>& r, const NodeList& run) {
  return r && outcome_is_operator(r->outcome.outcome) && !(run.size() == 1 && run[0].kind == NodeKind::Group);
}

[[gnu::noinline]] Result<StatementResult> not_a_value(const SyntaxNode& word) {
  return fail(word.span, ErrorCode::Syntax, "a run must reduce to one value: an array, a function or an operator glyph");
}

// The looks of a step past the countdown's fast part.
[[gnu::noinline]] bool looks_slow(Session& s, const Step& st, Answer& end) {
  auto looked = s.control.check_interrupts(*st.span, st.count);
  if (looked) return true;
  end = std::unexpected(std::move(looked.error()));
  return false;
}

[[gnu::noinline]] bool ended_not_a_value(const SyntaxNode& word, Answer& end) {
  end = not_a_value(word);
  return false;
}

// The run handed over where a level's value is weighed: a train kept
// unfolded, or a value of another class than the form expects.
template <class V>
[[gnu::noinline]] void hand_over_weighed(const Run& run, const Step& st, V&& value) {

  RunEntry top{std::forward<V>(value), &st.node->span, false, std::nullopt};
  hand_over(run, st, LoopAt::Weigh, &top);
}

// A hand-over within a spliced run: its loop goes on on its nodes, and its
// value is weighed and put as read_level puts a nested run's; the run goes
// on after its Leave.
void resume_spliced(const Run& run, const Step& enter, RunStack& stack, PendingStack& pending, size_t pos,
                    LoopAt at) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const PlanLevel& sub = P.levels[enter.level];
  const bool word = enter.node->kind == NodeKind::Word;
  WordTrain kept;
  Answer r = with_stack_guard(s.control.stack, [&] {
    return resume_binding_loop(s, *sub.nodes, false, word ? &kept : nullptr, stack, pending, pos, at);
  });
  s.depth.leave();
  R.resume = &enter;
  if (word && gives_operator(r, *sub.nodes)) {
    ended_not_a_value(*enter.node, end);
    return;
  }
  if (!r) {
    end = std::unexpected(std::move(r.error()));
    return;
  }
  if (!kept.parts.empty()) return hand_over_weighed(run, enter, std::move(kept));
  if (class_of(r->outcome.outcome) != Cls::Array) return hand_over_weighed(run, enter, std::move(r->outcome.outcome));
  R.set_quiet(enter.reg, false);
  put_value(R.slot[enter.reg], std::move(r->outcome.outcome));
  R.resume = L.steps.data() + enter.count;
}

// The end of a run at a step of a spliced run: where the run goes on, the
// spliced run's value in place after a hand-over, or null, its depth level
// left where it failed.
[[gnu::noinline]] const Step* spliced_ended(Session& s, Registers& R) {
  if (!R.resume) {
    s.depth.leave();
    return nullptr;
  }
  return R.resume->op == Op::Enter ? nullptr : std::exchange(R.resume, nullptr);
}

// A spliced run's look and depth level where either may fail.
[[gnu::noinline]] bool enter_checked(Session& s, const Step& st, Answer& end) {
  auto looked = s.control.check_interrupt(*st.span);
  if (looked) looked = s.depth.enter(*st.span);
  if (looked) return true;
  end = std::unexpected(std::move(looked.error()));
  return false;
}

// A quick level read as run_nested reads it, out of line: the error of a
// look goes to the run's answer.
[[gnu::noinline]] Quick quick_level(Session& s, const StatementPlan& P, const PlanLevel& sub, Item& out, Answer& end) {
  std::unique_ptr<EvalError> failed;
  const Quick q = take_quick(s, P, sub, sub.entered, out, failed);
  if (q == Quick::Failed) end = std::unexpected(std::move(*failed));
  return q;
}

// A word whose value is one function (see PlanLevel::constant_fn), as
// run_nested takes it, while no real look, the depth limit or a fresh stack
// segment is due: its look and the run's own taken, nothing else to make.
bool constant_word(Session& s, const PlanLevel& sub) {
  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  if (looks <= sub.flat_looks || s.depth.depth >= EVAL_DEPTH_LIMIT || !stack_room(s.control.stack)) return false;
  s.control.countdown.store(looks - 1 - sub.flat_looks, std::memory_order_relaxed);
  return true;
}

[[gnu::noinline]] bool read_level(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  R.set_quiet(st.reg, false);
  const PlanLevel& sub = P.levels.data()[st.level];  // a level the form made before this step
  // run_nested's look and depth level, then the level's own.
  if (sub.quick_node >= 0 && st.cls == Cls::Array) [[likely]]
    if (const Quick q = quick_level(s, P, sub, R.slot[st.reg].v, end); q != Quick::Road) return q == Quick::Value;
  const bool word = st.node->kind == NodeKind::Word;
  if (word && sub.constant_fn && st.cls == Cls::Function && constant_word(s, sub)) {
    R.slot[st.reg].f = sub.constant_fn;
    return true;
  }
  WordTrain kept;
  // The level's result is made in `end` (see make_in_answer).
  if (word && sub.train_end && st.cls == Cls::Function && R.open_train())
    make_in_answer(end, [&] { return word_train_level(s, P, sub, R, st.reg, kept); });
  else
    make_in_answer(end, [&] { return run_nested(s, P, sub, word ? &kept : nullptr); });
  if (word && gives_operator(end, *sub.nodes)) return ended_not_a_value(*st.node, end);
  if (!end) return false;
  if (R.has_train(st.reg)) {
    answer_emptied(end);
    return true;
  }
  if (!kept.parts.empty()) {
    answer_emptied(end);
    if (st.cls == Cls::Function && R.put_train(st.reg, kept.parts)) return true;
    hand_over_weighed(run, st, std::move(kept));
    return false;
  }
  if (class_of(end->outcome.outcome) != st.cls) {
    hand_over_weighed(run, st, std::move(end->outcome.outcome));
    return false;
  }
  put_value(R.slot[st.reg], std::move(end->outcome.outcome));
  return true;
}

// The checks word_takes_operand makes of a word whose last node is a path on
// the name this step reads: whether the path's value, or a name the word's
// last key spells, is a dyadic operator, which would take an operand.
[[gnu::noinline]] bool path_takes_operand(Session& s, const Step& st, const Outcome& base) {
  const auto dyadic = [](const Item& v) { return v.is(Tag::Operator) && !is_monadic_operator(v.as_operator()); };
  if (const Item* record = std::get_if<Item>(&base); record && record->is(Tag::Array)) {
    const Array& a = record->as_array();
    const AxisInfo* info = a.axis_info();
    if (a.rank() == 1 && info && !info->keys.empty() && info->keys[0])
      if (const std::optional<uint64_t> at = info->keys[0]->find(st.path_key))
        if (dyadic(value_ravel_item(*record, size_t(*at)))) return true;
  }
  return names_dyadic_operator(s, *st.path_name);
}

// A record written with text keys (see RecordForm), as eval_keyed_brackets
// makes it: each value read as a group is, an entry whose value is an
// absent ⍺ left out, and the record keyed by the keys the form made once.
[[gnu::noinline]] bool read_record(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const RecordForm& r = P.records[st.level];
  std::vector<Item> items;
  items.reserve(r.items.size());
  std::vector<bool> absent;  // made only where an entry is left out
  for (size_t i = 0; i < r.items.size(); ++i) {
    const PlanLevel& sub = P.levels[r.items[i]];
    Item value;
    const Quick q = sub.quick_node >= 0 ? quick_level(s, P, sub, value, end) : Quick::Road;
    if (q == Quick::Failed) return false;
    if (q == Quick::Road) {
      make_in_answer(end, [&] { return run_nested(s, P, sub, nullptr); });
      if (!end) return false;
      Outcome& o = end->outcome.outcome;
      if (std::holds_alternative<AbsentAlpha>(o)) {
        absent.resize(r.items.size());
        absent[i] = true;
        continue;
      }
      Result<Item> v = expect_value(std::move(o), *sub.entered);
      if (!v) {
        end = std::unexpected(std::move(v.error()));
        return false;
      }
      value = std::move(*v);
    }
    items.push_back(std::move(value));
  }
  KindResult<Item> made = kind_error(ErrorCode::Domain);
  if (absent.empty()) {
    // As the key list makes it: the items' store, the keys' information.
    Shape shape(Dims{uint64_t(items.size())});
    shape.axis_info = r.info;
    made = array_item_with_shape(std::move(shape), storage_from_items(std::move(items)));
  } else {
    std::vector<Text> keys;
    for (size_t i = 0; i < r.items.size(); ++i)
      if (!absent[i]) keys.push_back(r.keys->keys[i]);
    made = keyed_vector_new(std::move(keys), std::move(items));
  }
  KV_CHECK(made.has_value(), "a record of keys made once fails");
  move_over(R.slot[st.reg].v, std::move(*made));
  R.set_quiet(st.reg, false);
  return true;
}

}  // namespace

[[gnu::noinline]] void finish(const PlanLevel& L, const Step& st, Registers& R, WordTrain* keep, Answer& end) {
  const SymEntry& e = st.entry;
  if (e.kind == SymEntry::Train && keep) {
    // A word's train, kept unfolded where finish_statement would keep it.
    RunEntry train = entry_of(L, e, R);
    TrainParts& parts = std::get<TrainParts>(train.kind);
    if (keeps_word_train(parts)) {
      keep->parts = std::move(parts);
      end = StatementResult{};
      return;
    }
    RunStack stack;
    stack.push_back(std::move(train));
    end = finish_run(stack, nullptr);
    return;
  }
  if (e.kind != SymEntry::Value || R.has_train(e.a)) {
    end = finish_entry_of(L, e, R, keep);
    return;
  }
  Slot& slot = R.slot[e.a];
  if (!end || end->call || end->selection) [[unlikely]]
    end = StatementResult{};
  StatementOutcome& out = end->outcome;
  if (slot.f)
    out.outcome = std::move(slot.f);
  else if (Item* held = std::get_if<Item>(&out.outcome))
    move_over(*held, std::move(slot.v));  // the answer most often holds an array moved from
  else
    out.outcome.emplace<Item>(std::move(slot.v));
  out.quiet = R.quiet(e.a);
}

namespace {

bool hand_on_now(const Session& s) noexcept { return s.hand_on_frame && s.hand_on_frame == s.current_frame; }

}  // namespace

// Whether the statement's run hands the argument on at this read, each name
// it vets holding a dfn now.
// A name other than an argument is taken only from the frame's own names,
// and only where no dfn it vets was written in the frame, which could read
// it: such a dfn's frames come from this one, above it on the stack.
bool may_take(Session& s, const StatementPlan& P, const Step& st, const Outcome* found) {
  const bool local = st.key.slot >= FrameNames::ARGUMENT_SLOTS;
  if (!hand_on_now(s) && !(local && s.hand_on_target && s.hand_on_target_frame == s.current_frame &&
                           s.hand_on_target->text == st.node->text))
    return false;
  const size_t frame = *s.current_frame;
  if (local) {
    // One of the frame's own entries, not a parent's.
    FrameNames& names = s.frames[frame].names;
    const auto at = reinterpret_cast<uintptr_t>(found);
    if (at < reinterpret_cast<uintptr_t>(names.begin()) || at >= reinterpret_cast<uintptr_t>(names.end())) return false;
  }
  for (uint8_t i = 0; i < st.vets; ++i) {
    const Step& named = P.levels[st.vet[i].level].steps[st.vet[i].step];
    const Outcome* held = read_name(s, named.node->text, named.key);
    const Ref<FunctionValue>* fn = held ? std::get_if<Ref<FunctionValue>>(held) : nullptr;
    if (!fn || !((*fn)->kind == FunctionKind::Dfn || (*fn)->kind == FunctionKind::DerivedDefined)) return false;
    if (local && (*fn)->captured_frame && *(*fn)->captured_frame >= frame) return false;
  }
  return true;
}

// A name's last read (see form_hand_on.cpp): the frame holds it no more.
[[gnu::noinline]] void take_argument(Item& to, Outcome& held) {
  move_over(to, std::move(std::get<Item>(held)));
  held = NoValue{};
}

bool let_takes_go(Session& s, const StatementPlan& P, const PlanLevel& L, const Item* value, Item& out) {
  bool moved = false;
  for (const Step& st : L.steps) {
    if (st.op == Op::Level) {
      moved = let_takes_go(s, P, P.levels[st.level], value, out) || moved;
    } else if (st.op == Op::Name && st.hands_on) {
      Outcome* found = read_name(s, st.node->text, st.key);
      Item* held = found ? std::get_if<Item>(found) : nullptr;
      if (!held || !may_take(s, P, st, found)) continue;
      if (held == value) {
        out = std::move(*held);
        moved = true;
      }
      *found = NoValue{};
    }
  }
  return moved;
}

[[gnu::noinline]] Result<StatementResult> run_steps(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail,
                                                    WordTrain* keep, Registers* into, uint8_t into_reg) {
  Answer end;  // every way out returns it, so it is made in the caller's place
  // As many slots as the run uses, on the stack: a recursion stacks them
  // per level, and most runs use fewer than the most a run may.
  Registers R(static_cast<Slot*>(__builtin_alloca(L.regs * sizeof(Slot))), L.regs);
  const Run run{s, P, L, R, keep, end, tail};
  // Each step goes to the next from a jump of its own, whose targets the
  // processor learns apart from the others': a run's steps follow one
  // another in few patterns, all of them through one jump in none.
  static constexpr const void* STEP[] = {&&looks, &&literal, &&primitive, &&name,  &&check_name, &&level,
                                         &&call,  &&record,  &&enter,     &&leave, &&finish};
  static_assert(std::size(STEP) == size_t(Op::Finish) + 1);
  // The table's address held in a register of its own, not made at each jump.
  const void* const* step = STEP;
  asm("" : "+r"(step));
  const Step* at = L.steps.data();
#define KV_NEXT_STEP goto* step[size_t((++at)->op)]
  goto* step[size_t(at->op)];
looks: {
  const uint32_t left = s.control.countdown.load(std::memory_order_relaxed);
  if (left >= at->count) [[likely]]
    s.control.countdown.store(left - at->count, std::memory_order_relaxed);
  else if (!looks_slow(s, *at, end))
    goto ended;
  KV_NEXT_STEP;
}
literal:
  // A register is taken again once free: one a call's quiet value left.
  R.set_quiet(at->reg, false);
  copy_over(R.slot[at->reg].v, at->node->literal);
  KV_NEXT_STEP;
primitive:
  R.slot[at->reg].f = at->primitive;
  KV_NEXT_STEP;
check_name:
name: {
  Outcome* found = read_name(s, at->node->text, at->key);
  if (!found || class_of(*found) != at->cls || (at->path_name && path_takes_operand(s, *at, *found))) [[unlikely]] {
    hand_over(run, *at, LoopAt::Read, nullptr);
    goto ended;
  }
  if (at->op == Op::Name) {
    if (at->cls == Cls::Array) {
      R.set_quiet(at->reg, false);
      if (at->hands_on && may_take(s, P, *at, found)) [[unlikely]]
        take_argument(R.slot[at->reg].v, *found);
      else
        copy_over(R.slot[at->reg].v, std::get<Item>(*found));
    } else {
      R.slot[at->reg].f = std::get<Ref<FunctionValue>>(*found);
    }
  }
  KV_NEXT_STEP;
}
level:
  if (!read_level(run, *at)) goto ended;
  KV_NEXT_STEP;
call:
  if (!call(run, *at)) goto ended;
  KV_NEXT_STEP;
record:
  if (!read_record(run, *at)) goto ended;
  KV_NEXT_STEP;
enter:
  // run_nested's look and depth level.
  if (!enter_unchecked(s)) [[unlikely]]
    if (!enter_checked(s, *at, end)) return end;
  KV_NEXT_STEP;
leave:
  s.depth.leave();
  R.set_quiet(at->reg, false);  // its value, in the register the reader reads it into
  KV_NEXT_STEP;
finish:
  if (into)
    finish_into(L, *at, R, keep, *into, into_reg, end);
  else
    finish(L, *at, R, keep, end);
  return end;
ended:
  if (at->spliced && (at = spliced_ended(s, R))) [[unlikely]]
    goto* step[size_t(at->op)];
  return end;
#undef KV_NEXT_STEP
}


}  // namespace kavrel::form
