// The sort of a vector's own values, for a vector indexed by its own grade.
#pragma once

#include <optional>

#include "call/context.hpp"

namespace kavrel {

// I⌷y where I's one item (⊂G or [G]) is a grade of y not yet made, and y a
// vector of a typed store without axis information: y's values sorted
// straight, with no grade to gather by. None for any other I or y, which
// the selection takes with the grade made.
Result<std::optional<Item>> sorted_by_own_grade(const Item& i, const Item& y, const CallContext& ctx);

}  // namespace kavrel
