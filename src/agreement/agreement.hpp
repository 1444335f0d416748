// Frame agreement: two argument shapes agreed into one result frame, with a
// positional map per argument. By shape only; items are never read. A
// failure is a bare kind (LENGTH, LIMIT, or that of a key validation) that
// each caller words.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "array/array.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// Leading agreement, axis names pairing axes wherever they are given.
KindResult<FrameAgreement> agree_frames(const Shape& left, const Shape& right);
// Left axes first, then right axes.
KindResult<FrameAgreement> agree_frames_outer(const Shape& left, const Shape& right);
// The higher-rank side keeps its axes; the lower-rank side's axes land, in
// order, on the listed axes of the other.
KindResult<FrameAgreement> agree_frames_on_axes(const Shape& left, const Shape& right, std::span<const size_t> axes,
                                                bool left_is_lower);
// For each argument axis, the result axis it lands on.
KindResult<FrameAgreement> agree_positions(const Shape& left, const Shape& right, std::span<const size_t> left_axes,
                                           std::span<const size_t> right_axes);

// The map of one side; result_info is the agreed axis information (null
// for none) and count the result item count.
PositionalMap positional_map_build(const Shape& side, std::span<const size_t> axes, const Dims& result_dims,
                                   const AxisInfo* result_info, uint64_t count);

// The result shape: dimensions with names, keys and renderer.
Shape agreement_shape(const FrameAgreement& agreement);
// The shape of any value (a scalar's is empty).
const Shape& value_shape(const Item& value);

// The pair of items at a result position: a keyed hole reads as the side's
// fill item; in an empty frame each side gives its prototype item.
std::pair<std::optional<Item>, Item> agreement_cell_pair(const FrameAgreement& agreement, const Item* left,
                                                         const Item& right, uint64_t position);

// Positions along A's axis a to positions along B's axis b: the identity
// unless both carry keys that differ, else a table by key.
KindResult<PositionalMap> axis_keys_match(const Shape& a, size_t axis_a, const Shape& b, size_t axis_b);

}  // namespace kavrel
