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

// A value as an operand: a register, or a literal.
struct Operand {
  uint8_t code = NO_OPERAND;
  const Item* literal = nullptr;  // code LITERAL_Y
};

// What a register of a form's run holds, as far as scalar code goes: a
// number, the dfn itself, a scalar primitive, or a word's train A ∇ or
// A g ∇ (its A, and g's number function if it has g).
struct Held {
  enum Kind : uint8_t { Empty, Number, Self, Primitive, Train };
  Kind kind = Empty;
  Operand value;
  const FunctionValue* primitive = nullptr;
  ItemFunction g;

  static Held of(Kind kind, Operand value = {}, const FunctionValue* primitive = nullptr) {
    Held h;
    h.kind = kind;
    h.value = value;
    h.primitive = primitive;
    return h;
  }
};

// The forms' steps written as scalar code wherever the form's road would
// take values the code holds, with the same looks; false for any other.
class Builder {
 public:
  explicit Builder(ScalarCode& code) : c_(code) {}
  bool segment(const StatementPlan& P, Segment::Kind kind, Segment& seg);
  // The most depth levels the general road stands above a call's own on
  // entering a call below it: the runs nested around the call, one each,
  // and the call's own (a train's, two).
  uint32_t deepest = 0;

 private:
  struct Making {
    const StatementPlan& P;
    const PlanLevel& L;
    Segment& seg;
    bool tail;    // a call in the last place is handed back
    bool train;   // the run ends in the train of a word A ∇ or A g ∇
    uint32_t nest;
    Held regs[form::MAX_REGS] = {};
    uint32_t trains = 0;  // trains kept unfolded now: two at most
    bool ended = false;   // a call was handed back: the road takes no more steps
  };
  bool value(const StatementPlan& P, int16_t at, Segment& seg, Operand& out);
  bool run(const StatementPlan& P, const PlanLevel& L, Segment& seg, bool tail, bool train, Held& out,
           uint32_t nest);
  bool step(Making& m, const Step& st);
  bool name(Making& m, const Step& st);
  bool level(Making& m, const Step& st);
  bool call(Making& m, const Step& st);
  bool finish(Making& m, const Step& st, Held& out);
  bool fresh(uint8_t& reg);
  static void operand_of(Ins& i, bool left, const Operand& o);

  ScalarCode& c_;
  uint8_t next_ = FIRST_FREE;
};

// The inline form of a dyadic number function, if it has one.
void inline_form(Ins& i) {
  using D = DyadicOp;
  if (i.x == NO_OPERAND) return;
  if (i.number.kind == ItemFunction::Kind::Compare) {
    // = ≠ < ≤ > ≥, as quick_number orders them.
    constexpr uint8_t HOLDS[] = {0b010, 0b101, 0b001, 0b011, 0b100, 0b110};
    static_assert(size_t(CompareOp::GreaterEqual) == 5);
    i.inline_op = Inline::Compare;
    i.holds = HOLDS[size_t(i.number.compare)];
    return;
  }
  if (i.number.kind != ItemFunction::Kind::Dyadic) return;
  switch (i.number.dyadic) {
    case D::Add: i.inline_op = Inline::Add; break;
    case D::Subtract: i.inline_op = Inline::Subtract; break;
    case D::Multiply: i.inline_op = Inline::Multiply; break;
    case D::Divide: i.inline_op = Inline::Divide; break;
    case D::Residue: i.inline_op = Inline::Residue; break;
    default: break;
  }
}

bool Builder::fresh(uint8_t& reg) {
  if (next_ >= MAX_REGISTERS) return false;
  reg = next_++;
  c_.registers = std::max(c_.registers, next_);
  return true;
}

void Builder::operand_of(Ins& i, bool left, const Operand& o) {
  uint8_t& code = left ? i.x : i.y;
  code = o.code;
  if (o.code != LITERAL_Y) return;
  if (left) {
    code = LITERAL_X;
    i.x_literal = *o.literal;
  } else {
    i.y_literal = *o.literal;
  }
}

bool Builder::value(const StatementPlan& P, int16_t at, Segment& seg, Operand& out) {
  const QuickNode& q = P.quick[size_t(at)];
  switch (q.kind) {
    case QuickNode::Literal:
      if (!plain(q.node->literal)) return false;
      out = Operand{LITERAL_Y, &q.node->literal};
      return true;
    case QuickNode::Name:
    case QuickNode::Check:
      if ((q.key.slot != 0 && q.key.slot != 2) || (q.kind == QuickNode::Check && (q.cls != Cls::Array || q.path_name)))
        return false;
      if (q.key.slot == 2) seg.reads_alpha = true;
      if (q.kind == QuickNode::Check) return value(P, q.right, seg, out);
      out = Operand{q.key.slot == 0 ? OMEGA : ALPHA, nullptr};
      return true;
    case QuickNode::Number: {
      Operand x, y;
      if (!value(P, q.right, seg, y) || (q.left >= 0 && !value(P, q.left, seg, x))) return false;
      Ins i;
      i.number = q.number;
      operand_of(i, false, y);
      if (q.left >= 0) operand_of(i, true, x);
      inline_form(i);
      if (!fresh(i.out)) return false;
      out = Operand{i.out, nullptr};
      seg.ins.push_back(std::move(i));
      return true;
    }
    case QuickNode::Key:
    case QuickNode::Tally: return false;
  }
  return false;
}

// A read of ⍵, ⍺, ∇, or of a name that holds the dfn itself (a check of
// its class alone, for a CheckName).
bool Builder::name(Making& m, const Step& st) {
  if (st.path_name) return false;
  Held held;
  if (st.key.slot == 0 || st.key.slot == 2) {
    if (st.cls != Cls::Array) return false;
    if (st.key.slot == 2) m.seg.reads_alpha = true;
    held = Held::of(Held::Number, Operand{st.key.slot == 0 ? OMEGA : ALPHA, nullptr});
  } else {
    if (st.cls != Cls::Function) return false;
    held.kind = Held::Self;
    if (st.key.slot != 1) {
      if (c_.names.size() >= UINT16_MAX) return false;
      Ins i;
      i.kind = Ins::Named;
      i.name = uint16_t(c_.names.size());
      c_.names.push_back(Name{st.node->text, st.key.hash});
      m.seg.ins.push_back(std::move(i));
    }
  }
  if (st.op == Op::Name) m.regs[st.reg] = held;
  return true;
}

// A nested run as read_level reads it: a quick level's value, a word's
// train A ∇ or A g ∇, or a group's run; each with run_nested's look first.
bool Builder::level(Making& m, const Step& st) {
  const PlanLevel& sub = m.P.levels[st.level];
  if (!sub.bases.empty() || sub.written) return false;
  if (st.cls == Cls::Array && sub.quick_node >= 0) {
    Held& held = m.regs[st.reg];
    held = Held::of(Held::Number);
    m.seg.looks += (sub.entered ? 1 : 0) + sub.quick_looks;
    return value(m.P, sub.quick_node, m.seg, held.value);
  }
  const bool word = st.node->kind == NodeKind::Word;
  const bool train = st.cls == Cls::Function;
  if (train && (!word || sub.constant_fn || !sub.train_end || m.trains == 2)) return false;
  if (!train && st.cls != Cls::Array) return false;
  m.seg.looks += 1;
  m.trains += train;
  return run(m.P, sub, m.seg, false, train, m.regs[st.reg], m.nest + 1);
}

// A call as form::call makes it: a scalar primitive's on numbers, or the
// dfn's own, direct (one look before and one after; a train's A ∇ two
// each, A g ∇ two and eight) or handed back in the last place.
bool Builder::call(Making& m, const Step& st) {
  const SymEntry& fe = st.entry;
  Held* regs = m.regs;
  if (regs[st.right].kind != Held::Number) return false;
  Ins i;
  operand_of(i, false, regs[st.right].value);
  const Held& f = regs[fe.kind == SymEntry::Bound ? fe.b : fe.a];
  if (fe.kind == SymEntry::Bound) {
    if (regs[fe.a].kind != Held::Number) return false;
    operand_of(i, true, regs[fe.a].value);
  } else if (fe.kind != SymEntry::Value) {
    return false;
  }
  if (st.quick.kind != ItemFunction::Kind::None) {
    if (f.kind != Held::Primitive) return false;
    i.number = st.quick;
    inline_form(i);
    m.seg.looks += form::CALL_LOOKS;
  } else if (f.kind == Held::Train && fe.kind == SymEntry::Value) {
    operand_of(i, true, f.value);
    i.kind = Ins::Call;
    i.number = f.g;
    inline_form(i);
    i.tail = st.tail && m.tail && f.g.kind == ItemFunction::Kind::None;
    if (!i.tail) m.seg.looks += f.g.kind == ItemFunction::Kind::None ? 2 + 2 : 2 + 8;
    --m.trains;
  } else if (f.kind == Held::Self) {
    i.kind = Ins::Call;
    i.tail = st.tail && m.tail;
    if (!i.tail) m.seg.looks += 1 + 1;
  } else {
    return false;
  }
  if (!fresh(i.out)) return false;
  if (i.kind == Ins::Call && !i.tail) deepest = std::max(deepest, m.nest + (f.kind == Held::Train ? 2 : 1));
  regs[st.reg] = Held::of(Held::Number, Operand{i.out, nullptr});
  m.ended = i.tail;
  m.seg.tail = m.seg.tail || i.tail;
  m.seg.ins.push_back(std::move(i));
  return true;
}

bool Builder::finish(Making& m, const Step& st, Held& out) {
  const PlanLevel& L = m.L;
  if (!m.train) {
    if (st.entry.kind != SymEntry::Value || m.regs[st.entry.a].kind != Held::Number) return false;
    out = m.regs[st.entry.a];
    return true;
  }
  // The word's train A ∇ or A g ∇, which the call after it takes.
  const uint8_t n = L.end_parts_n;
  if (!L.train_end || n < 2 || n > 3 || m.regs[L.end_parts[0]].kind != Held::Number ||
      m.regs[L.end_parts[n - 1]].kind != Held::Self)
    return false;
  out = Held::of(Held::Train, m.regs[L.end_parts[0]].value);
  if (n == 3) {
    const Held& g = m.regs[L.end_parts[1]];
    if (g.kind != Held::Primitive || g.primitive->kind != FunctionKind::Primitive) return false;
    out.g = scalar_valence_function(g.primitive->primitive, true);
    if (out.g.kind == ItemFunction::Kind::None) return false;
  }
  return true;
}

bool Builder::step(Making& m, const Step& st) {
  if (m.ended) return st.op == Op::Looks || st.op == Op::Finish;
  switch (st.op) {
    case Op::Looks: m.seg.looks += st.count; return true;
    case Op::Literal:
      if (!plain(st.node->literal)) return false;
      m.regs[st.reg] = Held::of(Held::Number, Operand{LITERAL_Y, &st.node->literal});
      return true;
    case Op::Primitive:
      m.regs[st.reg] = Held::of(Held::Primitive, Operand{}, st.primitive.get());
      return true;
    case Op::Name:
    case Op::CheckName: return name(m, st);
    case Op::Level:
    case Op::Enter: return level(m, st);  // a run spliced in: its own steps, as they were
    case Op::Call: return call(m, st);
    case Op::Leave:
    case Op::Finish:
    case Op::Record: return false;
  }
  return false;
}

bool Builder::run(const StatementPlan& P, const PlanLevel& L, Segment& seg, bool tail, bool train, Held& out,
                  uint32_t nest) {
  if (L.kind != form::LevelKind::Loop || !L.bases.empty() || size_t(L.regs - L.spliced_regs) > form::MAX_REGS || nest > 16 ||
      L.steps.empty() || L.steps.back().op != Op::Finish)
    return false;
  Making m{P, L, seg, tail, train, nest};
  for (size_t k = 0; k + 1 < L.steps.size(); ++k) {
    const Step& st = L.steps[k];
    if (!step(m, st)) return false;
    if (st.op == Op::Enter) k = st.count - 1;  // past its Leave
  }
  return m.ended || finish(m, L.steps.back(), out);
}

// A statement's value: its form's quick value, or its run.
bool Builder::segment(const StatementPlan& P, Segment::Kind kind, Segment& seg) {
  next_ = FIRST_FREE;
  seg.kind = kind;
  const PlanLevel& root = P.levels.front();
  Operand v;
  if (root.quick_node >= 0) {
    // eval_statement's look, for all but the last statement.
    seg.looks = (kind == Segment::Last ? 0 : 1) + root.quick_looks;
    if (!value(P, root.quick_node, seg, v)) return false;
  } else {
    Held held;
    if (kind != Segment::Last || !run(P, root, seg, true, false, held, 0)) return false;
    if (seg.tail) return true;
    v = held.value;
  }
  seg.value = v.code;
  if (v.literal) seg.literal = *v.literal;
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

// Whether the statements are of the kinds scalar code takes: predicates
// and ⍺'s default, then a last statement that assigns nothing. A dfn of
// any other shape never has scalar code.
bool shape_fits(const DfnDefinition& d) {
  if (d.opaque || d.operand_count != 0 || d.bodies.empty()) return false;
  for (const DfnBody& body : d.bodies) {
    if (body.empty()) return false;
    for (size_t i = 0; i + 1 < body.size(); ++i)
      if (body[i].kind != DfnStatementKind::Condition &&
          !(body[i].kind == DfnStatementKind::AlphaDefault && body[i].nodes.size() > 2))
        return false;
    const DfnStatement& last = body.back();
    if (last.kind != DfnStatementKind::Expression || !last.expression.empty() ||
        (last.nodes.size() == 1 && last.nodes.front().kind == NodeKind::Group))
      return false;
  }
  return true;
}

// Whether every statement has its form: made on its first run.
bool forms_stand(const DfnDefinition& d) {
  for (const DfnBody& body : d.bodies)
    for (const DfnStatement& st : body)
      if (!form_of(st, run_of(st))) return false;
  return true;
}

// A body of a shape that fits as walk_to_last walks it: ⍺'s default and
// predicates, each a quick value after eval_statement's look; then its last
// statement as planned_tail_statement runs it.
bool body_code(Builder& b, const DfnBody& body, Body& out) {
  for (size_t i = 0; i < body.size(); ++i) {
    const DfnStatement& st = body[i];
    const Segment::Kind kind = i + 1 == body.size()                         ? Segment::Last
                               : st.kind == DfnStatementKind::Condition ? Segment::Predicate
                                                                        : Segment::AlphaDefault;
    const StatementPlan* P = form_of(st, run_of(st));
    if (kind == Segment::Last && P->levels.front().kind != form::LevelKind::Loop) return false;
    out.segments.emplace_back();
    if (!b.segment(*P, kind, out.segments.back())) return false;
  }
  return true;
}

[[gnu::noinline]] const ScalarCode* make_code(const DfnDefinition& d) {
  if (!shape_fits(d)) {
    d.scalar.none.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  if (!forms_stand(d)) return nullptr;
  auto made = std::make_unique<ScalarCode>();
  Builder b(*made);
  bool fits = true;
  for (size_t i = 0; fits && i < d.bodies.size(); ++i) {
    made->bodies.emplace_back();
    fits = body_code(b, d.bodies[i], made->bodies.back());
  }
  if (!fits) {
    d.scalar.none.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  // With room to spare: the general road near the limit takes roads of
  // its own, and the first levels of a call look at it from further down.
  made->depth_per_call = b.deepest + 1;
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
