// The primitive functions, one entry each, reached from the primitive
// dispatch by id and valence. Each takes the optional left argument, the
// right argument and the call's context, and gives the result or an error
// at the call's span.
#pragma once

#include <optional>
#include <span>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

struct Session;

// What every primitive receives besides its arguments.
struct CallContext {
  Session& session;
  SourceSpan span;
};

using PrimitiveResult = Result<Item>;

// ---- Keys (src/keyed) ----

// `:Y` removes every axis's keys (names stay); `K:Y` puts keys on Y.
PrimitiveResult primitive_colon(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// `K:⍠A Y` keys the axes A; `:⍠A Y` removes their keys.
PrimitiveResult primitive_colon_axes(const std::optional<Item>& left, const Item& right,
                                     std::span<const size_t> axes, const CallContext& ctx);

}  // namespace kavrel
