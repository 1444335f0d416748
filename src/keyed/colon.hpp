// The primitive `:` as the dispatch calls it: keys put on, or taken off, the
// leading axes or the given ones.
#pragma once

#include <optional>
#include <span>

#include "call/context.hpp"

namespace kavrel {

// `K:Y` puts keys on Y (the dispatch's own unkey serves `:Y`).
PrimitiveResult primitive_colon(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// `K:⍠A Y` keys the axes A; `:⍠A Y` removes their keys.
PrimitiveResult primitive_colon_axes(const std::optional<Item>& left, const Item& right,
                                     std::span<const size_t> axes, const CallContext& ctx);

}  // namespace kavrel
