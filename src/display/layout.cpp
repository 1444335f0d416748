/*
 * Lays out values as unboxed text. layout_array_text picks a form by type, rank, keys and
 * emptiness: a one-line vector, a grid for higher ranks, labelled frames for keyed arrays of rank
 * 2 or more, or the source form. For the vector, grid and frame forms, axis_hiding decides from
 * the dimensions what to elide, shown_positions turns that into indexes and gap marks, and only
 * those positions are formatted. Items inside keyed frames come back through layout_array_text, so
 * the layout recurses.
 */
#include "display/layout.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/display_text.hpp"
#include "display/poll.hpp"
#include "display/source_form.hpp"
#include "execution/grapheme_width.hpp"

namespace kavrel {

std::vector<ShownPosition> shown_positions(uint64_t n, bool hide, uint64_t keep) {
  std::vector<ShownPosition> out;
  // n - keep > keep means 2·keep < n without a product that could overflow. With n = 10 and keep =
  // 2 the result is 0, 1, a gap, 8, 9; with n = 4 all four are shown.
  if (hide && keep < n && n - keep > keep) {
    out.reserve(size_t(2 * keep + 1));
    for (uint64_t i = 0; i < keep; i++) {
      display_poll();
      out.push_back({i, false});
    }
    out.push_back({0, true});
    for (uint64_t i = n - keep; i < n; i++) {
      display_poll();
      out.push_back({i, false});
    }
  } else {
    out.reserve(size_t(n));
    for (uint64_t i = 0; i < n; i++) {
      display_poll();
      out.push_back({i, false});
    }
  }
  return out;
}

// The product of the dimensions, an empty one counted as 1; ∞ past 64 bits.
static uint64_t display_count(std::span<const uint64_t> dims) {
  uint64_t count = 1;
  for (uint64_t d : dims)
    if (__builtin_mul_overflow(count, d ? d : 1, &count)) return UNBOUNDED;
  return count;
}

AxisHiding axis_hiding(std::span<const uint64_t> dims, const DisplaySettings& s) {
  const uint64_t count = display_count(dims);
  // A product past 64 bits counts as over even when the limit itself is UNBOUNDED.
  const bool over = count == UNBOUNDED || count > s.limit;
  AxisHiding h;
  h.leading = over;
  h.leading_keep = s.edges;
  // A finite column budget cuts the last axis even of a small array: with a budget of 5 and 12
  // columns, 0–4 and 7–11 stay around a gap.
  h.last = over || s.column_budget != UNBOUNDED;
  h.last_keep = over ? std::min(s.edges, s.column_budget) : s.column_budget;
  return h;
}

GridPlan grid_plan(std::span<const uint64_t> dims, const DisplaySettings& s) {
  GridPlan plan;
  const size_t r = dims.size();
  // A scalar still gets one row and one column, so plan_rows yields a single cell at ravel
  // position 0.
  if (r == 0) {
    plan.rows.push_back({});
    plan.columns.push_back({0, false});
    return plan;
  }
  const AxisHiding h = axis_hiding(dims, s);
  plan.columns = shown_positions(dims[r - 1], h.last, h.last_keep);
  const size_t lead = r - 1;
  if (lead == 0) {
    plan.rows.push_back({});
    return plan;
  }
  std::vector<std::vector<ShownPosition>> axes;
  for (size_t k = 0; k < lead; k++) {
    axes.push_back(shown_positions(dims[k], h.leading, h.leading_keep));
    // The counting loop below reads axes[k][0] at once, so each leading axis must have a position
    // by then.
    if (axes.back().empty()) return plan;  // no rows at all
  }
  std::vector<size_t> at(lead, 0);
  std::vector<ShownPosition> prev;
  bool in_gap_run = false;
  for (;;) {
    display_poll();
    std::vector<ShownPosition> tuple(lead);
    bool gap = false;
    for (size_t k = 0; k < lead; k++) {
      tuple[k] = axes[k][at[k]];
      gap = gap || tuple[k].gap;
    }
    // Successive tuples with a gap collapse into one gap row. If axis 0 shows 0, gap, 9 and axis 1
    // shows 0, 1, then (gap, 0) makes a row and (gap, 1) does not.
    if (!(gap && in_gap_run)) {
      RowPlan row;
      row.gap = gap;
      if (!plan.rows.empty()) {
        // diff is the first leading axis that changed since the previous tuple. In rank 3 a step
        // along axis 0 gives 3 − 2 − 0 = 1 blank line, a step along axis 1 alone gives none.
        size_t diff = 0;
        while (diff + 1 < lead && prev[diff] == tuple[diff]) diff++;
        row.blank_lines = r - 2 - diff;
      }
      if (!gap)
        for (const ShownPosition& p : tuple) row.index.push_back(p.index);
      plan.rows.push_back(std::move(row));
    }
    in_gap_run = gap;
    prev = std::move(tuple);
    // Counts like an odometer with the last leading axis fastest: an axis that runs out resets and
    // carries to the one before, and a carry out of axis 0 ends the plan.
    size_t k = lead;
    while (k > 0) {
      k--;
      if (++at[k] < axes[k].size()) break;
      at[k] = 0;
      if (k == 0) return plan;
    }
  }
}

uint64_t plan_ravel_position(std::span<const uint64_t> dims, const RowPlan& row, uint64_t column) {
  uint64_t pos = 0;
  // For dims 2 3 4, row (1, 2) and column 3: 1·3 + 2 = 5, then 5·4 + 3 = 23. A gap row has no
  // index tuple, so plan_rows handles it without coming here.
  for (size_t k = 0; k < row.index.size(); k++) pos = pos * dims[k] + row.index[k];
  return dims.empty() ? 0 : pos * dims.back() + column;
}

bool is_plain_text(const Item& value) {
  if (value_rank(value) != 1 || value_has_axis_keys(value)) return false;
  const Storage& st = value.as_array().store();
  if (st.variant() != StoreVariant::Character) return false;
  for (size_t i = 0; i < st.size(); i++) {
    display_poll();
    if (is_control_code(item_at(st, i).as_char())) return false;
  }
  return true;
}

bool is_plain_vector(const Item& value) {
  if (value_rank(value) != 1 || value_count(value) < 2 || value_has_axis_keys(value) || is_plain_text(value))
    return false;
  const Storage& st = value.as_array().store();
  switch (st.variant()) {
    case StoreVariant::Boolean:
    case StoreVariant::Float:
    case StoreVariant::Complex: return true;
    // Sends a vector with an integer store to the source form in vector_text; integers in a mixed
    // store still pass below as numbers.
    case StoreVariant::Integer: return false;
    case StoreVariant::Character:
      for (size_t i = 0; i < st.size(); i++) {
        display_poll();
        if (is_control_code(item_at(st, i).as_char())) return false;
      }
      return true;
    case StoreVariant::Mixed: break;
  }
  for (size_t i = 0; i < st.size(); i++) {
    display_poll();
    Item e = item_at(st, i);
    if (e.is_number()) continue;
    if (e.is(Tag::Char) && !is_control_code(e.as_char())) continue;
    if (is_plain_text(e)) continue;
    return false;
  }
  return true;
}

static std::string source_under(const Item& value, const DisplaySettings& s) {
  return value_to_source(value, s.source_context());
}

static std::string function_text(const Item& e) {
  return e.is(Tag::Function) ? fmt_function_value(e.as_function()) : fmt_operator_value(e.as_operator());
}

// One shown position of the unboxed grid.
static GridCell unboxed_cell(const Item& e, const DisplaySettings& s) {
  if (e.is_number()) return number_cell(number_display_text(s, e));
  if (e.is(Tag::Char)) {
    std::string t;
    append_utf8(t, e.as_char());
    return text_cell(t);
  }
  if (e.is(Tag::Array)) return text_cell(source_parenthesized(e, s.source_context()));
  return text_cell(function_text(e));
}

static bool all_characters(const Storage& st) {
  if (st.variant() == StoreVariant::Character) return true;
  // Other typed stores count only when empty, where there is no item to fail the test.
  if (st.variant() != StoreVariant::Mixed) return st.size() == 0;
  for (size_t i = 0; i < st.size(); i++) {
    display_poll();
    if (!item_at(st, i).is(Tag::Char)) return false;
  }
  return true;
}

static std::string grid_text(const Item& value, const DisplaySettings& s) {
  const Array& a = value.as_array();
  std::span<const uint64_t> dims = a.dims();
  GridPlan plan = grid_plan(dims, s);
  std::vector<GridRow> rows =
      plan_rows(plan, dims, [&](uint64_t pos) { return unboxed_cell(item_at(a.store(), size_t(pos)), s); });
  // The first field depends on all items, hidden ones included, so eliding does not change the
  // mode.
  GridMode mode{!all_characters(a.store()), true, Measure::Display};
  return join_lines(grid_lines(rows, plan.columns.size(), mode));
}

static std::string vector_text(const Item& value, const DisplaySettings& s) {
  const Array& a = value.as_array();
  if (a.count() == 0 || value_has_axis_keys(value)) return source_under(value, s);
  const bool chars = all_characters(a.store());
  const bool plain = !chars && is_plain_vector(value);
  // Also catches one-item number vectors, since is_plain_vector needs two items.
  if (!chars && !plain) return source_under(value, s);
  AxisHiding h = axis_hiding(a.dims(), s);
  std::string out;
  bool first = true;
  for (const ShownPosition& p : shown_positions(a.count(), h.last, h.last_keep)) {
    display_poll();
    // Characters run together, other items and the gap mark are set apart by one space: ten
    // letters with 2 kept at each end give ab…ij.
    if (plain && !first) out += ' ';
    first = false;
    if (p.gap) out += kGapColumn;
    else if (chars) append_utf8(out, item_at(a.store(), size_t(p.index)).as_char());
    else out += source_under(item_at(a.store(), size_t(p.index)), s);
  }
  return out;
}

std::string layout_array_text(const Item& value, const DisplaySettings& s) {
  if (value.is_number()) return number_display_text(s, value);
  if (value.is(Tag::Char) || value.is(Tag::Operator)) return source_under(value, DisplaySettings::unlimited());
  if (value.is(Tag::Function)) return fmt_function_value(value.as_function());
  if (!value.is(Tag::Array)) return source_under(value, s);
  const Array& a = value.as_array();
  if (a.rank() >= 2) {
    // Keys are tested before emptiness, so an empty keyed array also goes to keyed_frames_text,
    // which deals with empty leading axes itself.
    if (value_has_axis_keys(value)) return keyed_frames_text(value, s);
    if (a.count() == 0) return source_under(value, s);
    return grid_text(value, s);
  }
  if (a.rank() == 1) return vector_text(value, s);
  return source_under(value, s);
}

static const AxisKeys* axis_keys_at(const Array& a, size_t axis) {
  const AxisInfo* info = a.axis_info();
  // The key list may be shorter than the rank, so an axis past its end counts as having no keys.
  if (!info || axis >= info->keys.size()) return nullptr;
  return info->keys[axis].get();
}

// A position's label: its key's text, or its index where it has no key.
static std::string position_label(const AxisKeys* keys, uint64_t p) {
  if (keys && p < keys->size() && keys->keys[p]) return keys->keys[p]->text;
  return std::to_string(p);
}

std::string frame_with_squad(const Item& array, std::span<const uint64_t> leading, const DisplaySettings& s) {
  const Array& a = array.as_array();
  std::span<const uint64_t> dims = a.dims();
  const size_t r = dims.size();
  KV_CHECK(r >= 2 && leading.size() == r - 2, "a keyed frame needs a plane of an array of rank 2 or more");
  // Uses the dimensions of the whole array, not of the plane, so its frames all hide the same rows
  // and columns.
  const AxisHiding h = axis_hiding(dims, s);
  const std::vector<ShownPosition> rows = shown_positions(dims[r - 2], h.leading, h.leading_keep);
  const std::vector<ShownPosition> cols = shown_positions(dims[r - 1], h.last, h.last_keep);
  const AxisKeys* row_keys = axis_keys_at(a, r - 2);
  const AxisKeys* col_keys = axis_keys_at(a, r - 1);
  uint64_t plane = 0;
  // Numbers the plane in ravel order. For dims 2 3 4 5 and leading (1, 2) it is 1·3 + 2 = 5, and
  // row 3, column 4 then lies at (5·4 + 3)·5 + 4 = 119, the last item.
  for (size_t k = 0; k < leading.size(); k++) plane = plane * dims[k] + leading[k];
  std::vector<GridRow> grid;
  if (col_keys) {
    GridRow header;
    // The empty corner cell keeps column labels above their columns when the rows carry labels
    // too.
    if (row_keys) header.cells.push_back(text_cell(""));
    for (const ShownPosition& c : cols)
      header.cells.push_back(c.gap ? mark_cell(kGapColumn) : text_cell(position_label(col_keys, c.index)));
    grid.push_back(std::move(header));
  }
  for (const ShownPosition& rp : rows) {
    display_poll();
    GridRow row;
    if (row_keys) row.cells.push_back(text_cell(rp.gap ? kGapRow : position_label(row_keys, rp.index)));
    for (const ShownPosition& c : cols) {
      if (rp.gap) {
        row.cells.push_back(mark_cell(c.gap ? kGapBoth : kGapRow));
      } else if (c.gap) {
        row.cells.push_back(mark_cell(kGapColumn));
      } else {
        uint64_t pos = (plane * dims[r - 2] + rp.index) * dims[r - 1] + c.index;
        Item e = item_at(a.store(), size_t(pos));
        // A nested array is laid out in full inside its cell, so depth follows the data; hence the
        // stack guard.
        row.cells.push_back(text_cell(with_stack_guard([&] { return layout_array_text(e, s); })));
      }
    }
    grid.push_back(std::move(row));
  }
  const size_t columns = cols.size() + (row_keys ? 1 : 0);
  std::string text = join_lines(grid_lines(grid, columns, GridMode{true, true, Measure::Display}));
  if (r == 2) return text;
  std::string head;
  // Key a on axis 0 and index 2 on an axis 1 without keys give the head a 2⌷.
  for (size_t k = 0; k < leading.size(); k++) {
    if (k) head += ' ';
    head += position_label(axis_keys_at(a, k), leading[k]);
  }
  return head + "⌷\n" + text;
}

std::string keyed_frames_text(const Item& array, const DisplaySettings& s) {
  const Array& a = array.as_array();
  std::span<const uint64_t> dims = a.dims();
  const size_t r = dims.size();
  if (r == 2) return frame_with_squad(array, {}, s);
  const AxisHiding h = axis_hiding(dims, s);
  std::vector<std::vector<ShownPosition>> axes;
  for (size_t k = 0; k + 2 < r; k++) {
    axes.push_back(shown_positions(dims[k], h.leading, h.leading_keep));
    // An empty leading axis leaves no plane to frame, so the source form stands in.
    if (axes.back().empty()) return source_under(array, s);
  }
  std::vector<std::string> frames;
  std::vector<size_t> at(axes.size(), 0);
  bool in_gap_run = false;
  for (;;) {
    display_poll();
    std::vector<uint64_t> leading;
    bool gap = false;
    for (size_t k = 0; k < axes.size(); k++) {
      gap = gap || axes[k][at[k]].gap;
      // A gap adds only a placeholder 0; the tuple is used just when no axis is at a gap.
      leading.push_back(axes[k][at[k]].index);
    }
    // Ten planes with 2 kept at each end give frames 0 and 1, one ⋮, then frames 8 and 9.
    if (!gap) frames.push_back(frame_with_squad(array, leading, s));
    else if (!in_gap_run) frames.emplace_back(kGapRow);
    in_gap_run = gap;
    size_t k = axes.size();
    bool done = true;
    while (k > 0) {
      k--;
      if (++at[k] < axes[k].size()) {
        done = false;
        break;
      }
      at[k] = 0;
    }
    if (done) break;
  }
  return join_lines(frames, "\n\n");
}

}  // namespace kavrel
