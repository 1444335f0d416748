// The bound form of a dfn body's statement: the applications the binding
// analysis of its run found for the classes its names had, kept with the
// statement and run directly while those classes hold. What it meets
// otherwise (a name of another class, a result that is no array) hands the
// run over to the statement loop where it stands. Internal to the evaluator.
#pragma once

#include "eval/binding.hpp"

#include <memory>

namespace kavrel {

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
// nothing done, where the statement must take its road.
Quick planned_quick_value(Session& s, const PlanSlot& plan, const NodeList& nodes, Item& out,
                          std::unique_ptr<EvalError>& failed);

}  // namespace kavrel
