// ⊂⍠K Y, ↓Y, ⊃⍠K Y and ∊Y: cells of chosen axes enclosed, the mix with its
// cell axes placed, and every simple scalar in one vector.
#include "array/assemble.hpp"
#include "array/gather.hpp"
#include "call/context.hpp"
#include "primitive/dispatch.hpp"
#include "primitive/structural.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

// Axes not named in cell_axes form the frame in their original order, while the cell keeps the
// order given. Shape 2 3 4 with cell axis 2 gives a 2 × 3 frame of vectors of length 4. The axes
// must lie within y's rank, as they index the shape without a check.
PrimitiveResult primitive_enclose_cells(const Item& y, std::span<const size_t> cell_axes, const CallContext& ctx) {
  const size_t r = value_rank(y);
  // Gives the reference below something lasting to bind to when y is not an array.
  static const Shape unit;
  const Shape& shape = y.is(Tag::Array) ? y.as_array().shape : unit;
  std::vector<size_t> frame_axes;
  for (size_t i = 0; i < r; i++)
    if (std::find(cell_axes.begin(), cell_axes.end(), i) == cell_axes.end()) frame_axes.push_back(i);
  Shape frame = shape_axes_list(shape, frame_axes);
  const Shape cell = shape_axes_list(shape, cell_axes);
  KindResult<uint64_t> frame_count = element_count_checked(frame.dims);
  if (!frame_count) return call_error(ctx, ErrorCode::Limit, "enclosure exceeds array limits");
  // The count is dereferenced further down without another test, which relies on this check.
  if (!element_count_checked(cell.dims)) return call_error(ctx, ErrorCode::Limit, "enclosed cell exceeds array limits");

  // The cell's views are built once; each cell is a gather from its frame offset.
  const std::vector<uint64_t> strides = row_major_strides(shape.dims);
  std::vector<IndexView> cell_views;
  cell_views.reserve(cell_axes.size());
  for (size_t a : cell_axes) cell_views.push_back(IndexView{IndexView::Linear{0, shape.dims[a], int64_t(strides[a])}});
  std::vector<uint64_t> bases;
  bases.reserve(size_t(*frame_count));
  std::vector<uint64_t> at(frame_axes.size(), 0);
  for (uint64_t i = 0; i < *frame_count; i++) {
    uint64_t base = 0;
    // Offset of the cell's first element: in shape 2 3 4 the strides are 12 4 1, so frame position
    // 1 2 starts at 12 + 8 = 20.
    for (size_t f = 0; f < at.size(); f++) base += at[f] * strides[frame_axes[f]];
    bases.push_back(base);
    for (size_t f = at.size(); f-- > 0;) {
      if (++at[f] < shape.dims[frame_axes[f]]) break;
      at[f] = 0;
    }
  }

  std::vector<Item> cells = TRY(cell_items(y, bases, cell_views, cell, ctx));
  const uint64_t cell_count = *element_count_checked(cell.dims);
  Item prototype;
  // An empty frame has no cell to show what its items look like, so the prototype is built from
  // y's fill in the cell's shape: 0 × 4 split on its last axis gets a vector of four fills.
  if (cells.empty()) {
    KindResult<Item> p = array_from_items_promoting(array_shape_clone(cell), items_repeat(fill_item(y), cell_count),
                                                    fill_item(y));
    if (!p) return call_error(ctx, p.error(), "invalid enclosed prototype");
    prototype = std::move(*p);
  }
  KindResult<Item> result = array_from_items_promoting(std::move(frame), std::move(cells), std::move(prototype));
  if (!result) return call_error(ctx, result.error(), "invalid enclosed array");
  return std::move(*result);
}

PrimitiveResult primitive_split(const Item& y, std::optional<size_t> axis, const CallContext& ctx) {
  const size_t r = value_rank(y);
  if (r == 0) {
    KindResult<Item> one = item_to_rank0_array(y);
    if (!one) return call_error(ctx, one.error(), "invalid split result");
    return std::move(*one);
  }
  // Without an axis the last one is enclosed, so a matrix splits into its rows.
  const size_t a = axis.value_or(r - 1);
  if (a >= r) return call_error(ctx, ErrorCode::Domain, "split axis is outside array rank");
  const size_t one[] = {a};
  return primitive_enclose_cells(y, one, ctx);
}

// Mixes first, which leaves the frame's r axes in front and the c cell axes last, then transposes
// to put the cell axes where asked.
PrimitiveResult primitive_mix(const Item& y, const Item& axes, const CallContext& ctx) {
  const Item m = TRY(apply_primitive(prim::pick, std::nullopt, y, std::nullopt, ctx));
  const size_t r = value_rank(y), big = value_rank(m), c = big - r;
  std::vector<size_t> places;
  // A single number is where the cell axes start, and they follow one another from there. It may
  // equal r, which leaves them last. Several numbers place each cell axis separately.
  if (value_count(axes) == 1) {
    const size_t a = TRY(single_axis_arg(axes, r + 1, ctx.span));
    for (size_t i = 0; i < c; i++) places.push_back(a + i);
  } else {
    places = TRY(axes_arg(axes, big, ctx.span));
  }
  if (places.size() != c) return call_error(ctx, ErrorCode::Length, "mix needs one axis per cell dimension");
  if (c == 0) return m;
  // perm[result axis] = the axis of m that lands there.
  std::vector<uint64_t> perm(big, UINT64_MAX);
  // The unclaimed places, still UINT64_MAX, then take the frame axes in order. With r = 1, c = 2
  // and start 0, perm becomes 1 2 0: both cell axes first, the frame axis last.
  for (size_t i = 0; i < c; i++) perm[places[i]] = r + i;
  for (size_t j = 0, next = 0; j < big; j++)
    if (perm[j] == UINT64_MAX) perm[j] = next++;
  return transpose_by_inverse(m, perm, ctx);
}

PrimitiveResult primitive_enlist(const Item& y, const CallContext& ctx) {
  GrowingStorage b = growing_storage_fresh(0, false);
  TRY(enlist_collect(y, b, ctx.span));
  // Read before b is moved into the result.
  const uint64_t n = growing_length(b);
  // Leaves are simple scalars, so an empty result's prototype is Y's innermost fill.
  KindResult<Item> r = array_with_deep_prototype_of(std::move(b), Shape(Dims{n}), y);
  if (!r) return call_error(ctx, r.error(), "invalid enlist result");
  return std::move(*r);
}

}  // namespace kavrel
