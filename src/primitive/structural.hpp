// Helpers shared by the structural primitives (primitive/structural_helpers.cpp):
// assembling a result through one index view per axis, strides, window
// offsets, count results in the narrowest width, and small axis-list tests.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/array.hpp"
#include "array/growing.hpp"
#include "array/kernels/kernels.hpp"
#include "number/compare.hpp"
#include "number/ops.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// The result of the given shape (its keys and names) gathered from y through
// views walked row-major, usually one per result axis (a selection's view of
// a matrix of positions stands for two); a view's invalid entries read y's
// fill. y's renderer stays when the rank does not change.
Result<Item> assemble_from_views(const Item& y, Shape result, std::span<const IndexView> views,
                                 const CallContext& ctx);

// A shape of the dimensions with the argument's renderer when the rank stays
// (a unit's when the shape has no axes).
Shape carry_axis_extra(Dims dims, const Item& argument);
// One array of the cell shape per start: the value's elements at the start
// plus each position of the cell's views.
Result<std::vector<Item>> cell_items(const Item& value, std::span<const uint64_t> starts,
                                     std::span<const IndexView> cell_views, const Shape& cell_shape,
                                     const CallContext& ctx);

// The window of y starting at starts along its first axes (sizes long;
// positions outside y read its fill), whole along the others, appended to b.
// views is the caller's room, reused from window to window.
void append_window(GrowingStorage& b, const Item& y, std::span<const uint64_t> sizes, std::span<const int64_t> starts,
                   std::vector<IndexView>& views);

// Element strides of row-major dimensions: the last axis 1.
std::vector<uint64_t> row_major_strides(std::span<const uint64_t> dims);

// Dyadic transpose by the inverse of perm, a permutation of 0 … k−1 that the
// caller guarantees.
Result<Item> transpose_by_inverse(const Item& y, std::span<const uint64_t> perm, const CallContext& ctx);

struct WindowPlacement {
  uint64_t size;
  int64_t step;
  bool centred;
};
// The per-axis offsets of the cell at linear index n of a grid of counts
// (none of them 0), the last axis fastest.
std::vector<int64_t> window_offsets(std::span<const WindowPlacement> specs, std::span<const uint64_t> counts, uint64_t n);

// Counts and positions, each below bound, as exact integers in the narrowest
// width for the bound: u8 to 256, i16 to 32768, i32 to 2^31, else i64.
KindResult<Item> positions_to_array(Dims dims, Buf<int64_t> values, uint64_t bound);

// Each dimension as an integer item; beyond 2^63 − 1 an exact big integer.
std::vector<Item> dims_as_items(std::span<const uint64_t> dims);

inline std::vector<uint64_t> axis_as_list(uint64_t axis) { return {axis}; }
// Whether some axis is not one more than the one before it.
bool axes_not_consecutive(std::span<const uint64_t> axes);
// Without a left argument the listed axes lose their keys, else the left
// argument keys them.
KindResult<Item> keyed_with_axes(const std::optional<Item>& left, const Item& right, std::span<const size_t> axes);
// Comparison variants: 0 =, 1 ≠, 2 <, 3 ≤, 4 >, 5 ≥. Unordered matches only ≠.
bool ordering_matches(CompareOp op, Ordering ordering);

}  // namespace kavrel
