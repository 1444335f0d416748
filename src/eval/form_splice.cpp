// A nested run whose value is an array (the word ⍵,≢⍵ in ∇ ⍵,≢⍵, a group),
// or one glyph's function derived once (the word -¨ in -¨ ⍵), is made into
// steps of the run that reads it, between an Enter and a Leave that take
// run_nested's look and depth level: its registers come after the reader's
// own, so that reading it makes no run of its own, no answer and no
// finish. Its steps keep the snapshots of its own loop, which a hand-over
// there resumes on its nodes before the reader's steps go on (see
// hand_over in form_run.cpp). Only runs of reads, calls and nested arrays
// are taken, whose registers hold no train; the reader's own steps stay as
// they were. A word whose run binds an array to a glyph's function (the
// word (≢⍵),⍨ in (≢⍵),⍨ ⍵), called at once, is spliced so too: the call then
// takes the bound pair as the same run written without the space does, with
// the looks and level of the train A f that the word would keep.
#include <array>
#include <optional>

#include "eval/form.hpp"

namespace kavrel::form {

namespace {

bool plain_entry(const SymEntry& e) { return e.kind != SymEntry::Train; }

// The last step before `at` that put a value in register `reg`.
const Step* put_before(const PlanLevel& L, size_t at, uint8_t reg) {
  for (size_t i = at; i-- > 0;) {
    const Step& st = L.steps[i];
    if (st.reg == reg && (st.op == Op::Literal || st.op == Op::Primitive || st.op == Op::Name ||
                          st.op == Op::Level || st.op == Op::Call || st.op == Op::Record))
      return &st;
  }
  return nullptr;
}

// Whether the word's value read at step `at` is A f (see the top) and goes
// to a call at once.
bool word_bound(const PlanLevel& L, size_t at, const PlanLevel& sub) {
  const Step& st = L.steps[at];
  if (st.op != Op::Level || st.node->kind != NodeKind::Word || st.cls != Cls::Function || !sub.train_end ||
      sub.end_parts_n != 2 || sub.steps.empty())
    return false;
  const Step& end = sub.steps.back();
  if (end.op != Op::Finish || end.entry.kind != SymEntry::Bound || end.entry.word) return false;
  // A glyph's function, read or derived once, which the word always keeps
  // in its train beside the array.
  const Step* fn = put_before(sub, sub.steps.size() - 1, end.entry.b);
  if (!fn || fn->op != Op::Primitive) return false;
  size_t next = at + 1;
  while (next < L.steps.size() && L.steps[next].op == Op::Looks) ++next;
  if (next == L.steps.size()) return false;
  const Step& call = L.steps[next];
  return call.op == Op::Call && call.entry.kind == SymEntry::Value && call.entry.a == st.reg && call.entry.word;
}

bool spliceable(const PlanLevel& L, size_t at, const PlanLevel& sub) {
  const Step& st = L.steps[at];
  if (st.op != Op::Level || sub.kind != LevelKind::Loop || sub.quick_node >= 0 || !sub.bases.empty() || sub.written ||
      !sub.entered || sub.steps.empty())
    return false;
  const bool array = st.cls == Cls::Array && sub.result == Cls::Array && !sub.train_end && !sub.constant_fn;
  // A word or group whose value is one glyph's function derived once (-¨ in -¨ ⍵).
  const bool constant = sub.constant_fn && st.cls == Cls::Function && sub.result == Cls::Function;
  const bool bound = word_bound(L, at, sub);
  if (!array && !constant && !bound) return false;
  if (sub.regs > RUN_REGS || L.steps.size() + sub.steps.size() + 2 > NO_STEP ||
      L.snaps.size() + sub.snaps.size() >= NO_STEP || L.entries.size() + sub.entries.size() >= NO_STEP)
    return false;
  for (const SymEntry& e : sub.entries)
    if (!plain_entry(e)) return false;
  for (size_t i = 0; i + 1 < sub.steps.size(); ++i) {
    const Step& in = sub.steps[i];
    switch (in.op) {
      case Op::Looks:
      case Op::Literal:
      case Op::Primitive:
      case Op::Name:
      case Op::CheckName: break;
      case Op::Level:
        if (in.cls != Cls::Array) return false;  // a function's may keep a train
        break;
      case Op::Call:
        if (!plain_entry(in.entry)) return false;
        break;
      default: return false;
    }
  }
  const Step& end = sub.steps.back();
  return end.op == Op::Finish && end.entry.kind == (bound ? SymEntry::Bound : SymEntry::Value);
}

// Where each of the nested run's registers goes among the reader's.
using RegMap = std::array<uint8_t, RUN_REGS>;

SymEntry moved(SymEntry e, const RegMap& to) {
  switch (e.kind) {
    case SymEntry::Value: e.a = to[e.a]; break;
    case SymEntry::Bound:
      e.a = to[e.a];
      e.b = to[e.b];
      break;
    case SymEntry::Operator:
    case SymEntry::Train: break;
  }
  return e;
}

// The nested run's snapshot, its registers moved, filed in the reader's.
uint16_t moved_snapshot(PlanLevel& L, const PlanLevel& sub, uint16_t at, const RegMap& to, uint16_t enter) {
  Snapshot sn = sub.snaps[at];
  const auto file = [&](uint16_t from, uint16_t n) {
    const uint16_t first = uint16_t(L.entries.size());
    for (uint16_t i = 0; i < n; ++i) L.entries.push_back(moved(sub.entries[from + i], to));
    return first;
  };
  sn.stack_at = file(sn.stack_at, sn.stack_n);
  sn.pending_at = file(sn.pending_at, sn.pending_n);
  sn.enter = enter;
  L.snaps.push_back(sn);
  return uint16_t(L.snaps.size() - 1);
}

// The class of the values a step puts in its register, if it puts one.
std::optional<Cls> put_class(const Step& st) {
  switch (st.op) {
    case Op::Literal:
    case Op::Call:
    case Op::Record: return Cls::Array;
    case Op::Primitive: return Cls::Function;
    case Op::Name:
    case Op::Level: return st.cls;
    default: return std::nullopt;
  }
}

// The classes of a level's registers (Other where none is put), and those a
// nested run may keep a train in.
void classes(const PlanLevel& L, std::array<Cls, RUN_REGS>& cls, uint32_t& trains) {
  cls.fill(Cls::Other);
  for (const Step& st : L.steps)
    if (const std::optional<Cls> c = put_class(st)) {
      cls[st.reg] = *c;
      if (st.op == Op::Level && *c != Cls::Array) trains |= 1u << st.reg;
    }
}

// The nested run's registers among the reader's: its value in the one the
// reader reads it into, each other in one of the reader's of its class that
// holds no value the reader reads after the nested run (none that the
// loop's entries at that step stand in), else a new one. False past the
// most a run has.
bool map_registers(const PlanLevel& L, const Step& reader, const PlanLevel& sub, RegMap& to) {
  std::array<Cls, RUN_REGS> outer{}, inner{};
  uint32_t busy = 1u << reader.reg, spare = 0;
  classes(L, outer, busy);
  classes(sub, inner, spare);
  const Snapshot& sn = L.snaps[reader.snap];
  for (size_t i = 0; i < size_t(sn.stack_n) + sn.pending_n; ++i) {
    const SymEntry& e = L.entries[sn.stack_at + i];  // the pending entries follow the stack's
    if (e.kind == SymEntry::Value) busy |= 1u << e.a;
    if (e.kind == SymEntry::Bound) busy |= 1u << e.a | 1u << e.b;
  }
  // A word's A f: its function in the reader's register, its array in one of its own.
  const SymEntry& end = sub.steps.back().entry;
  const uint8_t value = end.kind == SymEntry::Bound ? end.b : end.a;
  uint8_t regs = L.regs;
  for (uint8_t r = 0; r < sub.regs; ++r) {
    if (r == value) {
      to[r] = reader.reg;
      continue;
    }
    uint8_t at = 0;
    while (at < regs && (busy >> at & 1 || outer[at] != inner[r])) ++at;
    if (at == regs) {
      if (regs == RUN_REGS) return false;
      outer[regs++] = inner[r];
    }
    busy |= 1u << at;
    to[r] = at;
  }
  return true;
}

void splice(StatementPlan& P, PlanLevel& L, size_t at, const RegMap& to) {
  Step reader = L.steps[at];
  const PlanLevel& sub = P.levels[reader.level];
  std::vector<Step> steps(L.steps.begin(), L.steps.begin() + ptrdiff_t(at));
  const uint16_t enter = uint16_t(steps.size());
  reader.op = Op::Enter;
  reader.span = sub.entered;
  steps.push_back(reader);
  uint8_t regs = L.regs;
  for (size_t i = 0; i + 1 < sub.steps.size(); ++i) {
    Step in = sub.steps[i];
    in.spliced = true;
    if (in.op != Op::Looks && in.op != Op::CheckName) {
      in.reg = to[in.reg];
      regs = std::max(regs, uint8_t(in.reg + 1));
    }
    if (in.op == Op::Call) {
      in.right = to[in.right];
      in.entry = moved(in.entry, to);
      in.tail = false;  // a nested run's call is in no tail place
    }
    if (in.op == Op::Name || in.op == Op::CheckName || in.op == Op::Call || in.op == Op::Level)
      in.snap = moved_snapshot(L, sub, in.snap, to, enter);
    steps.push_back(std::move(in));
  }
  Step leave;
  leave.op = Op::Leave;
  leave.reg = reader.reg;
  leave.span = reader.span;
  leave.node = reader.node;
  steps.push_back(leave);
  steps[enter].count = uint32_t(steps.size());
  const size_t after = steps.size();
  steps.insert(steps.end(), L.steps.begin() + ptrdiff_t(at) + 1, L.steps.end());
  if (const SymEntry& end = sub.steps.back().entry; end.kind == SymEntry::Bound) {
    // The call of the word's A f: its array and function where the run put them.
    size_t next = after;
    while (steps[next].op == Op::Looks) ++next;
    Step& call = steps[next];
    call.entry.kind = SymEntry::Bound;
    call.entry.a = to[end.a];
    call.entry.b = reader.reg;
    call.entry.word = false;
    call.word_bound = true;
  }
  L.steps = std::move(steps);
  L.spliced_regs = uint8_t(L.spliced_regs + regs - L.regs);
  L.regs = regs;
}

}  // namespace

void splice_levels(StatementPlan& P) {
  for (PlanLevel& L : P.levels) {
    if (L.kind != LevelKind::Loop) continue;
    for (size_t i = 0; i < L.steps.size(); ++i) {
      const Step& st = L.steps[i];
      if (RegMap to; st.op == Op::Level && spliceable(L, i, P.levels[st.level]) &&
                     map_registers(L, st, P.levels[st.level], to)) {
        splice(P, L, i, to);
        i = L.steps[i].count - 1;  // no run spliced within one
      }
    }
  }
}

}  // namespace kavrel::form
