// The scalar functions on whole values: the typed kernels first, then item
// by item with the number, character and comparison rules; an empty result
// takes its prototype from the same rules run in prototype mode.
#pragma once

#include <optional>

#include "pervasive/pervasive.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

Result<Item> apply_scalar_primitive(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                    const CallContext& ctx, bool prototype);
// Over an agreement already made; it is consumed.
Result<Item> primitive_result_assemble(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                       const CallContext& ctx, bool prototype, FrameAgreement agreement);
// Two scalar items (or one); an array item goes back to the whole-value road.
Result<Item> apply_scalar_items(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                const CallContext& ctx, bool prototype);

}  // namespace kavrel
