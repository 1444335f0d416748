/*
 * Turns the positions of an array display into grid cells of text. row_columns_elided chooses
 * which columns of a row stay, elision_cells expands that choice into element positions and
 * markers, and a cell_text function renders one such entry as a GridCell. Each cell_text function
 * handles markers first, since a marker has no element to read. The character flags passed by
 * reference gather over many calls, so the caller sets their starting value.
 */
#include "display/display_cells.hpp"

#include "array/array.hpp"
#include "base/utf8.hpp"
#include "display/source_form.hpp"
#include "number/text.hpp"

namespace kavrel {

static GridCell aligned_text(std::string_view text) {
  GridCell t;
  t.numeric = true;
  t.block = text_lines(std::string(text));
  count_number_widths(t);
  return t;
}

static GridCell unaligned_text(std::string_view text) {
  GridCell t;
  t.block = text_lines(std::string(text));
  return t;
}

// A marker is a numeric cell, so it is laid out like the numbers around it.
static GridCell marker_text(const DisplayCell& cell) {
  std::string s;
  append_utf8(s, char32_t(cell.marker));
  return aligned_text(s);
}

static std::string char_text(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

static std::string function_or_operator_text(const Item& e) {
  if (e.is(Tag::Function)) return fmt_function_value(e.as_function());
  if (e.is(Tag::Operator)) return fmt_operator_value(e.as_operator());
  // Both callers handle characters, numbers and arrays first, so only an item of some further kind
  // gets here.
  internal_fault("an element without a display text");
}

// not_character is only ever raised, by the first element that is not a character; markers and
// characters leave it as it was.
GridCell cell_text_numbers(const DisplayCell& cell, const Item& value, const DisplaySettings& settings, bool& not_character) {
  if (cell.is_marker()) return marker_text(cell);
  Item e = value_ravel_item(value, size_t(cell.position));
  if (e.is(Tag::Char)) return unaligned_text(char_text(e.as_char()));
  not_character = true;
  if (e.is_number()) return aligned_text(number_display_text(settings, e));
  if (e.is(Tag::Array)) return unaligned_text(source_parenthesized(e, settings.source_context()));
  return unaligned_text(function_or_operator_text(e));
}

// The position counts within one frame and offset is where that frame starts in the ravel:
// position 2 with offset 6 reads element 8.
GridCell cell_text_framed(const DisplayCell& cell, const Item& value, uint64_t offset, const LayoutSettings& layout) {
  if (cell.is_marker()) return marker_text(cell);
  GridCell t;
  t.block = text_lines(layout_array_text(value_ravel_item(value, size_t(cell.position + offset)), layout));
  return t;
}

GridCell cell_text_plain(const DisplayCell& cell, const Item& value) {
  if (cell.is_marker()) return marker_text(cell);
  std::string s;
  item_display_text(value_ravel_item(value, size_t(cell.position)), s);
  return aligned_text(s);
}

// The result points into the value's own axis info, so it must not outlive the value. Null means
// the position has no key.
static const Text* first_axis_key(const Item& value, uint64_t pos) {
  if (!value.is(Tag::Array)) return nullptr;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info || info->keys.empty() || !info->keys[0]) return nullptr;
  const AxisKeys& k = *info->keys[0];
  if (pos >= k.size() || !k.keys[pos]) return nullptr;
  return &k.keys[pos];
}

static void add_key_label(TextBlock& t, const Text& key) {
  std::string label = key->text + ":";
  size_t n = utf8_count(label);
  // Later lines get blanks as wide as the label, so the block's lines stay in step: "ab:" shifts
  // them by 3.
  for (size_t i = 0; i < t.lines.size(); i++) t.lines[i].insert(0, i == 0 ? label : std::string(n, ' '));
  t.width += n;
}

GridCell cell_text_boxed(const DisplayCell& cell, const Item& value, const DisplaySettings& settings, char32_t marker,
                         bool& all_characters) {
  if (cell.is_marker()) return marker_text(cell);
  // An empty array has no element to read, so its fill item is shown.
  Item e = value.is(Tag::Array) && value.as_array().count() == 0 ? fill_item(value)
                                                                  : value_ravel_item(value, size_t(cell.position));
  if (!e.is(Tag::Char)) all_characters = false;
  GridCell t;
  if (e.is_number()) {
    t.numeric = true;
    t.block = text_lines(marker == kExactMarker ? number_text(e) : number_display_text(settings, e));
  } else if (e.is(Tag::Char)) {
    t.block = text_lines(escaped_char_text(e.as_char()));
  } else if (e.is(Tag::Array)) {
    t.block = render_value_lines(e, settings);
    t.nested = true;
  } else {
    t.block = text_lines(function_or_operator_text(e));
  }
  if (const Text* key = first_axis_key(value, cell.position)) add_key_label(t.block, *key);
  // Counted after the key label is added, so that the widths cover the label too.
  if (t.numeric) count_number_widths(t);
  return t;
}

RowColumns row_columns_elided(uint64_t n, bool elide, uint64_t keep) {
  RowColumns c;
  // Tests n > 2 * keep without doubling keep, which could overflow. With keep 3, 6 columns are all
  // shown, while 7 become 0 to 2, a marker, and 4 to 6.
  if (elide && n > keep && n - keep > keep) {
    c.first_end = keep;
    c.middle = RowColumns::Middle::Elided;
    c.second_begin = n - keep;
    c.second_end = n;
  } else {
    c.first_end = n;
  }
  return c;
}

// Offset is the ravel position of the row's first element. A hidden row yields as many cells as a
// shown one, so the columns still line up: for 10 columns keeping 3, both give 3 + 1 + 3.
void elision_cells(std::vector<DisplayCell>& out, bool row_shown, uint64_t offset, const RowColumns& columns) {
  auto run = [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; i++)
      out.push_back(row_shown ? DisplayCell::element(offset + i) : DisplayCell::mark(kElidedRow));
  };
  run(columns.first_begin, columns.first_end);
  switch (columns.middle) {
    case RowColumns::Middle::None: break;
    case RowColumns::Middle::Shown: run(columns.middle_position, columns.middle_position + 1); break;
    case RowColumns::Middle::Elided: out.push_back(DisplayCell::mark(row_shown ? kElidedColumn : kElidedBoth)); break;
  }
  run(columns.second_begin, columns.second_end);
}

std::vector<std::string> frame_axis_labels(const Item& value, std::span<const uint64_t> positions) {
  const AxisInfo* info = value.is(Tag::Array) ? value.as_array().axis_info() : nullptr;
  std::vector<std::string> out;
  out.reserve(positions.size());
  for (size_t k = 0; k < positions.size(); k++) {
    uint64_t p = positions[k];
    const AxisKeys* keys = info && k < info->keys.size() ? info->keys[k].get() : nullptr;
    // A key is written as a quoted literal, which keeps the key "2" distinct from position 2; an
    // axis or position without a key shows its number.
    if (keys && p < keys->size() && keys->keys[p]) out.push_back(quoted_literal_text(keys->keys[p]->text));
    else out.push_back(std::to_string(p));
  }
  return out;
}

}  // namespace kavrel
