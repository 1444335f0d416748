// A bound form: the steps, levels and values of reads that the binding
// analysis of a dfn body's statement found for the classes its names had,
// and what the parts of the forms' road share. Internal to the evaluator;
// its entries are declared in eval/session.hpp and made in eval/plan.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "eval/binding.hpp"
#include "number/items.hpp"
#include "primitive/dispatch.hpp"

namespace kavrel {

namespace form {

// The classes a bound form tells apart: an array (a value item that holds no
// operator) or a function; anything else is neither.
enum class Cls : uint8_t { Other, Array, Function };

inline Cls class_of(const Outcome& o) {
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

inline NameKey name_key(std::string_view name) noexcept {
  NameKey k;
  k.hash = name_hash(name);
  k.slot = uint8_t(FrameNames::argument_slot(name));
  return k;
}

// A run's values live in a few registers, one per node read or call made.
constexpr size_t MAX_REGS = 6;
// The most a run has with the runs spliced into it (see form_splice.cpp).
constexpr size_t RUN_REGS = 8;
// A word's train kept unfolded: two or three parts (see keeps_word_train).
constexpr size_t TRAIN_PARTS = 3;
// A statement whose forms keep going stale stops making new ones: its last
// hands each run over where the run parts from it.
constexpr uint32_t MAX_FORMS = 4;
// The looks apply_function_statement makes around a scalar call: one
// before, two in apply_scalar_number, one after.
constexpr uint32_t CALL_LOOKS = 4;
// The looks of a pick's call there: one before, the dispatch's, one after.
constexpr uint32_t PICK_LOOKS = 3;
// The same of a tally's call: it reads no element and cannot fail.
constexpr uint32_t TALLY_LOOKS = 3;

// An entry of the loop, as a bound form holds it.
struct SymEntry {
  enum Kind : uint8_t { Value, Bound, Train, Operator };
  Kind kind = Value;
  uint8_t a = 0, b = 0;               // Value: register a; Bound: array a and function b
  uint8_t parts_at = 0, parts_n = 0;  // Train: its registers among the level's parts
  // Value: a word's, which may hold its train unfolded; Bound: its function is.
  bool word = false;
  const SourceSpan* span = nullptr;
  const SyntaxNode* node = nullptr;   // Operator: a monadic operator's glyph, in no register
};

constexpr uint16_t NO_STEP = 0xffff;

// The loop's entries and position at a step, for a hand-over there. A step
// of a run spliced into its level's own (see form_splice.cpp) is one of the
// nested run's loop: `enter` is the step where that run begins.
struct Snapshot {
  uint16_t stack_at = 0, stack_n = 0, pending_at = 0, pending_n = 0;
  uint16_t enter = NO_STEP;
  size_t pos = 0;
};

// Enter and Leave bound a nested run spliced into its level's steps.
enum class Op : uint8_t { Looks, Literal, Primitive, Name, CheckName, Level, Call, Record, Enter, Leave, Finish };

// A name whose call follows an argument's last read (see form_hand_on.cpp):
// the argument is handed on only while the name holds a dfn. A step of a
// level of the form.
struct Vet {
  uint16_t level = 0;
  uint16_t step = 0;
};
constexpr uint8_t TAKE_VETS = 2;

struct Step {
  Op op = Op::Looks;
  uint8_t reg = 0;
  Cls cls = Cls::Array;
  bool tail = false;  // Call: in the place where the loop hands a dfn's call back
  // Call of a Bound entry that a word's run A f spliced in gave (see
  // form_splice.cpp): the train A f's level and looks around the call.
  bool word_bound = false;
  // Name: the last read of an argument or of a name of the frame in a dfn's
  // last statement, which a run of that statement with no guard set takes
  // out of the frame (see form_hand_on.cpp), once the names it vets hold dfns.
  bool hands_on = false;
  bool spliced = false;  // a step of a nested run spliced in (see form_splice.cpp)
  uint8_t vets = 0;
  Vet vet[TAKE_VETS];
  uint16_t snap = 0;
  uint16_t level = 0;
  uint32_t count = 0;  // Looks; Enter: the step after its Leave
  uint8_t right = 0;   // Call: the argument's register
  const SourceSpan* span = nullptr;
  const SyntaxNode* node = nullptr;
  NameKey key;        // Name, CheckName
  // CheckName of the name a word's last path stands on: the path's key,
  // and the word's last name as written (see word_path_end).
  std::string path_key;
  const SyntaxNode* path_name = nullptr;
  SymEntry entry;     // Call: the function's entry; Finish: the last entry
  Ref<FunctionValue> primitive;  // Primitive
  ItemFunction quick;            // Call: a scalar primitive's number function, read in this run
  bool tally = false;            // Call: the monadic ≢ the run reads as a glyph
  // Call on a word's train A g h whose word reads g as a primitive glyph:
  // that primitive and its dyadic number function.
  PrimitiveCode train_g;
  ItemFunction train_number;
};

// How a run is taken: by the loop itself, or by a bound loop, whatever its
// length and its nodes.
enum class LevelKind : uint8_t { General, Loop };

// A name a run's paths were rewritten on, and whether it held an array then:
// the rewriting holds while it still does.
struct PathBase {
  const SyntaxNode* node = nullptr;
  NameKey key;
  bool array = false;
};

struct PlanLevel {
  LevelKind kind = LevelKind::General;
  const NodeList* nodes = nullptr;
  // Where the run has key paths: the run as written, `nodes` being it with
  // its paths rewritten, and the names that rewriting read.
  const NodeList* written = nullptr;
  std::vector<PathBase> bases;
  // The span a read of the level as a nested run looks at first: the first
  // node of a group's run as written, or of a word's rewritten.
  const SourceSpan* entered = nullptr;
  // Loop: a run that ends in a train a word may keep unfolded, or in an
  // array bound to a function (A f), which a word keeps as the train A f;
  // the registers of its parts.
  bool train_end = false;
  uint8_t end_parts[TRAIN_PARTS] = {};
  uint8_t end_parts_n = 0;
  // Loop, train_end: a run of literals, primitives and names alone, its
  // looks and the steps that read each part of its train.
  bool flat_train = false;
  uint32_t flat_looks = 0;
  // Loop, not train_end: a run whose value is one function it reads as a
  // glyph or derived once (the word +/), with only looks besides: that
  // function, and its looks in flat_looks.
  Ref<FunctionValue> constant_fn;
  uint16_t part_step[TRAIN_PARTS] = {};
  Cls result = Cls::Array;       // the class its value is expected to have
  uint8_t regs = 0;              // Loop: how many registers it uses
  uint8_t spliced_regs = 0;      // of them, the nested runs' spliced into it
  // A value made of reads and number functions alone (see mark_quick): its
  // node among the form's quick nodes, the looks its road makes, and how
  // many depth levels below its start that road looks at the depth limit last.
  int16_t quick_node = -1;
  uint32_t quick_looks = 0;
  uint16_t quick_need = 0;
  // Its road would take a name its quick value only reads (see weigh_takes):
  // the quick value lets the frame's binding go where the road would take it.
  bool quick_takes = false;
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
  // Key: the item under a text key of the record a name holds (right), a
  // path's pick. Tally: the ≢ of the value (right).
  enum Kind : uint8_t { Literal, Name, Number, Check, Key, Tally };
  Kind kind = Literal;
  Cls cls = Cls::Array;          // Check
  bool leaves = false;           // Number: its arguments are literals or names
  int16_t left = -1, right = -1;  // Number: its arguments (left -1: monadic); Check: the value after it
  const SyntaxNode* node = nullptr;  // Literal, Name, Check
  NameKey key;                       // Name, Check
  const SyntaxNode* path_name = nullptr;  // Check of a word's last path (see Step::path_name)
  ItemFunction number;               // Number
  std::string field;                 // Key: the key
  EntryHint field_at;                // Key: where it stood in the last record read
};

// A record written with text keys, each value a run of its own read as a
// group is: the levels of the values and the keys they make, in order.
struct RecordForm {
  std::vector<uint16_t> items;
  Ref<AxisKeys> keys;
  SharedAxisInfo info;  // the records' axis information: the keys, shared
  const SyntaxNode* node = nullptr;
};

// The run a level stands for, as written.
inline const NodeList& written_run(const PlanLevel& L) { return L.written ? *L.written : *L.nodes; }

// Looks in a row of a quick level's road that share a span.
struct LookRun {
  uint32_t count = 0;
  const SourceSpan* span = nullptr;
};

}  // namespace form

struct StatementPlan {
  std::vector<form::PlanLevel> levels;  // the root first
  std::vector<form::QuickNode> quick;   // the levels' values of reads and number functions
  // The quick levels' looks, flat, so that a level's are taken one run after
  // another where the countdown holds too few to take them at once.
  std::vector<form::LookRun> look_runs;
  std::vector<form::RecordForm> records;
  // Runs the form made: the values of records, runs with their paths rewritten.
  std::vector<std::unique_ptr<const NodeList>> runs;
  StatementPlan* older = nullptr;
  uint32_t forms = 1;  // this one and the older ones
  std::atomic<bool> stale{false};
};

namespace form {

// A statement's form, made for the classes its names have now: its levels,
// the root first.
// With `looks_at`, the root's loop looks there rather than at its first node.
void build_form(Session& s, StatementPlan& plan, const NodeList& nodes, const SourceSpan* looks_at = nullptr);
// The reads of a form that hand a dfn's argument on.
void mark_hand_ons(StatementPlan& plan);
// Nested runs of arrays made into steps of the run that reads them.
void splice_levels(StatementPlan& plan);

// A name's binding where it is read, or null. Most names read are the
// current frame's: an argument at its slot, inline; a local where its form
// found it last; the rest, out of line, as lookup_name finds them.
Outcome* read_other_name(Session& s, const std::string& name, const NameKey& key);

[[gnu::always_inline]] inline Outcome* read_name(Session& s, const std::string& name, const NameKey& key) {
  // current_frame is always one of the frames standing.
  if (s.current_frame) [[likely]] {
    FrameNames& names = (s.frames.begin() + *s.current_frame)->names;
    if (key.slot < FrameNames::ARGUMENT_SLOTS) {
      if (Outcome* at = names.argument(key.slot)) [[likely]]
        return at;
    } else if (const size_t hint = key.hint.at.load(std::memory_order_relaxed); hint < names.size()) {
      FrameNames::Entry& e = names.begin()[hint];
      if (e.hash == key.hash && same_name(e.first, name)) [[likely]]
        return &e.second;
    }
  }
  return read_other_name(s, name, key);
}

// The looks of a quick call, all at once while no real look is due.
[[gnu::always_inline]] inline bool take_looks(Session& s, uint32_t looks) noexcept {
  const uint32_t left = s.control.countdown.load(std::memory_order_relaxed);
  if (left < looks) return false;
  s.control.countdown.store(left - looks, std::memory_order_relaxed);
  return true;
}

// Whether the name is bound to a dyadic operator: a word whose last name,
// a key its last path spells, is such takes an operand (word_takes_operand).
bool names_dyadic_operator(Session& s, const SyntaxNode& name);

// The names a quick level's road would take, let go by the frame as the
// road would leave them: the level's value `value` is made, and read them
// last. Where it is the item one of them holds, it is moved to `out`: true.
bool let_takes_go(Session& s, const StatementPlan& P, const PlanLevel& L, const Item* value, Item& out);

// The value a quick level's road gives (see form_quick.cpp); moved out of
// `movable` where it is the item there, which its holder lets go.
Quick take_quick(Session& s, const StatementPlan& P, const PlanLevel& L, const SourceSpan* entered, Item& out,
                 std::unique_ptr<EvalError>& failed, Item* movable = nullptr);

}  // namespace form

}  // namespace kavrel
