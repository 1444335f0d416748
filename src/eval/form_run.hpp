// Running a bound form: the registers a run's values live in, the run's
// answer made in its caller's place, and the steps' parts that the reads,
// the calls and the word trains share. Internal to the evaluator.
#pragma once

#include <new>
#include <optional>
#include <span>

#include "eval/apply_function.hpp"
#include "eval/dfn.hpp"
#include "eval/form.hpp"

namespace kavrel::form {

// Whether a slot's value is quiet is a bit of its Registers' (see quiet).
struct Slot {
  Item v;
  Ref<FunctionValue> f;
};

// A function may stand in a slot as a function or as an item.
inline bool is_function(const Slot& slot) noexcept { return slot.f || slot.v.is(Tag::Function); }
inline bool is_item(const Slot& slot) noexcept { return !is_function(slot) && !slot.v.is_none(); }
inline FunctionValue& function_of(const Slot& slot) noexcept { return slot.f ? *slot.f : slot.v.as_function(); }

inline Operand operand_of(Slot& slot) {
  return slot.f ? Operand::function(std::move(slot.f)) : Operand::item(std::move(slot.v));
}

// A train's parts as the general road takes them, moved out of their slots.
struct TrainOperands {
  Operand parts[TRAIN_PARTS];
  size_t n;
  TrainOperands(Slot* slots, size_t count) : n(count) {
    for (size_t i = 0; i < n; ++i) parts[i] = operand_of(slots[i]);
  }
  std::span<const Operand> span() const noexcept { return {parts, n}; }
};

// As many slots as the run uses, made and dropped with it. A recursion
// stacks them per level: the trains a run keeps unfolded, two words' at a
// time (`(⍺-1)∇ ⍺∇ ⍵`), are held beside them, not in each, and in the
// run's frame, not on the heap.
class Registers {
 public:
  static constexpr uint8_t NO_TRAIN = 0xff;

  bool has_train(uint8_t reg) const noexcept { return at_[0] == reg || at_[1] == reg; }
  // Room for another train: a block holding none, which the parts put next
  // go to. False while both keep parts or give them to a call.
  bool open_train() noexcept {
    if (n_train_[cur_] == 0) return true;
    if (n_train_[cur_ ^ 1] != 0) return false;
    cur_ ^= 1;
    return true;
  }
  // The parts of the train kept in `reg`, left in place for a call until
  // drop_train; train_n of them.
  Slot* release_train(uint8_t reg) noexcept {
    cur_ = at_[1] == reg;
    at_[cur_] = NO_TRAIN;
    return train_[cur_];
  }
  size_t train_n() const noexcept { return n_train_[cur_]; }
  // The parts last put or released go.
  void drop_train() noexcept { drop_block(cur_); }
  TrainParts take_train(uint8_t reg) {
    Slot* slots = release_train(reg);
    TrainParts parts;
    parts.reserve(train_n());
    for (size_t i = 0; i < train_n(); ++i) parts.push_back(operand_of(slots[i]));
    drop_train();
    return parts;
  }
  // False when two registers keep one already.
  bool put_train(uint8_t reg, const TrainParts& parts) {
    if (parts.size() > TRAIN_PARTS || !open_train()) return false;
    for (const Operand& part : parts)
      if (part.is_function())
        put_train_part(Item(), Ref<FunctionValue>::share(&part.as_function()));
      else
        put_train_part(Item(part.as_item()), nullptr);
    kept_train(reg);
    return true;
  }
  // A part a word's run puts as it ends (see word_train_end), in order, in
  // the block open_train chose: an item or a function, the other empty.
  // Slots rather than operands, as the registers' own, so that a part
  // moves over and is dropped inline.
  void put_train_part(Item&& v, Ref<FunctionValue>&& f) noexcept {
    new (&train_[cur_][n_train_[cur_]]) Slot{std::move(v), std::move(f)};
    ++n_train_[cur_];
  }
  const Slot& last_train_part() const noexcept { return train_[cur_][n_train_[cur_] - 1]; }
  Slot& train_part(size_t i) noexcept { return train_[cur_][i]; }
  void kept_train(uint8_t reg) noexcept { at_[cur_] = reg; }
  // Whether the value in a register is quiet: a bit each, so that a slot,
  // which a recursion stacks per level, holds only its value.
  bool quiet(size_t reg) const noexcept { return quiet_ >> reg & 1; }
  void set_quiet(size_t reg, bool q) noexcept { quiet_ = uint8_t((quiet_ & ~(1u << reg)) | unsigned(q) << reg); }

  // The slots in `room`, n of them, which the caller holds for the run.
  Registers(Slot* room, size_t n) noexcept : slot(room), n_(uint8_t(n)) {
    for (size_t i = 0; i < n; ++i) new (&slot[i]) Slot();
  }
  ~Registers() {
    for (size_t i = 0; i < n_; ++i) slot[i].~Slot();
    drop_block(0);
    drop_block(1);
  }
  Registers(const Registers&) = delete;
  Registers& operator=(const Registers&) = delete;
  Slot* const slot;
  // Once a hand-over within a spliced run has left its depth level: where
  // the run goes on, its value put in its register, or the run's Enter
  // where the hand-over ended the run.
  const Step* resume = nullptr;

 private:
  void drop_block(uint8_t b) noexcept {
    for (size_t i = 0; i < n_train_[b]; ++i) train_[b][i].~Slot();
    n_train_[b] = 0;
  }
  // Made only while a train is kept: most runs keep none.
  union {
    Slot train_[2][TRAIN_PARTS];
  };
  uint8_t n_;
  uint8_t quiet_ = 0;
  uint8_t cur_ = 0;
  uint8_t n_train_[2] = {0, 0};
  uint8_t at_[2] = {NO_TRAIN, NO_TRAIN};
};
static_assert(RUN_REGS <= 8, "a register's quiet bit is one of a byte");

inline Result<StatementResult> run_level(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail,
                                         WordTrain* keep);
// With `into`, a run that ends in a train keepable unfolded puts it in
// register `into_reg` of `into` and gives no value.
Result<StatementResult> run_steps(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail, WordTrain* keep,
                                  Registers* into = nullptr, uint8_t into_reg = 0);

// The loop's own road for a run.
Result<StatementResult> general(Session& s, const NodeList& nodes, bool tail, WordTrain* keep);
// Whether the names a level's paths were rewritten on keep their classes.
bool bases_hold(Session& s, const PlanLevel& L);
// A nested run (a group, a word), as run_statement takes it.
Result<StatementResult> run_nested(Session& s, const StatementPlan& P, const PlanLevel& sub, WordTrain* keep);

// An item moved over another, in place: the inline form of the move
// assignment, which the compiler keeps out of line, as it does the
// destructor, which most items here need not run. `from` is not `to`.
[[gnu::always_inline]] inline void move_over(Item& to, Item&& from) noexcept {
  if (to.needs_care()) to.~Item();
  new (&to) Item(std::move(from));
}


void copy_assign(Item& to, const Item& from);

// An item copied over another, in place, with no copy between: a run's
// frame, which a recursion stacks per level, holds none. A rational's copy,
// which may fail, is made before the item it replaces is let go.
[[gnu::always_inline]] inline void copy_over(Item& to, const Item& from) {
  if (from.is(Tag::Rational)) [[unlikely]]
    return copy_assign(to, from);
  if (to.needs_care()) to.~Item();
  new (&to) Item(from);
}

// What the steps of one run share, held in the run's frame: the helpers of
// its steps take it whole, so that the frames a recursion stacks between a
// run and a call it makes hold no copies of it.
struct Run {
  Session& s;
  const StatementPlan& P;
  const PlanLevel& L;
  Registers& R;
  WordTrain* keep;
  Result<StatementResult>& end;  // the run's answer
  bool tail;
};

// The steps below write the run's answer into `end` when they end it; the
// loop's own frame, which a recursion stacks per level, holds the registers
// alone, and each step's values live in the step's frame.
using Answer = Result<StatementResult>;

// The run handed to the loop where the form stands at `st`, with `top`
// (what was read or given) on its stack.
void hand_over(const Run& run, const Step& st, LoopAt at, RunEntry* top);
void hand_over_after_call(const Run& run, const Step& st, StatementOutcome& o);
bool call_failed(EvalError& error, Answer& end);
// A glyph's function on arguments its caller gives up (see gives_up_arguments):
// a primitive's, or a commute of one, with apply_function_statement's looks
// and level, its value made straight by the primitive's road and given to
// `took`, whose answer it gives. None, with nothing done, where that road
// does not serve.
template <class Took>
[[gnu::always_inline]] inline std::optional<bool> giving_up_value(Session& s, const FunctionValue& fn,
                                                                  const std::optional<Item>& left, Item& right,
                                                                  const SourceSpan& span, Took&& took) {
  if (fn.kind == FunctionKind::Primitive && applies_as_primitive(fn.primitive, left.has_value())) {
    Result<Item> v = apply_primitive_giving(s, fn.primitive, left, right, span);
    return took(v);
  }
  if (left && commuted_glyph(fn)) {
    Result<Item> v;
    if (apply_commuted_giving(s, fn, *left, right, span, v)) return took(v);
  }
  return std::nullopt;
}
// A tail call handed back as the loop hands it.
void hand_back(Ref<FunctionValue>& fn, std::optional<Item>& left, Item& right, const SourceSpan& span, Answer& end);
// A call step: made as perform_call makes it, or handed back as the loop
// hands a tail call.
bool call(const Run& run, const Step& st);
// Whether the statement's run hands the name a Name step reads on at this
// read (see form_hand_on.cpp), and the take: the frame holds it no more.
bool may_take(Session& s, const StatementPlan& P, const Step& st, const Outcome* found);
void take_argument(Item& to, Outcome& held);
// The function a bound entry's register holds, its word's train folded
// where the register keeps one unfolded: inline for the register that holds
// the function itself, as most do, out of line for the fold.
Ref<FunctionValue> folded_function(Registers& R, uint8_t reg, const SourceSpan* span);
[[gnu::always_inline]] inline Ref<FunctionValue> bound_function(Registers& R, uint8_t reg, const SourceSpan* span) {
  if (!R.has_train(reg)) [[likely]]
    return std::move(R.slot[reg].f);
  return folded_function(R, reg, span);
}
void finish(const PlanLevel& L, const Step& st, Registers& R, WordTrain* keep, Answer& end);


// A step's result made in `end`, the run's answer, which holds nothing the
// run needs until every way out of the run writes it: a recursion stacks
// no result of its own per level. The step takes the value out (a moved
// value holds nothing), or gives `end` back empty (answer_emptied).
//
// An answer a step took the value out of holds nothing to let go (no
// value, or an array moved from or made of a number), and most are such:
// for them the answer's destructor, out of line, is not called.
[[gnu::always_inline]] inline void vacate(Answer& end) noexcept {
  if (end.has_value() && !end->call) [[likely]] {
    const Outcome& o = end->outcome.outcome;
    if (std::holds_alternative<NoValue>(o)) return;
    if (const Item* it = std::get_if<Item>(&o); it && !it->needs_care()) return;
  }
  end.~Answer();
}

template <class F>
[[gnu::always_inline]] inline void make_in_answer(Answer& end, F&& f) {
  vacate(end);
  try {
    new (&end) Answer(f());
  } catch (...) {
    new (&end) Answer();
    throw;
  }
}

inline void answer_emptied(Answer& end) noexcept {
  vacate(end);
  new (&end) Answer();
}

// A scalar primitive on two scalars its number function takes without
// fail, away from the depth limit: the result in `out`. Otherwise false and
// the general road takes the call. The caller then makes the road's looks.
inline bool quick_scalar(Session& s, const ItemFunction& f, const Item* x, const Item& y, Item& out) noexcept {
  return s.depth.depth < EVAL_DEPTH_LIMIT && quick_number(f, x, y, out);
}

// The call's outcome in its register, or the run handed over.
inline bool took_outcome(const Run& run, const Step& st, StatementOutcome& o) {
  auto& [s, P, L, R, keep, end, tail] = run;

  move_over(R.slot[st.right].v, Item());
  if (class_of(o.outcome) != Cls::Array) [[unlikely]] {
    hand_over_after_call(run, st, o);
    return false;
  }
  move_over(R.slot[st.reg].v, std::move(*std::get_if<Item>(&o.outcome)));
  R.set_quiet(st.reg, o.quiet);
  return true;
}

inline bool took(const Run& run, const Step& st, Result<StatementOutcome>& o) {
  auto& [s, P, L, R, keep, end, tail] = run;

  if (!o) [[unlikely]]
    return call_failed(o.error(), end);
  return took_outcome(run, st, *o);
}

// A primitive's value, which is loud and an array: took_outcome's work, in place.
[[gnu::always_inline]] inline bool took_value(const Run& run, const Step& st, Result<Item>& v) {
  auto& [s, P, L, R, keep, end, tail] = run;

  if (!v) [[unlikely]]
    return call_failed(v.error(), end);
  if (v->is(Tag::Operator)) [[unlikely]] {
    StatementOutcome o{Outcome(std::move(*v)), false};
    return took_outcome(run, st, o);
  }
  move_over(R.slot[st.right].v, Item());
  move_over(R.slot[st.reg].v, std::move(*v));
  R.set_quiet(st.reg, false);
  return true;
}

// A function as a Ref that holds no count of its own, for a call while its
// holder keeps it.
struct BorrowedFunction {
  Ref<FunctionValue> ref;
  explicit BorrowedFunction(FunctionValue& f) noexcept : ref(Ref<FunctionValue>::adopt(&f)) {}
  ~BorrowedFunction() { ref.release(); }
  BorrowedFunction(const BorrowedFunction&) = delete;
  BorrowedFunction& operator=(const BorrowedFunction&) = delete;
};

// A dfn's call whose result is made in `end` (see make_in_answer); with
// right_given the frame takes the argument over.
[[gnu::always_inline]] inline void call_into_answer(Session& s, const Ref<FunctionValue>& fn,
                                                    const std::optional<Item>& left, const Item& right, Answer& end,
                                                    bool right_given = false) {
  make_in_answer(end, [&] { return eval_dfn_body(s, fn, left, right, right_given); });
}

inline bool plain_dfn(const FunctionValue& fn) {
  return (fn.kind == FunctionKind::Dfn || fn.kind == FunctionKind::DerivedDefined) && !fn.has_late_bound;
}

// The word trains' roads (see form_trains.cpp).
Answer word_train_level(Session& s, const StatementPlan& P, const PlanLevel& sub, Registers& into, uint8_t reg,
                        WordTrain& kept);
bool call_train(const Run& run, const Step& st);
// A call of a word's A f spliced into its reader (see Step::word_bound), f
// a glyph's function: as call_train makes the call of the train A f.
bool call_word_bound(const Run& run, const Step& st, FunctionValue& f, const std::optional<Item>& left);
void finish_into(const PlanLevel& L, const Step& st, Registers& R, WordTrain* keep, Registers& into,
                 uint8_t into_reg, Answer& end);

// In its caller's frame: a recursion stacks no frame of its own for it.
[[gnu::always_inline]] inline Result<StatementResult> run_level(Session& s, const StatementPlan& P, const PlanLevel& L,
                                                                bool tail, WordTrain* keep) {
  switch (L.kind) {
    case LevelKind::Loop:
      // Paths rewritten for other classes: the loop rewrites them itself.
      if (!L.bases.empty() && !bases_hold(s, L)) [[unlikely]]
        return general(s, *L.written, tail, keep);
      return run_steps(s, P, L, tail, keep);
    case LevelKind::General: break;
  }
  return general(s, written_run(L), tail, keep);
}

}  // namespace kavrel::form
