/*
 * Turns the cells of a displayed array into text and decides which of them are shown. The
 * cell_text functions share one path: a marker cell is drawn at once, otherwise the element is
 * read and its kind or the layout picks the text. Aligned cells also carry integer and fraction
 * widths, so that a column can line up on the decimal point. row_columns_elided chooses the column
 * ranges that elision_cells turns into cells, and frame_axis_labels names a position by its keys.
 */
#include "array/display_cells.hpp"

#include <cstdio>

#include "array/array.hpp"
#include "array/source.hpp"
#include "base/utf8.hpp"
#include "number/text.hpp"

namespace kavrel {

// Only the first line is measured, and the point belongs to the fraction: 12.345 gives 2 and 4.
// Without a point the whole line is the integer part, so 12 gives 2 and 0.
static void count_widths(CellText& t) {
  t.integer_width = t.fraction_width = 0;
  if (t.lines.lines.empty()) return;
  std::string_view s = t.lines.lines.front();
  size_t dot = s.find('.');
  t.integer_width = utf8_count(s.substr(0, dot));
  if (dot != std::string_view::npos) t.fraction_width = utf8_count(s.substr(dot));
}

static CellText aligned_text(std::string_view text) {
  CellText t;
  t.aligned = true;
  t.lines = text_lines(std::string(text));
  count_widths(t);
  return t;
}

static CellText unaligned_text(std::string_view text) {
  CellText t;
  t.lines = text_lines(std::string(text));
  return t;
}

static CellText marker_text(const DisplayCell& cell) {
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
  // Callers handle numbers, characters and arrays before coming here, so only functions and
  // operators are expected.
  internal_fault("an element without a display text");
}

// not_character is only ever set, not reset, so one flag can gather the answer over many cells if
// the caller starts it at false. Marker cells leave it alone.
CellText cell_text_numbers(const DisplayCell& cell, const Item& value, const DisplaySettings& settings, bool& not_character) {
  if (cell.is_marker()) return marker_text(cell);
  Item e = value_ravel_item(value, size_t(cell.position));
  if (e.is(Tag::Char)) return unaligned_text(char_text(e.as_char()));
  not_character = true;
  if (e.is_number()) return aligned_text(number_display_text(settings, e));
  if (e.is(Tag::Array)) return unaligned_text(source_parenthesized(e, settings.source_context()));
  return unaligned_text(function_or_operator_text(e));
}

// The offset shifts the cell's position within the value: position 2 with offset 12 reads element
// 14.
CellText cell_text_framed(const DisplayCell& cell, const Item& value, uint64_t offset, const LayoutSettings& layout) {
  if (cell.is_marker()) return marker_text(cell);
  CellText t;
  t.lines = text_lines(layout_array_text(value_ravel_item(value, size_t(cell.position + offset)), layout));
  return t;
}

CellText cell_text_plain(const DisplayCell& cell, const Item& value) {
  if (cell.is_marker()) return marker_text(cell);
  std::string s;
  item_display_text(value_ravel_item(value, size_t(cell.position)), s);
  return aligned_text(s);
}

// Control characters as escapes; everything else, quotes and backslashes included, as it is.
static std::string escaped_char_text(char32_t c) {
  if (c == U'\t') return "\\t";
  if (c == U'\n') return "\\n";
  if (c == U'\r') return "\\r";
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
    return buf;
  }
  return char_text(c);
}

// The position is used directly as an index along the first axis. The pointer leads into the
// value's own keys, so the value must outlive it; null means that there is no key to show.
static const Text* first_axis_key(const Item& value, uint64_t pos) {
  if (!value.is(Tag::Array)) return nullptr;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info || info->keys.empty() || !info->keys[0]) return nullptr;
  const AxisKeys& k = *info->keys[0];
  if (pos >= k.size() || !k.keys[pos]) return nullptr;
  return &k.keys[pos];
}

// Later lines are indented by the label's width to stay under the first: key ab puts "ab:" before
// line one and three spaces before the others, and the total width grows by 3.
static void add_key_label(TextLines& t, const Text& key) {
  std::string label = key->text + ":";
  size_t n = utf8_count(label);
  for (size_t i = 0; i < t.lines.size(); i++) t.lines[i].insert(0, i == 0 ? label : std::string(n, ' '));
  t.width += n;
}

CellText cell_text_boxed(const DisplayCell& cell, const Item& value, const DisplaySettings& settings, char32_t marker,
                         bool& all_characters) {
  if (cell.is_marker()) return marker_text(cell);
  // An empty array has no element to read, so its fill is drawn instead, and the fill's kind
  // counts for all_characters too. That flag is only cleared here, so the caller must start it at
  // true.
  Item e = value.is(Tag::Array) && value.as_array().count() == 0 ? fill_item(value)
                                                                  : value_ravel_item(value, size_t(cell.position));
  if (!e.is(Tag::Char)) all_characters = false;
  CellText t;
  if (e.is_number()) {
    t.aligned = true;
    t.lines = text_lines(marker == kExactMarker ? number_text(e) : number_display_text(settings, e));
  } else if (e.is(Tag::Char)) {
    t.lines = text_lines(escaped_char_text(e.as_char()));
  } else if (e.is(Tag::Array)) {
    t.lines = render_value_lines(e, settings);
    t.nested = true;
  } else {
    t.lines = text_lines(function_or_operator_text(e));
  }
  if (const Text* key = first_axis_key(value, cell.position)) add_key_label(t.lines, *key);
  // Must follow the label, which becomes part of the first line: a:1.5 has integer width 3 and
  // fraction width 2.
  if (t.aligned) count_widths(t);
  return t;
}

RowColumns row_columns_elided(uint64_t n, bool elide, uint64_t keep) {
  RowColumns c;
  // Elides only when more than twice keep are present: with keep 3, six are all shown, while seven
  // show 0 to 2 and 4 to 6. The subtraction is guarded by n > keep and avoids doubling keep, which
  // could overflow.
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

// A row that is not shown still yields one mark for each shown column, so its cells line up with
// those of the other rows. Where an elided row meets elided columns, a single mark stands for
// both.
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
    // Each axis falls back by itself: one without keys, or with no key at this position, is
    // labelled by the plain number.
    const AxisKeys* keys = info && k < info->keys.size() ? info->keys[k].get() : nullptr;
    if (keys && p < keys->size() && keys->keys[p]) out.push_back(quoted_literal_text(keys->keys[p]->text));
    else out.push_back(std::to_string(p));
  }
  return out;
}

}  // namespace kavrel
