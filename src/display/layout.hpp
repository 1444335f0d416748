// The unboxed display of values, and what the boxed display reuses of it: the
// shown positions of an axis, the grid plan of an array, and the keyed frames
// of arrays with keys.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/item.hpp"
#include "display/grid.hpp"
#include "display/poll.hpp"
#include "display/settings.hpp"

namespace kavrel {

// The source form takes its elision through the layout's settings.
using LayoutSettings = DisplaySettings;

inline constexpr std::string_view kGapColumn = "…";
inline constexpr std::string_view kGapRow = "⋮";
inline constexpr std::string_view kGapBoth = "⋱";

// An index along an axis, or the mark standing for the hidden positions.
struct ShownPosition {
  uint64_t index = 0;
  bool gap = false;
  bool operator==(const ShownPosition&) const = default;
};
// Positions 0..keep−1, a gap, n−keep..n−1 when hide is set and 2·keep < n; else all.
std::vector<ShownPosition> shown_positions(uint64_t n, bool hide, uint64_t keep);

// Whether, and how much, the leading axes and the last axis of an array of
// the given dimensions hide under the settings.
struct AxisHiding {
  bool leading = false;
  uint64_t leading_keep = 0;
  bool last = false;
  uint64_t last_keep = 0;
};
AxisHiding axis_hiding(std::span<const uint64_t> dims, const DisplaySettings& settings);

// One row of a grid over an array of rank ≥ 1: the shown index tuple of the
// leading axes (empty for a vector), or a gap row.
struct RowPlan {
  std::vector<uint64_t> index;
  bool gap = false;
  size_t blank_lines = 0;
};
struct GridPlan {
  std::vector<RowPlan> rows;
  std::vector<ShownPosition> columns;
};
GridPlan grid_plan(std::span<const uint64_t> dims, const DisplaySettings& settings);
// The ravel position of a row's index tuple and a last-axis index.
uint64_t plan_ravel_position(std::span<const uint64_t> dims, const RowPlan& row, uint64_t column);
// The rows of a plan: gap marks where it elides, cell_at(ravel position) elsewhere.
template <class CellAt>
std::vector<GridRow> plan_rows(const GridPlan& plan, std::span<const uint64_t> dims, CellAt cell_at) {
  std::vector<GridRow> rows;
  rows.reserve(plan.rows.size());
  for (const RowPlan& rp : plan.rows) {
    GridRow row;
    row.blank_lines = rp.blank_lines;
    for (const ShownPosition& c : plan.columns) {
      display_poll();
      if (rp.gap) row.cells.push_back(mark_cell(c.gap ? kGapBoth : kGapRow));
      else if (c.gap) row.cells.push_back(mark_cell(kGapColumn));
      else row.cells.push_back(cell_at(plan_ravel_position(dims, rp, c.index)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// At least two items, no keys, not a plain text, and a Boolean, float or
// complex store, printable characters, or mixed items that are numbers,
// printable characters or plain texts.
bool is_plain_vector(const Item& value);
// A text of characters none of which is a control character (codes 0–31, 127–159).
bool is_plain_text(const Item& value);

// The unboxed display of a value: lines joined by line feeds, no final one.
std::string layout_array_text(const Item& value, const DisplaySettings& settings);
// The keyed frame of the plane of `array` (rank ≥ 2, with keys) at the given
// leading index tuple (empty for a matrix).
std::string frame_with_squad(const Item& array, std::span<const uint64_t> leading, const DisplaySettings& settings);
// Every plane's frame, a hidden stretch of planes as one "⋮", joined by empty lines.
std::string keyed_frames_text(const Item& array, const DisplaySettings& settings);

}  // namespace kavrel
