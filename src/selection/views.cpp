#include "selection/views.hpp"

#include <algorithm>
#include <cmath>

#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "array/gather.hpp"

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

// The elements of one block of a gather that copies a run.
constexpr uint64_t RUN_BLOCK_ELEMENTS = uint64_t(1) << 20;

// The gather, a block of about POLL_BLOCK_ELEMENTS result elements at a time,
// each after a look for an interrupt: the views of the leading axes narrowed
// to one position each, and the axis where blocks fit to a run of positions.
Result<void> gather_in_blocks(GrowingStorage& b, const Item& y, std::span<const IndexView> views,
                              const CallContext& ctx) {
  const size_t r = views.size();
  std::vector<uint64_t> inner(r, 1);  // the elements of one position of each axis
  for (size_t a = r - 1; a-- > 0;) inner[a] = inner[a + 1] * index_view_length(views[a + 1]);
  size_t k = 0;
  while (inner[k] > POLL_BLOCK_ELEMENTS) ++k;
  uint64_t run = std::max<uint64_t>(1, POLL_BLOCK_ELEMENTS / inner[k]);
  // A run along the last axis is one copy a block: at POLL_BLOCK_ELEMENTS a
  // block, the call around each copy of bytes cost a quarter of the copy.
  if (k == r - 1) {
    const auto* l = std::get_if<IndexView::Linear>(&views[k].v);
    const auto* c = std::get_if<IndexView::Cyclic>(&views[k].v);
    if ((l && (l->stride == 1 || l->stride == -1)) || (c && c->stride == 1)) run = RUN_BLOCK_ELEMENTS;
  }
  const uint64_t length = index_view_length(views[k]);
  std::vector<IndexView> part(views.begin(), views.end());
  std::vector<uint64_t> at(k, 0);
  while (true) {
    for (size_t a = 0; a < k; ++a) part[a] = view_slice(views[a], at[a], 1);
    for (uint64_t first = 0, piece; first < length; first += piece) {
      TRY(call_poll(ctx));
      piece = std::min(run, length - first);
      if (const auto* c = std::get_if<IndexView::Cyclic>(&views[k].v))
        piece = std::min(piece, c->length - (c->offset + first) % c->length);
      part[k] = view_slice(views[k], first, piece);
      storage_gather_mapped(b, y, 0, part);
    }
    size_t a = k;
    while (a > 0 && ++at[a - 1] == index_view_length(views[a - 1])) at[--a] = 0;
    if (a == 0) return {};
  }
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
