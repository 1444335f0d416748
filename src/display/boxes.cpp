#include "display/boxes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "array/array.hpp"
#include "array/storage.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/display_text.hpp"
#include "display/poll.hpp"
#include "display/source_form.hpp"
#include "execution/grapheme_width.hpp"
#include "number/text.hpp"

namespace kavrel {

std::string_view kind_mark(std::string_view kind) {
  if (kind == "boolean") return "$";
  if (kind == "integer") return "ₓ";
  if (kind == "float") return "~";
  if (kind == "complex") return "j";
  if (kind == "character") return "─";
  return "+";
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
    display_poll();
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

std::string escaped_char_text(char32_t c) {
  if (c == U'\t') return "\\t";
  if (c == U'\n') return "\\n";
  if (c == U'\r') return "\\r";
  if (is_control_code(c)) return fmt::format("\\u{{{:x}}}", uint32_t(c));
  std::string out;
  append_utf8(out, c);
  return out;
}

// The key of a keyed vector's position, if it has one.
static const Text* vector_key(const Array& a, uint64_t pos) {
  const AxisInfo* info = a.axis_info();
  if (a.rank() != 1 || !info || info->keys.empty() || !info->keys[0]) return nullptr;
  const AxisKeys& k = *info->keys[0];
  return pos < k.size() && k.keys[pos] ? &k.keys[pos] : nullptr;
}

// One shown item of a box; an empty array shows its fill item.
static GridCell boxed_cell(const Item& value, uint64_t pos, const DisplaySettings& s, bool exact_mark, bool& all_chars) {
  const Array& a = value.as_array();
  Item e = a.count() == 0 ? fill_item(value) : item_at(a.store(), size_t(pos));
  if (!e.is(Tag::Char)) all_chars = false;
  GridCell c;
  if (e.is_number()) {
    // Under the ₓ corner the mark stands once, for every number.
    c = number_cell(exact_mark ? number_text(e, true) : number_display_text(s, e));
  } else if (e.is(Tag::Char)) {
    c = text_cell(escaped_char_text(e.as_char()));
  } else if (e.is(Tag::Array)) {
    c.block = with_stack_guard([&] { return render_value_lines(e, s); });
    c.nested = true;
  } else {
    c = text_cell(e.is(Tag::Function) ? fmt_function_value(e.as_function()) : fmt_operator_value(e.as_operator()));
  }
  if (const Text* key = a.count() ? vector_key(a, pos) : nullptr) {
    const std::string label = (*key)->text + ":";
    const size_t n = measure_text(label, Measure::Display);
    for (size_t i = 0; i < c.block.lines.size(); i++) c.block.lines[i].insert(0, i ? std::string(n, ' ') : label);
    c.block.width += n;
    if (c.numeric) c.int_width += utf8_count(label);
  }
  return c;
}

// The cells a grid over dims shows, gap marks included; saturates.
static uint64_t shown_cell_count(std::span<const uint64_t> dims, const DisplaySettings& s) {
  const AxisHiding h = axis_hiding(dims, s);
  uint64_t cells = 1;
  for (size_t i = 0; i < dims.size(); i++) {
    const bool last = i + 1 == dims.size();
    const uint64_t keep = last ? h.last_keep : h.leading_keep;
    const bool hides = (last ? h.last : h.leading) && keep < dims[i];
    const uint64_t n = hides ? std::min(dims[i], 2 * keep + 1) : dims[i];
    if (__builtin_mul_overflow(cells, n, &cells)) return UNBOUNDED;
  }
  return cells;
}

TextBlock render_value_lines(const Item& value, const DisplaySettings& s) {
  if (!value.is(Tag::Array) || value.as_array().rank() == 0)
    return text_lines(layout_array_text(value, s), Measure::Display);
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
  // An empty array shows its fill in every cell of its display dimensions,
  // which may be far more than it could hold items: never more than a plain
  // session would show in full.
  DisplaySettings shown = s;
  if (a.count() == 0) {
    shown.limit = std::min(s.limit, DisplaySettings::plain().limit);
    // Hiding keeps a few positions of every axis, which over many axes still
    // multiply past any bound: then one cell stands for them all, the box's
    // marks still telling every axis.
    if (shown_cell_count(shown_dims, shown) > shown.limit) std::fill(shown_dims.begin(), shown_dims.end(), 1);
  }
  GridPlan plan = grid_plan(shown_dims, shown);
  bool chars = true;
  std::vector<GridRow> rows =
      plan_rows(plan, shown_dims, [&](uint64_t pos) { return boxed_cell(value, pos, s, mark == "ₓ", chars); });
  GridMode mode{!chars || keyed, false, Measure::Display};
  TextBlock content = text_block(grid_lines(rows, plan.columns.size(), mode), Measure::Display);
  return draw_boxes(content, a.dims(), mark, !simple);
}

}  // namespace kavrel
