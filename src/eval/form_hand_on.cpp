// The last read of a dfn's argument, or of a name of its frame, in its
// body's last statement hands the value on: the form's run takes it out of
// the frame rather than copying it, so that what it goes to (a catenation
// that grows it) may hold it once. Marked only where nothing the run does
// after that read can read the frame's binding again: no later read of the
// name, and no call but of a primitive glyph other than ⍎ (which runs text
// in the frame) or of a dfn, whose frame binds arguments of its own. A call
// of a name is vetted when the value is taken: it must then hold a dfn, and
// for a name of the frame one written outside it, which cannot see it.
#include "eval/form.hpp"

#include "symbols/enums.hpp"

namespace kavrel::form {

namespace {

// One thing a run does, in the order it does it: a step of a bound loop, or
// a level the statement loop takes whole.
struct Event {
  uint16_t level = 0;
  uint16_t step = 0;
  bool whole = false;
};

void events_of(const StatementPlan& P, uint16_t at, std::vector<Event>& out) {
  const PlanLevel& L = P.levels[at];
  switch (L.kind) {
    case LevelKind::General: out.push_back(Event{at, 0, true}); return;
    case LevelKind::Loop: break;
  }
  for (size_t i = 0; i < L.steps.size(); ++i) {
    const Step& st = L.steps[i];
    if (st.op == Op::Level)
      events_of(P, st.level, out);
    else if (st.op == Op::Record)
      for (const uint16_t item : P.records[st.level].items) events_of(P, item, out);
    else
      out.push_back(Event{at, uint16_t(i), false});
  }
}

// Whether the event reads the name that `read` reads.
bool reads_name(const StatementPlan& P, const Event& e, const Step& read) {
  const PlanLevel& L = P.levels[e.level];
  if (e.whole) return true;  // whatever it reads
  const Step& st = L.steps[e.step];
  if (st.op != Op::Name && st.op != Op::CheckName) return false;
  if (read.key.slot < FrameNames::ARGUMENT_SLOTS) return st.key.slot == read.key.slot;
  return st.key.hash == read.key.hash && st.node->text == read.node->text;
}


// The step of the level that put a value in register `reg` last before `at`.
const Step* writer_of(const PlanLevel& L, size_t at, uint8_t reg) {
  for (size_t i = at; i-- > 0;) {
    const Step& st = L.steps[i];
    // A spliced run's Leave puts nothing: a step before it did.
    if (st.op != Op::Looks && st.op != Op::CheckName && st.op != Op::Enter && st.op != Op::Leave &&
        st.op != Op::Finish && st.reg == reg)
      return &st;
  }
  return nullptr;
}

constexpr uint8_t NABLA = uint8_t(FrameNames::argument_slot("∇"));

// A glyph's primitive other than ⍎, or its commute, which calls it alone; a
// function a form derived from glyphs otherwise (+/, ⍎¨) may run its operand
// in the frame, and is no such glyph.
bool plain_glyph(const FunctionValue& f) {
  if (f.kind == FunctionKind::DerivedMonadic && f.op.kind == OperatorKind::Commute && f.left.is_function())
    return plain_glyph(f.left.as_function());
  return f.kind == FunctionKind::Primitive && f.primitive != prim::execute;
}

// Whether the function the step `fn` put in its register is one that
// cannot read the frame: a plain glyph, ∇ (whose frame is its own), a word
// or group whose value is one glyph's function derived once, or a word's
// train whose functions are such (its arrays are not called).
bool plain_function(const StatementPlan& P, const Step& fn) {
  if (fn.op == Op::Primitive) return plain_glyph(*fn.primitive);
  if (fn.op == Op::Name) return fn.key.slot == NABLA;
  if (fn.op != Op::Level) return false;
  const PlanLevel& sub = P.levels[fn.level];
  if (sub.constant_fn) return plain_glyph(*sub.constant_fn);
  if (!sub.train_end || sub.kind != LevelKind::Loop) return false;
  for (size_t i = 0; i < sub.end_parts_n; ++i) {
    const Step* part = writer_of(sub, sub.steps.size(), sub.end_parts[i]);
    if (!part || (part->cls != Cls::Array && !plain_function(P, *part))) return false;
  }
  return true;
}

// Whether an event after the take leaves the argument unread and calls
// nothing that could read it; a call of a name is vetted at the take.
bool event_safe(const StatementPlan& P, const Event& e, Step& take) {
  const PlanLevel& L = P.levels[e.level];
  if (e.whole) return false;
  const Step& st = L.steps[e.step];
  switch (st.op) {
    case Op::Looks:
    case Op::Literal:
    case Op::Name:
    case Op::CheckName:
    case Op::Finish: return true;
    case Op::Primitive: return plain_glyph(*st.primitive);
    case Op::Level:
    case Op::Record: return true;  // their own events follow them
    case Op::Enter:
    case Op::Leave: return true;
    case Op::Call: {
      if (st.entry.kind == SymEntry::Train) return false;
      const Step* fn = writer_of(L, e.step, st.entry.kind == SymEntry::Bound ? st.entry.b : st.entry.a);
      if (!fn) return false;
      if (fn->op != Op::Name) return plain_function(P, *fn);
      if (fn->key.slot == NABLA) return true;
      if (take.vets == TAKE_VETS) return false;
      take.vet[take.vets++] = Vet{e.level, uint16_t(fn - L.steps.data())};
      return true;
    }
  }
  return false;
}

// The last read of a name, taken where nothing after it may read the name.
void hand_on_last(StatementPlan& P, const std::vector<Event>& events, size_t last) {
  PlanLevel& L = P.levels[events[last].level];
  Step& take = L.steps[events[last].step];
  bool safe = true;
  for (size_t i = last + 1; i < events.size() && safe; ++i) safe = event_safe(P, events[i], take);
  take.hands_on = safe;
  if (!safe) take.vets = 0;
}

// Whether a level, or one within it, takes a name where its quick value
// may read an array: a tally's, or a value that is no number function's.
// That value, which takes nothing, would leave the name's array in the
// frame, so that what the run hands it to would see it held twice.
void weigh_takes(StatementPlan& P, uint16_t at, bool& takes, bool& tallies) {
  bool t = false, n = false;
  for (const Step& st : P.levels[at].steps) {
    if (st.op == Op::Name && st.hands_on)
      t = true;
    else if (st.op == Op::Call && st.tally)
      n = true;
    else if (st.op == Op::Level)
      weigh_takes(P, st.level, t, n);
    else if (st.op == Op::Record)
      for (const uint16_t item : P.records[st.level].items) weigh_takes(P, item, t, n);
  }
  // The root's value is the statement's, which its frame's end leaves alone.
  PlanLevel& L = P.levels[at];
  L.quick_takes = at != 0 && t && (n || (L.quick_node >= 0 && P.quick[size_t(L.quick_node)].kind != QuickNode::Number));
  takes = takes || t;
  tallies = tallies || n;
}

}  // namespace

void mark_hand_ons(StatementPlan& P) {
  if (P.levels.empty()) return;
  std::vector<Event> events;
  events_of(P, 0, events);
  // Each read of an array by name, and whether a later event reads the
  // same name; the last read of each is a take, if the rest allows.
  for (size_t i = events.size(); i-- > 0;) {
    const Event& e = events[i];
    if (e.whole) break;  // it may read every name
    const Step& st = P.levels[e.level].steps[e.step];
    if (st.op != Op::Name || st.cls != Cls::Array || st.key.slot == NABLA) continue;
    bool later = false;
    for (size_t j = i + 1; j < events.size() && !later; ++j) later = reads_name(P, events[j], st);
    if (!later) hand_on_last(P, events, i);
  }
  bool takes = false, tallies = false;
  weigh_takes(P, 0, takes, tallies);
}

}  // namespace kavrel::form
