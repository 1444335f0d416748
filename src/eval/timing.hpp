// The best time per call of a function on an argument.
#pragma once

#include "eval/session.hpp"

namespace kavrel {

// Calls in batches that double until one lasts 1 ms, for 0.1 s in all; the
// clock is read once per batch. The first error of a call is the result.
Result<double> time_function_call(Session& s, const Ref<FunctionValue>& f, const Item& argument,
                                  const SourceSpan& span);

}  // namespace kavrel
