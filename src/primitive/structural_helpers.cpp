#include "primitive/structural.hpp"

#include "array/assemble.hpp"
#include "array/gather.hpp"
#include "eval/session.hpp"
#include "keyed/keyed.hpp"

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
  const uint64_t run = std::max<uint64_t>(1, POLL_BLOCK_ELEMENTS / inner[k]);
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

Result<std::vector<Item>> cell_items(const Item& value, std::span<const uint64_t> starts,
                                     std::span<const IndexView> cell_views, const Shape& cell_shape,
                                     const CallContext& ctx) {
  const KindResult<uint64_t> count = element_count_checked(cell_shape.dims);
  KV_CHECK(count.has_value(), "a cell within the limits");
  const uint64_t length = *count;
  std::vector<Item> cells;
  cells.reserve(starts.size());
  for (uint64_t start : starts) {
    GrowingStorage b = growing_storage_fresh(size_t(length), false);
    if (length > 0) storage_gather_mapped(b, value, start, cell_views);
    KindResult<Item> c = array_with_prototype_of(std::move(b), array_shape_clone(cell_shape), value);
    if (!c) return call_error(ctx, c.error(), "invalid enclosed cells");
    cells.push_back(std::move(*c));
    TRY(ctx.session.control.check_interrupt(ctx.span));
  }
  return cells;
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

Result<Item> transpose_by_inverse(const Item& y, std::span<const uint64_t> perm, const CallContext& ctx) {
  Buf<int64_t> q(perm.size());
  int64_t* out = q.grow(perm.size());
  for (size_t i = 0; i < perm.size(); i++) {
    KV_CHECK(perm[i] < perm.size(), "not a permutation");
    out[perm[i]] = int64_t(i);
  }
  KindResult<Item> labels = array_from_i64s({uint64_t(perm.size())}, std::move(q));
  KV_CHECK(labels.has_value(), "a label vector within the limits");
  return primitive_transpose(std::move(*labels), y, ctx);
}

std::vector<int64_t> window_offsets(std::span<const WindowPlacement> specs, std::span<const uint64_t> counts, uint64_t n) {
  KV_CHECK(specs.size() == counts.size(), "one count per window axis");
  std::vector<int64_t> out(specs.size());
  for (size_t i = specs.size(); i-- > 0;) {
    KV_CHECK(counts[i] > 0, "window cells of an empty grid");
    const int64_t index = int64_t(n % counts[i]);
    n /= counts[i];
    int64_t off = index * specs[i].step;
    if (specs[i].centred) off -= int64_t((specs[i].size - 1) / 2);
    out[i] = off;
  }
  return out;
}

KindResult<Item> positions_to_array(Dims dims, Buf<int64_t> values, uint64_t bound) {
  return array_integer_fill(std::move(dims), bound, std::move(values));
}

std::vector<Item> dims_as_items(std::span<const uint64_t> dims) {
  std::vector<Item> out;
  out.reserve(dims.size());
  for (uint64_t d : dims)
    out.push_back(d <= uint64_t(INT64_MAX) ? Item::integer(int64_t(d))
                                           : Item::rational_box(Rational(BigInt::from_u64(d))));
  return out;
}

bool axes_not_consecutive(std::span<const uint64_t> axes) {
  for (size_t i = 1; i < axes.size(); i++)
    if (axes[i] != axes[i - 1] + 1) return true;
  return false;
}

bool ordering_matches(CompareOp op, Ordering ordering) {
  if (ordering == Ordering::Unordered) return op == CompareOp::NotEqual;
  const int c = int(ordering);
  switch (op) {
    case CompareOp::Equal: return c == 0;
    case CompareOp::NotEqual: return c != 0;
    case CompareOp::Less: return c < 0;
    case CompareOp::LessEqual: return c <= 0;
    case CompareOp::Greater: return c > 0;
    case CompareOp::GreaterEqual: return c >= 0;
  }
  internal_fault("a comparison beyond the six");
}

KindResult<Item> keyed_with_axes(const std::optional<Item>& left, const Item& right, std::span<const size_t> axes) {
  std::vector<size_t> on(axes.begin(), axes.end());
  if (!left) return primitive_unkey(right, std::move(on));
  return primitive_key(*left, right, std::move(on));
}

}  // namespace kavrel
