#include "display/boxes.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "array/display_cells.hpp"
#include "array/storage.hpp"

namespace kavrel {

std::string_view kind_mark(std::string_view kind) {
  if (kind == "boolean") return "$";
  if (kind == "integer") return "ₓ";
  if (kind == "float") return "~";
  if (kind == "complex") return "j";
  if (kind == "character") return "─";
  return "+";
}

std::string_view box_mark(const Item& array) {
  return value_is_simple(array) ? kind_mark(kind_name(array)) : std::string_view("∊");
}

static std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

TextBlock draw_boxes(const TextBlock& block, std::span<const uint64_t> dims, std::string_view mark, bool nested) {
  const size_t r = dims.size();
  const size_t t = block.width;
  size_t w = nested ? t + 2 : t;
  w = std::max({w, r ? r - 1 : 0, size_t(1)});
  std::vector<std::string> lines;
  std::string_view last = r == 0 ? "─" : dims[r - 1] ? "→" : "⊖";
  lines.push_back("┌" + std::string(last) + repeat("─", w - 1) + "┐");
  const size_t middle = std::max(block.lines.size(), r ? r - 1 : 0);
  for (size_t i = 0; i < middle; i++) {
    std::string line = i + 1 < r ? (dims[i] ? "↓" : "⌽") : "│";
    if (nested) line += ' ';
    line += padded_line(block, i);
    line.append(w - t - (nested ? 1 : 0), ' ');
    line += "│";
    lines.push_back(std::move(line));
  }
  lines.push_back("└" + std::string(mark) + repeat("─", w - 1) + "┘");
  return TextBlock{std::move(lines), w + 2};
}

// A value-model cell as a grid cell, its width measured by graphemes.
static Cell grid_cell(CellText t) {
  Cell c;
  c.numeric = t.aligned;
  c.int_width = t.integer_width;
  c.frac_width = t.fraction_width;
  c.nested = t.nested;
  c.block = text_block(std::move(t.lines.lines), Measure::Display);
  return c;
}

TextBlock render_value_lines(const Item& value, const DisplaySettings& s) {
  if (!value.is(Tag::Array) || value.as_array().rank() == 0) return text_lines(layout_array_text(value, s), Measure::Display);
  const Array& a = value.as_array();
  const bool keyed = value_has_axis_keys(value);
  if (a.rank() == 1 && keyed && a.count() == 0) return text_lines(layout_array_text(value, s), Measure::Display);
  if (a.rank() >= 2 && keyed) {
    TextBlock frames = text_lines(keyed_frames_text(value, s), Measure::Display);
    return draw_boxes(frames, a.dims(), kind_mark(kind_name(value)), false);
  }
  std::vector<uint64_t> shown_dims(a.dims().begin(), a.dims().end());
  for (uint64_t& d : shown_dims) d = d ? d : 1;
  const bool simple = value_is_simple(value);
  const std::string_view mark = simple ? kind_mark(kind_name(value)) : std::string_view("∊");
  const char32_t mark_char = mark == "ₓ" ? kExactMarker : 0;
  GridPlan plan = grid_plan(shown_dims, s);
  std::vector<GridRow> rows;
  rows.reserve(plan.rows.size());
  bool chars = true;
  for (const RowPlan& rp : plan.rows) {
    GridRow row;
    row.blank_lines = rp.blank_lines;
    for (const ShownPosition& c : plan.columns) {
      if (rp.gap) row.cells.push_back(mark_cell(c.gap ? kGapBoth : kGapRow));
      else if (c.gap) row.cells.push_back(mark_cell(kGapColumn));
      else {
        DisplayCell at = DisplayCell::element(plan_ravel_position(shown_dims, rp, c.index));
        row.cells.push_back(grid_cell(cell_text_boxed(at, value, s, mark_char, chars)));
      }
    }
    rows.push_back(std::move(row));
  }
  GridMode mode{!chars || keyed, false, Measure::Display};
  TextBlock content = text_block(grid_lines(rows, plan.columns.size(), mode), Measure::Display);
  return draw_boxes(content, a.dims(), mark, !simple);
}

}  // namespace kavrel
