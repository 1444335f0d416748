#include <algorithm>
#include <memory>

#include "eval/scalar_code.hpp"

namespace kavrel {

void ScalarSlot::release() noexcept { delete code.exchange(nullptr, std::memory_order_relaxed); }

namespace scalar {

namespace {

using form::Cls;
using form::Op;
using form::PlanLevel;
using form::QuickNode;
using form::Step;
using form::SymEntry;

// What a register of a form's run holds, as far as scalar code goes: a
// number, the dfn itself, a scalar primitive, or a word's train A ∇.
enum class Reg : uint8_t { Empty, Number, Self, Primitive, Train };

// The form's steps, written as scalar code wherever the form's road would
// take a value the code holds, with the same looks; false for any other.
class Builder {
 public:
  explicit Builder(ScalarCode& code) : c_(code) {}
  bool value(const StatementPlan& P, int16_t at, int16_t& out);
  // With `train`, a word's run that ends in its train A ∇ or A g ∇: g's
  // number function, if any, in *train.
  bool run(const StatementPlan& P, const PlanLevel& L, bool tail, ItemFunction* train, uint16_t& out, uint32_t nest);
  uint32_t deepest = 0;  // runs nested in runs, at most

 private:
  struct Making {
    const StatementPlan& P;
    const PlanLevel& L;
    bool tail;            // a call in the last place is handed back
    ItemFunction* train;  // the run ends in the train of a word A ∇ or A g ∇
    uint32_t nest;
    Run r;
    Reg regs[form::MAX_REGS] = {};
    const FunctionValue* primitive[form::MAX_REGS] = {};  // a Primitive register's
    ItemFunction train_g[form::MAX_REGS] = {};             // a Train register's g, if any
    uint32_t trains = 0;  // trains kept unfolded now: two at most
  };
  bool step(Making& m, const Step& st);
  bool name(Making& m, const Step& st);
  bool level(Making& m, const Step& st);
  bool call(Making& m, const Step& st);
  bool finish(Making& m, const Step& st);
  static void looks(Run& r, uint32_t count);
  static Ins made(Ins::Kind kind, uint8_t reg) {
    Ins i;
    i.kind = kind;
    i.reg = reg;
    return i;
  }

  ScalarCode& c_;
};

void Builder::looks(Run& r, uint32_t count) {
  if (count == 0) return;
  if (!r.ins.empty() && r.ins.back().kind == Ins::Looks) {
    r.ins.back().count += count;
    return;
  }
  Ins i = made(Ins::Looks, 0);
  i.count = count;
  r.ins.push_back(std::move(i));
}

bool Builder::value(const StatementPlan& P, int16_t at, int16_t& out) {
  const QuickNode& q = P.quick[size_t(at)];
  ValueNode n;
  switch (q.kind) {
    case QuickNode::Literal:
      if (!plain(q.node->literal)) return false;
      n.literal = q.node->literal;
      break;
    case QuickNode::Name:
      if (q.key.slot != 0 && q.key.slot != 2) return false;
      n.kind = q.key.slot == 0 ? ValueNode::Omega : ValueNode::Alpha;
      break;
    case QuickNode::Number:
      n.kind = ValueNode::Number;
      n.number = q.number;
      if (!value(P, q.right, n.right) || (q.left >= 0 && !value(P, q.left, n.left))) return false;
      break;
    case QuickNode::Check:
      if (q.cls != Cls::Array || q.path_name || (q.key.slot != 0 && q.key.slot != 2)) return false;
      if (q.key.slot == 0) return value(P, q.right, out);
      n.kind = ValueNode::AlphaCheck;
      if (!value(P, q.right, n.right)) return false;
      break;
    case QuickNode::Key: return false;
  }
  if (c_.values.size() >= size_t(INT16_MAX)) return false;
  out = int16_t(c_.values.size());
  c_.values.push_back(std::move(n));
  return true;
}

// A read of ⍵, ⍺, ∇, or of a name that holds the dfn itself (a check of
// its class alone, for a CheckName).
bool Builder::name(Making& m, const Step& st) {
  if (st.path_name) return false;
  const bool read = st.op == Op::Name;
  switch (st.key.slot) {
    case 0:
    case 2:
      if (st.cls != Cls::Array) return false;
      if (!read) {
        if (st.key.slot == 2) m.r.ins.push_back(made(Ins::AlphaCheck, 0));
        return true;
      }
      m.r.ins.push_back(made(st.key.slot == 0 ? Ins::Omega : Ins::Alpha, st.reg));
      m.regs[st.reg] = Reg::Number;
      return true;
    case 1: break;
    default: {
      if (st.cls != Cls::Function) return false;
      Ins i = made(Ins::Named, 0);
      i.name = st.node->text;
      i.hash = st.key.hash;
      m.r.ins.push_back(std::move(i));
      break;
    }
  }
  if (st.cls != Cls::Function) return false;
  if (read) m.regs[st.reg] = Reg::Self;
  return true;
}

// A nested run as read_level reads it: a quick level's value, a word's
// train A ∇, or a group's run; each with run_nested's look first.
bool Builder::level(Making& m, const Step& st) {
  const PlanLevel& sub = m.P.levels[st.level];
  if (!sub.bases.empty() || sub.written) return false;
  if (st.cls == Cls::Array && sub.quick_node >= 0) {
    Ins i = made(Ins::Value, st.reg);
    int16_t at = 0;
    if (!value(m.P, sub.quick_node, at)) return false;
    i.at = uint16_t(at);
    m.r.ins.push_back(std::move(i));
    looks(m.r, (sub.entered ? 1 : 0) + sub.quick_looks);
    m.regs[st.reg] = Reg::Number;
    return true;
  }
  const bool word = st.node->kind == NodeKind::Word;
  const bool train = st.cls == Cls::Function;
  if (train && (!word || sub.constant_fn || !sub.train_end || m.trains == 2)) return false;
  if (!train && st.cls != Cls::Array) return false;
  looks(m.r, 1);
  Ins i = made(Ins::Nested, st.reg);
  m.train_g[st.reg] = ItemFunction();
  if (!run(m.P, sub, false, train ? &m.train_g[st.reg] : nullptr, i.at, m.nest + 1)) return false;
  m.r.ins.push_back(std::move(i));
  m.regs[st.reg] = train ? Reg::Train : Reg::Number;
  m.trains += train;
  return true;
}

// A call as form::call makes it: a scalar primitive's on numbers, or the
// dfn's own, direct (one look before and one after; a train's, two each)
// or handed back in the last place.
bool Builder::call(Making& m, const Step& st) {
  const SymEntry& fe = st.entry;
  Reg* regs = m.regs;
  if (regs[st.right] != Reg::Number) return false;
  Ins i = made(Ins::Call, st.reg);
  i.right = st.right;
  if (st.quick.kind != ItemFunction::Kind::None) {
    if (fe.kind == SymEntry::Bound) {
      if (regs[fe.b] != Reg::Primitive || regs[fe.a] != Reg::Number) return false;
      i.left = int8_t(fe.a);
    } else if (fe.kind != SymEntry::Value || regs[fe.a] != Reg::Primitive) {
      return false;
    }
    i.kind = Ins::Number;
    i.number = st.quick;
    m.r.ins.push_back(std::move(i));
    looks(m.r, form::CALL_LOOKS);
  } else {
    if (fe.kind == SymEntry::Value && regs[fe.a] == Reg::Train) {
      // As call_train makes it: A ∇ in the last place handed back, else
      // bound_direct's looks; A g ∇ as train_direct's, g's call after.
      i.left = int8_t(fe.a);
      i.number = m.train_g[fe.a];
      i.count = 2;
      i.after = i.number.kind == ItemFunction::Kind::None ? 2 : 8;
      --m.trains;
    } else if (fe.kind == SymEntry::Bound && regs[fe.b] == Reg::Self && regs[fe.a] == Reg::Number) {
      i.left = int8_t(fe.a);
      i.count = i.after = 1;
    } else if (fe.kind == SymEntry::Value && regs[fe.a] == Reg::Self) {
      i.count = i.after = 1;
    } else {
      return false;
    }
    i.tail = st.tail && m.tail && i.number.kind == ItemFunction::Kind::None;
    if (i.tail) i.count = i.after = 0;
    m.r.ins.push_back(std::move(i));
  }
  regs[st.reg] = Reg::Number;
  return true;
}

bool Builder::finish(Making& m, const Step& st) {
  const PlanLevel& L = m.L;
  uint8_t reg = st.entry.a;
  if (m.train) {
    // The word's train A ∇ or A g ∇ goes to the caller's register: its A.
    const uint8_t n = L.end_parts_n;
    if (!L.train_end || n < 2 || n > 3 || m.regs[L.end_parts[0]] != Reg::Number ||
        m.regs[L.end_parts[n - 1]] != Reg::Self)
      return false;
    if (n == 3) {
      const uint8_t g = L.end_parts[1];
      if (m.regs[g] != Reg::Primitive || m.primitive[g]->kind != FunctionKind::Primitive) return false;
      *m.train = scalar_valence_function(m.primitive[g]->primitive, true);
      if (m.train->kind == ItemFunction::Kind::None) return false;
    }
    reg = L.end_parts[0];
  } else if (st.entry.kind != SymEntry::Value || m.regs[reg] != Reg::Number) {
    return false;
  }
  m.r.ins.push_back(made(Ins::Finish, reg));
  return true;
}

bool Builder::step(Making& m, const Step& st) {
  switch (st.op) {
    case Op::Looks: looks(m.r, st.count); return true;
    case Op::Literal: {
      if (!plain(st.node->literal)) return false;
      Ins i = made(Ins::Literal, st.reg);
      i.literal = st.node->literal;
      m.r.ins.push_back(std::move(i));
      m.regs[st.reg] = Reg::Number;
      return true;
    }
    case Op::Primitive:
      m.regs[st.reg] = Reg::Primitive;
      m.primitive[st.reg] = st.primitive.get();
      return true;
    case Op::Name:
    case Op::CheckName: return name(m, st);
    case Op::Level: return level(m, st);
    case Op::Call: return call(m, st);
    case Op::Finish: return finish(m, st);
    case Op::Record: return false;
  }
  return false;
}

bool Builder::run(const StatementPlan& P, const PlanLevel& L, bool tail, ItemFunction* train, uint16_t& out,
                  uint32_t nest) {
  if (L.kind != form::LevelKind::Loop || !L.bases.empty() || L.regs > form::MAX_REGS || nest > 16) return false;
  deepest = std::max(deepest, nest);
  Making m{P, L, tail, train, nest, Run{}};
  for (const Step& st : L.steps)
    if (!step(m, st)) return false;
  if (m.r.ins.empty() || m.r.ins.back().kind != Ins::Finish || c_.runs.size() >= UINT16_MAX) return false;
  out = uint16_t(c_.runs.size());
  c_.runs.push_back(std::move(m.r));
  return true;
}

// The statement's newest form, where it stands for the run `nodes`.
const StatementPlan* form_of(const DfnStatement& st, const NodeList& nodes) {
  const StatementPlan* p = st.plan.newest.load(std::memory_order_acquire);
  if (!p || p->stale.load(std::memory_order_relaxed) || p->levels.empty() ||
      &form::written_run(p->levels.front()) != &nodes)
    return nullptr;
  return p;
}

const NodeList& run_of(const DfnStatement& st) {
  return st.kind == DfnStatementKind::AlphaDefault ? st.expression : st.nodes;
}

// Whether every statement has its form: made on its first run.
bool forms_stand(const DfnDefinition& d) {
  for (const DfnBody& body : d.bodies)
    for (const DfnStatement& st : body)
      if (!form_of(st, run_of(st))) return false;
  return true;
}

// A body as walk_to_last walks it: ⍺'s default and predicates, each a
// quick value after eval_statement's look; then its last statement, which
// assigns nothing, as planned_tail_statement runs it.
bool body_code(Builder& b, const DfnBody& body, Body& out) {
  if (body.empty()) return false;
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    const DfnStatement& st = body[i];
    if (st.kind != DfnStatementKind::Condition &&
        !(st.kind == DfnStatementKind::AlphaDefault && st.nodes.size() > 2))
      return false;
    const StatementPlan* P = form_of(st, run_of(st));
    const PlanLevel& root = P->levels.front();
    Before before;
    before.alpha_default = st.kind == DfnStatementKind::AlphaDefault;
    before.looks = 1 + root.quick_looks;
    int16_t at = 0;
    if (root.quick_node < 0 || !b.value(*P, root.quick_node, at)) return false;
    before.value = uint16_t(at);
    out.before.push_back(before);
  }
  const DfnStatement& last = body.back();
  if (last.kind != DfnStatementKind::Expression || !last.expression.empty() ||
      (last.nodes.size() == 1 && last.nodes.front().kind == NodeKind::Group))
    return false;
  const StatementPlan* P = form_of(last, last.nodes);
  const PlanLevel& root = P->levels.front();
  if (root.kind != form::LevelKind::Loop) return false;
  if (root.quick_node < 0) return b.run(*P, root, true, nullptr, out.last, 0);
  int16_t at = 0;
  if (!b.value(*P, root.quick_node, at)) return false;
  out.last_value = true;
  out.last = uint16_t(at);
  out.last_looks = root.quick_looks;
  return true;
}

[[gnu::noinline]] const ScalarCode* make_code(const DfnDefinition& d) {
  if (!forms_stand(d)) return nullptr;
  auto made = std::make_unique<ScalarCode>();
  Builder b(*made);
  bool fits = !d.opaque && d.operand_count == 0 && !d.bodies.empty();
  for (size_t i = 0; fits && i < d.bodies.size(); ++i) {
    made->bodies.emplace_back();
    fits = body_code(b, d.bodies[i], made->bodies.back());
  }
  if (!fits) {
    d.scalar.none.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  // A call's own level, a train's bind, and each run nested: two levels
  // each, with room to spare.
  made->depth_per_call = 8 + 2 * b.deepest;
  ScalarCode* expected = nullptr;
  if (d.scalar.code.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
    return made.release();
  return expected;  // another thread's came first
}

}  // namespace

const ScalarCode* scalar_code_of(const DfnDefinition& d) {
  if (const ScalarCode* c = d.scalar.code.load(std::memory_order_acquire)) [[likely]]
    return c;
  if (d.scalar.none.load(std::memory_order_relaxed)) return nullptr;
  return make_code(d);
}

}  // namespace scalar

}  // namespace kavrel
