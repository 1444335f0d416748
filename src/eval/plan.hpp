// The bound form of a dfn body's statement: the applications the binding
// analysis of its run found for the classes its names had, kept with the
// statement and run directly while those classes hold. What it meets
// otherwise (a name of another class, a result that is no array) hands the
// run over to the statement loop where it stands. Internal to the evaluator.
#pragma once

#include "eval/binding.hpp"

namespace kavrel {

// The run `nodes` of the statement that holds `plan`, as statement_loop(s,
// nodes, tail) would run it.
Result<StatementResult> planned_loop(Session& s, const PlanSlot& plan, const NodeList& nodes, bool tail);

// For tests: every statement takes the statement loop, as without bound forms.
void set_bound_forms(bool on) noexcept;
bool bound_forms_on() noexcept;

}  // namespace kavrel
