// The grid of the display and the format: text blocks measured in terminal
// columns or characters, the one cell type, and rows of cells laid out into
// aligned lines.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "execution/output_events.hpp"

namespace kavrel {

// How a line's width is measured: terminal columns, or characters (the format).
enum class Measure : uint8_t { Display, Characters };
size_t measure_text(std::string_view line, Measure m) noexcept;

// A text without a line feed is one line (an empty text one empty line);
// otherwise it is split at every line feed. The width is the widest line's.
TextBlock text_lines(std::string_view text, Measure m);
TextBlock text_block(std::vector<std::string> lines, Measure m);
// Line i followed by spaces up to the block's width; past the last line, width spaces.
std::string padded_line(const TextBlock& block, size_t i, Measure m = Measure::Display);
// The lines joined by sep, none after the last.
std::string join_lines(const std::vector<std::string>& lines, std::string_view sep = "\n");

// One position of a grid: a block of lines, aligned on the decimal point of
// its first line when numeric.
struct GridCell {
  bool numeric = false;
  size_t int_width = 0;   // characters of the first line before its first "."
  size_t frac_width = 0;  // characters from the first "." to the end of the first line
  TextBlock block;
  bool nested = false;  // the cell shows an array
};

// A numeric cell with its widths counted on the first line.
GridCell number_cell(std::string_view text, Measure m = Measure::Display);
GridCell text_cell(std::string_view text, Measure m = Measure::Display);
// Gap marks align like numbers.
GridCell mark_cell(std::string_view mark, Measure m = Measure::Display);
// A cell of given lines (none stands for one empty line) measured in m.
GridCell lines_cell(std::vector<std::string> lines, bool numeric, bool nested, Measure m);
// Counts the numeric widths of the cell's first line.
void count_number_widths(GridCell& c);

struct GridRow {
  size_t blank_lines = 0;  // empty lines before the row
  std::vector<GridCell> cells;
};

struct GridMode {
  bool separate = false;    // one space before every column but the first
  bool right_text = false;  // text cells right-justified
  Measure measure = Measure::Display;
  // The format's spacing in place of the two above: a column holding a nested
  // cell is flagged (a space after it, its text cells a space wider); a space
  // stands after a numeric column that is not flagged and before a numeric
  // column no wider than its numbers; text is right-justified in numeric
  // columns only, and never stands off the numbers.
  bool format = false;
};

struct ColumnWidths {
  std::vector<size_t> widths;
  std::vector<size_t> num_int;
  std::vector<size_t> num_frac;
  std::vector<bool> numeric;
  std::vector<bool> flagged;       // the format only
  std::vector<bool> space_before;  // a space before the column
  size_t line_width = 0;           // every line of the grid but the blank ones
};

ColumnWidths column_widths(std::span<const GridRow> rows, size_t columns, const GridMode& mode);
// The spaces left and right of a cell's block in column j, the same on each of its lines.
struct CellPads {
  size_t left = 0;
  size_t right = 0;
};
CellPads cell_pads(const GridCell& c, const ColumnWidths& w, size_t j, const GridMode& mode);
// The grid's lines, blank lines included (as empty texts).
std::vector<std::string> grid_lines(std::span<const GridRow> rows, const ColumnWidths& widths, const GridMode& mode);
std::vector<std::string> grid_lines(std::span<const GridRow> rows, size_t columns, const GridMode& mode);

}  // namespace kavrel
