// Late-bound functions: a function expression's text, evaluated anew at the
// top level at every application.
#pragma once

#include <unordered_map>

#include "eval/session.hpp"

namespace kavrel {

inline constexpr uint64_t LATE_BOUND_LIMIT = 128;

// Node identity to its resolution; each entry keeps its node alive.
using LateBoundCache = std::unordered_map<const FunctionValue*, std::pair<Ref<FunctionValue>, Ref<FunctionValue>>>;

Result<Ref<FunctionValue>> resolve_late_bound(Session& s, const Ref<FunctionValue>& f, LateBoundCache& cache,
                                              uint64_t level);
Result<Operand> resolve_operand(Session& s, const Operand& o, LateBoundCache& cache, uint64_t level);

}  // namespace kavrel
