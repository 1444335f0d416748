#include "eval/plan.hpp"

#include <atomic>
#include <new>
#include <utility>
#include <vector>

#include "base/stack.hpp"
#include "eval/apply_function.hpp"
#include "eval/dfn.hpp"
#include "eval/fail.hpp"
#include "number/items.hpp"
#include "primitive/dispatch.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

std::atomic<bool> bound_forms{true};

// The classes a bound form tells apart: an array (a value item that holds no
// operator) or a function; anything else is neither.
enum class Cls : uint8_t { Other, Array, Function };

Cls class_of(const Outcome& o) {
  if (auto* it = std::get_if<Item>(&o)) return it->is(Tag::Operator) ? Cls::Other : Cls::Array;
  return std::holds_alternative<Ref<FunctionValue>>(o) ? Cls::Function : Cls::Other;
}

// Where in its frame a read found a local last: a guess, checked before use,
// so runs of one form on other threads may overwrite it at will.
struct EntryHint {
  mutable std::atomic<uint8_t> at{0};
  EntryHint() = default;
  EntryHint(const EntryHint& o) noexcept : at(o.at.load(std::memory_order_relaxed)) {}
  EntryHint& operator=(const EntryHint& o) noexcept {
    at.store(o.at.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }
};

// A name as a form reads it: its hash, its argument slot when it is ⍵, ∇ or
// ⍺, and for any other name where it was found in the current frame last.
struct NameKey {
  uint64_t hash = 0;
  uint8_t slot = FrameNames::ARGUMENT_SLOTS;
  EntryHint hint;
};

NameKey name_key(std::string_view name) noexcept {
  NameKey k;
  k.hash = name_hash(name);
  k.slot = uint8_t(FrameNames::argument_slot(name));
  return k;
}

// A run's values live in a few registers, one per node read or call made.
constexpr size_t MAX_REGS = 6;
// A word's train kept unfolded: two or three parts (see keeps_word_train).
constexpr size_t TRAIN_PARTS = 3;
// A statement whose forms keep going stale stops making new ones: its last
// hands each run over where the run parts from it.
constexpr uint32_t MAX_FORMS = 4;
// The looks apply_function_statement makes around a scalar call: one
// before, two in apply_scalar_number, one after.
constexpr uint32_t CALL_LOOKS = 4;
// The looks of statement_loop's primitive road on a run of n nodes: one per
// entry read and one when the reading ends, a left argument's two more, the
// call's, and the two after it.
constexpr uint32_t primitive_road_looks(size_t n) noexcept { return (n == 3 ? 6 : 3) + CALL_LOOKS + 2; }

// An entry of the loop, as a bound form holds it.
struct SymEntry {
  enum Kind : uint8_t { Value, Bound, Train };
  Kind kind = Value;
  uint8_t a = 0, b = 0;               // Value: register a; Bound: array a and function b
  uint8_t parts_at = 0, parts_n = 0;  // Train: its registers among the level's parts
  bool word = false;                  // Value: a word's, which may hold its train unfolded
  const SourceSpan* span = nullptr;
};

// The loop's entries and position at a step, for a hand-over there.
struct Snapshot {
  uint16_t stack_at = 0, stack_n = 0, pending_at = 0, pending_n = 0;
  size_t pos = 0;
};

enum class Op : uint8_t { Looks, Literal, Primitive, Name, CheckName, Level, Call, Finish };

struct Step {
  Op op = Op::Looks;
  uint8_t reg = 0;
  Cls cls = Cls::Array;
  bool tail = false;  // Call: in the place where the loop hands a dfn's call back
  uint16_t snap = 0;
  uint16_t level = 0;
  uint32_t count = 0;  // Looks
  uint8_t right = 0;   // Call: the argument's register
  const SourceSpan* span = nullptr;
  const SyntaxNode* node = nullptr;
  NameKey key;        // Name, CheckName
  SymEntry entry;     // Call: the function's entry; Finish: the last entry
  Ref<FunctionValue> primitive;  // Primitive
  ItemFunction quick;            // Call: a scalar primitive's number function, read in this run
  // Call on a word's train A g h whose word reads g as a primitive glyph:
  // that primitive and its dyadic number function.
  PrimitiveCode train_g;
  ItemFunction train_number;
};

// How a run is taken: by the loop itself, by a bound loop, or by the two
// direct roads of statement_loop (a primitive between arrays, one word).
enum class LevelKind : uint8_t { General, Loop, Primitive, Word };

struct PlanLevel {
  LevelKind kind = LevelKind::General;
  const NodeList* nodes = nullptr;
  bool primitive_shape = false;  // Loop: a run the primitive road takes once its names are arrays
  bool train_end = false;        // Loop: a run that ends in a train a word may keep unfolded
  // Loop, train_end: a run of literals, primitives and names alone, its
  // looks and the steps that read each part of its train.
  bool flat_train = false;
  uint32_t flat_looks = 0;
  uint16_t part_step[TRAIN_PARTS] = {};
  Cls result = Cls::Array;       // the class its value is expected to have
  uint16_t sub = 0;              // Word: the word's own run
  uint8_t regs = 0;              // Loop: how many registers it uses
  // Primitive and a Loop of primitive shape: the keys of the names on each
  // side; Word: of the name that ends the word, if one does.
  NameKey left_key, right_key;
  Ref<FunctionValue> primitive;  // Primitive: the function applied
  ItemFunction quick;            // Primitive: its number function in the run's valence
  // A value made of reads and number functions alone (see mark_quick): its
  // node among the form's quick nodes, the looks its road makes, and how
  // many depth levels below its start that road looks at the depth limit last.
  int16_t quick_node = -1;
  uint32_t quick_looks = 0;
  uint16_t quick_need = 0;
  // The same looks in order, as runs of the form's look_runs.
  uint32_t looks_at = 0;
  uint16_t looks_n = 0;
  std::vector<Step> steps;
  std::vector<SymEntry> entries;  // the snapshots'
  std::vector<uint8_t> parts;     // the trains'
  std::vector<Snapshot> snaps;
};

// A node of a value made of reads and number functions alone: a literal,
// the array a name holds, a number function on such values, or a check that
// a name is of the class the form expects before the value after it.
struct QuickNode {
  enum Kind : uint8_t { Literal, Name, Number, Check };
  Kind kind = Literal;
  Cls cls = Cls::Array;          // Check
  bool leaves = false;           // Number: its arguments are literals or names
  int16_t left = -1, right = -1;  // Number: its arguments (left -1: monadic); Check: the value after it
  const SyntaxNode* node = nullptr;  // Literal, Name, Check
  NameKey key;                       // Name, Check
  ItemFunction number;               // Number
};

// Looks in a row of a quick level's road that share a span.
struct LookRun {
  uint32_t count = 0;
  const SourceSpan* span = nullptr;
};

void add_looks(std::vector<LookRun>& runs, uint32_t count, const SourceSpan* span) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().span == span)
    runs.back().count += count;
  else
    runs.push_back(LookRun{count, span});
}

}  // namespace

struct StatementPlan {
  std::vector<PlanLevel> levels;  // the root first
  std::vector<QuickNode> quick;   // the levels' values of reads and number functions
  // The quick levels' looks, flat, so that a level's are taken one run after
  // another where the countdown holds too few to take them at once.
  std::vector<LookRun> look_runs;
  StatementPlan* older = nullptr;
  uint32_t forms = 1;  // this one and the older ones
  std::atomic<bool> stale{false};
};

void PlanSlot::release() noexcept {
  StatementPlan* p = newest.exchange(nullptr, std::memory_order_relaxed);
  while (p) {
    StatementPlan* next = p->older;
    delete p;
    p = next;
  }
}

void set_bound_forms(bool on) noexcept { bound_forms.store(on, std::memory_order_relaxed); }
bool bound_forms_on() noexcept { return bound_forms.load(std::memory_order_relaxed); }

namespace {

// ---------------------------------------------------------------------------
// Making a bound form: the loop's binding analysis run on the classes alone,
// a step written wherever the loop would look, read, or call.

bool has_paths(const NodeList& nodes) {
  for (const SyntaxNode& n : nodes)
    if (n.kind == NodeKind::Subscript || n.kind == NodeKind::Operator) return true;
  return false;
}

Cls name_class(Session& s, const SyntaxNode& name) {
  NameLookup found = lookup_name(s, name.text);
  return found.binding ? class_of(*found.binding) : Cls::Other;
}

bool is_array_node(Session& s, const SyntaxNode& n) {
  return n.kind == NodeKind::Literal || (n.kind == NodeKind::Name && name_class(s, n) == Cls::Array);
}

// The run is one the primitive road of statement_loop takes, as it stands.
bool primitive_road(Session& s, const NodeList& nodes) {
  const size_t n = nodes.size();
  if ((n != 2 && n != 3) || nodes[n - 2].kind != NodeKind::Primitive) return false;
  return is_array_node(s, nodes[n - 1]) && (n == 2 || is_array_node(s, nodes[0]));
}

bool primitive_shape(const NodeList& nodes) {
  const size_t n = nodes.size();
  if ((n != 2 && n != 3) || nodes[n - 2].kind != NodeKind::Primitive) return false;
  auto operand = [](const SyntaxNode& x) { return x.kind == NodeKind::Literal || x.kind == NodeKind::Name; };
  return operand(nodes[n - 1]) && (n == 2 || operand(nodes[0]));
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
    default: return WordEnd::Declined;
  }
}

Category category_of(const SymEntry& e, const std::vector<Cls>& regs) {
  switch (e.kind) {
    case SymEntry::Bound: return Category::BoundFunction;
    case SymEntry::Train: return Category::Train;
    case SymEntry::Value: break;
  }
  return regs[e.a] == Cls::Array ? Category::Array : Category::Function;
}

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
  }
  return lookup_name(s, HashedName{name, key.hash}).binding;
}

[[gnu::always_inline]] inline Outcome* read_name(Session& s, const std::string& name, const NameKey& key) {
  // current_frame is always one of the frames standing.
  if (key.slot < FrameNames::ARGUMENT_SLOTS && s.current_frame) [[likely]]
    if (Outcome* at = (s.frames.begin() + *s.current_frame)->names.argument(key.slot)) [[likely]]
      return at;
  return read_other_name(s, name, key);
}

// primitive_road for a level of primitive shape, its names read as a form
// reads them.
bool takes_primitive_road(Session& s, const PlanLevel& L) {
  const NodeList& nodes = *L.nodes;
  auto array = [&](const SyntaxNode& x, const NameKey& key) {
    if (x.kind == NodeKind::Literal) return true;
    const Outcome* found = read_name(s, x.text, key);
    return found && class_of(*found) == Cls::Array;
  };
  return array(nodes.back(), L.right_key) && (nodes.size() == 2 || array(nodes.front(), L.left_key));
}

class Builder {
 public:
  Builder(Session& s, StatementPlan& plan) : s_(s), plan_(plan) {}

  // The level of a run, made and filed; its index.
  uint16_t level(const NodeList& nodes) {
    const size_t at = plan_.levels.size();
    plan_.levels.emplace_back();
    PlanLevel made;
    made.nodes = &nodes;
    if (!fill(made)) {
      made = PlanLevel();
      made.nodes = &nodes;
    }
    mark_quick(made);
    plan_.levels[at] = std::move(made);
    return uint16_t(at);
  }

 private:
  bool fill(PlanLevel& L) {
    const NodeList& nodes = *L.nodes;
    if (nodes.empty() || has_paths(nodes) || plan_.levels.size() > 64) return false;
    if (primitive_road(s_, nodes)) {
      L.kind = LevelKind::Primitive;
      L.result = Cls::Array;
      L.left_key = name_key(nodes.front().text);
      L.primitive = FunctionValue::shared_primitive(nodes[nodes.size() - 2].primitive);
      L.quick = scalar_valence_function(nodes[nodes.size() - 2].primitive, nodes.size() == 3);
      L.right_key = name_key(nodes.back().text);
      return true;
    }
    if (nodes.size() == 1 && nodes[0].kind == NodeKind::Word) {
      const WordEnd end = word_end(s_, nodes[0]);
      if (end == WordEnd::Declined) return false;
      if (end == WordEnd::Name) L.right_key = name_key(nodes[0].nodes.back().text);
      L.kind = LevelKind::Word;
      L.sub = level(nodes[0].nodes);
      L.result = plan_.levels[L.sub].result;
      return true;
    }
    if (run_may_sort_or_reduce_windows(nodes)) return false;
    L.kind = LevelKind::Loop;
    L.primitive_shape = primitive_shape(nodes);
    if (L.primitive_shape) {
      L.left_key = name_key(nodes.front().text);
      L.right_key = name_key(nodes.back().text);
    }
    if (!loop(L)) return false;
    const SymEntry& last = L.steps.back().entry;
    L.train_end = last.kind == SymEntry::Train && last.parts_n >= 2 && last.parts_n <= TRAIN_PARTS;
    if (L.train_end) flat(L, last);
    return true;
  }

  // Whether a level's value comes from reads and number functions alone:
  // literals, the arrays names hold, scalar primitives read as glyphs and
  // levels of the same make. Its road then has no effect but its looks and
  // its depth levels, and take_quick works the value out before either.
  void mark_quick(PlanLevel& L) {
    switch (L.kind) {
      case LevelKind::Primitive: {
        if (L.quick.kind == ItemFunction::Kind::None) return;
        const NodeList& nodes = *L.nodes;
        const size_t n = nodes.size();
        QuickNode q;
        q.kind = QuickNode::Number;
        q.number = L.quick;
        q.right = operand_node(nodes[n - 1]);
        if (n == 3) q.left = operand_node(nodes[0]);
        q.leaves = true;
        L.quick_node = quick_node(std::move(q));
        L.quick_looks = primitive_road_looks(n);
        std::vector<LookRun> runs;
        add_looks(runs, primitive_road_looks(n) - CALL_LOOKS - 2, &nodes[0].span);
        add_looks(runs, CALL_LOOKS, &nodes[n - 2].span);
        add_looks(runs, 2, &nodes[0].span);
        file_looks(L, runs);
        return;
      }
      case LevelKind::Loop: break;
      // A run of one word is rare: a part of one word is stored as the word's nodes.
      case LevelKind::Word:
      case LevelKind::General: return;
    }
    // A run the primitive road may take, or one ending in a train, is left to its road.
    if (L.primitive_shape || L.train_end) return;
    uint32_t looks = 0;
    std::vector<LookRun> runs;
    uint16_t need = 0;
    int16_t value[MAX_REGS];  // the node of each register's value, -1 for none
    std::fill(std::begin(value), std::end(value), int16_t(-1));
    const Step* check = nullptr;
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
          add_looks(runs, 1, &sub.nodes->front().span);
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
            q.right = value[st.reg];
            value[st.reg] = quick_node(std::move(q));
            check = nullptr;
          }
          break;
        }
        case Op::Call: {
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
    }
  }

  void file_looks(PlanLevel& L, const std::vector<LookRun>& runs) {
    L.looks_at = uint32_t(plan_.look_runs.size());
    L.looks_n = uint16_t(runs.size());
    plan_.look_runs.insert(plan_.look_runs.end(), runs.begin(), runs.end());
  }

  bool is_leaf(int16_t at) const { return plan_.quick[size_t(at)].kind <= QuickNode::Name; }

  int16_t quick_node(QuickNode&& q) {
    plan_.quick.push_back(std::move(q));
    return int16_t(plan_.quick.size() - 1);
  }

  // A literal's or a name's node.
  int16_t operand_node(const SyntaxNode& node) {
    QuickNode q;
    q.kind = node.kind == NodeKind::Literal ? QuickNode::Literal : QuickNode::Name;
    q.node = &node;
    if (q.kind == QuickNode::Name) q.key = name_key(node.text);
    return quick_node(std::move(q));
  }

  static bool reads_value(const Step& st) {
    return st.op == Op::Literal || st.op == Op::Primitive || st.op == Op::Name;
  }

  static void flat(PlanLevel& L, const SymEntry& train) {
    uint32_t looks = 0;
    for (const Step& st : L.steps) {
      if (st.op == Op::Looks)
        looks += st.count;
      else if (st.op != Op::Finish && !reads_value(st))
        return;
    }
    for (size_t i = 0; i < train.parts_n; ++i) {
      const uint8_t reg = L.parts[train.parts_at + i];
      size_t at = 0;
      while (at < L.steps.size() && !(reads_value(L.steps[at]) && L.steps[at].reg == reg)) ++at;
      // A literal stands only first in a train a word keeps.
      if (at == L.steps.size() || (i > 0 && L.steps[at].op == Op::Literal)) return;
      L.part_step[i] = uint16_t(at);
    }
    L.flat_train = true;
    L.flat_looks = looks;
  }

  // The number function of a call's function when the run itself reads it
  // as a primitive glyph.
  static ItemFunction quick_function(const PlanLevel& L, const SymEntry& fn) {
    if (fn.kind == SymEntry::Train) return {};
    const uint8_t reg = fn.kind == SymEntry::Bound ? fn.b : fn.a;
    for (const Step& st : L.steps)
      if (st.op == Op::Primitive && st.reg == reg)
        return scalar_valence_function(st.primitive->primitive, fn.kind == SymEntry::Bound);
    return {};
  }

  // The g of a word's train A g h that register `reg` holds, where the
  // word's run reads it as a primitive glyph.
  void train_function(const PlanLevel& L, uint8_t reg, Step& call) const {
    for (const Step& st : L.steps) {
      if (st.op != Op::Level || st.reg != reg) continue;
      const PlanLevel& sub = plan_.levels[st.level];
      if (!sub.train_end) return;
      const SymEntry& train = sub.steps.back().entry;
      if (train.parts_n != 3) return;
      const uint8_t g = sub.parts[train.parts_at + 1];
      for (const Step& part : sub.steps)
        if (part.op == Op::Primitive && part.reg == g) {
          call.train_g = part.primitive->primitive;
          call.train_number = scalar_valence_function(call.train_g, true);
        }
      return;
    }
  }

  uint8_t new_reg(Cls c) {
    regs_.push_back(c);
    return uint8_t(regs_.size() - 1);
  }

  void looks(PlanLevel& L, const SourceSpan* span) {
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

  uint16_t snapshot(PlanLevel& L, const std::vector<SymEntry>& stack, const std::vector<SymEntry>& pending,
                    size_t pos) {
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
  bool read(PlanLevel& L, const SyntaxNode& node, std::vector<SymEntry>& stack, const std::vector<SymEntry>& pending,
            size_t pos) {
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
      default: return false;
    }
    if (regs_.size() == MAX_REGS) return false;
    st.reg = e.a = new_reg(st.cls);
    L.steps.push_back(st);
    stack.push_back(e);
    return true;
  }

  // A train's part: the registers of an entry that stands in it unchanged.
  bool train_parts(PlanLevel& L, const SymEntry& e, std::vector<uint8_t>& out) {
    switch (e.kind) {
      case SymEntry::Value:
        if (e.word) return false;  // folded on the way in
        out.push_back(e.a);
        return true;
      case SymEntry::Bound:
        out.push_back(e.a);
        out.push_back(e.b);
        return true;
      case SymEntry::Train:
        out.insert(out.end(), L.parts.begin() + e.parts_at, L.parts.begin() + e.parts_at + e.parts_n);
        return true;
    }
    return false;
  }

  // Each run has registers of its own; a nested run's are made in between.
  bool loop(PlanLevel& L) {
    std::vector<Cls> outer = std::exchange(regs_, {});
    const bool made = loop_steps(L);
    L.regs = uint8_t(regs_.size());
    regs_ = std::move(outer);
    return made;
  }

  // The loop of statement.cpp, step by step, on classes.
  bool loop_steps(PlanLevel& L) {
    const NodeList& nodes = *L.nodes;
    const SourceSpan* first = &nodes.front().span;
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
        if (regs_.size() == MAX_REGS) return false;
        Step st;
        st.op = Op::Call;
        st.entry = l;
        st.right = r.a;
        st.span = l.span;
        st.tail = pos == 0 && stack.empty() && pending.empty();
        st.quick = quick_function(L, l);
        if (l.kind == SymEntry::Value && l.word) train_function(L, l.a, st);
        st.snap = snapshot(L, stack, pending, pos);
        st.reg = new_reg(Cls::Array);
        L.steps.push_back(st);
        SymEntry result;
        result.a = st.reg;
        result.span = l.span;
        stack.push_back(result);
      } else if (action == Action::BindLeft && l.kind == SymEntry::Value && r.kind == SymEntry::Value && !r.word) {
        SymEntry bound;
        bound.kind = SymEntry::Bound;
        bound.a = l.a;
        bound.b = r.a;
        bound.span = r.span;
        stack.push_back(bound);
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

  Session& s_;
  StatementPlan& plan_;
  std::vector<Cls> regs_;  // the classes of the registers of the loop being made
};

// ---------------------------------------------------------------------------
// Running a bound form.

// Whether a slot's value is quiet is a bit of its Registers' (see quiet).
struct Slot {
  Item v;
  Ref<FunctionValue> f;
};

// A function may stand in a slot as a function or as an item.
bool is_function(const Slot& slot) noexcept { return slot.f || slot.v.is(Tag::Function); }
bool is_item(const Slot& slot) noexcept { return !is_function(slot) && !slot.v.is_none(); }
FunctionValue& function_of(const Slot& slot) noexcept { return slot.f ? *slot.f : slot.v.as_function(); }

Operand operand_of(Slot& slot) {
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
// stacks them per level: the one word's train a run keeps unfolded at a
// time is held beside them, not in each, and in the run's frame, not on the
// heap.
class Registers {
 public:
  static constexpr uint8_t NO_TRAIN = 0xff;

  bool has_train(uint8_t reg) const noexcept { return train_at_ == reg; }
  // Parts kept, or given to a call that has not dropped them.
  bool holds_train() const noexcept { return train_n_ != 0; }
  // The parts, left in place for a call until drop_train; train_n of them.
  Slot* release_train() noexcept {
    train_at_ = NO_TRAIN;
    return train_;
  }
  size_t train_n() const noexcept { return train_n_; }
  void drop_train() noexcept {
    for (size_t i = 0; i < train_n_; ++i) train_[i].~Slot();
    train_n_ = 0;
  }
  TrainParts take_train() {
    train_at_ = NO_TRAIN;
    TrainParts parts;
    parts.reserve(train_n_);
    for (size_t i = 0; i < train_n_; ++i) parts.push_back(operand_of(train_[i]));
    drop_train();
    return parts;
  }
  // False when another register keeps one already.
  bool put_train(uint8_t reg, const TrainParts& parts) {
    if (holds_train() || parts.size() > TRAIN_PARTS) return false;
    for (const Operand& part : parts)
      if (part.is_function())
        put_train_part(Item(), Ref<FunctionValue>::share(&part.as_function()));
      else
        put_train_part(Item(part.as_item()), nullptr);
    train_at_ = reg;
    return true;
  }
  // A part a word's run puts as it ends (see word_train_end), in order: an
  // item or a function, the other empty. Slots rather than operands, as
  // the registers' own, so that a part moves over and is dropped inline.
  void put_train_part(Item&& v, Ref<FunctionValue>&& f) noexcept {
    new (&train_[train_n_]) Slot{std::move(v), std::move(f)};
    ++train_n_;
  }
  const Slot& last_train_part() const noexcept { return train_[train_n_ - 1]; }
  void kept_train(uint8_t reg) noexcept { train_at_ = reg; }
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
    drop_train();
  }
  Registers(const Registers&) = delete;
  Registers& operator=(const Registers&) = delete;
  Slot* const slot;

 private:
  // Made only while a train is kept: most runs keep none.
  union {
    Slot train_[TRAIN_PARTS];
  };
  uint8_t n_;
  uint8_t quiet_ = 0;
  uint8_t train_n_ = 0;
  uint8_t train_at_ = NO_TRAIN;
};
static_assert(MAX_REGS <= 8, "a register's quiet bit is one of a byte");

inline Result<StatementResult> run_level(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail,
                                         WordTrain* keep);
// With `into`, a run that ends in a train keepable unfolded puts it in
// register `into_reg` of `into` and gives no value.
Result<StatementResult> run_steps(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail, WordTrain* keep,
                                  Registers* into = nullptr, uint8_t into_reg = 0);

// The loop's own road for a run. Out of line, as the other ways out of a
// bound form, so that the frames a recursion stacks per level hold none of
// what the loop takes.
[[gnu::noinline]] Result<StatementResult> general(Session& s, const NodeList& nodes, bool tail, WordTrain* keep) {
  return statement_loop(s, nodes, tail, std::nullopt, std::nullopt, keep);
}

// An item moved over another, in place: the inline form of the move
// assignment, which the compiler keeps out of line, as it does the
// destructor, which most items here need not run. `from` is not `to`.
[[gnu::always_inline]] inline void move_over(Item& to, Item&& from) noexcept {
  if (to.needs_care()) to.~Item();
  new (&to) Item(std::move(from));
}

[[gnu::noinline]] void copy_assign(Item& to, const Item& from) { to = from; }

// An item copied over another, in place, with no copy between: a run's
// frame, which a recursion stacks per level, holds none. A rational's copy,
// which may fail, is made before the item it replaces is let go.
[[gnu::always_inline]] inline void copy_over(Item& to, const Item& from) {
  if (from.is(Tag::Rational)) [[unlikely]]
    return copy_assign(to, from);
  if (to.needs_care()) to.~Item();
  new (&to) Item(from);
}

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
      if (R.has_train(e.a)) return RunEntry{WordTrain{R.take_train()}, e.span, false, std::nullopt};
      if (slot.f) return RunEntry{Outcome(std::move(slot.f)), e.span, R.quiet(e.a), std::nullopt};
      return RunEntry{Outcome(std::move(slot.v)), e.span, R.quiet(e.a), std::nullopt};
    }
    case SymEntry::Bound:
      return RunEntry{BoundFn{std::move(R.slot[e.a].v), std::move(R.slot[e.b].f)}, e.span, false, std::nullopt};
    case SymEntry::Train: break;
  }
  TrainParts parts;
  parts.reserve(e.parts_n);
  for (size_t i = 0; i < e.parts_n; ++i) {
    parts.push_back(operand_of(R.slot[L.parts[e.parts_at + i]]));
  }
  return RunEntry{std::move(parts), e.span, false, std::nullopt};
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
  end = resume_binding_loop(s, *L.nodes, tail, keep, stack, pending, sn.pos, at);
}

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
  const SourceSpan& span = sub.nodes->front().span;
  TRY(s.control.check_interrupt(span));
  TRY(s.depth.enter(span));
  return entered_level(s, P, sub, keep);
}

// The same while neither the look nor the depth limit can fail: a
// recursion through a group stacks no room for their errors.
Result<StatementResult> run_nested(Session& s, const StatementPlan& P, const PlanLevel& sub, WordTrain* keep) {
  if (!enter_unchecked(s)) [[unlikely]]
    return run_nested_checked(s, P, sub, keep);
  return entered_level(s, P, sub, keep);
}

// The words's check in word_value: a word that gives an operator is no value.
bool gives_operator(const Result<StatementResult>& r, const NodeList& run) {
  return r && outcome_is_operator(r->outcome.outcome) && !(run.size() == 1 && run[0].kind == NodeKind::Group);
}

[[gnu::noinline]] Result<StatementResult> not_a_value(const SyntaxNode& word) {
  return fail(word.span, ErrorCode::Syntax, "a run must reduce to one value: an array, a function or an operator glyph");
}

// The steps below write the run's answer into `end` when they end it; the
// loop's own frame, which a recursion stacks per level, holds the registers
// alone, and each step's values live in the step's frame.
using Answer = Result<StatementResult>;

// The looks of a step past the countdown's fast part.
[[gnu::noinline]] bool looks_slow(Session& s, const Step& st, Answer& end) {
  auto looked = s.control.check_interrupts(*st.span, st.count);
  if (looked) return true;
  end = std::unexpected(std::move(looked.error()));
  return false;
}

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
[[gnu::noinline]] bool flat_word_train(Session& s, const PlanLevel& sub, Registers& into, uint8_t reg) {
  const SymEntry& e = sub.steps.back().entry;
  for (size_t i = 0; i < e.parts_n; ++i) {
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
    const Outcome* found = read_name(s, st.node->text, st.key);
    if (!found || class_of(*found) != st.cls) return dropped(into);
    if (st.cls == Cls::Array)
      into.put_train_part(Item(std::get<Item>(*found)), nullptr);
    else
      into.put_train_part(Item(), Ref<FunctionValue>(std::get<Ref<FunctionValue>>(*found)));
    if (!keeps_part(into.last_train_part(), i)) return dropped(into);
  }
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
[[gnu::noinline]] Answer flat_looks_slow(Session& s, const PlanLevel& sub, Registers& into) {
  auto looked = s.control.check_interrupts(sub.nodes->front().span, 1 + sub.flat_looks);
  if (looked) return Answer();
  into.release_train();
  into.drop_train();
  return std::unexpected(std::move(looked.error()));
}

// A word's run that ends in its train, as run_nested takes it, while no
// real look, the depth limit or a fresh stack segment is due: the train put
// straight in register `reg` of the caller's, with no level between.
[[gnu::noinline]] Answer word_train_level(Session& s, const StatementPlan& P, const PlanLevel& sub, Registers& into,
                                          uint8_t reg, WordTrain& kept) {
  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  // A flat train ends in a function, where the primitive road would read an array.
  if (sub.flat_train && s.depth.depth < EVAL_DEPTH_LIMIT && stack_room(s.control.stack)) {
    if (looks > sub.flat_looks && flat_word_train(s, sub, into, reg)) [[likely]] {
      s.control.countdown.store(looks - 1 - sub.flat_looks, std::memory_order_relaxed);
      return Answer();  // made in place: no result between
    }
    if (looks <= sub.flat_looks && flat_word_train(s, sub, into, reg)) return flat_looks_slow(s, sub, into);
  }
  if (looks == 0 || s.depth.depth >= EVAL_DEPTH_LIMIT || !stack_room(s.control.stack) ||
      (sub.primitive_shape && takes_primitive_road(s, sub)))
    return run_nested(s, P, sub, &kept);
  s.control.countdown.store(looks - 1, std::memory_order_relaxed);
  ++s.depth.depth;
  return word_train_steps(s, P, sub, into, reg, kept);
}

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

void answer_emptied(Answer& end) noexcept {
  vacate(end);
  new (&end) Answer();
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

// A scalar primitive on two scalars its number function takes without
// fail, away from the depth limit: the result in `out`. Otherwise false and
// the general road takes the call. The caller then makes the road's looks.
bool quick_scalar(Session& s, const ItemFunction& f, const Item* x, const Item& y, Item& out) noexcept {
  return s.depth.depth < EVAL_DEPTH_LIMIT && quick_number(f, x, y, out);
}

// The looks of a quick call, all at once while no real look is due.
bool take_looks(Session& s, uint32_t looks) noexcept {
  const uint32_t left = s.control.countdown.load(std::memory_order_relaxed);
  if (left < looks) return false;
  s.control.countdown.store(left - looks, std::memory_order_relaxed);
  return true;
}

// A literal's item, or the array a name holds, where it stands; null where
// the name holds no array.
[[gnu::always_inline]] inline const Item* leaf_item(Session& s, const QuickNode& q) {
  if (q.kind == QuickNode::Literal) return &q.node->literal;
  const Outcome* found = read_name(s, q.node->text, q.key);
  return found && class_of(*found) == Cls::Array ? std::get_if<Item>(found) : nullptr;
}

const Item* quick_item(Session& s, const QuickNode* nodes, int16_t at, Item& room);

// A number function on values that are not all literals or names.
[[gnu::noinline]] const Item* number_of_values(Session& s, const QuickNode* nodes, const QuickNode& q, Item& room) {
  Item y_room, x_room;
  const Item* y = quick_item(s, nodes, q.right, y_room);
  if (!y) return nullptr;
  const Item* x = nullptr;
  if (q.left >= 0 && !(x = quick_item(s, nodes, q.left, x_room))) return nullptr;
  return quick_number(q.number, x, *y, room) ? &room : nullptr;
}

// The value of a quick node where it stands (a literal, or the array a name
// holds) or made in `room`; null where a name is not of the class the form
// expects or a number function declines. It reads and computes, and
// changes nothing.
const Item* quick_item(Session& s, const QuickNode* nodes, int16_t at, Item& room) {
  const QuickNode& q = nodes[at];
  switch (q.kind) {
    case QuickNode::Literal:
    case QuickNode::Name: return leaf_item(s, q);
    case QuickNode::Number: {
      if (!q.leaves) return number_of_values(s, nodes, q, room);
      const Item* y = leaf_item(s, nodes[q.right]);
      if (!y) return nullptr;
      const Item* x = nullptr;
      if (q.left >= 0 && !(x = leaf_item(s, nodes[q.left]))) return nullptr;
      return quick_number(q.number, x, *y, room) ? &room : nullptr;
    }
    case QuickNode::Check: {
      const Outcome* found = read_name(s, q.node->text, q.key);
      if (!found || class_of(*found) != q.cls) return nullptr;
      return quick_item(s, nodes, q.right, room);
    }
  }
  return nullptr;
}

// The looks of a quick level's road one run at a time, with their spans:
// where the countdown holds too few to take them all at once, one of them is
// a real look.
[[gnu::noinline]] std::expected<void, EvalError> replay_looks(Session& s, const StatementPlan& P, const PlanLevel& L) {
  const LookRun* r = P.look_runs.data() + L.looks_at;
  for (const LookRun* e = r + L.looks_n; r != e; ++r) TRY(s.control.check_interrupts(*r->span, r->count));
  return {};
}

// A quick level's looks where the countdown holds too few to take them at
// once: entered below the look `entered` (none when null). False, with the
// error in `failed`, where one reports one.
[[gnu::noinline]] bool looks_one_by_one(Session& s, const StatementPlan& P, const PlanLevel& L,
                                        const SourceSpan* entered, std::unique_ptr<EvalError>& failed) {
  std::expected<void, EvalError> looked =
      entered ? s.control.check_interrupt(*entered) : std::expected<void, EvalError>();
  if (looked) [[likely]] {
    looked = replay_looks(s, P, L);
    if (looked) [[likely]]
      return true;
  }
  failed = std::make_unique<EvalError>(std::move(looked.error()));
  return false;
}

// The value a quick level's road gives, entered below the look `entered`
// (none when null) and one depth level down, or at its start: worked out
// first, its looks taken after, at once while none of them is due to be a
// real one. Road, with nothing taken, where a read or a number function
// declines; Failed, with the error in `failed`, where a look reports one.
// `out` holds the value, or anything after another answer.
inline Quick take_quick(Session& s, const StatementPlan& P, const PlanLevel& L, const SourceSpan* entered, Item& out,
                        std::unique_ptr<EvalError>& failed) {
  const uint32_t outer = entered ? 1 : 0;
  if (s.depth.depth + outer + L.quick_need >= EVAL_DEPTH_LIMIT) return Quick::Road;
  const Item* v = quick_item(s, P.quick.data(), L.quick_node, out);
  if (!v) return Quick::Road;
  if (v != &out) out = *v;
  if (take_looks(s, outer + L.quick_looks)) [[likely]]
    return Quick::Value;
  return looks_one_by_one(s, P, L, entered, failed) ? Quick::Value : Quick::Failed;
}

// A quick level read as run_nested reads it, out of line: the error of a
// look goes to the run's answer.
[[gnu::noinline]] Quick quick_level(Session& s, const StatementPlan& P, const PlanLevel& sub, Item& out, Answer& end) {
  std::unique_ptr<EvalError> failed;
  const Quick q = take_quick(s, P, sub, &sub.nodes->front().span, out, failed);
  if (q == Quick::Failed) end = std::unexpected(std::move(*failed));
  return q;
}

[[gnu::noinline]] bool read_level(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const PlanLevel& sub = P.levels.data()[st.level];  // a level the form made before this step
  // run_nested's look and depth level, then the level's own.
  if (sub.quick_node >= 0 && st.cls == Cls::Array) [[likely]]
    if (const Quick q = quick_level(s, P, sub, R.slot[st.reg].v, end); q != Quick::Road) return q == Quick::Value;
  const bool word = st.node->kind == NodeKind::Word;
  WordTrain kept;
  // The level's result is made in `end` (see make_in_answer).
  if (word && sub.train_end && st.cls == Cls::Function && !R.holds_train())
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

[[gnu::noinline]] bool call_looks_slow(Session& s, const SourceSpan& span, Answer& end) {
  auto looked = s.control.check_interrupts(span, CALL_LOOKS);
  if (looked) return true;
  end = std::unexpected(std::move(looked.error()));
  return false;
}

// A tail call handed back as the loop hands it.
[[gnu::noinline]] void hand_back(Ref<FunctionValue>& fn, std::optional<Item>& left, Item& right,
                                 const SourceSpan& span, Answer& end) {
  end = StatementResult{
      StatementOutcome{}, PendingCall{std::move(fn), std::move(left), std::move(right), span, std::nullopt, false},
      std::nullopt};
}

[[gnu::noinline]] void hand_back(Ref<FunctionValue>& fn, Item& right, const SourceSpan& span, Answer& end) {
  std::optional<Item> left;
  hand_back(fn, left, right, span, end);
}

// The run handed over just after a call whose value is no array.
[[gnu::noinline]] void hand_over_after_call(const Run& run, const Step& st, StatementOutcome& o) {

  RunEntry top{std::move(o.outcome), st.span, o.quiet, std::nullopt};
  hand_over(run, st, LoopAt::AfterCall, &top);
}

bool call_applied(const Run& run, const Step& st, const Ref<FunctionValue>& fn, const std::optional<Item>& left);

// The call's outcome in its register, or the run handed over.
bool took_outcome(const Run& run, const Step& st, StatementOutcome& o) {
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

[[gnu::noinline]] bool call_failed(EvalError& error, Answer& end) {
  end = std::unexpected(std::move(error));
  return false;
}

bool took(const Run& run, const Step& st, Result<StatementOutcome>& o) {
  auto& [s, P, L, R, keep, end, tail] = run;

  if (!o) [[unlikely]]
    return call_failed(o.error(), end);
  return took_outcome(run, st, *o);
}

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

// A function as a Ref that holds no count of its own, for a call while its
// holder keeps it.
struct BorrowedFunction {
  Ref<FunctionValue> ref;
  explicit BorrowedFunction(FunctionValue& f) noexcept : ref(Ref<FunctionValue>::adopt(&f)) {}
  ~BorrowedFunction() { ref.release(); }
  BorrowedFunction(const BorrowedFunction&) = delete;
  BorrowedFunction& operator=(const BorrowedFunction&) = delete;
};

// A dfn's call whose result is made in `end` (see make_in_answer).
[[gnu::always_inline]] inline void call_into_answer(Session& s, const Ref<FunctionValue>& fn,
                                                    const std::optional<Item>& left, const Item& right, Answer& end) {
  make_in_answer(end, [&] { return eval_dfn_body(s, fn, left, right); });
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
  call_into_answer(s, fn, left, R.slot[st.right].v, end);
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

bool plain_dfn(const FunctionValue& fn) {
  return (fn.kind == FunctionKind::Dfn || fn.kind == FunctionKind::DerivedDefined) && !fn.has_late_bound;
}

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

[[gnu::noinline]] bool call_train(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const size_t n = R.train_n();
  Slot* parts = R.release_train();
  Taken taken = direct_train(parts, n) ? train_direct(run, st, parts, n) : Taken::No;
  if (taken == Taken::No)
    taken = call_train_general(run, st, parts, n) ? Taken::Ok : Taken::Ended;
  R.drop_train();
  return taken == Taken::Ok;
}

[[gnu::noinline]] bool call_giving_up(const Run& run, const Step& st, const Ref<FunctionValue>& fn, const std::optional<Item>& left) {
  auto& [s, P, L, R, keep, end, tail] = run;

  // The arguments are the form's own, dropped after the call.
  struct Spare {
    Session& s;
    ~Spare() { s.spare_left = s.spare_right = nullptr; }
  } spare{s};
  Item& right = R.slot[st.right].v;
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
  Ref<FunctionValue> fn = std::move(R.slot[fe.b].f);
  std::optional<Item> left(std::move(R.slot[fe.a].v));
  if (st.tail && tail && (fn->kind == FunctionKind::Dfn || fn->kind == FunctionKind::DerivedDefined)) {
    hand_back(fn, left, R.slot[st.right].v, *st.span, end);
    return false;
  }
  if (gives_up_arguments(*fn)) return call_giving_up(run, st, fn, left);
  if (plain_dfn(*fn)) return call_dfn_direct(run, st, fn, left);
  return call_applied(run, st, fn, left);
}

// A call as perform_call makes it, or handed back as the loop hands a tail call.
[[gnu::noinline]] bool call(const Run& run, const Step& st) {
  auto& [s, P, L, R, keep, end, tail] = run;

  const SymEntry& fe = st.entry;
  Slot& right = R.slot[st.right];
  if (st.quick.kind != ItemFunction::Kind::None) {
    const Item* x = fe.kind == SymEntry::Bound ? &R.slot[fe.a].v : nullptr;
    Slot& out = R.slot[st.reg];
    if (quick_scalar(s, st.quick, x, right.v, out.v))
      return take_looks(s, CALL_LOOKS) || call_looks_slow(s, *st.span, end);
  }
  if (fe.kind == SymEntry::Value && R.has_train(fe.a)) return call_train(run, st);
  if (fe.kind == SymEntry::Bound) return call_bound(run, st);
  Ref<FunctionValue> fn = std::move(R.slot[fe.a].f);
  static const std::optional<Item> none;
  if (st.tail && tail && (fn->kind == FunctionKind::Dfn || fn->kind == FunctionKind::DerivedDefined)) {
    hand_back(fn, right.v, *st.span, end);
    return false;
  }
  if (gives_up_arguments(*fn)) return call_giving_up(run, st, fn, none);
  if (plain_dfn(*fn)) return call_dfn_direct(run, st, fn, none);
  return call_applied(run, st, fn, none);
}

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

// The run's last entry, a train, put in `into` where a word keeps it.
bool word_train_end(const PlanLevel& L, const Step& st, Registers& R, Registers& into, uint8_t reg) {
  const SymEntry& e = st.entry;
  if (e.kind != SymEntry::Train || e.parts_n > TRAIN_PARTS) return false;
  for (size_t i = 0; i < e.parts_n; ++i)
    if (!keeps_part(R.slot[L.parts[e.parts_at + i]], i)) return false;
  for (size_t i = 0; i < e.parts_n; ++i) {
    Slot& slot = R.slot[L.parts[e.parts_at + i]];
    into.put_train_part(std::move(slot.v), std::move(slot.f));
  }
  into.kept_train(reg);
  return true;
}

// The end of a word's run: its train put in `into` where the word keeps it,
// or its answer.
[[gnu::noinline]] void finish_into(const PlanLevel& L, const Step& st, Registers& R, WordTrain* keep,
                                   Registers& into, uint8_t into_reg, Answer& end) {
  if (word_train_end(L, st, R, into, into_reg))
    answer_emptied(end);
  else
    finish(L, st, R, keep, end);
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
  static constexpr const void* STEP[] = {&&looks, &&literal, &&primitive, &&name, &&check_name, &&level, &&call, &&finish};
  static_assert(std::size(STEP) == size_t(Op::Finish) + 1);
  const Step* at = L.steps.data();
#define KV_NEXT_STEP goto* STEP[size_t((++at)->op)]
  goto* STEP[size_t(at->op)];
looks: {
  const uint32_t left = s.control.countdown.load(std::memory_order_relaxed);
  if (left >= at->count) [[likely]]
    s.control.countdown.store(left - at->count, std::memory_order_relaxed);
  else if (!looks_slow(s, *at, end))
    return end;
  KV_NEXT_STEP;
}
literal:
  copy_over(R.slot[at->reg].v, at->node->literal);
  KV_NEXT_STEP;
primitive:
  R.slot[at->reg].f = at->primitive;
  KV_NEXT_STEP;
check_name:
name: {
  const Outcome* found = read_name(s, at->node->text, at->key);
  if (!found || class_of(*found) != at->cls) [[unlikely]] {
    hand_over(run, *at, LoopAt::Read, nullptr);
    return end;
  }
  if (at->op == Op::Name) {
    if (at->cls == Cls::Array)
      copy_over(R.slot[at->reg].v, std::get<Item>(*found));
    else
      R.slot[at->reg].f = std::get<Ref<FunctionValue>>(*found);
  }
  KV_NEXT_STEP;
}
level:
  if (!read_level(run, *at)) return end;
  KV_NEXT_STEP;
call:
  if (!call(run, *at)) return end;
  KV_NEXT_STEP;
finish:
#undef KV_NEXT_STEP
  if (into)
    finish_into(L, *at, R, keep, *into, into_reg, end);
  else
    finish(L, *at, R, keep, end);
  return end;
}

// In its caller's frame, as run_level: a recursion stacks no frame of its own
// for either.
[[gnu::always_inline]] inline Result<StatementResult> run_loop(Session& s, const StatementPlan& P, const PlanLevel& L,
                                                               bool tail, WordTrain* keep) {
  if (L.primitive_shape && takes_primitive_road(s, L)) return general(s, *L.nodes, tail, keep);
  return run_steps(s, P, L, tail, keep);
}

// An answer of one array, made in the caller's place.
Answer answer_item(Item&& item) {
  Answer r;
  r->outcome.outcome.emplace<Item>(std::move(item));
  return r;
}

// The primitive road of statement_loop: the names read, then as many looks
// around the call as it makes.
[[gnu::noinline]] Result<StatementResult> run_primitive(Session& s, const PlanLevel& L, bool tail, WordTrain* keep) {
  const NodeList& nodes = *L.nodes;
  const size_t n = nodes.size();
  // The level was made for a run of two or three nodes.
  const SyntaxNode* run = nodes.data();
  auto array_at = [&](const SyntaxNode& node, const NameKey& key) -> const Item* {
    if (node.kind == NodeKind::Literal) return &node.literal;
    const Outcome* found = read_name(s, node.text, key);
    if (!found || class_of(*found) != Cls::Array) return nullptr;
    return std::get_if<Item>(found);
  };
  const Item* right_at = array_at(run[n - 1], L.right_key);
  const Item* left_at = right_at && n == 3 ? array_at(run[0], L.left_key) : nullptr;
  if (!right_at || (n == 3 && !left_at)) return general(s, nodes, tail, keep);
  Item out;
  if (L.quick.kind != ItemFunction::Kind::None && quick_scalar(s, L.quick, left_at, *right_at, out)) {
    // The road's looks: those of its reads, of the call, and the two after.
    const uint32_t reads = n == 3 ? 6 : 3;
    if (!take_looks(s, primitive_road_looks(n))) {
      TRY(s.control.check_interrupts(run[0].span, reads));
      TRY(s.control.check_interrupts(run[n - 2].span, CALL_LOOKS));
      TRY(s.control.check_interrupts(run[0].span, 2));
    }
    return answer_item(std::move(out));
  }
  // Copies, as the road takes them: the call may rebind the names.
  const Item right = *right_at;
  std::optional<Item> left;
  if (left_at) left = *left_at;
  const SourceSpan& first = nodes.front().span;
  TRY(s.control.check_interrupts(first, n == 3 ? 6 : 3));
  StatementOutcome o = TRY(apply_function_statement(s, L.primitive, left, right, nodes[n - 2].span));
  TRY(s.control.check_interrupts(first, 2));
  return StatementResult{std::move(o), std::nullopt, std::nullopt};
}

// The one-word road of statement_loop: the word's value between two looks.
[[gnu::noinline]] Result<StatementResult> run_word(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail,
                                                   WordTrain* keep) {
  const SyntaxNode& only = L.nodes->front();
  // A word that ends in a name of no class the form knows may take an
  // operand: the loop sees to it.
  if (only.nodes.back().kind == NodeKind::Name) {
    NameLookup found = lookup_name(s, HashedName{only.nodes.back().text, L.right_key.hash});
    if (!found.binding || class_of(*found.binding) == Cls::Other)
      return general(s, *L.nodes, tail, keep);
  }
  TRY(s.control.check_interrupt(only.span));
  const PlanLevel& sub = P.levels[L.sub];
  Result<StatementResult> r = run_nested(s, P, sub, nullptr);
  if (gives_operator(r, *sub.nodes)) return not_a_value(only);
  if (!r) return r;
  TRY(s.control.check_interrupt(only.span));
  // The road gives the word's value alone.
  return StatementResult{StatementOutcome{std::move(r->outcome.outcome), false}, std::nullopt, std::nullopt};
}

[[gnu::always_inline]] inline Result<StatementResult> run_level(Session& s, const StatementPlan& P, const PlanLevel& L,
                                                                bool tail, WordTrain* keep) {
  switch (L.kind) {
    case LevelKind::Loop: return run_loop(s, P, L, tail, keep);
    case LevelKind::Primitive: return run_primitive(s, L, tail, keep);
    case LevelKind::Word: return run_word(s, P, L, tail, keep);
    case LevelKind::General: break;
  }
  return general(s, *L.nodes, tail, keep);
}

// The newest form of the statement, made anew when it has gone stale.
[[gnu::noinline]] const StatementPlan* make_plan(Session& s, const PlanSlot& slot, const NodeList& nodes,
                                                 StatementPlan* newest) {
  if (newest && newest->forms >= MAX_FORMS) return newest;
  auto* made = new StatementPlan;
  Builder(s, *made).level(nodes);
  made->older = newest;
  made->forms = newest ? newest->forms + 1 : 1;
  StatementPlan* expected = newest;
  if (!slot.newest.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    // Another thread's form came first: it serves.
    made->older = nullptr;
    delete made;
    return expected;
  }
  return made;
}

// A statement's run whose value is a quick level's: made at once, or by
// its road where that declines.
[[gnu::noinline]] Result<StatementResult> quick_root(Session& s, const StatementPlan& P, const PlanLevel& L, bool tail) {
  Answer end;  // every way out returns it, so it is made in the caller's place
  std::unique_ptr<EvalError> failed;
  switch (take_quick(s, P, L, nullptr, end->outcome.outcome.emplace<Item>(), failed)) {
    case Quick::Value: break;
    case Quick::Failed: end = std::unexpected(std::move(*failed)); break;
    case Quick::Road: make_in_answer(end, [&] { return run_level(s, P, L, tail, nullptr); }); break;
  }
  return end;
}

// A dfn's last statement run by its form, as tail_run in eval_tail_statement
// runs it: its result made in the caller's place.
[[gnu::always_inline]] inline Answer tail_run(Session& s, const StatementPlan& P, const NodeList& nodes, bool tail) {
  const PlanLevel& root = P.levels.front();
  Answer end = root.quick_node >= 0 && root.kind != LevelKind::Primitive ? quick_root(s, P, root, tail)
                                                                         : run_level(s, P, root, tail, nullptr);
  if (end) [[likely]] {
    if (end->call)
      end->call->parenthesised = false;
    else if (std::holds_alternative<AbsentAlpha>(end->outcome.outcome) || outcome_is_operator(end->outcome.outcome))
      check_dfn_result(end, nodes, false);
  }
  return end;
}

}  // namespace

Quick planned_quick_value(Session& s, const PlanSlot& slot, const NodeList& nodes, Item& out,
                          std::unique_ptr<EvalError>& failed) {
  const StatementPlan* plan = slot.newest.load(std::memory_order_acquire);
  if (!plan || plan->stale.load(std::memory_order_relaxed) || !bound_forms_on()) return Quick::Road;
  if (plan->levels.empty() || plan->levels.front().nodes != &nodes || plan->levels.front().quick_node < 0)
    return Quick::Road;
  // eval_statement's look and depth level, then the run's own.
  return take_quick(s, *plan, plan->levels.front(), &nodes.front().span, out, failed);
}

Result<StatementResult> planned_tail_statement(Session& s, const PlanSlot& slot, const NodeList& nodes, bool tail) {
  const StatementPlan* plan = slot.newest.load(std::memory_order_acquire);
  // A run of one group is unwrapped first, and a run that may assign is
  // one no form holds: eval_tail_statement sees to both, and makes the form.
  if (!plan || plan->stale.load(std::memory_order_relaxed) || !bound_forms_on() || plan->levels.empty() ||
      plan->levels.front().nodes != &nodes || plan->levels.front().kind == LevelKind::General ||
      (nodes.size() == 1 && nodes.front().kind == NodeKind::Group)) [[unlikely]]
    return eval_tail_statement(s, nodes, tail, &slot);
  return tail_run(s, *plan, nodes, tail);
}

Result<StatementResult> planned_loop(Session& s, const PlanSlot& slot, const NodeList& nodes, bool tail) {
  const StatementPlan* plan = slot.newest.load(std::memory_order_acquire);
  if (!bound_forms_on()) return general(s, nodes, tail, nullptr);
  if (!plan || plan->stale.load(std::memory_order_relaxed)) plan = make_plan(s, slot, nodes, const_cast<StatementPlan*>(plan));
  if (plan->levels.empty() || plan->levels.front().nodes != &nodes) return general(s, nodes, tail, nullptr);
  const PlanLevel& root = plan->levels.front();
  // The primitive road makes a quick value as directly.
  if (root.quick_node >= 0 && root.kind != LevelKind::Primitive) return quick_root(s, *plan, root, tail);
  return run_level(s, *plan, root, tail, nullptr);
}

}  // namespace kavrel
