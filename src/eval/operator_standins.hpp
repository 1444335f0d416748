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
// Rank and f⍠A, and the atop and bind (A↣f) that reductions over several
// axes build: the derived functions apply_derived does not dispatch yet.
std::optional<Result<Outcome>> apply_derived_standin(Session& s, const FunctionValue& fn,
                                                     const std::optional<Item>& left, const Item& right,
                                                     const SourceSpan& span);

}  // namespace kavrel
