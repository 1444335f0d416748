// The statement loop's entries and the binding of neighbouring entries by
// grammatical category. Internal to the evaluator.
#pragma once

#include <new>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "eval/session.hpp"

namespace kavrel {

enum class Category : uint8_t { None, Array, Function, MonadicOp, DyadicOp, BoundFunction, Train, AbsentAlpha };
enum class Action : uint8_t {
  Derive, TakeRight, BindLeft, Strand, DropLeft, DropRight, AlphaMisuse, Apply, Train, Wait, NoValue, Invalid
};

Action binding_rule(Category left, Category right);
uint8_t binding_strength(Action a);

// `A f` still waiting for its right argument.
struct BoundFn {
  Item left;
  Ref<FunctionValue> fn;
};
using StrandItems = std::vector<Item>;
// The operands of a train in progress, each a function or an array item.
using TrainParts = std::vector<Operand>;

// A touching word that reduced to a train of two or three parts, none late
// bound, kept unfolded: its category is a function's, and a call on it
// applies the parts straight away; anything else folds it as the word would
// (a fold of these shapes cannot fail, so the span it is given is never seen).
struct WordTrain {
  TrainParts parts;
};

struct RunEntry {
  std::variant<Outcome, BoundFn, StrandItems, TrainParts, WordTrain> kind;
  // A node's span, or one the statement loop keeps: the nodes and the loop
  // outlive every entry, and a count per entry costs a run more than its
  // binding.
  const SourceSpan* span = nullptr;
  bool quiet = false;
  std::optional<bool> selection;  // set while selecting an assignment target
};

// The entries of one statement loop: a statement rarely holds more than a
// few at once, so they live in the loop's frame and only a long strand or
// train of them spills to the heap.
template <size_t LOCAL>
class EntryStack {
 public:
  EntryStack() noexcept = default;
  EntryStack(const EntryStack&) = delete;
  EntryStack& operator=(const EntryStack&) = delete;
  ~EntryStack() {
    while (size_ > 0) pop_back();
    if (data_ != local()) ::operator delete(data_);
  }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  RunEntry& back() noexcept { return data_[size_ - 1]; }
  RunEntry& operator[](size_t i) noexcept { return data_[i]; }
  void push_back(RunEntry&& e) {
    if (size_ == capacity_) grow();
    new (data_ + size_) RunEntry(std::move(e));
    ++size_;
  }
  // Made in place: an entry is a few nested alternatives, each costly to move.
  template <class... A>
  void emplace_back(A&&... a) {
    if (size_ == capacity_) grow();
    new (data_ + size_) RunEntry{std::forward<A>(a)...};
    ++size_;
  }
  void pop_back() noexcept { data_[--size_].~RunEntry(); }

 private:
  RunEntry* local() noexcept { return reinterpret_cast<RunEntry*>(local_); }
  void grow() {
    auto* bigger = static_cast<RunEntry*>(::operator new(2 * capacity_ * sizeof(RunEntry)));
    for (size_t i = 0; i < size_; ++i) {
      new (bigger + i) RunEntry(std::move(data_[i]));
      data_[i].~RunEntry();
    }
    if (data_ != local()) ::operator delete(data_);
    data_ = bigger;
    capacity_ *= 2;
  }
  alignas(RunEntry) unsigned char local_[LOCAL * sizeof(RunEntry)];
  RunEntry* data_ = local();
  size_t size_ = 0;
  size_t capacity_ = LOCAL;
};
using RunStack = EntryStack<6>;
// The entries set aside to be weighed again: seldom more than one or two, and
// the loop's frame, which a recursion stacks per level, holds room for them.
using PendingStack = EntryStack<2>;

// A call that binding asks for: the span is the left entry's, which the loop
// outlives; a tail call copies it before it leaves the loop.
struct BoundCall {
  PendingCall call;
  const SourceSpan* span = nullptr;
  TrainParts train;  // a word's train applied without its function value; call.fn is then empty
};

// The labelled target that stands in for one node of the run.
struct Substitution {
  Item item;
  size_t position = 0;
  bool selection = false;
};

// Whether a call in the last position of a dfn's statement is a tail call:
// its function a dfn or a dfn operator with its operands, or one reached
// through a bound argument (A↣f or f↢B called with one argument).
bool reaches_dfn_through_bind(const FunctionValue& fn, bool dyadic);
inline bool reaches_tail_dfn(const FunctionValue& fn, bool dyadic) {
  return is_dfn_kind(fn) || reaches_dfn_through_bind(fn, dyadic);
}
// Such a call, made the call of the dfn itself: A↣f on Y becomes A f Y, and
// f↢B on Y becomes Y f B.
void call_the_reached_dfn(PendingCall& call);
// The same for a word's A f kept unfolded as the train A f.
inline bool bound_train_reaches_dfn(const TrainParts& parts) {
  return parts.size() == 2 && parts[0].is_item() && parts[1].is_function() && is_dfn_kind(parts[1].as_function());
}
void call_the_bound_train(TrainParts& parts, PendingCall& call);

Category entry_category(const RunEntry& e);
bool is_monadic_operator(const OperatorValue& o);
bool entry_is_superscript(const RunEntry& e);
Result<Outcome> finish_entry(RunEntry&& e);
Result<Ref<FunctionValue>> entry_to_function(RunEntry&& e);
// Removes the two top entries; pushes what they bind to, or asks for a call.
Result<std::optional<BoundCall>> bind_run(RunStack& stack);

// The loop itself: nested runs and selective assignment enter here.
Result<StatementResult> statement_loop(Session& s, const NodeList& nodes, bool tail,
                                       std::optional<Substitution> substitution = std::nullopt,
                                       std::optional<RunEntry> initial = std::nullopt, WordTrain* keep = nullptr);
// Where a bound form hands its run over to the loop (see loop_from).
enum class LoopAt : uint8_t { Start, Read, Weigh, AfterCall };
Result<StatementResult> resume_binding_loop(Session& s, const NodeList& nodes, bool tail, WordTrain* keep,
                                            RunStack& stack, PendingStack& pending, size_t pos, LoopAt at);
// The loop's own steps, for the bound forms that stand in for it.
Result<StatementOutcome> call_word_train(Session& s, std::span<const Operand> parts, const Item& right,
                                         const SourceSpan& span);
// What call_word_train does once the train's last part gave hy.
Result<Outcome> word_train_after_last(Session& s, std::span<const Operand> parts, const Item& right, const Item& hy,
                                      const SourceSpan& span);
Result<StatementResult> finish_run(RunStack& stack, WordTrain* keep);
// A dfn's result from the run of its last statement (`unwrapped`: the
// statement was written inside parentheses), in place: an error if it is no
// result a dfn may give.
void check_dfn_result(Result<StatementResult>& r, const NodeList& run, bool unwrapped);

// A word's value; with `keep`, a final train that keeps_word_train allows
// goes there unfolded instead, and the value is none.
Result<Outcome> word_value(Session& s, const SyntaxNode& word, WordTrain* keep);
// Whether a word's final train is one that a call may apply unfolded.
bool keeps_word_train(const TrainParts& parts);
// Whether part i of such a train is one it allows.
bool keeps_train_part(const Operand& p, size_t i);
// Whether a word's final A f is kept as the train A f: where the bind it
// folds into would be no more than A and f.
bool keeps_bound_word(const BoundFn& bound);

}  // namespace kavrel
