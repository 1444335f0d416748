// Until reduce and scan exist, the fold the evaluator's tests use; it
// answers none for what it does not know.
#pragma once

#include <optional>

#include "eval/session.hpp"

namespace kavrel {

// f/ over a non-empty vector whose partial results are scalars.
std::optional<Result<Outcome>> apply_fold_scan_standin(Session& s, const Ref<FunctionValue>& f, bool scan,
                                                       bool first_axis, const std::optional<Item>& left,
                                                       const Item& right, const SourceSpan& span);

}  // namespace kavrel
