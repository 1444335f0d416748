// Until the operators exist, the few operator applications the evaluator's
// tests use; each answers none for what it does not know.
#pragma once

#include <optional>

#include "eval/session.hpp"

namespace kavrel {

// f¨ over a scalar and an array, or two arrays of equal dimensions.
std::optional<Result<Outcome>> apply_each_standin(Session& s, const Ref<FunctionValue>& f,
                                                  const std::optional<Item>& left, const Item& right,
                                                  const SourceSpan& span);
// Atop and bind (A↣f), which reductions over several axes build, and
// rank: the derived functions apply_derived does not dispatch yet.
std::optional<Result<Outcome>> apply_derived_standin(Session& s, const FunctionValue& fn,
                                                     const std::optional<Item>& left, const Item& right,
                                                     const SourceSpan& span);

}  // namespace kavrel
