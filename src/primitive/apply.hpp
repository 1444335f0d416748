// The one entry of every primitive function application: valence and axis
// checks, then the dispatch by id and valence.
#pragma once

#include <cstddef>
#include <optional>

#include "primitive/primitives.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// The axis, when given, is already resolved against the arguments.
Result<Item> apply_primitive(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                             std::optional<size_t> axis, const CallContext& ctx);

// As apply_primitive, but none where the primitive's own code is not in
// the dispatch yet, so that the evaluator may try its stand-ins.
std::optional<Result<Item>> apply_primitive_built(PrimitiveCode code, const std::optional<Item>& left,
                                                  const Item& right, std::optional<size_t> axis,
                                                  const CallContext& ctx);

}  // namespace kavrel
