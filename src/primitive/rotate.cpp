// ⌽Y ⊖Y X⌽Y X⊖Y along one axis. Reverse and one count are index views over Y
// (a reversed or cyclic view on the axis); a count per frame position gathers
// the positions block by block.
#include "array/assemble.hpp"
#include "number/fixed.hpp"
#include "array/gather.hpp"
#include "call/context.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

// The positions gathered at a time on the per-frame road, between two
// interrupt checks.
constexpr size_t BLOCK = 1 << 16;

// c mod n in 0 … n−1 for every 64-bit c; 0 for an empty axis.
uint64_t euclidean_remainder(int64_t c, uint64_t n) {
  if (n == 0) return 0;
  if (c >= 0) return uint64_t(c) % n;
  const uint64_t m = (uint64_t(0) - uint64_t(c)) % n;
  return m == 0 ? 0 : n - m;
}

IndexView axis_view(bool reverse, uint64_t r, uint64_t n, uint64_t stride) {
  if (n == 0) return IndexView{IndexView::Linear{0, 0, int64_t(stride)}};
  if (reverse) return IndexView{IndexView::Linear{(n - 1) * stride, n, -int64_t(stride)}};
  if (r == 0) return IndexView{IndexView::Linear{0, n, int64_t(stride)}};
  return IndexView{IndexView::Cyclic{r, n, stride}};
}

// Y's shape with the keys of axis k reversed, rotated by r, or dropped.
KindResult<Shape> rotated_shape(const Array& y, size_t k, bool reverse, std::optional<uint64_t> r) {
  Shape shape = array_shape_clone(y.shape);
  const AxisInfo* info = y.axis_info();
  if (!info || k >= info->keys.size() || !info->keys[k]) return shape;
  const uint64_t n = y.dims()[k];
  if (n == 0) return shape;
  if (!reverse && !r) {
    std::vector<Ref<AxisKeys>> keys = info->keys;
    keys[k] = Ref<AxisKeys>();
    return shape_set_axis_keys(std::move(shape), std::move(keys));
  }
  const IndexView view = axis_view(reverse, r.value_or(0), n, 1);
  return shape_with_axis_positions_mapped(shape, k, view, 0, n);
}

}  // namespace

PrimitiveResult primitive_rotate(const std::optional<Item>& x, const Item& y, size_t k, const CallContext& ctx) {
  const bool array = y.is(Tag::Array) && value_rank(y) > 0;
  const Dims dims = array ? y.as_array().dims() : Dims{1};
  KindResult<AxisSplit> split = dims_split_at_axis(dims, k);
  if (!split) return call_error(ctx, ErrorCode::Domain, "axis is outside array rank");
  const uint64_t n = split->length;

  Buf<int64_t> counts;
  if (x) {
    Dims frame = dims;
    frame.erase(frame.begin() + ptrdiff_t(k));
    const std::span<const uint64_t> xd = value_dims(*x);
    if (x->is(Tag::Array) && value_count(*x) != 1 && !std::equal(xd.begin(), xd.end(), frame.begin(), frame.end()))
      return call_error(ctx, ErrorCode::Length, "rotation counts must match the axis frame");
    KindResult<Buf<int64_t>> c = view_to_i64_vector(value_typed_view(*x));
    if (!c) return call_error(ctx, c.error(), "invalid rotation count");
    counts = std::move(*c);
  }
  if (!array) return y;
  const Array& a = y.as_array();

  const bool reverse = !x;
  const bool uniform = reverse || counts.size() == 1;
  // Each count's remainder, and the one of every count when they share
  // it. A count for each row: as many as the elements where the axis is
  // short, so the pass looks once a block.
  std::vector<uint64_t> remainders(reverse ? 0 : counts.size());
  std::optional<uint64_t> shared;
  bool same = true;
  for (size_t i = 0; i < remainders.size(); i++) {
    if ((i & (POLL_BLOCK_ELEMENTS - 1)) == 0) TRY(call_poll(ctx));
    remainders[i] = euclidean_remainder(counts[i], n);
    same &= remainders[i] == remainders[0];
  }
  if (!remainders.empty() && same) shared = remainders[0];
  KindResult<Shape> shape = rotated_shape(a, k, reverse, shared);
  if (!shape) return call_error(ctx, shape.error(), "invalid rotation keys");

  const std::vector<uint64_t> strides = row_major_strides(dims);
  if (uniform) {
    std::vector<IndexView> views;
    views.reserve(dims.size());
    for (size_t i = 0; i < dims.size(); i++)
      views.push_back(i == k ? axis_view(reverse, shared.value_or(0), n, strides[i])
                             : IndexView{IndexView::Linear{0, dims[i], int64_t(strides[i])}});
    return assemble_from_views(y, std::move(*shape), views, ctx);
  }

  KindResult<uint64_t> total = element_count_checked(dims);
  if (!total) return call_error(ctx, total.error(), "result exceeds array limits");
  GrowingStorage b = growing_storage_fresh(size_t(*total), false);
  const uint64_t before = split->before, after = split->after;
  if (before > 0 && n > 0 && after > 0) {
    KV_CHECK(remainders.size() == before * after, "rotation counts differ from the frame");
    std::vector<uint64_t> block;
    block.reserve(size_t(std::min<uint64_t>(*total, BLOCK)));
    for (uint64_t bi = 0; bi < before; bi++)
      for (uint64_t j = 0; j < n; j++)
        for (uint64_t ai = 0; ai < after; ai++) {
          const uint64_t from = (j + remainders[size_t(bi * after + ai)]) % n;
          block.push_back((bi * n + from) * after + ai);
          if (block.size() == BLOCK) {
            storage_gather(b, y, block, 1);
            block.clear();
            TRY(call_poll(ctx));
          }
        }
    storage_gather(b, y, block, 1);
  }
  KindResult<Item> r = array_with_prototype_of(std::move(b), std::move(*shape), y);
  if (!r) return call_error(ctx, r.error(), "invalid structural result");
  return std::move(*r);
}

}  // namespace kavrel
