// Selectors that name positions by their keys (keyed/extension.hpp tells a key
// from a position): turning keys into positions on one axis.
#pragma once

#include <vector>

#include "array/array.hpp"
#include "call/context.hpp"
#include "keyed/extension.hpp"

namespace kavrel {

// The selector with its keys replaced by their positions on axis k of y; a
// plain selector comes back unchanged.
Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const CallContext& ctx);
// The same for callers that hold only the call's span.
Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const SourceSpan& span);

}  // namespace kavrel
