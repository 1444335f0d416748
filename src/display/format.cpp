#include "display/format.hpp"

#include <algorithm>
#include <unordered_map>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/display_text.hpp"
#include "display/display_value.hpp"
#include "display/grid.hpp"
#include "display/poll.hpp"
#include "display/source_form.hpp"

namespace kavrel {

namespace {

// Lines as a character vector (one line) or a matrix padded with spaces.
KindResult<Item> lines_to_chars(const std::vector<std::string>& lines, bool vector_when_one) {
  std::vector<std::u32string> rows;
  size_t width = 0;
  for (const std::string& l : lines) {
    display_poll();
    rows.push_back(utf8_to_u32(l));
    width = std::max(width, rows.back().size());
  }
  if (rows.size() > 1 && width > FORMAT_CHARACTER_LIMIT / rows.size()) return kind_error(ErrorCode::Limit);
  if (rows.size() * width > FORMAT_CHARACTER_LIMIT) return kind_error(ErrorCode::Limit);
  Buf<char32_t> b;
  for (const std::u32string& r : rows) {
    display_poll();
    for (char32_t c : r) b.push_back(c);
    for (size_t k = r.size(); k < width; ++k) b.push_back(U' ');
  }
  if (vector_when_one && rows.size() == 1) return array_item_new(Dims{width}, Storage::characters(std::move(b)));
  return array_item_new(Dims{rows.size(), width}, Storage::characters(std::move(b)));
}

KindResult<Item> text_to_chars(const std::string& text) { return lines_to_chars({text}, true); }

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
    for (size_t c = 0; c < cols; ++c) {
      display_poll();
      fr.cells.push_back(make(value_ravel_item(value, row * cols + c)));
    }
    rows.push_back(std::move(fr));
  }
  return rows;
}

// The format of a value laid out some other way than as a grid of its
// formatted items; none for such a grid.
std::optional<KindResult<Item>> format_directly(const Item& value) {
  if (value.is(Tag::Function)) return text_to_chars(fmt_function_value(value.as_function()));
  if (value.is(Tag::Operator)) return text_to_chars(fmt_operator_value(value.as_operator()));
  if (value.is(Tag::Char)) return value;
  if (value.is_number()) return text_to_chars(full_number_text(value));
  if (!value.is(Tag::Array)) return text_to_chars("");
  const Array& a = value.as_array();
  if (a.rank() == 0) {
    Item only = item_at(a.store(), 0);
    if (only.is(Tag::Function) || only.is(Tag::Operator)) return format_directly(only);
  }
  // The fill of items is a character when the first item is one: the
  // prototype of a nested first item, as deep as that item, is not needed.
  const bool char_fill = a.count() > 0 ? item_at(a.store(), 0).is(Tag::Char) : fill_item(value).is(Tag::Char);
  if (char_fill) {
    bool all_chars = true;
    for (size_t i = 0; i < a.count() && all_chars; ++i) {
      display_poll();
      all_chars = value_ravel_item(value, i).is(Tag::Char);
    }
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
      for (const std::string& l : lines) {
        display_poll();
        for (char32_t c : utf8_to_u32(l)) b.push_back(c);
      }
      return array_item_new(std::move(dims), Storage::characters(std::move(b)));
    }
    if (a.rank() == 1 && a.count() > 1 && value_is_integer_stored(value))
      return text_to_chars(value_to_source(value, SourceContext{}));
    std::string text;
    for (size_t i = 0; i < a.count(); ++i) {
      display_poll();
      if (i) text += ' ';
      text += full_number_text(value_ravel_item(value, i));
      if (text.size() > FORMAT_CHARACTER_LIMIT) return kind_error(ErrorCode::Limit);
    }
    return text_to_chars(text);
  }
  if (a.count() == 0) {
    // An empty numeric matrix keeps its leading axes, with lines of no characters.
    if (a.rank() >= 2 && fill_item(value).is_number()) {
      Dims dims(a.dims().begin(), a.dims().end());
      dims.back() = 0;
      return array_item_new(std::move(dims), Storage::characters(Buf<char32_t>()));
    }
    return text_to_chars("");
  }
  return std::nullopt;
}

// A formatted value before its characters are laid down: the characters
// themselves, or the grid of its formatted items with their measures only.
// A value nested n deep is measured on the way up and its characters are
// laid down once on the way down, where copying each level's lines into
// the next would cost n² characters. The nodes of a value sit in one list,
// so that a deep one is released without recursion.
struct FormatNode {
  Item chars;                  // not a grid
  bool grid = false;
  std::vector<size_t> items;   // a grid's items, by position in the list, in ravel order
  std::vector<GridRow> rows;   // a grid's cells: widths and marks, no lines
  ColumnWidths widths;
  size_t columns = 0;
  size_t width = 0;
  size_t height = 0;
};

constexpr GridMode FORMAT_GRID{false, false, Measure::Characters, true};

// The lines of a character array: its rows along the last axis.
void measure_chars(FormatNode& n) {
  std::span<const uint64_t> dims = value_dims(n.chars);
  if (dims.size() <= 1) {
    n.height = 1;
    n.width = dims.empty() ? 1 : size_t(dims[0]);
    return;
  }
  size_t lead = 1;
  for (size_t i = 0; i + 1 < dims.size(); ++i) lead *= size_t(dims[i]);
  n.height = std::max<size_t>(lead, 1);
  n.width = lead == 0 ? 0 : size_t(dims.back());
}

char32_t char_at(const Item& chars, size_t i) {
  Item e = value_ravel_item(chars, i);
  return e.is(Tag::Char) ? e.as_char() : U' ';
}

// The characters of a number's first line before its first "." and from it on.
void count_first_line_widths(const FormatNode& n, GridCell& c) {
  const size_t w = n.height == 0 ? 0 : n.width;
  size_t dot = w;
  for (size_t i = 0; i < w && dot == w; ++i)
    if (char_at(n.chars, i) == U'.') dot = i;
  c.int_width = dot;
  c.frac_width = w - dot;
}

// The nodes of one format, and the node of each array formatted so far: an
// array met again, as the items of a reshaped enclosure all are, is measured
// and laid out once.
struct FormatNodes {
  std::vector<FormatNode> list;
  std::unordered_map<const Array*, size_t> of_array;
};

KindResult<size_t> format_node_new(FormatNodes& nodes, const Item& value);

KindResult<size_t> format_node(FormatNodes& nodes, const Item& value) {
  if (!value.is(Tag::Array)) return format_node_new(nodes, value);
  const Array* a = &value.as_array();
  if (auto it = nodes.of_array.find(a); it != nodes.of_array.end()) return it->second;
  const size_t k = TRY(format_node_new(nodes, value));
  nodes.of_array.emplace(a, k);
  return k;
}

KindResult<size_t> format_node_new(FormatNodes& all, const Item& value) {
  std::vector<FormatNode>& nodes = all.list;
  if (std::optional<KindResult<Item>> direct = format_directly(value)) {
    FormatNode n;
    n.chars = TRY(std::move(*direct));
    measure_chars(n);
    nodes.push_back(std::move(n));
    return nodes.size() - 1;
  }
  const Array& a = value.as_array();
  FormatNode n;
  n.grid = true;
  uint64_t total = 0;
  bool failed = false;
  n.rows = grid_rows(value, [&](const Item& e) {
    GridCell c;
    if (failed) return c;
    KindResult<size_t> k = with_stack_guard([&] { return format_node(all, e); });
    if (!k) {
      failed = true;
      return c;
    }
    const FormatNode& item = nodes[*k];
    n.items.push_back(*k);
    // Past the limit the result is known too large: no item more is formatted.
    total += uint64_t(item.width) * item.height;
    if (total > FORMAT_CHARACTER_LIMIT) failed = true;
    c.numeric = e.is_number();
    c.nested = e.is(Tag::Array);
    c.block.width = item.width;
    if (c.numeric) count_first_line_widths(item, c);
    return c;
  });
  if (failed || total > FORMAT_CHARACTER_LIMIT) return kind_error(ErrorCode::Limit);
  n.columns = a.rank() == 0 ? 1 : size_t(a.dims().back());
  n.widths = column_widths(n.rows, n.columns, FORMAT_GRID);
  size_t at = 0;
  for (const GridRow& row : n.rows) {
    size_t height = 1, x = 0;
    for (size_t j = 0; j < n.columns; ++j) {
      x += n.widths.space_before[j];
      if (j >= row.cells.size()) {
        x += n.widths.widths[j] + n.widths.flagged[j];
        continue;
      }
      height = std::max(height, nodes[n.items[at + j]].height);
      const CellPads p = cell_pads(row.cells[j], n.widths, j, FORMAT_GRID);
      x += p.left + row.cells[j].block.width + p.right + n.widths.flagged[j];
    }
    at += row.cells.size();
    n.height += row.blank_lines + height;
    n.width = std::max(n.width, x);
  }
  if (n.height > 1 && n.width > FORMAT_CHARACTER_LIMIT / n.height) return kind_error(ErrorCode::Limit);
  if (n.height * n.width > FORMAT_CHARACTER_LIMIT) return kind_error(ErrorCode::Limit);
  nodes.push_back(std::move(n));
  return nodes.size() - 1;
}

// Lays node k down with its top left at (row, col) of a block `stride` wide
// that holds only spaces where nothing was laid down yet.
void lay_down(const std::vector<FormatNode>& nodes, size_t k, char32_t* out, size_t stride, size_t row, size_t col) {
  const FormatNode& n = nodes[k];
  if (!n.grid) {
    const Storage* st = n.chars.is(Tag::Array) ? &n.chars.as_array().store() : nullptr;
    const char32_t* typed = st && st->variant() == StoreVariant::Character ? st->elems<char32_t>().data() : nullptr;
    for (size_t r = 0; r < n.height; ++r) {
      display_poll();
      for (size_t i = 0; i < n.width; ++i) {
        const size_t pos = r * n.width + i;
        out[(row + r) * stride + col + i] = typed ? typed[pos] : char_at(n.chars, pos);
      }
    }
    return;
  }
  size_t at = 0;
  for (const GridRow& row_cells : n.rows) {
    display_poll();
    row += row_cells.blank_lines;
    size_t height = 1, x = col;
    for (size_t j = 0; j < n.columns; ++j) {
      x += n.widths.space_before[j];
      if (j >= row_cells.cells.size()) {
        x += n.widths.widths[j] + n.widths.flagged[j];
        continue;
      }
      const size_t item = n.items[at + j];
      height = std::max(height, nodes[item].height);
      const CellPads p = cell_pads(row_cells.cells[j], n.widths, j, FORMAT_GRID);
      x += p.left;
      with_stack_guard([&] { lay_down(nodes, item, out, stride, row, x); });
      x += row_cells.cells[j].block.width + p.right + n.widths.flagged[j];
    }
    at += row_cells.cells.size();
    row += height;
  }
}

}  // namespace

KindResult<Item> format_as_text(const Item& value) {
  FormatNodes nodes;
  const size_t root = TRY(format_node(nodes, value));
  const FormatNode& r = nodes.list[root];
  if (!r.grid) return r.chars;
  Buf<char32_t> b;
  b.fill_n(r.width * r.height, U' ');
  lay_down(nodes.list, root, b.data(), r.width, 0, 0);
  if (r.height == 1 && value_rank(value) <= 1) return array_item_new(Dims{r.width}, Storage::characters(std::move(b)));
  return array_item_new(Dims{r.height, r.width}, Storage::characters(std::move(b)));
}

}  // namespace kavrel
