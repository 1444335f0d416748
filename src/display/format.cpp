#include "display/format.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/display_text.hpp"
#include "display/display_value.hpp"
#include "display/grid.hpp"
#include "display/source_form.hpp"

namespace kavrel {

namespace {

// Lines as a character vector (one line) or a matrix padded with spaces.
KindResult<Item> lines_to_chars(const std::vector<std::string>& lines, bool vector_when_one) {
  std::vector<std::u32string> rows;
  size_t width = 0;
  for (const std::string& l : lines) {
    rows.push_back(utf8_to_u32(l));
    width = std::max(width, rows.back().size());
  }
  if (rows.size() > 1 && width > FORMAT_CHARACTER_LIMIT / rows.size()) return kind_error(ErrorCode::Limit);
  if (rows.size() * width > FORMAT_CHARACTER_LIMIT) return kind_error(ErrorCode::Limit);
  Buf<char32_t> b;
  for (const std::u32string& r : rows) {
    for (char32_t c : r) b.push_back(c);
    for (size_t k = r.size(); k < width; ++k) b.push_back(U' ');
  }
  if (vector_when_one && rows.size() == 1) return array_item_new(Dims{width}, Storage::characters(std::move(b)));
  return array_item_new(Dims{rows.size(), width}, Storage::characters(std::move(b)));
}

KindResult<Item> text_to_chars(const std::string& text) { return lines_to_chars({text}, true); }

// The rows of a formatted value: one line per row of its last axis.
std::vector<std::string> char_rows(const Item& chars) {
  std::span<const uint64_t> dims = value_dims(chars);
  if (dims.empty()) {
    std::string line;
    Item e = value_ravel_item(chars, 0);
    if (e.is(Tag::Char)) append_utf8(line, e.as_char());
    return {line};
  }
  size_t w = size_t(dims.back()), lead = 1;
  for (size_t i = 0; i + 1 < dims.size(); ++i) lead *= size_t(dims[i]);
  std::vector<std::string> out;
  for (size_t r = 0; r < lead; ++r) {
    std::string line;
    for (size_t k = 0; k < w; ++k) {
      Item e = value_ravel_item(chars, r * w + k);
      if (e.is(Tag::Char)) append_utf8(line, e.as_char());
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string full_number_text(const Item& number) { return number_to_source(SourceContext{}, number); }

// Rows of an array as a grid: the index tuples of its leading axes, with an
// empty line between planes (more between groups of planes).
template <class MakeCell>
std::vector<GridRow> grid_rows(const Item& value, MakeCell&& make) {
  std::span<const uint64_t> dims = value_dims(value);
  const size_t r = dims.size();
  const size_t cols = r == 0 ? 1 : size_t(dims.back());
  const size_t n = value_count(value);
  const size_t nrows = r <= 1 ? 1 : (cols == 0 ? 0 : n / cols);
  std::vector<GridRow> rows;
  for (size_t row = 0; row < nrows; ++row) {
    GridRow fr;
    if (row > 0 && r > 2) {
      // The outermost leading axis whose index changed from the previous row.
      size_t k = r - 2, prev = row - 1, cur = row;
      for (size_t axis = r - 1; axis-- > 0;) {
        if (prev % dims[axis] != cur % dims[axis]) k = axis;
        prev /= dims[axis];
        cur /= dims[axis];
      }
      fr.blank_lines = r - 2 - k;
    }
    for (size_t c = 0; c < cols; ++c) fr.cells.push_back(make(value_ravel_item(value, row * cols + c)));
    rows.push_back(std::move(fr));
  }
  return rows;
}

}  // namespace

KindResult<Item> format_as_text(const Item& value) {
  if (value.is(Tag::Function)) return text_to_chars(fmt_function_value(value.as_function()));
  if (value.is(Tag::Operator)) return text_to_chars(fmt_operator_value(value.as_operator()));
  if (value.is(Tag::Char)) return value;
  if (value.is_number()) return text_to_chars(full_number_text(value));
  if (!value.is(Tag::Array)) return text_to_chars("");
  const Array& a = value.as_array();
  if (a.rank() == 0) {
    Item only = item_at(a.store(), 0);
    if (only.is(Tag::Function) || only.is(Tag::Operator)) return format_as_text(only);
  }
  Item fill = fill_item(value);
  if (fill.is(Tag::Char)) {
    bool all_chars = true;
    for (size_t i = 0; i < a.count() && all_chars; ++i) all_chars = value_ravel_item(value, i).is(Tag::Char);
    if (all_chars) return value;
  }
  if (value_has_axis_keys(value)) {
    DisplaySettings unbounded;
    unbounded.limit = UNBOUNDED;
    unbounded.edges = 0;
    return lines_to_chars(text_lines(unboxed_display_text(unbounded, value), Measure::Characters).lines, true);
  }
  if (value_is_numeric(value) && a.count() > 0) {
    if (a.rank() >= 2) {
      std::vector<GridRow> rows = grid_rows(
          value, [](const Item& e) { return lines_cell({full_number_text(e)}, true, false, Measure::Characters); });
      std::vector<std::string> lines;
      for (std::string& l : grid_lines(rows, size_t(a.dims().back()), GridMode{true, true, Measure::Characters}))
        if (!l.empty()) lines.push_back(std::move(l));
      const size_t width = lines.empty() ? 0 : utf8_count(lines[0]);
      if (lines.size() > 0 && width > FORMAT_CHARACTER_LIMIT / lines.size()) return kind_error(ErrorCode::Limit);
      Dims dims(a.dims().begin(), a.dims().end());
      dims.back() = width;
      Buf<char32_t> b;
      for (const std::string& l : lines)
        for (char32_t c : utf8_to_u32(l)) b.push_back(c);
      return array_item_new(std::move(dims), Storage::characters(std::move(b)));
    }
    if (a.rank() == 1 && a.count() > 1 && value_is_integer_stored(value))
      return text_to_chars(value_to_source(value, SourceContext{}));
    std::string text;
    for (size_t i = 0; i < a.count(); ++i) {
      if (i) text += ' ';
      text += full_number_text(value_ravel_item(value, i));
      if (text.size() > FORMAT_CHARACTER_LIMIT) return kind_error(ErrorCode::Limit);
    }
    return text_to_chars(text);
  }
  if (a.count() == 0) {
    // An empty numeric matrix keeps its leading axes, with lines of no characters.
    if (a.rank() >= 2 && fill.is_number()) {
      Dims dims(a.dims().begin(), a.dims().end());
      dims.back() = 0;
      return array_item_new(std::move(dims), Storage::characters(Buf<char32_t>()));
    }
    return text_to_chars("");
  }
  uint64_t total = 0;
  std::vector<GridRow> rows;
  bool failed = false;
  rows = grid_rows(value, [&](const Item& e) {
    KindResult<Item> f =
        failed ? KindResult<Item>(Item::character(U' ')) : with_stack_guard([&] { return format_as_text(e); });
    if (!f) {
      failed = true;
      return GridCell{};
    }
    std::vector<std::string> lines = char_rows(*f);
    for (const std::string& l : lines) total += l.size();
    return lines_cell(std::move(lines), e.is_number(), e.is(Tag::Array), Measure::Characters);
  });
  if (failed || total > FORMAT_CHARACTER_LIMIT) return kind_error(ErrorCode::Limit);
  const size_t columns = a.rank() == 0 ? 1 : size_t(a.dims().back());
  std::vector<std::string> lines = grid_lines(rows, columns, GridMode{false, false, Measure::Characters, true});
  return lines_to_chars(lines, a.rank() <= 1);
}

}  // namespace kavrel
