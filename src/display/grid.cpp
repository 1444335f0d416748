/*
 * Splits texts into measured blocks, wraps them in cells and lays rows of cells out as aligned
 * lines. The widths come first, from all rows together; each cell's padding then follows from
 * them, and the lines are joined last. All steps need the same mode, since it decides which spaces
 * are counted and which are written. Widths and padding are worked out from a cell's measures
 * alone, never its lines, because the format passes cells that hold no lines.
 */
#include "display/grid.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "display/poll.hpp"
#include "execution/grapheme_width.hpp"

namespace kavrel {

size_t measure_text(std::string_view line, Measure m) noexcept {
  return m == Measure::Characters ? utf8_count(line) : text_display_width_graphemes(line);
}

TextBlock text_block(std::vector<std::string> lines, Measure m) {
  TextBlock b{std::move(lines), 0};
  for (const std::string& l : b.lines) {
    display_poll();
    b.width = std::max(b.width, measure_text(l, m));
  }
  return b;
}

// The rest after the last line feed is added even when empty, so "a\n" gives two lines, "a" and
// "".
TextBlock text_lines(std::string_view text, Measure m) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (;;) {
    display_poll();
    size_t lf = text.find('\n', from);
    lines.emplace_back(text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return text_block(std::move(lines), m);
}

std::string padded_line(const TextBlock& block, size_t i, Measure m) {
  if (i >= block.lines.size()) return std::string(block.width, ' ');
  const std::string& l = block.lines[i];
  size_t w = measure_text(l, m);
  // The comparison comes first because the widths are unsigned and the difference would wrap for a
  // wider line.
  return w >= block.width ? l : l + std::string(block.width - w, ' ');
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    display_poll();
    if (i) out += sep;
    out += lines[i];
  }
  return out;
}

// "12.50" gives 2 and 3, the point counting with the fraction; "42" gives 2 and 0. These are
// characters even when the block is measured in terminal columns, a difference that cell_pads
// evens out.
void count_number_widths(GridCell& c) {
  std::string_view first = c.block.lines.empty() ? std::string_view() : std::string_view(c.block.lines.front());
  size_t dot = first.find('.');
  c.int_width = utf8_count(first.substr(0, dot));
  c.frac_width = dot == std::string_view::npos ? 0 : utf8_count(first.substr(dot));
}

GridCell number_cell(std::string_view text, Measure m) {
  GridCell c;
  c.numeric = true;
  c.block = text_lines(text, m);
  count_number_widths(c);
  return c;
}

GridCell text_cell(std::string_view text, Measure m) {
  GridCell c;
  c.block = text_lines(text, m);
  return c;
}

GridCell mark_cell(std::string_view mark, Measure m) {
  GridCell c;
  c.numeric = true;
  c.block = text_lines(mark, m);
  // The whole mark counts as integer part, even with a "." in it, so it ends where the integer
  // digits of its column end.
  c.int_width = utf8_count(mark);
  return c;
}

GridCell lines_cell(std::vector<std::string> lines, bool numeric, bool nested, Measure m) {
  if (lines.empty()) lines.emplace_back();
  GridCell c;
  c.numeric = numeric;
  c.nested = nested;
  c.block = text_block(std::move(lines), m);
  if (numeric) count_number_widths(c);
  return c;
}

ColumnWidths column_widths(std::span<const GridRow> rows, size_t columns, const GridMode& mode) {
  ColumnWidths w;
  // Starting at 1 keeps a column of empty cells one space wide.
  w.widths.assign(columns, 1);
  w.num_int.assign(columns, 0);
  w.num_frac.assign(columns, 0);
  w.numeric.assign(columns, false);
  w.flagged.assign(columns, false);
  w.space_before.assign(columns, false);
  for (const GridRow& row : rows)
    for (size_t j = 0; j < columns && j < row.cells.size(); j++) {
      display_poll();
      const GridCell& c = row.cells[j];
      w.widths[j] = std::max(w.widths[j], c.block.width);
      if (c.numeric) {
        w.num_int[j] = std::max(w.num_int[j], c.int_width);
        w.num_frac[j] = std::max(w.num_frac[j], c.frac_width);
      }
      if (mode.format && c.nested) w.flagged[j] = true;
    }
  for (size_t j = 0; j < columns; j++) {
    // The widest integer part and the widest fraction may come from different cells: "100" and
    // "2.75" need 3 + 3 = 6, though neither block is wider than 4.
    w.widths[j] = std::max(w.widths[j], w.num_int[j] + w.num_frac[j]);
    w.numeric[j] = w.num_int[j] + w.num_frac[j] != 0;
  }
  // A text cell in a numeric column stands one space off the numbers (in the
  // format: a flagged column's text is one space wider), so the column must
  // hold its block and that space, or its lines would run wide.
  for (const GridRow& row : rows)
    for (size_t j = 0; j < columns && j < row.cells.size(); j++) {
      const GridCell& c = row.cells[j];
      // Both marks depend on every row of the column, so this needs a second pass after the first
      // has finished.
      bool spaced = mode.format ? w.flagged[j] : w.numeric[j];
      if (!c.numeric && spaced) w.widths[j] = std::max(w.widths[j], c.block.width + 1);
    }
  for (size_t j = 1; j < columns; j++) {
    if (!mode.format) w.space_before[j] = mode.separate;
    else w.space_before[j] = (w.numeric[j - 1] && !w.flagged[j - 1]) ||
                             (w.numeric[j] && w.widths[j] == w.num_int[j] + w.num_frac[j]);
  }
  for (size_t j = 0; j < columns; j++) w.line_width += w.widths[j] + w.space_before[j] + w.flagged[j];
  return w;
}

CellPads cell_pads(const GridCell& c, const ColumnWidths& w, size_t j, const GridMode& mode) {
  CellPads p;
  if (c.numeric) {
    // With 3 integer and 3 fraction characters in a column 6 wide, "2.5" gets 2 spaces left and 1
    // right, and "100" gets 0 and 3, so the points line up.
    size_t used = w.num_frac[j] + c.int_width;
    p.left = w.widths[j] > used ? w.widths[j] - used : 0;
    p.right = w.num_frac[j] > c.frac_width ? w.num_frac[j] - c.frac_width : 0;
    // Numbers wider than their int and frac widths (several lines, wide glyphs) take room from the left.
    size_t total = p.left + c.block.width + p.right;
    // The minimum stops the left padding at zero instead of letting it wrap.
    if (total > w.widths[j]) p.left -= std::min(p.left, total - w.widths[j]);
    else if (total < w.widths[j]) p.right += w.widths[j] - total;
  } else {
    size_t lead = w.numeric[j] && !mode.format ? 1 : 0;
    // In a numeric column 7 wide, a text of 3 leaves 7 - 3 - 1 = 3 free: padding is 4 and 0 when
    // right-justified, else 1 and 3.
    size_t free = w.widths[j] > c.block.width + lead ? w.widths[j] - c.block.width - lead : 0;
    bool to_right = mode.format ? w.numeric[j] : mode.right_text;
    (to_right ? p.left : p.right) = free;
    p.left += lead;
  }
  return p;
}

std::vector<std::string> grid_lines(std::span<const GridRow> rows, const ColumnWidths& w, const GridMode& mode) {
  std::vector<std::string> out;
  const size_t columns = w.widths.size();
  for (const GridRow& row : rows) {
    // These stay empty rather than padded, which is how the format of a numeric matrix recognises
    // and drops them.
    for (size_t k = 0; k < row.blank_lines; k++) out.emplace_back();
    size_t height = 1;
    // The tallest cell sets the height; shorter ones start at the top and are filled with spaces
    // below.
    for (const GridCell& c : row.cells) height = std::max(height, c.block.lines.size());
    for (size_t i = 0; i < height; i++) {
      std::string line;
      for (size_t j = 0; j < columns; j++) {
        display_poll();
        if (w.space_before[j]) line += ' ';
        if (j >= row.cells.size()) {
          // A row with too few cells is filled out, so its lines are as long as those of the
          // others.
          line.append(w.widths[j] + w.flagged[j], ' ');
          continue;
        }
        const GridCell& c = row.cells[j];
        const CellPads p = cell_pads(c, w, j, mode);
        line.append(p.left, ' ');
        line += padded_line(c.block, i, mode.measure);
        line.append(p.right, ' ');
        if (w.flagged[j]) line += ' ';
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::vector<std::string> grid_lines(std::span<const GridRow> rows, size_t columns, const GridMode& mode) {
  return grid_lines(rows, column_widths(rows, columns, mode), mode);
}

}  // namespace kavrel
