#include "selection/views.hpp"

#include <algorithm>
#include <cmath>

#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "array/gather.hpp"
#include "array/packed_texts.hpp"
#include "base/utf8.hpp"

namespace kavrel {

namespace {

// The argument's renderer, for a result that keeps its rank.
Ref<FunctionValue> carried_renderer(size_t rank, const Item& argument) {
  const AxisInfo* info = argument.is(Tag::Array) ? argument.as_array().axis_info() : nullptr;
  if (!info || rank != value_rank(argument)) return Ref<FunctionValue>();
  return info->renderer;
}

// Positions first … first + n − 1 of a view, as a view of their own.
IndexView view_slice(const IndexView& view, uint64_t first, uint64_t n) {
  switch (view.v.index()) {
    case 0: {
      const auto& l = std::get<IndexView::Linear>(view.v);
      return IndexView{IndexView::Linear{l.base + first * uint64_t(l.stride), n, l.stride}};
    }
    case 1: {
      const auto& b = std::get<IndexView::Bounded>(view.v);
      return IndexView{IndexView::Bounded{n, b.bound, b.stride, b.offset + __int128(first)}};
    }
    case 2: {
      // The caller cuts cyclic runs where they wrap, so a slice is linear.
      const auto& c = std::get<IndexView::Cyclic>(view.v);
      const uint64_t start = (c.offset + first) % c.length;
      if (start + n <= c.length) return IndexView{IndexView::Linear{start * c.stride, n, int64_t(c.stride)}};
      [[fallthrough]];
    }
    default: {
      IndexView::Table t;
      t.entries.reserve(size_t(n));
      for (uint64_t i = first; i < first + n; i++) {
        const ViewPosition p = index_view_get(view, i);
        t.entries.push_back({p.valid ? 1u : 0u, p.position});
      }
      return IndexView{std::move(t)};
    }
  }
}

// The shortest run the last axis copies at that many elements a block: a
// shorter one costs its call more than its elements.
constexpr uint64_t RUN_BLOCK_MIN_RUN = 64;

// Whether a view of the last axis is copied as runs (a reversed one, or a
// take's fill, run, fill, among them).
bool copies_runs(const IndexView& view) {
  if (const auto* l = std::get_if<IndexView::Linear>(&view.v)) return l->stride == 1 || l->stride == -1;
  if (const auto* c = std::get_if<IndexView::Cyclic>(&view.v)) return c->stride == 1;
  if (const auto* b = std::get_if<IndexView::Bounded>(&view.v)) return b->stride == 1;
  return false;
}

// The gather, a block of about POLL_BLOCK_ELEMENTS result elements at a time
// (RUN_BLOCK_ELEMENTS where the last axis is copied as runs), each after the
// looks for an interrupt its elements count: the views of the leading axes
// narrowed to one position each, and the axis where blocks fit to a run of
// positions.
Result<void> gather_in_blocks(GrowingStorage& b, const Item& y, std::span<const IndexView> views,
                              const CallContext& ctx) {
  const size_t r = views.size();
  std::vector<uint64_t> inner(r, 1);  // the elements of one position of each axis
  for (size_t a = r - 1; a-- > 0;) inner[a] = inner[a + 1] * index_view_length(views[a + 1]);
  const IndexView& last = views[r - 1];
  const bool runs = copies_runs(last) && (r == 1 || index_view_length(last) >= RUN_BLOCK_MIN_RUN);
  const uint64_t block = runs ? RUN_BLOCK_ELEMENTS : POLL_BLOCK_ELEMENTS;
  size_t k = 0;
  while (inner[k] > block) ++k;
  const uint64_t run = std::max<uint64_t>(1, block / inner[k]);
  const uint64_t length = index_view_length(views[k]);
  std::vector<IndexView> part(views.begin(), views.end());
  std::vector<uint64_t> at(k, 0);
  while (true) {
    for (size_t a = 0; a < k; ++a) part[a] = view_slice(views[a], at[a], 1);
    for (uint64_t first = 0, piece; first < length; first += piece) {
      piece = std::min(run, length - first);
      if (const auto* c = std::get_if<IndexView::Cyclic>(&views[k].v))
        piece = std::min(piece, c->length - (c->offset + first) % c->length);
      TRY(call_poll_work(ctx, piece * inner[k]));
      part[k] = view_slice(views[k], first, piece);
      storage_gather_mapped(b, y, 0, part);
    }
    size_t a = k;
    while (a > 0 && ++at[a - 1] == index_view_length(views[a - 1])) at[--a] = 0;
    if (a == 0) return {};
  }
}

// The runs of rows a view walks one step up or down at a time, every one
// among the list's rows: (first row, count, step); none for other views.
struct RowRun {
  uint64_t first, count;
  int64_t step;
};
std::optional<std::vector<RowRun>> row_runs(const IndexView& view, uint64_t n, uint64_t rows) {
  std::vector<RowRun> runs;
  if (const auto* l = std::get_if<IndexView::Linear>(&view.v)) {
    if (l->stride != 1 && l->stride != -1) return std::nullopt;
    const uint64_t low = l->stride == 1 ? l->base : l->base - (n - 1);
    if (l->stride == -1 && l->base < n - 1) return std::nullopt;
    if (low >= rows || rows - low < n) return std::nullopt;
    runs.push_back({l->base, n, l->stride});
  } else if (const auto* c = std::get_if<IndexView::Cyclic>(&view.v)) {
    if (c->stride != 1 || c->length > rows || c->offset >= c->length || n > c->length) return std::nullopt;
    const uint64_t head = std::min(n, c->length - c->offset);
    runs.push_back({c->offset, head, 1});
    if (n > head) runs.push_back({0, n - head, 1});
  } else if (const auto* b = std::get_if<IndexView::Bounded>(&view.v)) {
    if (b->stride != 1 || b->offset < 0 || b->offset + __int128(n) > __int128(std::min(b->bound, rows)))
      return std::nullopt;
    runs.push_back({uint64_t(b->offset), n, 1});
  } else {
    return std::nullopt;
  }
  return runs;
}

// Runs of rows as parts of a list of their own: a run's rows within a part
// that read a quarter of its texts or more keep them, the part's texts
// copied as one block, its rows as they stand (reversed where the run
// descends); a shorter one has its texts copied one by one.
std::unique_ptr<PackedTexts> packed_runs(const PackedTexts& texts, std::span<const uint64_t> firsts,
                                         std::span<const RowRun> runs) {
  auto out = std::make_unique<PackedTexts>();
  const auto piece = [&](size_t k, uint64_t from, uint64_t to, bool down) {
    const PackedTexts::Part& part = texts.parts[k];
    if (from == to) return;
    if (4 * (to - from) >= part.ends.size()) {
      PackedTexts::Part& kept = out->parts.emplace_back();
      kept.bytes = part.bytes;
      kept.ends = part.ends;
      kept.rows.reserve(size_t(to - from));
      if (!down) kept.rows.append(part.rows.data() + from, part.rows.data() + to);
      else
        for (uint64_t r = to; r-- > from;) kept.rows.push_back(part.rows[size_t(r)]);
      return;
    }
    PackedRowCopy copy(texts);
    copy.reserve(size_t(to - from));
    if (!down)
      for (uint64_t r = from; r < to; r++) copy.add(k, part.rows[size_t(r)]);
    else
      for (uint64_t r = to; r-- > from;) copy.add(k, part.rows[size_t(r)]);
    out->parts.push_back(std::move(copy.finish()->parts[0]));
  };
  for (const RowRun& run : runs) {
    // The run's rows as a range [low, high), walked up or down.
    const bool down = run.step < 0;
    const uint64_t low = down ? run.first - (run.count - 1) : run.first, high = low + run.count;
    const size_t parts = texts.parts.size();
    for (size_t j = 0; j < parts; j++) {
      const size_t k = down ? parts - 1 - j : j;
      const uint64_t start = firsts[k], end = start + texts.parts[k].rows.size();
      const uint64_t from = std::max(low, start), to = std::min(high, end);
      if (from < to) piece(k, from - start, to - start, down);
    }
  }
  return out;
}

// The rows of a packed list whose items are not made, at the positions a
// view walks, as a packed list of its own: each text a row names copied once
// into one part, and where the view reads the fill, the list's prototype (its
// first text's, as many spaces). Its items are made when first read, as the
// list's would be: taking a few rows of a column read from a table makes no
// vector of the others.
Result<Item> packed_rows_at(const PackedTexts& texts, const IndexView& view, uint64_t n, const CallContext& ctx) {
  std::vector<uint64_t> firsts;  // each part's first row
  uint64_t rows = 0;
  for (const PackedTexts::Part& part : texts.parts) {
    firsts.push_back(rows);
    rows += part.rows.size();
  }
  if (std::optional<std::vector<RowRun>> runs = row_runs(view, n, rows))
    return call_result(array_try_new(Dims{n}, Storage::packed(packed_runs(texts, firsts, *runs))), ctx,
                       "invalid structural result");
  PackedRowCopy copy(texts);
  copy.reserve(size_t(n));
  uint32_t fill = UINT32_MAX;  // the prototype's row, once it has one
  size_t k = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (i % POLL_BLOCK_ELEMENTS == POLL_BLOCK_ELEMENTS - 1) TRY(call_poll(ctx));
    const ViewPosition p = index_view_get(view, i);
    if (!p.valid || p.position >= rows) {
      if (fill == UINT32_MAX) {
        const PackedTexts::Part& head = texts.parts[0];
        const uint32_t first = head.rows[0];
        const size_t spaces = first ? utf8_count(head.text(first - 1)) : 0;
        fill = spaces == 0 ? 0 : copy.add_text(std::string(spaces, ' '));
      }
      copy.add_named(fill);
      continue;
    }
    if (p.position < firsts[k] || p.position - firsts[k] >= texts.parts[k].rows.size())
      k = size_t(std::upper_bound(firsts.begin(), firsts.end(), p.position) - firsts.begin()) - 1;
    copy.add(k, texts.parts[k].rows[size_t(p.position - firsts[k])]);
  }
  return call_result(array_try_new(Dims{n}, Storage::packed(copy.finish())), ctx, "invalid structural result");
}

}  // namespace

Shape carry_axis_extra(Dims dims, const Item& argument) {
  const size_t rank = dims.size();
  return shape_set_renderer(Shape(std::move(dims)), carried_renderer(rank, argument));
}

Result<Item> assemble_from_views(const Item& y, Shape result, std::span<const IndexView> views,
                                 const CallContext& ctx) {
  KindResult<uint64_t> n = element_count_checked(result.dims);
  if (!n) return call_error(ctx, ErrorCode::Limit, "result exceeds array limits");
  if (*n > 0) {
    uint64_t walked = 1;
    for (const IndexView& v : views) walked *= index_view_length(v);
    KV_CHECK(walked == *n, "the views walk the result's elements");
  }
  if (result.rank() == 0 && !y.is(Tag::Array)) return y;
  if (*n > 0 && views.size() == 1 && result.rank() == 1 && !result.axis_info && value_rank(y) == 1 &&
      !y.as_array().axis_info())
    if (const PackedTexts* texts = y.as_array().store().packed_texts(); texts && !texts->items_made())
      return packed_rows_at(*texts, views[0], *n, ctx);
  GrowingStorage b = growing_storage_fresh(size_t(*n), false);
  // An empty result never reads y: a view of an empty axis may point nowhere.
  if (*n > POLL_BLOCK_ELEMENTS)
    TRY(gather_in_blocks(b, y, views, ctx));
  else if (*n > 0)
    storage_gather_mapped(b, y, 0, views);
  result = shape_set_renderer(std::move(result), carried_renderer(result.rank(), y));
  KindResult<Item> r = array_with_prototype_of(std::move(b), std::move(result), y);
  if (!r) return call_error(ctx, r.error(), "invalid structural result");
  return std::move(*r);
}

std::vector<uint64_t> row_major_strides(std::span<const uint64_t> dims) {
  std::vector<uint64_t> s(dims.size());
  uint64_t stride = 1;
  for (size_t i = dims.size(); i-- > 0;) {
    s[i] = stride;
    stride *= dims[i];
  }
  return s;
}

std::vector<Item> axis_refs_from_value(const Item& value) {
  if (value_as_text(value)) return {value};
  if (!value.is(Tag::Array)) return {value};
  return value_ravel_items(value);
}

bool items_are_axis_refs(std::span<const Item> items) {
  for (const Item& it : items) {
    if (it.is(Tag::Array)) {
      if (!value_as_text(it)) return false;
    } else if (it.is(Tag::Float) && std::isinf(it.as_f64())) {
      return false;
    }
  }
  return true;
}

}  // namespace kavrel
