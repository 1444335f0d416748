// Until the primitives exist, a few of them stand in for the evaluator's
// own tests: each answers none when it does not know the call.
#pragma once

#include <optional>

#include "eval/session.hpp"

namespace kavrel {

// The structural and selecting primitives the evaluator's tests use.
std::optional<Result<Outcome>> apply_structural_standin(Session& s, PrimitiveCode code,
                                                        const std::optional<Item>& left, const Item& right,
                                                        const SourceSpan& span);

}  // namespace kavrel
