// The interpreter session and the evaluation of statements: names, runs,
// binding of neighbouring results and plain assignment.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Hashes names with a per-map seed, so iteration order tells nothing.
struct SeededNameHash {
  uint64_t seed = 0;
  size_t operator()(const std::string& s) const noexcept;
};
using NameMap = std::unordered_map<std::string, Outcome, SeededNameHash>;
NameMap name_map_new();

// A module's names, held by the session and by the dfns written in it.
struct ModuleScope {
  NameMap names = name_map_new();
};

struct LexicalFrame {
  std::optional<size_t> parent;
  NameMap names = name_map_new();
  uint64_t module_scope = 0;
  ModuleRef module;  // the map of module_scope (none for the globals)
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
  std::vector<LexicalFrame> frames;
  std::optional<size_t> current_frame;
  DisplaySettings display;
  DisplaySettings initial_display;
  DepthCounter depth;
  bool cell_loop_flag = false;
  // The function a front end called last and the source of its calls, kept
  // for the next call of it (eval/outside.cpp).
  Ref<FunctionValue> called;
  Ref<SourceText> called_source;
  // The primitive a statement called last without the binding loop
  // (eval/statement.cpp): a statement run again and again makes it once.
  Ref<FunctionValue> direct_primitive;

  Session() = default;
  ~Session() { empty_module_scopes(module_scopes); }
};

struct RunResult {
  std::optional<EvalError> error;
  std::vector<OutputEvent> output;
  std::optional<Item> value;
  Ref<FunctionValue> function;
  Ref<OperatorValue> op;
};

std::unique_ptr<Session> session_new();
// Display width from the terminal of standard output, when it answers.
std::unique_ptr<Session> session_new_terminal();

RunResult run_source(Session& s, std::string_view text, RunOptions options);
RunResult session_run_source(Session& s, const Ref<SourceText>& source, RunOptions options);
RunResult session_run_program(Session& s, const Program& statements, RunOptions options);
RunResult execute_input(Session& s, const Ref<SourceText>& source);
// The end of every run: the pending output text flushed and the control's
// events handed over to the result.
RunResult finish_run(Session& s, RunResult r);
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
// over `where` and the session recovered as after any fault; what the run
// printed before stays its output.
template <class Body>
RunResult run_guarded(Session& s, const SourceSpan& where, Body&& body) {
  const EvaluationMark mark = evaluation_mark(s);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    RunResult r;
    r.output = recover_from_fault(s, mark);
    r.error = make_error(where, ErrorCode::Limit, "out of memory");
    return r;
  }
}
RunResult run_statements(Session& s, const Program& statements, bool display_last);
void session_clear(Session& s);

bool session_bind_value(Session& s, std::string_view name, Outcome outcome);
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
};

Result<StatementOutcome> eval_statement(Session& s, const NodeList& nodes);
// The last statement of a dfn body: a call of a dfn in tail position comes
// back unperformed when `tail` allows it.
Result<StatementResult> eval_tail_statement(Session& s, const NodeList& nodes, bool tail);
// A value item (array, function or operator held in an item).
Result<Item> eval_statement_value(Session& s, const NodeList& nodes);
// As eval_statement_value, but absent ⍺ gives nothing.
Result<std::optional<Item>> eval_statement_item(Session& s, const NodeList& nodes);
Result<Outcome> eval_node(Session& s, const SyntaxNode& node);

struct NameLookup {
  Outcome* binding = nullptr;
  std::optional<size_t> frame;  // none: a module scope or the globals
};
NameLookup lookup_name(Session& s, const std::string& name);
// The names that code at this point assigns into.
NameMap& current_scope(Session& s);

// An outcome as an item; no value and absent ⍺ fail at the span.
Result<Item> expect_value(Outcome o, const SourceSpan& span);

// The application sequence: interrupt check, depth limit, dispatch by kind.
Result<Outcome> apply_function(Session& s, const Ref<FunctionValue>& fn, const std::optional<Item>& left,
                               const Item& right, const SourceSpan& span);
// The dispatch point of derived functions (primitives: primitive/dispatch.hpp).
Result<Outcome> apply_derived(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                              const SourceSpan& span);

}  // namespace kavrel
