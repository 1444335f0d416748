// The statement loop's entries and the binding of neighbouring entries by
// grammatical category. Internal to the evaluator.
#pragma once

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

struct RunEntry {
  std::variant<Outcome, BoundFn, StrandItems, TrainParts> kind;
  SourceSpan span;
  bool quiet = false;
  std::optional<bool> selection;  // set while selecting an assignment target
};

// The labelled target that stands in for one node of the run.
struct Substitution {
  Item item;
  size_t position = 0;
  bool selection = false;
};

Category entry_category(const RunEntry& e);
bool is_monadic_operator(const OperatorValue& o);
bool entry_is_superscript(const RunEntry& e);
Result<Outcome> finish_entry(RunEntry&& e);
Result<Ref<FunctionValue>> entry_to_function(RunEntry&& e);
// Removes the two top entries; pushes what they bind to, or asks for a call.
Result<std::optional<PendingCall>> bind_run(std::vector<RunEntry>& stack);

// The loop itself: nested runs and selective assignment enter here.
Result<StatementResult> statement_loop(Session& s, const NodeList& nodes, bool tail,
                                       std::optional<Substitution> substitution = std::nullopt,
                                       std::optional<RunEntry> initial = std::nullopt);

}  // namespace kavrel
