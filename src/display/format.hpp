// The monadic format: any value as character data, every item and every
// digit; and its grid of cells measured in characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

// Above this many characters the format fails with LIMIT.
inline constexpr uint64_t FORMAT_CHARACTER_LIMIT = 1'000'000'000;

// A character array, or the bare kind LIMIT when the result would be too large.
KindResult<Item> format_as_text(const Item& value);

// One position of a format grid: its lines measured in characters.
struct FormatCell {
  bool numeric = false;
  size_t int_width = 0;   // characters of the first line before its first "."
  size_t frac_width = 0;  // from that "." to the end of the first line
  std::vector<std::string> lines;
  size_t width = 0;       // the longest line, in characters
  bool nested = false;    // the cell shows an array
};
FormatCell cell_from_lines(std::vector<std::string> lines, bool numeric, bool nested);

struct FormatRow {
  size_t blank_lines = 0;
  std::vector<FormatCell> cells;
};

// The lines of a grid: `format` chooses the format mode, else `separate`
// puts one space before every column but the first and `right_text` right-
// justifies text cells in numeric columns.
struct FormatMode {
  bool separate = false;
  bool right_text = false;
  bool format = false;
};
std::vector<std::string> format_grid_lines(const std::vector<FormatRow>& rows, size_t columns, FormatMode mode);

}  // namespace kavrel
