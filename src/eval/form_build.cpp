#include "eval/form.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "array/elements.hpp"
#include "array/keys.hpp"
#include "eval/assign.hpp"
#include "eval/derive.hpp"
#include "symbols/enums.hpp"

namespace kavrel::form {

namespace {

void add_looks(std::vector<LookRun>& runs, uint32_t count, const SourceSpan* span) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().span == span)
    runs.back().count += count;
  else
    runs.push_back(LookRun{count, span});
}

// ---------------------------------------------------------------------------
// Making a bound form: the loop's binding analysis run on the classes alone,
// a step written wherever the loop would look, read, or call.

bool has_paths(const NodeList& nodes) { return run_has_paths(nodes); }

// A monadic operator's glyph that derives as it stands: no superscript (a
// superscript after an array is a call), no operator that takes a right
// operand.
bool plain_monadic_operator(const SyntaxNode& n) {
  return n.kind == NodeKind::Operator && !n.op.is_superscript() && operator_is_monadic(n.op.code.kind);
}

Cls name_class(Session& s, const SyntaxNode& name) {
  NameLookup found = lookup_name(s, name.text);
  return found.binding ? class_of(*found.binding) : Cls::Other;
}

// Whether a word's last node could make it take an operand: a name is
// checked when it is read (its class then recorded), a key path or a dfn is
// left to the loop.
enum class WordEnd : uint8_t { Plain, Name, Declined };

WordEnd word_end(Session& s, const SyntaxNode& word) {
  if (word.nodes.empty() || has_paths(word.nodes)) return WordEnd::Declined;
  const SyntaxNode& last = word.nodes.back();
  switch (last.kind) {
    case NodeKind::Name: return name_class(s, last) == Cls::Other ? WordEnd::Declined : WordEnd::Name;
    case NodeKind::Literal:
    case NodeKind::Primitive: return WordEnd::Plain;
    case NodeKind::Group:
      if (last.nodes.size() == 3 && last.nodes[0].kind == NodeKind::Literal &&
          last.nodes[1].kind == NodeKind::Primitive && last.nodes[1].primitive == prim::pick)
        return WordEnd::Declined;
      return WordEnd::Plain;
    case NodeKind::Word: return WordEnd::Plain;
    case NodeKind::Operator: return plain_monadic_operator(last) ? WordEnd::Plain : WordEnd::Declined;
    default: return WordEnd::Declined;
  }
}

Category category_of(const SymEntry& e, const std::vector<Cls>& regs) {
  switch (e.kind) {
    case SymEntry::Bound: return Category::BoundFunction;
    case SymEntry::Train: return Category::Train;
    case SymEntry::Operator: return Category::MonadicOp;
    case SymEntry::Value: break;
  }
  return regs[e.a] == Cls::Array ? Category::Array : Category::Function;
}

class Builder {
 public:
  Builder(Session& s, StatementPlan& plan) : s_(s), plan_(plan) {}

  uint16_t level(const NodeList& nodes);

 private:
  bool fill(PlanLevel& L);
  bool rewrite(PlanLevel& L);
  bool record(const SyntaxNode& node, Step& st);
  bool word_path_end(PlanLevel& L, const SyntaxNode& word, uint16_t sub, const std::vector<SymEntry>& stack,
                     const std::vector<SymEntry>& pending, size_t pos);
  void mark_quick(PlanLevel& L);
  void file_looks(PlanLevel& L, const std::vector<LookRun>& runs);
  bool is_leaf(int16_t at) const;
  int16_t quick_node(QuickNode&& q);
  int16_t operand_node(const SyntaxNode& node);
  static bool reads_value(const Step& st);
  static void flat(PlanLevel& L);
  static void constant(PlanLevel& L);
  static ItemFunction quick_function(const PlanLevel& L, const SymEntry& fn);
  static bool calls_tally(const PlanLevel& L, const SymEntry& fn);
  static const Step* last_write(const PlanLevel& L, uint8_t reg);
  void train_function(const PlanLevel& L, uint8_t reg, Step& call) const;
  bool take_reg(const PlanLevel& L, Cls c, const std::vector<SymEntry>& stack, const std::vector<SymEntry>& pending,
                uint32_t busy, uint8_t& reg);
  void looks(PlanLevel& L, const SourceSpan* span);
  uint16_t snapshot(PlanLevel& L, const std::vector<SymEntry>& stack, const std::vector<SymEntry>& pending,
                    size_t pos);
  bool read(PlanLevel& L, const SyntaxNode& node, std::vector<SymEntry>& stack, const std::vector<SymEntry>& pending,
            size_t pos);
  bool train_parts(PlanLevel& L, const SymEntry& e, std::vector<uint8_t>& out);
  bool loop(PlanLevel& L);
  bool loop_steps(PlanLevel& L);
  bool derive_constant(PlanLevel& L, const SymEntry& f, const SymEntry& op, std::vector<SymEntry>& stack,
                       const std::vector<SymEntry>& pending);

  Session& s_;
  StatementPlan& plan_;
  std::vector<Cls> regs_;  // the classes of the registers of the loop being made

 public:
  // Where the root's loop looks, and the level being filled's (null: at
  // its first node).
  const SourceSpan* root_looks_ = nullptr;
  const SourceSpan* own_looks_ = nullptr;
};

// The level of a run, made and filed; its index.
uint16_t Builder::level(const NodeList& nodes) {
  const size_t at = plan_.levels.size();
  plan_.levels.emplace_back();
  PlanLevel made;
  made.nodes = &nodes;
  const SourceSpan* const outer = std::exchange(own_looks_, std::exchange(root_looks_, nullptr));
  if (!fill(made)) {
    made = PlanLevel();
    made.nodes = &nodes;
  }
  own_looks_ = outer;
  if (!nodes.empty()) made.entered = &nodes.front().span;
  mark_quick(made);
  plan_.levels[at] = std::move(made);
  return uint16_t(at);
}

bool Builder::fill(PlanLevel& L) {
  if (L.nodes->empty() || plan_.levels.size() > 64) return false;
  if (has_paths(*L.nodes) && !rewrite(L)) return false;
  L.kind = LevelKind::Loop;
  if (!loop(L)) return false;
  const SymEntry& last = L.steps.back().entry;
  if (last.kind == SymEntry::Train && last.parts_n >= 2 && last.parts_n <= TRAIN_PARTS) {
    L.end_parts_n = last.parts_n;
    std::copy_n(L.parts.begin() + last.parts_at, last.parts_n, L.end_parts);
  } else if (last.kind == SymEntry::Bound) {
    if (last.word) return false;  // the train A f of a word's train: the loop's to fold
    L.end_parts_n = 2;
    L.end_parts[0] = last.a;
    L.end_parts[1] = last.b;
  }
  L.train_end = L.end_parts_n != 0;
  if (L.train_end)
    flat(L);
  else
    constant(L);
  return true;
}

// A run with key paths: the run rewrite_paths makes of it for the classes
// its names have now, which the level runs while the names it read keep
// those classes (a path on a name that holds an array is a pick, on one
// that does not an operator's application). A path on a group the loop
// classifies itself: no form for such a run.
bool Builder::rewrite(PlanLevel& L) {
  const NodeList& nodes = *L.nodes;
  std::vector<PathBase> bases;
  // As rewrite_paths walks the run: the node a path would stand on, and
  // whether it is a path already made.
  const SyntaxNode* back = nullptr;
  bool back_is_path = false, back_is_group = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const SyntaxNode& n = nodes[i];
    if (n.kind == NodeKind::Subscript) {
      back_is_path = false;
      back_is_group = true;
      continue;
    }
    const bool dot = n.kind == NodeKind::Operator && n.op.code.kind == OperatorKind::Dot;
    if (dot && i + 1 < nodes.size() && back) {
      const NodeKind next = nodes[i + 1].kind;
      if (next == NodeKind::Name || next == NodeKind::Group || next == NodeKind::Brackets) {
        bool array = back_is_path;
        if (!back_is_path) {
          if (back_is_group || back->kind == NodeKind::Group) return false;
          array = back->kind == NodeKind::Literal || back->kind == NodeKind::Pair || back->kind == NodeKind::Brackets;
          if (back->kind == NodeKind::Name) {
            array = node_category(s_, *back) == Category::Array;
            bases.push_back(PathBase{back, name_key(back->text), array});
          } else if (back->kind == NodeKind::SystemName) {
            array = node_category(s_, *back) == Category::Array;
          }
        }
        if (array) {
          back_is_path = true;
          back_is_group = false;
          ++i;
          continue;
        }
      }
    }
    back = &n;
    back_is_path = back_is_group = false;
  }
  std::optional<NodeList> made = rewrite_paths(s_, nodes);
  if (!made) return false;
  plan_.runs.push_back(std::make_unique<const NodeList>(std::move(*made)));
  L.written = &nodes;
  L.nodes = plan_.runs.back().get();
  L.bases = std::move(bases);
  return true;
}

// Whether a level's value comes from reads and number functions alone:
// literals, the arrays names hold, scalar primitives read as glyphs and
// levels of the same make. Its road then has no effect but its looks and
// its depth levels, and take_quick works the value out before either.
void Builder::mark_quick(PlanLevel& L) {
  // A run that ends in a train, a General one and one a form declined are
  // left to their roads.
  if (L.kind != LevelKind::Loop || L.train_end) return;
  uint32_t looks = 0;
  std::vector<LookRun> runs;
  uint16_t need = 0;
  int16_t value[MAX_REGS];  // the node of each register's value, -1 for none
  std::fill(std::begin(value), std::end(value), int16_t(-1));
  const Step* check = nullptr;
  const Step* wrote[MAX_REGS] = {};  // the step that wrote each register last
  for (const Step& st : L.steps) {
    switch (st.op) {
      case Op::Looks:
        looks += st.count;
        add_looks(runs, st.count, st.span);
        break;
      case Op::Primitive: break;
      case Op::Literal: value[st.reg] = operand_node(*st.node); break;
      case Op::CheckName: check = &st; break;
      case Op::Name:
        if (st.cls != Cls::Array) return;
        value[st.reg] = operand_node(*st.node);
        break;
      case Op::Level: {
        const PlanLevel& sub = plan_.levels[st.level];
        if (sub.quick_node < 0 || st.cls != Cls::Array) return;
        looks += 1 + sub.quick_looks;  // run_nested's look, then the level's
        add_looks(runs, 1, sub.entered);
        for (uint32_t i = 0; i < sub.looks_n; ++i) {
          const LookRun& r = plan_.look_runs[sub.looks_at + i];
          add_looks(runs, r.count, r.span);
        }
        need = std::max(need, uint16_t(sub.quick_need + 1));
        value[st.reg] = sub.quick_node;
        if (check) {
          QuickNode q;
          q.kind = QuickNode::Check;
          q.cls = check->cls;
          q.node = check->node;
          q.key = check->key;
          q.path_name = check->path_name;
          q.right = value[st.reg];
          value[st.reg] = quick_node(std::move(q));
          check = nullptr;
        }
        break;
      }
      case Op::Record:
      case Op::Enter:  // spliced only after
      case Op::Leave: return;
      case Op::Call: {
        if (st.quick.kind == ItemFunction::Kind::None && st.entry.kind == SymEntry::Bound) {
          // A text picking from a record, a path's pick: its value is the
          // item under the key, with the looks of a pick's call.
          const Step* fn = wrote[st.entry.b];
          const Step* text = wrote[st.entry.a];
          if (!fn || fn->op != Op::Primitive || fn->primitive->kind != FunctionKind::Primitive ||
              fn->primitive->primitive != prim::pick || !text || text->op != Op::Literal || value[st.right] < 0)
            return;
          const std::optional<Text> key = value_as_text(text->node->literal);
          if (!key) return;
          QuickNode q;
          q.kind = QuickNode::Key;
          q.field = (*key)->text;
          q.right = value[st.right];
          looks += PICK_LOOKS;
          add_looks(runs, PICK_LOOKS, st.span);
          value[st.reg] = quick_node(std::move(q));
          break;
        }
        if (st.tally) {
          if (value[st.right] < 0) return;
          QuickNode q;
          q.kind = QuickNode::Tally;
          q.right = value[st.right];
          looks += TALLY_LOOKS;
          add_looks(runs, TALLY_LOOKS, st.span);
          value[st.reg] = quick_node(std::move(q));
          break;
        }
        if (st.quick.kind == ItemFunction::Kind::None || st.entry.kind == SymEntry::Train) return;
        QuickNode q;
        q.kind = QuickNode::Number;
        q.number = st.quick;
        q.right = value[st.right];
        if (st.entry.kind == SymEntry::Bound) q.left = value[st.entry.a];
        if (q.right < 0 || (st.entry.kind == SymEntry::Bound && q.left < 0)) return;
        q.leaves = is_leaf(q.right) && (q.left < 0 || is_leaf(q.left));
        looks += CALL_LOOKS;
        add_looks(runs, CALL_LOOKS, st.span);
        value[st.reg] = quick_node(std::move(q));
        break;
      }
      case Op::Finish:
        if (st.entry.kind != SymEntry::Value || value[st.entry.a] < 0) return;
        L.quick_node = value[st.entry.a];
        L.quick_looks = looks;
        L.quick_need = need;
        file_looks(L, runs);
        return;
    }
    if (reads_value(st) || st.op == Op::Level || st.op == Op::Call) wrote[st.reg] = &st;
  }
}

void Builder::file_looks(PlanLevel& L, const std::vector<LookRun>& runs) {
  L.looks_at = uint32_t(plan_.look_runs.size());
  L.looks_n = uint16_t(runs.size());
  plan_.look_runs.insert(plan_.look_runs.end(), runs.begin(), runs.end());
}

bool Builder::is_leaf(int16_t at) const { return plan_.quick[size_t(at)].kind <= QuickNode::Name; }

int16_t Builder::quick_node(QuickNode&& q) {
  plan_.quick.push_back(std::move(q));
  return int16_t(plan_.quick.size() - 1);
}

// A literal's or a name's node.
int16_t Builder::operand_node(const SyntaxNode& node) {
  QuickNode q;
  q.kind = node.kind == NodeKind::Literal ? QuickNode::Literal : QuickNode::Name;
  q.node = &node;
  if (q.kind == QuickNode::Name) q.key = name_key(node.text);
  return quick_node(std::move(q));
}

bool Builder::reads_value(const Step& st) {
  return st.op == Op::Literal || st.op == Op::Primitive || st.op == Op::Name;
}

void Builder::flat(PlanLevel& L) {
  uint32_t looks = 0;
  for (const Step& st : L.steps) {
    if (st.op == Op::Looks)
      looks += st.count;
    else if (st.op != Op::Finish && !reads_value(st))
      return;
  }
  for (size_t i = 0; i < L.end_parts_n; ++i) {
    const Step* st = last_write(L, L.end_parts[i]);
    // A literal stands only first in a train a word keeps.
    if (!st || (i > 0 && st->op == Op::Literal)) return;
    L.part_step[i] = uint16_t(st - L.steps.data());
  }
  L.flat_train = true;
  L.flat_looks = looks;
}

void Builder::constant(PlanLevel& L) {
  uint32_t looks = 0;
  for (const Step& st : L.steps) {
    if (st.op == Op::Looks)
      looks += st.count;
    else if (st.op != Op::Primitive && st.op != Op::Finish)
      return;
  }
  const Step& end = L.steps.back();
  if (end.op != Op::Finish || end.entry.kind != SymEntry::Value) return;
  const Step* fn = last_write(L, end.entry.a);
  if (!fn || fn->op != Op::Primitive) return;
  L.constant_fn = fn->primitive;
  L.flat_looks = looks;
}

// The number function of a call's function when the run itself reads it
// as a primitive glyph.
ItemFunction Builder::quick_function(const PlanLevel& L, const SymEntry& fn) {
  if (fn.kind == SymEntry::Train) return {};
  const Step* st = last_write(L, fn.kind == SymEntry::Bound ? fn.b : fn.a);
  if (!st || st->op != Op::Primitive || st->primitive->kind != FunctionKind::Primitive) return {};
  return scalar_valence_function(st->primitive->primitive, fn.kind == SymEntry::Bound);
}

// Whether a call's function is the monadic ≢, which the run reads as a
// primitive glyph.
bool Builder::calls_tally(const PlanLevel& L, const SymEntry& fn) {
  if (fn.kind != SymEntry::Value) return false;
  const Step* st = last_write(L, fn.a);
  return st && st->op == Op::Primitive && st->primitive->kind == FunctionKind::Primitive &&
         st->primitive->primitive == prim::tally;
}

// The step that put the value a register holds after the level's steps so
// far: a read, a level's or a call's. Registers are taken again once free.
const Step* Builder::last_write(const PlanLevel& L, uint8_t reg) {
  for (size_t i = L.steps.size(); i-- > 0;) {
    const Step& st = L.steps[i];
    if (st.reg == reg && (reads_value(st) || st.op == Op::Level || st.op == Op::Call)) return &st;
  }
  return nullptr;
}

// The g of a word's train A g h that register `reg` holds, where the
// word's run reads it as a primitive glyph.
void Builder::train_function(const PlanLevel& L, uint8_t reg, Step& call) const {
  const Step* st = last_write(L, reg);
  if (!st || st->op != Op::Level) return;
  const PlanLevel& sub = plan_.levels[st->level];
  if (sub.end_parts_n != 3) return;
  const Step* part = last_write(sub, sub.end_parts[1]);
  if (!part || part->op != Op::Primitive || part->primitive->kind != FunctionKind::Primitive) return;
  call.train_g = part->primitive->primitive;
  call.train_number = scalar_valence_function(call.train_g, true);
}

// A register for a new value of class c: the first of that class that no
// entry stands in any more and that is not in `busy` (a call's arguments,
// which its result must not overwrite), else a new one; false past the most
// a run has. A run's registers are so as many as its values live at once,
// whatever its length.
bool Builder::take_reg(const PlanLevel& L, Cls c, const std::vector<SymEntry>& stack,
                       const std::vector<SymEntry>& pending, uint32_t busy, uint8_t& reg) {
  uint32_t live = busy;
  auto mark = [&](const SymEntry& e) {
    switch (e.kind) {
      case SymEntry::Value: live |= 1u << e.a; break;
      case SymEntry::Bound: live |= 1u << e.a | 1u << e.b; break;
      case SymEntry::Train:
        for (size_t i = 0; i < e.parts_n; ++i) live |= 1u << L.parts[e.parts_at + i];
        break;
      case SymEntry::Operator: break;
    }
  };
  for (const SymEntry& e : stack) mark(e);
  for (const SymEntry& e : pending) mark(e);
  for (size_t r = 0; r < regs_.size(); ++r)
    if (regs_[r] == c && !(live >> r & 1)) {
      reg = uint8_t(r);
      return true;
    }
  if (regs_.size() == MAX_REGS) return false;
  regs_.push_back(c);
  reg = uint8_t(regs_.size() - 1);
  return true;
}

void Builder::looks(PlanLevel& L, const SourceSpan* span) {
  if (!L.steps.empty() && L.steps.back().op == Op::Looks && L.steps.back().span == span) {
    ++L.steps.back().count;
    return;
  }
  Step st;
  st.op = Op::Looks;
  st.span = span;
  st.count = 1;
  L.steps.push_back(st);
}

uint16_t Builder::snapshot(PlanLevel& L, const std::vector<SymEntry>& stack,
                           const std::vector<SymEntry>& pending, size_t pos) {
  Snapshot sn;
  sn.pos = pos;
  sn.stack_at = uint16_t(L.entries.size());
  sn.stack_n = uint16_t(stack.size());
  L.entries.insert(L.entries.end(), stack.begin(), stack.end());
  sn.pending_at = uint16_t(L.entries.size());
  sn.pending_n = uint16_t(pending.size());
  L.entries.insert(L.entries.end(), pending.begin(), pending.end());
  L.snaps.push_back(sn);
  return uint16_t(L.snaps.size() - 1);
}

// The read of a node into a fresh register, or false for one left to the loop.
bool Builder::read(PlanLevel& L, const SyntaxNode& node, std::vector<SymEntry>& stack,
                   const std::vector<SymEntry>& pending, size_t pos) {
  Step st;
  st.node = &node;
  SymEntry e;
  e.span = &node.span;
  switch (node.kind) {
    case NodeKind::Literal: st.op = Op::Literal; st.cls = Cls::Array; break;
    case NodeKind::Primitive:
      st.op = Op::Primitive;
      st.primitive = FunctionValue::shared_primitive(node.primitive);
      st.cls = Cls::Function;
      break;
    case NodeKind::Name:
      st.op = Op::Name;
      st.cls = name_class(s_, node);
      st.key = name_key(node.text);
      if (st.cls == Cls::Other) return false;
      st.snap = snapshot(L, stack, pending, pos + 1);
      break;
    case NodeKind::Group:
    case NodeKind::Word: {
      const bool word = node.kind == NodeKind::Word;
      if (word && has_paths(node.nodes)) {
        // The word's run with its paths rewritten, as word_value runs it.
        st.level = level(node.nodes);
        PlanLevel& sub = plan_.levels[st.level];
        if (sub.kind == LevelKind::General || !word_path_end(L, node, st.level, stack, pending, pos)) return false;
        sub.entered = &sub.nodes->front().span;
        st.op = Op::Level;
        st.cls = sub.result;
        if (st.cls == Cls::Function) e.word = true;
        st.snap = snapshot(L, stack, pending, pos);
        break;
      }
      if (word) {
        const WordEnd end = word_end(s_, node);
        if (end == WordEnd::Declined) return false;
        if (end == WordEnd::Name) {
          Step check;
          check.op = Op::CheckName;
          check.node = &node.nodes.back();
          check.cls = name_class(s_, *check.node);
          check.key = name_key(check.node->text);
          check.snap = snapshot(L, stack, pending, pos + 1);
          L.steps.push_back(check);
        }
      }
      st.op = Op::Level;
      st.level = level(node.nodes);
      st.cls = plan_.levels[st.level].result;
      if (word && st.cls == Cls::Function) e.word = true;
      st.snap = snapshot(L, stack, pending, pos);
      break;
    }
    case NodeKind::Brackets:
      if (!record(node, st)) return false;
      break;
    case NodeKind::Operator:
      // Read for nothing but its class: its derivation is the step.
      if (!plain_monadic_operator(node)) return false;
      e.kind = SymEntry::Operator;
      e.node = &node;
      stack.push_back(e);
      return true;
    default: return false;
  }
  if (!take_reg(L, st.cls, stack, pending, 0, st.reg)) return false;
  e.a = st.reg;
  L.steps.push_back(st);
  stack.push_back(e);
  return true;
}

// The end of a word with paths, whose run is level `sub`: the checks the
// loop's word_takes_operand makes of it. A word whose rewritten run ends in
// anything but a path is weighed as any word is; one that ends in a path on
// a name is checked where it is read: the path's value, and a name the
// word's last key spells, must be no dyadic operator.
bool Builder::word_path_end(PlanLevel& L, const SyntaxNode& word, uint16_t sub, const std::vector<SymEntry>& stack,
                            const std::vector<SymEntry>& pending, size_t pos) {
  const SyntaxNode& last = plan_.levels[sub].nodes->back();
  const bool path = last.kind == NodeKind::Group && last.nodes.size() == 3 && last.nodes[0].kind == NodeKind::Literal &&
                    last.nodes[1].kind == NodeKind::Primitive && last.nodes[1].primitive == prim::pick;
  if (!path) {
    switch (last.kind) {
      case NodeKind::Literal:
      case NodeKind::Primitive:
      case NodeKind::Group:
      case NodeKind::Word: return word.nodes.back().kind != NodeKind::Name;
      default: return false;
    }
  }
  const SyntaxNode& base = last.nodes[2];
  const std::optional<Text> key = value_as_text(last.nodes[0].literal);
  if (base.kind != NodeKind::Name || !key || word.nodes.back().kind != NodeKind::Name) return false;
  Step check;
  check.op = Op::CheckName;
  check.node = &base;
  check.cls = name_class(s_, base);
  check.key = name_key(base.text);
  check.path_key = (*key)->text;
  check.path_name = &word.nodes.back();
  check.snap = snapshot(L, stack, pending, pos + 1);
  if (check.cls != Cls::Array) return false;
  L.steps.push_back(std::move(check));
  return true;
}

// A record written with text keys, [\"i\":X \"s\":Y]: each value a run of its
// own, read as a group is, and the keys made once.
bool Builder::record(const SyntaxNode& node, Step& st) {
  if (!node.keyed || node.form != BracketForm::Items || node.items.empty()) return false;
  RecordForm r;
  r.node = &node;
  std::vector<Text> keys;
  for (const NodeList& part : node.items) {
    if (part.size() < 3 || part[0].kind != NodeKind::Literal || part[1].kind != NodeKind::Primitive ||
        part[1].primitive != prim::colon)
      return false;
    std::optional<Text> key = value_as_text(part[0].literal);
    if (!key) return false;
    keys.push_back(std::move(*key));
    plan_.runs.push_back(std::make_unique<const NodeList>(part.begin() + 2, part.end()));
    r.items.push_back(level(*plan_.runs.back()));
  }
  // Keys given twice are the loop's error to make.
  KindResult<Ref<AxisKeys>> table = axis_keys_new(std::move(keys));
  if (!table) return false;
  r.keys = std::move(*table);
  AxisInfo info;
  info.keys.push_back(r.keys);
  r.info = SharedAxisInfo(std::move(info));
  st.op = Op::Record;
  st.cls = Cls::Array;
  st.level = uint16_t(plan_.records.size());
  plan_.records.push_back(std::move(r));
  return true;
}

// A train's part: the registers of an entry that stands in it unchanged.
bool Builder::train_parts(PlanLevel& L, const SymEntry& e, std::vector<uint8_t>& out) {
  switch (e.kind) {
    case SymEntry::Value:
      if (e.word) return false;  // folded on the way in
      out.push_back(e.a);
      return true;
    case SymEntry::Bound:
      if (e.word) return false;  // its word's train would be folded first
      out.push_back(e.a);
      out.push_back(e.b);
      return true;
    case SymEntry::Train:
      out.insert(out.end(), L.parts.begin() + e.parts_at, L.parts.begin() + e.parts_at + e.parts_n);
      return true;
    case SymEntry::Operator: return false;
  }
  return false;
}

// Each run has registers of its own; a nested run's are made in between.
bool Builder::loop(PlanLevel& L) {
  std::vector<Cls> outer = std::exchange(regs_, {});
  const bool made = loop_steps(L);
  L.regs = uint8_t(regs_.size());
  regs_ = std::move(outer);
  return made;
}

// An operator glyph's derivation from a function the run reads as a glyph
// (+/, ×⍨, or one derived so before): the same function at every run, so
// derived once, here, and read as a glyph would be. False where it is
// another's, or deriving fails: the loop then derives, or fails, itself.
bool Builder::derive_constant(PlanLevel& L, const SymEntry& f, const SymEntry& op, std::vector<SymEntry>& stack,
                              const std::vector<SymEntry>& pending) {
  const Step* operand = last_write(L, f.a);
  if (!operand || operand->op != Op::Primitive) return false;
  const Ref<OperatorValue> glyph = OperatorValue::make_builtin(builtin_operator(op.node->op.code, op.node->op.value));
  Result<Ref<FunctionValue>> derived = derive_from_operator(*glyph, Operand::function(operand->primitive), *f.span);
  if (!derived) return false;
  Step st;
  st.op = Op::Primitive;
  st.cls = Cls::Function;
  st.node = op.node;
  st.primitive = std::move(*derived);
  if (!take_reg(L, Cls::Function, stack, pending, 0, st.reg)) return false;
  L.steps.push_back(st);
  SymEntry e;
  e.a = st.reg;
  e.span = f.span;
  stack.push_back(e);
  return true;
}

// The loop of statement.cpp, step by step, on classes.
bool Builder::loop_steps(PlanLevel& L) {
  const NodeList& nodes = *L.nodes;
  const SourceSpan* first = own_looks_ ? own_looks_ : &nodes.front().span;
  std::vector<SymEntry> stack, pending;
  size_t pos = nodes.size();
  bool scanning = true, top_is_incoming = false;
  while (true) {
    if (L.steps.size() > 256) return false;
    looks(L, first);
    bool incoming = top_is_incoming;
    top_is_incoming = false;
    if (incoming) {
    } else if (!pending.empty()) {
      stack.push_back(pending.back());
      pending.pop_back();
      incoming = true;
    } else if (scanning) {
      if (pos == 0) {
        scanning = false;
      } else if (nodes[pos - 1].kind == NodeKind::Assign) {
        return false;
      } else {
        --pos;
        if (!read(L, nodes[pos], stack, pending, pos)) return false;
        incoming = true;
      }
    }
    if (incoming) {
      const size_t n = stack.size();
      bool shift = n < 3;
      if (!shift) {
        const Action r1 = binding_rule(category_of(stack[n - 2], regs_), category_of(stack[n - 3], regs_));
        const Action r2 = binding_rule(category_of(stack[n - 1], regs_), category_of(stack[n - 2], regs_));
        shift = r1 == Action::Wait ||
                (!(r1 == Action::Strand && r2 == Action::Strand) && binding_strength(r1) <= binding_strength(r2));
      }
      if (shift) continue;
      pending.push_back(stack.back());
      stack.pop_back();
    } else if (stack.size() < 2) {
      if (stack.back().kind == SymEntry::Operator) return false;
      Step st;
      st.op = Op::Finish;
      st.entry = stack.back();
      L.steps.push_back(st);
      const SymEntry& last = stack.back();
      L.result = last.kind == SymEntry::Value ? regs_[last.a] : Cls::Function;
      L.parts.shrink_to_fit();
      return true;
    }
    const SymEntry l = stack.back(), r = stack[stack.size() - 2];
    const Category lc = category_of(l, regs_), rc = category_of(r, regs_);
    const Action action = binding_rule(lc, rc);
    stack.pop_back();
    stack.pop_back();
    if (action == Action::Apply && rc == Category::Array && r.kind == SymEntry::Value &&
        (l.kind == SymEntry::Bound || (l.kind == SymEntry::Value && lc == Category::Function))) {
      Step st;
      uint32_t arguments = 1u << r.a | 1u << l.a;
      if (l.kind == SymEntry::Bound) arguments |= 1u << l.b;
      if (!take_reg(L, Cls::Array, stack, pending, arguments, st.reg)) return false;
      st.op = Op::Call;
      st.entry = l;
      st.right = r.a;
      st.span = l.span;
      st.tail = pos == 0 && stack.empty() && pending.empty();
      st.quick = quick_function(L, l);
      st.tally = calls_tally(L, l);
      if (l.kind == SymEntry::Value && l.word) train_function(L, l.a, st);
      st.snap = snapshot(L, stack, pending, pos);
      L.steps.push_back(st);
      SymEntry result;
      result.a = st.reg;
      result.span = l.span;
      stack.push_back(result);
    } else if (action == Action::BindLeft && l.kind == SymEntry::Value && r.kind == SymEntry::Value) {
      SymEntry bound;
      bound.kind = SymEntry::Bound;
      bound.a = l.a;
      bound.b = r.a;
      bound.word = r.word;
      bound.span = r.span;
      stack.push_back(bound);
    } else if (action == Action::Derive && l.kind == SymEntry::Value && lc == Category::Function &&
               r.kind == SymEntry::Operator) {
      if (!derive_constant(L, l, r, stack, pending)) return false;
    } else if (action == Action::Train) {
      std::vector<uint8_t> parts;
      if (!train_parts(L, l, parts) || !train_parts(L, r, parts)) return false;
      SymEntry train;
      train.kind = SymEntry::Train;
      train.parts_at = uint8_t(L.parts.size());
      train.parts_n = uint8_t(parts.size());
      train.span = l.span;
      if (L.parts.size() + parts.size() > 255) return false;
      L.parts.insert(L.parts.end(), parts.begin(), parts.end());
      stack.push_back(train);
    } else {
      return false;
    }
    if (stack.size() <= 2) {
      looks(L, first);
      continue;
    }
    top_is_incoming = true;
  }
}

}  // namespace

void build_form(Session& s, StatementPlan& plan, const NodeList& nodes, const SourceSpan* looks_at) {
  Builder b(s, plan);
  b.root_looks_ = looks_at;
  b.level(nodes);
  splice_levels(plan);
  mark_hand_ons(plan);
}

}  // namespace kavrel::form
