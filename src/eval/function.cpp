/*
 * Holds the out-of-line bodies that delete function and operator values and read their closure
 * levels.
 */
#include "eval/function.hpp"

namespace kavrel {

void ref_destroy(FunctionValue* p) noexcept { delete p; }
void ref_destroy(OperatorValue* p) noexcept { delete p; }

ClosureLevel function_closure_level(const FunctionValue& f) { return f.closure_level; }
ClosureLevel operator_closure_level(const OperatorValue& o) { return o.closure_level; }

}  // namespace kavrel
