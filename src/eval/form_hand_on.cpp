// The last read of a dfn's argument in its body's last statement hands the
// argument on: a tail run of the form takes it out of the frame rather than
// copying it, so that what it goes to (a catenation that grows it) may hold
// it once. Marked only where nothing the run does after that read could
// read the frame's argument again: no later read of the name, and no call
// but of a primitive glyph other than ⍎ (which runs text in the frame) or
// a tail call of ∇, which leaves the frame before the callee runs.
#include "eval/form.hpp"

#include "symbols/enums.hpp"

namespace kavrel::form {

namespace {

bool names_slot(const SyntaxNode& n, uint8_t slot) {
  return n.kind == NodeKind::Name && FrameNames::argument_slot(n.text) == slot;
}

// The step of the level that put a value in register `reg` last before `at`.
const Step* writer_of(const PlanLevel& L, size_t at, uint8_t reg) {
  for (size_t i = at; i-- > 0;) {
    const Step& st = L.steps[i];
    if (st.op != Op::Looks && st.op != Op::CheckName && st.op != Op::Finish && st.reg == reg) return &st;
  }
  return nullptr;
}

bool level_safe(const StatementPlan& P, const PlanLevel& L, size_t from, uint8_t slot);

// Whether step i of the level, run after the argument was taken, leaves it
// unread and calls nothing that could read it.
bool step_safe(const StatementPlan& P, const PlanLevel& L, size_t i, uint8_t slot) {
  const Step& st = L.steps[i];
  switch (st.op) {
    case Op::Looks:
    case Op::Literal:
    case Op::Finish: return true;
    case Op::Primitive: return st.primitive->primitive != prim::execute;
    case Op::Name:
    case Op::CheckName: return st.key.slot != slot;
    case Op::Level: return level_safe(P, P.levels[st.level], 0, slot);
    case Op::Call: {
      if (st.entry.kind == SymEntry::Train) return false;
      const Step* fn = writer_of(L, i, st.entry.kind == SymEntry::Bound ? st.entry.b : st.entry.a);
      if (!fn) return false;
      if (fn->op == Op::Primitive) return fn->primitive->primitive != prim::execute;
      return fn->op == Op::Name && fn->key.slot == FrameNames::argument_slot("∇") && st.tail;
    }
  }
  return false;
}

bool level_safe(const StatementPlan& P, const PlanLevel& L, size_t from, uint8_t slot) {
  switch (L.kind) {
    case LevelKind::General: return false;
    case LevelKind::Word: return level_safe(P, P.levels[L.sub], 0, slot);
    case LevelKind::Primitive:
      return L.primitive->primitive != prim::execute && !names_slot(L.nodes->front(), slot) &&
             !names_slot(L.nodes->back(), slot);
    case LevelKind::Loop: break;
  }
  for (size_t i = from; i < L.steps.size(); ++i)
    if (!step_safe(P, L, i, slot)) return false;
  return true;
}

bool reads_slot(const Step& st, uint8_t slot) {
  return (st.op == Op::Name || st.op == Op::CheckName) && st.key.slot == slot;
}

}  // namespace

void mark_hand_ons(StatementPlan& P) {
  if (P.levels.empty()) return;
  PlanLevel& root = P.levels.front();
  for (const uint8_t slot : {uint8_t(FrameNames::argument_slot("⍵")), uint8_t(FrameNames::argument_slot("⍺"))}) {
    if (root.kind == LevelKind::Primitive) {
      // X f Y with X the argument and Y not: the road's left copy is the take.
      const NodeList& nodes = *root.nodes;
      if (nodes.size() == 3 && names_slot(nodes.front(), slot) && !names_slot(nodes.back(), slot) &&
          root.primitive->primitive != prim::execute)
        root.left_hands_on = true;
      continue;
    }
    if (root.kind != LevelKind::Loop) continue;
    size_t last = root.steps.size();
    for (size_t i = 0; i < root.steps.size(); ++i)
      if (reads_slot(root.steps[i], slot)) last = i;
    if (last == root.steps.size() || root.steps[last].op != Op::Name || root.steps[last].cls != Cls::Array) continue;
    if (level_safe(P, root, last + 1, slot)) root.steps[last].hands_on = true;
  }
}

}  // namespace kavrel::form
