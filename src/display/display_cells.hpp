// The cells of a displayed array: one element or one marker standing for
// elided elements, each turned into text lines before the layout aligns the
// columns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "array/item.hpp"
#include "display/display_text.hpp"
#include "display/grid.hpp"

namespace kavrel {

inline constexpr char32_t kElidedRow = U'⋮';
inline constexpr char32_t kElidedColumn = U'…';
inline constexpr char32_t kElidedBoth = U'⋱';
inline constexpr char32_t kExactMarker = U'ₓ';

struct DisplayCell {
  uint32_t kind;      // 0 an element, 1 a marker
  uint32_t marker;    // code point, for a marker
  uint64_t position;  // ravel position, for an element
  static DisplayCell element(uint64_t pos) noexcept { return {0, 0, pos}; }
  static DisplayCell mark(char32_t c) noexcept { return {1, uint32_t(c), 0}; }
  bool is_marker() const noexcept { return kind == 1; }
};

// Numbers under the settings; `not_character` is set at an element that is not a character.
GridCell cell_text_numbers(const DisplayCell& cell, const Item& value, const DisplaySettings& settings, bool& not_character);
// The squad frame: each element laid out alone, at its position plus `offset`.
GridCell cell_text_framed(const DisplayCell& cell, const Item& value, uint64_t offset, const LayoutSettings& layout);
GridCell cell_text_plain(const DisplayCell& cell, const Item& value);
// Nested values as their own display lines; with the marker "ₓ" numbers in
// their exact text; `all_characters` is cleared at an element that is not a
// character. An array without elements shows its fill item.
GridCell cell_text_boxed(const DisplayCell& cell, const Item& value, const DisplaySettings& settings, char32_t marker,
                         bool& all_characters);

// The shown columns of one row: a first run, at most one middle column (shown
// or elided), then a second run; positions are column numbers.
struct RowColumns {
  enum class Middle : uint8_t { None, Shown, Elided };
  uint64_t first_begin = 0, first_end = 0;
  Middle middle = Middle::None;
  uint64_t middle_position = 0;
  uint64_t second_begin = 0, second_end = 0;
};
// The columns of `n` under elision: more than 2·keep show the first and last
// `keep` with the elided middle between them.
RowColumns row_columns_elided(uint64_t n, bool elide, uint64_t keep);

// Appends the cells of one row, shown or elided, its positions offset by `offset`.
void elision_cells(std::vector<DisplayCell>& out, bool row_shown, uint64_t offset, const RowColumns& columns);

// One label per axis: the key's source form where the axis has a key there, else the position.
std::vector<std::string> frame_axis_labels(const Item& value, std::span<const uint64_t> positions);

}  // namespace kavrel
