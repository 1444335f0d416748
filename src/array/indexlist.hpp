// Small lists the primitives derive from their arguments: validated positions,
// chosen dimensions and axes, window counts and per-position pairs.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

// Negative indices count from the end once; INDEX "index is outside the array"
// at the span for any index that stays outside.
Result<std::vector<uint64_t>> indices_to_positions(std::span<const int64_t> indices, uint64_t length,
                                                   const SourceSpan& span);
// The dimension of each listed axis, in the order given; every axis is below the rank.
std::vector<uint64_t> dims_at_axes(std::span<const uint64_t> dims, std::span<const size_t> axes);

struct AxisRange {
  std::span<const uint64_t> dims;
  size_t first;
  size_t end;
};
// The dimensions of the first range, then those of the second; an absent range adds nothing.
std::vector<uint64_t> dims_of_axis_ranges(const std::optional<AxisRange>& a, const std::optional<AxisRange>& b);
// The axes first .. end−1 without k, ascending.
std::vector<size_t> axes_except(size_t first, size_t end, size_t k);
// a, a+1, …, b−1; empty when b ≤ a.
std::vector<uint64_t> index_range_vec(uint64_t a, uint64_t b);

struct WindowSpec {
  uint64_t size;
  uint64_t movement;  // at least 1
  bool padded;
};
// The number of windows along each axis.
std::vector<uint64_t> window_counts(std::span<const uint64_t> lengths, std::span<const WindowSpec> specs);

struct KeyEntry {
  Text key;  // null: absent
  Item item;
};
// (key, item) for the first min(key count, item count) positions of the value.
std::vector<KeyEntry> keyed_entry_pairs(const AxisKeys& keys, const Item& value);

struct AmendEntry {
  std::span<const uint64_t> path;
  Item replacement;
};
// One replacement per path: the whole value when whole is set; else the single
// item of a one-item array, the item at the running position of a longer
// array, or a scalar itself.
std::vector<AmendEntry> amend_path_items(std::span<const std::span<const uint64_t>> paths, const Item& replacement,
                                         uint64_t start, bool whole);

struct ColumnFormat {
  int64_t width;
  int64_t precision;
};
// Per column of first .. end−1: a lone number is a precision of width 0, a pair
// serves every column, a longer list gives column k its pair at 2k.
std::vector<ColumnFormat> format_column_pairs(std::span<const int64_t> spec, size_t first, size_t end);

struct TickLabel {
  double position;
  std::string label;
};
// The i-th text at position first + i.
std::vector<TickLabel> tick_labels_from_texts(std::span<const std::string> texts, uint64_t first);
// step × i for each i of first .. last (none when last < first), labelled by
// the display's trimmed float text.
std::vector<TickLabel> tick_labels_from_step(double step, int64_t first, int64_t last);

}  // namespace kavrel
