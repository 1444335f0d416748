// List-building loops of the structural primitives, frame agreement and
// application by cells: positions, axis numbers and axis lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "array/item.hpp"
#include "base/core.hpp"

namespace kavrel {

struct IndexView;

using AxisList = std::vector<uint64_t>;

// The positions i whose first-occurrence entry is i, in order.
std::vector<uint64_t> first_occurrence_positions(std::span<const uint64_t> first_of);
// One row per distinct cell, one column per cell: entry (u, i) is 1 when
// cell i first occurs at distinct[u]. Bytes, row by row.
Buf<uint8_t> classification_table(std::span<const uint64_t> distinct, std::span<const uint64_t> first_of);

// The source axes that the transpose sends to result axis k, ascending.
AxisList transpose_sources_of_axis(std::span<const uint64_t> targets, uint64_t k);
// 0 to rank − 1 without those in `listed`, then `appended` as given.
AxisList cell_axis_order(uint64_t rank, std::span<const uint64_t> listed, std::span<const uint64_t> appended);
// pairing[r] is the left axis paired with right axis r, or none.
AxisList unpaired_left_axes(uint64_t left_rank, std::span<const std::optional<uint64_t>> pairing);
AxisList unpaired_right_axes(uint64_t right_rank, std::span<const std::optional<uint64_t>> pairing);
// The axes lo to hi − 1 that `listed` does not name.
AxisList axes_not_listed(uint64_t lo, uint64_t hi, std::span<const uint64_t> listed);

// For each base in order, base + the view's source position of each of its
// positions (modulo 2^64). A view position without an entry is an internal fault.
std::vector<uint64_t> compose_index_views(std::span<const uint64_t> bases, const IndexView& view);

std::vector<AxisList> prefix_axis_lists(std::span<const uint64_t> prefix, std::span<const AxisList> lists);
std::vector<AxisList> single_axis_lists(std::span<const uint64_t> axes);
std::vector<AxisList> prefix_single_axis_lists(std::span<const uint64_t> prefix, std::span<const uint64_t> axes);

// The items that decide a joint storage class: all but the empty arrays
// whose storage class is known.
std::vector<const Item*> class_deciding_items(std::span<const Item* const> items);

}  // namespace kavrel
