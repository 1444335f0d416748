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
#include "number/ops.hpp"
#include "primitive/primitives.hpp"
#include "selection/views.hpp"

namespace kavrel {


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

// A window along one axis: its size, its movement and whether it is padded.
struct WindowSpec {
  uint64_t size;
  uint64_t movement;  // at least 1
  bool padded;
};
// The number of windows along each axis.
std::vector<uint64_t> window_counts(std::span<const uint64_t> lengths, std::span<const WindowSpec> specs);
// The reduction by f of each of count windows w makes along a vector Y (a
// padded one centred on its start, its positions outside Y holding Y's
// fill), as the vector of the results: what the kernels give on the
// windows as the rows of a matrix, without the matrix. None where no kernel
// reduces them so.
Result<std::optional<Item>> vector_windows_reduced(PrimitiveCode f, const Item& y, const WindowSpec& w, uint64_t count,
                                                  const CallContext& ctx);

// Whether any element of the value is an array.
bool any_element_is_array(const Item& value);

}  // namespace kavrel
