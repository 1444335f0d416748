// The interpreter session and the evaluation of statements: names, runs,
// binding of neighbouring results and plain assignment.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "array/error.hpp"
#include "array/function_value.hpp"
#include "array/item.hpp"
#include "call/context.hpp"
#include "display/display_text.hpp"
#include "execution/control.hpp"
#include "execution/output_events.hpp"
#include "syntax/token.hpp"
#include "syntax/tree.hpp"

namespace kavrel {

// What an expression gives and what a name is bound to.
struct NoValue {};
struct AbsentAlpha {};
using Outcome = std::variant<NoValue, AbsentAlpha, Item, Ref<FunctionValue>, Ref<OperatorValue>>;

inline bool outcome_is_value(const Outcome& o) noexcept { return std::holds_alternative<Item>(o); }
inline bool outcome_is_function(const Outcome& o) noexcept { return std::holds_alternative<Ref<FunctionValue>>(o); }
inline bool outcome_is_operator(const Outcome& o) noexcept { return std::holds_alternative<Ref<OperatorValue>>(o); }

// An array written over an array moves the item alone, without the
// variant's general assignment.
inline void assign_outcome(Outcome& to, Outcome&& from) noexcept {
  if (to.index() == 2 && from.index() == 2)
    *std::get_if<Item>(&to) = std::move(*std::get_if<Item>(&from));
  else
    to = std::move(from);
}

// Names are short: a byte at a time is as quick as any wider hash here.
constexpr uint64_t name_hash(std::string_view name) noexcept {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : name) h = (h ^ uint8_t(c)) * 0x100000001b3ULL;
  return h;
}

// Names are a few bytes: a call to memcmp costs more than the loop.
inline bool same_name(const std::string& a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A name with its name_hash worked out once, for lookups that repeat.
struct HashedName {
  std::string_view name;
  uint64_t hash = 0;
};

// The globals' and a module's names: open addressing over the names' kept
// hashes, so a read hashes no key again and walks no chain. Entries are made
// one by one and never move: a binding read stays where it is while names
// are added. The slots are placed by a per-map seed, so the order of a walk
// tells nothing.
class NameMap {
 public:
  struct Entry {
    std::string first;
    Outcome second;
    uint64_t hash = 0;  // name_hash of first
  };
  template <bool Const>
  class Iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const Entry&, Entry&>;
    using pointer = std::conditional_t<Const, const Entry*, Entry*>;
    using iterator_category = std::forward_iterator_tag;
    Iterator() = default;
    reference operator*() const noexcept { return **at_; }
    pointer operator->() const noexcept { return *at_; }
    Iterator& operator++() noexcept {
      ++at_;
      skip();
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const Iterator& o) const noexcept { return at_ == o.at_; }

   private:
    friend class NameMap;
    Iterator(Entry* const* at, Entry* const* end) noexcept : at_(at), end_(end) {}
    void skip() noexcept {
      while (at_ != end_ && !*at_) ++at_;
    }
    Entry* const* at_ = nullptr;
    Entry* const* end_ = nullptr;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  explicit NameMap(uint64_t seed = 0) noexcept : seed_(seed) {}
  NameMap(NameMap&& o) noexcept { take(o); }
  NameMap& operator=(NameMap&& o) noexcept {
    if (this != &o) {
      NameMap gone(std::move(*this));
      take(o);
    }
    return *this;
  }
  NameMap(const NameMap&) = delete;
  NameMap& operator=(const NameMap&) = delete;
  ~NameMap() { clear(); }

  iterator find(const HashedName& n) noexcept {
    if (size_ != 0)
      for (size_t i = home(n.hash);; i = (i + 1) & mask_) {
        Entry* e = slots_[i];
        if (!e) break;
        if (e->hash == n.hash && same_name(e->first, n.name)) return slot(i);
      }
    return end();
  }
  iterator find(std::string_view name) noexcept { return find(HashedName{name, name_hash(name)}); }
  const_iterator find(std::string_view name) const noexcept {
    const iterator it = const_cast<NameMap*>(this)->find(name);
    return const_iterator(it.at_, it.end_);
  }
  bool contains(std::string_view name) const noexcept { return find(name) != end(); }
  Outcome& at(std::string_view name) {
    const iterator it = find(name);
    KV_CHECK(it != end(), "a name that is not there");
    return it->second;
  }

  // As a map's: a name already there keeps its value.
  std::pair<iterator, bool> emplace(std::string_view name, Outcome value) {
    const uint64_t h = name_hash(name);
    if (iterator it = find(HashedName{name, h}); it != end()) return {it, false};
    return {add(name, h, std::move(value)), true};
  }
  std::pair<iterator, bool> insert_or_assign(std::string_view name, Outcome value) {
    const uint64_t h = name_hash(name);
    if (iterator it = find(HashedName{name, h}); it != end()) {
      assign_outcome(it->second, std::move(value));
      return {it, false};
    }
    return {add(name, h, std::move(value)), true};
  }
  size_t erase(std::string_view name);
  template <class Pred>
  size_t erase_if(Pred&& pred) {
    std::vector<Entry*> gone;
    for (size_t i = 0; i < capacity(); ++i)
      if (slots_[i] && pred(std::as_const(*slots_[i]))) gone.push_back(std::exchange(slots_[i], nullptr));
    if (!gone.empty()) {
      size_ -= gone.size();
      place_again();
    }
    for (Entry* e : gone) delete e;
    return gone.size();
  }
  // The values let go of after the map is empty: one may hold a dfn whose
  // module is this map.
  void clear() noexcept;

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  iterator begin() noexcept { return first(); }
  iterator end() noexcept { return slot(capacity()); }
  const_iterator begin() const noexcept {
    const iterator it = const_cast<NameMap*>(this)->first();
    return const_iterator(it.at_, it.end_);
  }
  const_iterator end() const noexcept { return const_iterator(slots_ + capacity(), slots_ + capacity()); }

 private:
  size_t capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }
  size_t home(uint64_t h) const noexcept {
    h ^= seed_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return size_t(h) & mask_;
  }
  iterator slot(size_t i) noexcept { return iterator(slots_ + i, slots_ + capacity()); }
  iterator first() noexcept {
    iterator it = slot(0);
    it.skip();
    return it;
  }
  void take(NameMap& o) noexcept {
    slots_ = std::exchange(o.slots_, nullptr);
    mask_ = std::exchange(o.mask_, 0);
    size_ = std::exchange(o.size_, 0);
    seed_ = o.seed_;
  }
  iterator add(std::string_view name, uint64_t hash, Outcome value);
  // Every entry at its place in a table of the present capacity.
  void place_again() noexcept;
  // The slot e is placed at.
  size_t put(Entry* e) noexcept;

  Entry** slots_ = nullptr;
  size_t mask_ = 0;
  size_t size_ = 0;
  uint64_t seed_ = 0;
};
NameMap name_map_new();

// A module's names, held by the session and by the dfns written in it.
struct ModuleScope {
  NameMap names = name_map_new();
};

// A frame's names: a handful (the arguments, ∇, a few locals), so a flat list
// compared by hash beats any map. Its entries outlive their use: a frame cut
// off keeps them, names and all, and the next call at its depth (most often
// of the same dfn, binding the same names in the same order) writes its
// values over them. Entries read as a map's pairs do.
//
// A call binds ⍵, ∇ and then ⍺ first, so those sit at the argument slots 0,
// 1 and 2: the frame knows which of its entries hold them, and a read of one
// of them (or a call binding them again) goes to its slot without a search.
class FrameNames {
 public:
  struct Entry {
    std::string first;
    Outcome second;
    uint64_t hash = 0;
  };
  static constexpr size_t ARGUMENT_SLOTS = 3;
  static constexpr std::string_view argument_name(size_t slot) noexcept {
    constexpr std::string_view names[ARGUMENT_SLOTS] = {"⍵", "∇", "⍺"};
    return names[slot];
  }
  static constexpr uint64_t argument_hash(size_t slot) noexcept { return name_hash(argument_name(slot)); }
  // The argument slot a name has, or ARGUMENT_SLOTS for any other name.
  static constexpr size_t argument_slot(std::string_view name) noexcept {
    for (size_t k = 0; k < ARGUMENT_SLOTS; ++k)
      if (name == argument_name(k)) return k;
    return ARGUMENT_SLOTS;
  }

  Entry* begin() noexcept { return entries_.data(); }
  Entry* end() noexcept { return entries_.data() + size_; }
  const Entry* begin() const noexcept { return entries_.data(); }
  const Entry* end() const noexcept { return entries_.data() + size_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  Entry* find(std::string_view name, uint64_t hash) noexcept {
    for (Entry* e = begin(); e != end(); ++e)
      if (e->hash == hash && same_name(e->first, name)) return e;
    return end();
  }
  Entry* find(std::string_view name) noexcept { return find(name, name_hash(name)); }
  const Entry* find(std::string_view name) const noexcept { return const_cast<FrameNames*>(this)->find(name); }
  bool contains(std::string_view name) const noexcept { return find(name) != end(); }
  // The binding of the argument name of `slot` when the frame holds it
  // there; null when the frame must be searched.
  Outcome* argument(size_t slot) noexcept {
    return slot < size_ && (laid_ >> slot & 1) ? &entries_.data()[slot].second : nullptr;
  }
  // A call's argument, bound at its slot: the frame holds exactly the
  // arguments before it.
  template <class V>
  [[gnu::always_inline]] void add_argument(size_t slot, V&& value) {
    if (size_ == slot && slot < entries_.size() && (laid_ >> slot & 1)) {
      put(entries_.data()[slot].second, std::forward<V>(value));
      ++size_;
      return;
    }
    add_new(argument_name(slot), argument_hash(slot), std::forward<V>(value));
  }
  Outcome& at(std::string_view name) {
    Entry* e = find(name);
    KV_CHECK(e != end(), "a frame name that is not there");
    return e->second;
  }
  void insert_or_assign(std::string_view name, Outcome value) {
    const uint64_t h = name_hash(name);
    if (Entry* e = find(name, h); e != end()) {
      assign_outcome(e->second, std::move(value));
      return;
    }
    add_new(name, h, std::move(value));
  }
  // An item bound to a name: over the name's entry, or in a new one.
  void bind_item(std::string_view name, uint64_t hash, Item&& value) {
    if (Entry* e = find(name, hash); e != end()) {
      put(e->second, std::move(value));
      return;
    }
    // Most often the kept entry past the end is the name's, from the last
    // call at this depth.
    if (size_ < entries_.size()) {
      Entry& e = entries_.data()[size_];
      if (e.hash == hash && same_name(e.first, name)) {
        put(e.second, std::move(value));
        ++size_;
        return;
      }
    }
    add_new(name, hash, std::move(value));
  }
  // A name not yet in the frame (the arguments of a fresh frame), bound to
  // an outcome or to one of its alternatives.
  template <class V>
  void add_new(std::string_view name, uint64_t hash, V&& value) {
    if (size_ == entries_.size()) {
      // A call's frame holds ⍵, ∇ and often ⍺ or a local: one block for them.
      if (entries_.capacity() == 0) entries_.reserve(4);
      entries_.push_back(Entry{std::string(name), Outcome(std::forward<V>(value)), hash});
      note_slot(name, hash);
    } else {
      Entry& e = entries_[size_];
      if (e.hash != hash || !same_name(e.first, name)) {
        e.first.assign(name);
        e.hash = hash;
        note_slot(name, hash);
      }
      put(e.second, std::forward<V>(value));
    }
    ++size_;
  }
  void add_new(std::string_view name, Outcome value) { add_new(name, name_hash(name), std::move(value)); }
  void emplace(std::string_view name, Outcome value) {
    if (!contains(name)) add_new(name, std::move(value));
  }
  size_t erase(std::string_view name) {
    Entry* e = find(name);
    if (e == end()) return 0;
    Entry& last = entries_[size_ - 1];
    if (e != &last) swap_entries(size_t(e - begin()), size_ - 1);
    last.second = Outcome();
    --size_;
    return 1;
  }
  // Releases the values and keeps the entries for the frame's next use.
  void clear() noexcept {
    for (Entry* e = begin(); e != end(); ++e) let_go(e->second);
    size_ = 0;
  }
  template <class Pred>
  void erase_if(Pred&& pred) {
    for (size_t i = size_; i-- > 0;) {
      if (!pred(entries_[i])) continue;
      if (i != size_ - 1) swap_entries(i, size_ - 1);
      entries_[size_ - 1].second = Outcome();
      --size_;
    }
  }

 private:
  // A value written over a kept entry's: in place where the entry holds
  // one of its kind (a call's arguments most often do).
  template <class V>
  [[gnu::always_inline]] static void put(Outcome& to, V&& value) {
    using T = std::decay_t<V>;
    if constexpr (std::is_same_v<T, Outcome>) {
      assign_outcome(to, std::forward<V>(value));
    } else if (T* held = std::get_if<T>(&to)) {
      if constexpr (std::is_same_v<T, Item>)
        if (!held->needs_care()) {
          new (held) Item(std::forward<V>(value));
          return;
        }
      *held = std::forward<V>(value);
    } else {
      to.template emplace<T>(std::forward<V>(value));
    }
  }
  // A cut entry's value let go. A plain number holds nothing to let go, and a
  // function's slot keeps its kind for the next call's: both stay as they
  // are, out of sight past the frame's end.
  static void let_go(Outcome& o) noexcept {
    if (Item* it = std::get_if<Item>(&o)) {
      // An array's slot keeps its kind too, holding nothing.
      if (it->needs_care()) *it = Item();
      return;
    } else if (auto* f = std::get_if<Ref<FunctionValue>>(&o)) {
      *f = Ref<FunctionValue>();
      return;
    }
    // An argument handed on has left nothing.
    if (!std::holds_alternative<NoValue>(o)) o.emplace<NoValue>();
  }
  // Entry size_ has just been named `name`.
  void note_slot(std::string_view name, uint64_t hash) noexcept { note_slot(size_, name, hash); }
  void note_slot(size_t at, std::string_view name, uint64_t hash) noexcept {
    if (at >= ARGUMENT_SLOTS) return;
    const uint8_t bit = uint8_t(1u << at);
    if (hash == argument_hash(at) && name == argument_name(at))
      laid_ |= bit;
    else
      laid_ &= uint8_t(~bit);
  }
  void swap_entries(size_t i, size_t j) noexcept {
    std::swap(entries_[i], entries_[j]);
    note_slot(i, entries_[i].first, entries_[i].hash);
    note_slot(j, entries_[j].first, entries_[j].hash);
  }

  std::vector<Entry> entries_;
  size_t size_ = 0;
  // Bit k: entry k (live or kept) is named argument_name(k).
  uint8_t laid_ = 0;
};

struct LexicalFrame {
  std::optional<size_t> parent;
  FrameNames names;
  uint64_t module_scope = 0;
  ModuleRef module;  // the map of module_scope (none for the globals)
};

// The lexical frames of running dfns, a flat list indexed by frame number. A
// frame cut off keeps its storage for the next call at that depth, however
// deep: a recursion that goes as deep again (most do, run after run) then
// allocates nothing per level. The frame limit bounds what is kept, and
// clear() gives it all back.
class FrameStack {
 public:
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  LexicalFrame& operator[](size_t i) noexcept { return frames_[i]; }
  const LexicalFrame& operator[](size_t i) const noexcept { return frames_[i]; }
  LexicalFrame* begin() noexcept { return frames_.data(); }
  LexicalFrame* end() noexcept { return frames_.data() + size_; }
  // A frame with no names at the top, made current by the caller.
  LexicalFrame& push() {
    if (size_ == frames_.size()) frames_.emplace_back();
    return frames_[size_++];
  }
  void truncate(size_t n) noexcept {
    while (size_ > n) {
      LexicalFrame& f = frames_.data()[--size_];
      f.names.clear();
      if (f.module) f.module = ModuleRef();
      f.parent.reset();
      f.module_scope = 0;
    }
  }
  // Every frame cut off, and the storage of all given back.
  void clear() noexcept {
    truncate(0);
    std::vector<LexicalFrame>().swap(frames_);
  }

 private:
  std::vector<LexicalFrame> frames_;
  size_t size_ = 0;
};

inline constexpr size_t FRAME_LIMIT = 20000;

// A module's map may hold dfns that hold the map: emptying the maps when the
// session lets go of them frees both. A dfn kept elsewhere finds no names.
inline void empty_module_scopes(std::vector<ModuleRef>& scopes) noexcept {
  for (ModuleRef& m : scopes)
    if (m) m->names.clear();
}

// The control lives in the services part (call/context.hpp), which
// is all that primitives and kernels see of a session.
struct Session : SessionServices {
  NameMap globals = name_map_new();
  std::vector<ModuleRef> module_scopes;  // scope k is entry k - 1
  uint64_t current_module = 0;
  std::vector<std::string> loading;
  FrameStack frames;
  std::optional<size_t> current_frame;
  DisplaySettings display;
  DisplaySettings initial_display;
  // Texts that bound as one ordinary name before: a host binds the same few
  // names call after call, and the check parses the text.
  struct BindableName {
    std::string text;
    uint64_t hash = 0;  // name_hash of text, the globals' key for it
  };
  std::array<BindableName, 8> bindable_names;
  size_t next_bindable = 0;
  DepthCounter depth;
  bool cell_loop_flag = false;
  // The arguments of the primitive call the statement loop makes now, which
  // it drops after the call; the call's dispatch takes them (and clears
  // them) before anything else is applied.
  const Item* spare_left = nullptr;
  const Item* spare_right = nullptr;
  // The right argument of the application a caller makes now, which it
  // holds no longer after (the power operator's state): a dfn's frame takes
  // it over rather than a copy, so that a value grown step by step stays
  // held once. The application's dispatch takes it (and clears it) first.
  const Item* given_right = nullptr;
  // The frame whose dfn runs its last statement now with no guard set: the
  // statement's last read of an argument may take it out of the frame.
  std::optional<size_t> hand_on_frame;
  // The local a dfn's statement name←run assigns, in the frame it runs in,
  // while the run goes with no guard set: the run's last read of that name
  // may take it out of the frame, as it is written over next.
  const SyntaxNode* hand_on_target = nullptr;
  std::optional<size_t> hand_on_target_frame;
  // The run of such a statement while it goes, and the span its loop looks
  // at: the whole statement's first node's, as the loop running the whole
  // statement looks (a form made for that run looks there too).
  const NodeList* assigned_run = nullptr;
  const SourceSpan* assigned_looks = nullptr;
  // Above zero while a call that its dfn's scalar code declined runs on the
  // general road: the calls below it take that road too (eval/scalar_dfn.hpp).
  uint32_t scalar_off = 0;
  // The function a front end called last and the span of its calls (its
  // whole source), kept for the next call of it (eval/outside.cpp).
  Ref<FunctionValue> called;
  SourceSpan called_span;

  Session() = default;
  ~Session() { empty_module_scopes(module_scopes); }
};

// check_interrupt and depth.enter at once while neither can fail; false, with
// nothing taken, where either might: the caller's checked road takes both.
inline bool enter_unchecked(Session& s) noexcept {
  const uint32_t looks = s.control.countdown.load(std::memory_order_relaxed);
  if (looks == 0 || s.depth.depth >= EVAL_DEPTH_LIMIT) [[unlikely]]
    return false;
  s.control.countdown.store(looks - 1, std::memory_order_relaxed);
  ++s.depth.depth;
  return true;
}

struct RunResult {
  std::optional<EvalError> error;
  std::vector<OutputEvent> output;
  std::optional<Item> value;
  Ref<FunctionValue> function;
  Ref<OperatorValue> op;

  // Each member as its own constructor makes it: a run makes several of
  // these, and a record zeroed whole first costs more than one made so.
  RunResult() {}  // NOLINT: not = default, which zeroes it
};

// eval_statement of a primitive before an array or between two, literals or
// names, as a program's only statement that shows nothing, its levels in few
// frames: the value or the error written into `r`. False, having changed
// nothing, for any other statement or where a level has a check due.
bool run_primitive_statement(Session& s, const NodeList& nodes, RunResult& r);

std::unique_ptr<Session> session_new();
// Display width from the terminal of standard output, when it answers.
std::unique_ptr<Session> session_new_terminal();

// The name of a source that run_source makes of its text.
inline constexpr std::string_view INPUT_NAME = "<input>";
RunResult run_source(Session& s, std::string_view text, RunOptions options);
RunResult session_run_source(Session& s, const Ref<SourceText>& source, RunOptions options);
RunResult session_run_program(Session& s, const Program& statements, RunOptions options);
RunResult execute_input(Session& s, const Ref<SourceText>& source);
// The end of every run: the pending output text flushed and the control's
// events handed over to the result, in its place.
void finish_run(Session& s, RunResult& r);
RunResult run_code_segment(Session& s, const Ref<SourceText>& source);

// What a run that returns leaves as it found it; a fault thrown through a
// run (an internal fault, exhausted memory) can leave any of it behind.
struct EvaluationMark {
  size_t frames;
  std::optional<size_t> current_frame;
  uint64_t current_module;
  size_t loading;
  uint32_t depth;
  bool cell_loop_flag;
};
EvaluationMark evaluation_mark(const Session& s);
// After a fault thrown through a run: the session as the mark found it, less
// any name that a change in place left without an item, and the run ended.
// The output the run made so far, none when a second fault takes it.
std::vector<OutputEvent> recover_from_fault(Session& s, const EvaluationMark& mark) noexcept;
// A whole run, begun: exhausted memory ends it with LIMIT "out of memory"
// over the whole of `source` and the session recovered as after any fault;
// what the run printed before stays its output.
template <class Body>
RunResult run_guarded(Session& s, const Ref<SourceText>& source, Body&& body) {
  const EvaluationMark mark = evaluation_mark(s);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    RunResult r;
    r.output = recover_from_fault(s, mark);
    r.error = make_error(SourceSpan{source, 0, source->text.size()}, ErrorCode::Limit, "out of memory");
    return r;
  }
}
// What a fault thrown through a run becomes where input after input is
// served: exhausted memory LIMIT "out of memory", anything else (an internal
// fault: a broken invariant) INTERNAL "internal fault: " and its text; over
// the whole input.
EvalError run_fault_error(const std::exception& fault, std::string_view input_name, std::string_view input);
// A run whose fault ends that run alone: the fault becomes its error, the
// session is recovered as after any fault, and the next input is served. The
// command line, the REPL and the Jupyter kernel run so; the Python classes
// raise an internal fault as their exception instead.
template <class Run>
RunResult run_serving_faults(Session& s, std::string_view input_name, std::string_view input, Run&& run) {
  const EvaluationMark mark = evaluation_mark(s);
  try {
    return run();
  } catch (const std::exception& fault) {
    RunResult r;
    r.output = recover_from_fault(s, mark);
    r.error = run_fault_error(fault, input_name, input);
    return r;
  }
}
RunResult run_statements(Session& s, const Program& statements, bool display_last);
void session_clear(Session& s);

bool session_bind_value(Session& s, std::string_view name, Outcome&& outcome);
// As above, the value copied in, and not at all where the name holds it already.
bool session_bind_value(Session& s, std::string_view name, const Item& value);
bool session_bind_value(Session& s, std::string_view name, const Ref<FunctionValue>& value);
bool session_assign_name(Session& s, std::string_view name, Item item);

struct StatementOutcome {
  Outcome outcome;
  bool quiet = false;
};

// A call that binding produced; in tail position it is handed to the caller.
struct PendingCall {
  Ref<FunctionValue> fn;
  std::optional<Item> left;
  Item right;
  SourceSpan span;
  std::optional<bool> selection;  // a call on an assignment target's selection
  bool parenthesised = false;  // the statement was written inside parentheses
};
// An outcome, or (when `call` is set) a tail call for the caller to perform.
struct StatementResult {
  StatementOutcome outcome;
  std::optional<PendingCall> call;
  std::optional<bool> selection;  // the final entry's, for selective assignment

  // Made member by member: every level of a run makes one, and its room
  // zeroed first costs more than its few flags.
  StatementResult() noexcept {}
  template <class O, class C>
  StatementResult(O&& o, C&& c, std::optional<bool> s)
      : outcome(std::forward<O>(o)), call(std::forward<C>(c)), selection(s) {}
};

// With `plan`, the statement of a dfn body those nodes are: run by its bound
// form where it has one (eval/plan.cpp).
Result<StatementOutcome> eval_statement(Session& s, const NodeList& nodes, const PlanSlot* plan = nullptr);
// The last statement of a dfn body: a call of a dfn in tail position comes
// back unperformed when `tail` allows it.
Result<StatementResult> eval_tail_statement(Session& s, const NodeList& nodes, bool tail,
                                            const PlanSlot* plan = nullptr);
// A value item (array, function or operator held in an item).
Result<Item> eval_statement_value(Session& s, const NodeList& nodes, const PlanSlot* plan = nullptr);

// The bound form of a dfn body's statement (eval/plan.cpp): the applications
// the binding analysis of its run found for the classes its names had, kept
// with the statement and run directly while those classes hold. What it
// meets otherwise (a name of another class, a result that is no array) hands
// the run over to the statement loop where it stands.
//
// The run `nodes` of the statement that holds `plan`, as statement_loop(s,
// nodes, tail) would run it.
Result<StatementResult> planned_loop(Session& s, const PlanSlot& plan, const NodeList& nodes, bool tail);
// The last statement `nodes` of a dfn body, the one that holds `plan`, as
// eval_tail_statement runs it; in the caller's frame, which a recursion
// stacks per level, with the run's own level straight below.
Result<StatementResult> planned_tail_statement(Session& s, const PlanSlot& plan, const NodeList& nodes, bool tail);
enum class Quick : uint8_t { Road, Value, Failed };
// eval_statement_value of the statement `nodes` that holds `plan`, when its
// bound form makes the value of reads and number functions alone: Value,
// with the value in `out`; Failed, with the error in `failed`; Road, with
// nothing done, where the statement must take its road. Its look is at
// `entered` where given (the whole statement's, of a part run alone). A
// value that is the item `movable` holds, which its holder lets go, is
// moved out of it.
Quick planned_quick_value(Session& s, const PlanSlot& plan, const NodeList& nodes, Item& out,
                          std::unique_ptr<EvalError>& failed, const SourceSpan* entered = nullptr,
                          Item* movable = nullptr);
// eval_statement of the same statement once planned_quick_value gave Road,
// its look at `entered`: its form's road at once, with no second try at the
// quick value.
Result<StatementOutcome> planned_road_value(Session& s, const PlanSlot& plan, const NodeList& nodes,
                                            const SourceSpan& entered);
// As eval_statement_value, but absent ⍺ gives nothing.
Result<std::optional<Item>> eval_statement_item(Session& s, const NodeList& nodes);
Result<Outcome> eval_node(Session& s, const SyntaxNode& node);

struct NameLookup {
  Outcome* binding = nullptr;
  std::optional<size_t> frame;  // none: a module scope or the globals
};
NameLookup lookup_name(Session& s, std::string_view name);
// The same for a name whose hash is known.
NameLookup lookup_name(Session& s, const HashedName& name);
// The same for a name other than ⍺ from frame `from` on (none: the module's
// map alone), as lookup_name goes on past the frames before it.
NameLookup lookup_name_from(Session& s, const HashedName& name, std::optional<size_t> from);
// The names that code at this point assigns into: a frame's or a module's.
class NameScope {
 public:
  explicit NameScope(FrameNames& f) noexcept : frame_(&f) {}
  explicit NameScope(NameMap& m) noexcept : map_(&m) {}
  void insert_or_assign(std::string_view name, Outcome value) {
    if (frame_) frame_->insert_or_assign(name, std::move(value));
    else map_->insert_or_assign(name, std::move(value));
  }
  Outcome& at(std::string_view name) { return frame_ ? frame_->at(name) : map_->at(name); }

 private:
  FrameNames* frame_ = nullptr;
  NameMap* map_ = nullptr;
};
NameScope current_scope(Session& s);

// An outcome as an item; no value and absent ⍺ fail at the span.
Result<Item> expect_value(Outcome o, const SourceSpan& span);
// SYNTAX "call requires a function expression" unless the outcome holds one.
Result<Ref<FunctionValue>> expect_function(Outcome o, const SourceSpan& span);

// The application sequence: interrupt check, depth limit, dispatch by kind.
Result<Outcome> apply_function(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                               const Item& right, const SourceSpan& span);
// The dispatch point of derived functions (primitives: primitive/dispatch.hpp).
Result<Outcome> apply_derived(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                              const SourceSpan& span);

}  // namespace kavrel
