// X↑Y and X↓Y: one offset-with-bound view per axis over Y, gathered in one
// typed pass; positions outside Y read its fill.
#include <cstring>

#include "agreement/agreement.hpp"
#include "array/assemble.hpp"
#include "base/quick_roads.hpp"
#include "number/convert.hpp"
#include "number/fixed.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

struct Window {
  __int128 offset;
  uint64_t length;
};

// |c| without negating INT64_MIN.
uint64_t magnitude(int64_t c) { return c < 0 ? uint64_t(0) - uint64_t(c) : uint64_t(c); }

Window take_window(int64_t c, uint64_t n) {
  if (c >= 0) return {0, uint64_t(c)};
  const uint64_t m = magnitude(c);
  return {__int128(n) - __int128(m), m};
}

Window drop_window(int64_t c, uint64_t n) {
  const uint64_t m = std::min(magnitude(c), n);
  if (c >= 0) return {__int128(m), n - m};
  return {0, n - m};
}

// X↑Y and X↓Y of a count and a typed vector with nothing else to say, where
// the result lies within Y: its elements copied as they lie, what the
// general road's one view gives without its shape, views and growing store.
// None where that road must run.
std::optional<PrimitiveResult> vector_run(bool take, const Item& x, const Item& y, const CallContext& ctx) {
  // A plain count is a float: a whole one, within the tolerance, counts as the general road reads it.
  if (!(x.is(Tag::Integer) || x.is(Tag::Float)) || !y.is(Tag::Array) || !quick_roads_on()) return std::nullopt;
  const KindResult<int64_t> count = item_to_integer(x);
  if (!count) return std::nullopt;
  const Array& a = y.as_array();
  // A deferred store's elements are left to the general road, which may read a few of them.
  // Nor a list's items, which reading its elements would make (a packed list's among them).
  const Storage& store = a.store();
  if (a.rank() != 1 || a.axis_info() || store.deferred() || store.kind() == StorageKind::Mixed ||
      store.kind() == StorageKind::I64Sentinel)
    return std::nullopt;
  const TypedView v = storage_kind(store);
  const Window w = take ? take_window(*count, v.count) : drop_window(*count, v.count);
  if (w.length == 0 || w.offset < 0 || w.offset + __int128(w.length) > __int128(v.count)) return std::nullopt;
  // The looks the general road makes over as many elements.
  if (w.length > POLL_BLOCK_ELEMENTS)
    if (Result<void> looked = call_poll_work(ctx, w.length); !looked) return std::unexpected(std::move(looked.error()));
  const size_t size = kind_info(v.kind).size;
  void* to = nullptr;
  Item r = array_item_to_fill(Shape(Dims{w.length}), v.kind, size_t(w.length), to);
  std::memcpy(to, static_cast<const char*>(v.data) + size_t(w.offset) * size, size_t(w.length) * size);
  return PrimitiveResult(std::move(r));
}

}  // namespace

PrimitiveResult primitive_take_drop(bool take, const Item& x, const Item& y, std::optional<std::span<const size_t>> axes,
                                    const CallContext& ctx) {
  if (!axes)
    if (std::optional<PrimitiveResult> run = vector_run(take, x, y, ctx)) return std::move(*run);
  if (value_rank(x) >= 2) return call_error(ctx, ErrorCode::Rank, "take/drop counts must be a unit or vector");
  const size_t ncounts = value_count(x);
  if (axes && axes->size() != ncounts) return call_error(ctx, ErrorCode::Length, "counts do not agree with axes");
  KindResult<Buf<int64_t>> counts = view_to_i64_vector(value_typed_view(x));
  // No counts leave Y as it is, but an empty text is still no list of counts.
  if (ncounts == 0) return counts ? Result<Item>(y) : call_error(ctx, counts.error(), "invalid take/drop count");

  const bool array = y.is(Tag::Array) && value_rank(y) > 0;
  Shape shape = array ? array_shape_clone(y.as_array().shape) : Shape(Dims(ncounts, 1));
  const Dims dims = shape.dims;
  if (ncounts > dims.size()) return call_error(ctx, ErrorCode::Rank, "counts exceed argument rank");
  if (!counts) return call_error(ctx, counts.error(), "invalid take/drop count");

  std::vector<Window> windows(dims.size());
  for (size_t a = 0; a < dims.size(); a++) windows[a] = {0, dims[a]};
  for (size_t i = 0; i < ncounts; i++) {
    const size_t a = axes ? (*axes)[i] : i;
    if (a >= dims.size()) return call_error(ctx, ErrorCode::Domain, "axis is outside array rank");
    const uint64_t n = dims[a];
    const Window w = take ? take_window((*counts)[i], n) : drop_window((*counts)[i], n);
    windows[a] = w;
    const AxisInfo* info = shape.axis_info.get();
    if (info && a < info->keys.size() && info->keys[a]) {
      // Keys only follow positions that Y has.
      if (w.length > 0 && (w.offset < 0 || w.offset + __int128(w.length) > __int128(n)))
        return call_error(ctx, ErrorCode::Domain, "take/drop would invent axis keys");
      KindResult<Shape> keyed = shape_with_axis_range(shape, a, uint64_t(w.offset), uint64_t(w.offset) + w.length);
      if (!keyed) return call_error(ctx, keyed.error(), "take/drop would invent axis keys");
      shape = std::move(*keyed);
    } else {
      shape.dims[a] = w.length;
    }
  }

  const std::vector<uint64_t> strides = row_major_strides(dims);
  std::vector<IndexView> views;
  views.reserve(dims.size());
  for (size_t a = 0; a < dims.size(); a++)
    views.push_back(IndexView{IndexView::Bounded{windows[a].length, dims[a], strides[a], windows[a].offset}});
  return assemble_from_views(y, std::move(shape), views, ctx);
}

}  // namespace kavrel
