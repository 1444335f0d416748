// The sort of a vector's own values, for the evaluator's idiom of a vector
// indexed by its own grade.
#pragma once

#include <optional>

#include "call/context.hpp"

namespace kavrel {

// (⊂⍋y)⌷y, or with ⍒, for a vector y of a typed store without axis
// information: its values sorted straight, with no grade to gather by. None
// for any other y, which takes the grade and the gather.
Result<std::optional<Item>> sorted_vector(const Item& y, bool down, const CallContext& ctx);

}  // namespace kavrel
