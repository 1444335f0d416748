#include "number/fixed.hpp"
#include "number/convert.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

constexpr const char* ONE_AXIS_PER_DIMENSION = "transpose needs one axis per dimension";

}  // namespace

PrimitiveResult primitive_transpose(const std::optional<Item>& left, const Item& y, const CallContext& ctx) {
  const size_t r = value_rank(y);
  std::vector<uint64_t> labels(r);
  if (!left) {
    for (size_t i = 0; i < r; i++) labels[i] = r - 1 - i;
  } else {
    const Item& a = *left;
    if (!a.is(Tag::Array) && r != 1) return call_error(ctx, ErrorCode::Length, ONE_AXIS_PER_DIMENSION);
    if (value_count(a) != r) return call_error(ctx, ErrorCode::Length, ONE_AXIS_PER_DIMENSION);
    KindResult<Buf<uint64_t>> read = view_to_count_vector(value_typed_view(a));
    if (!read) return call_error(ctx, read.error(), "invalid transpose axis");
    for (size_t i = 0; i < r; i++) {
      const uint64_t l = (*read)[i];
      if (l >= r) return call_error(ctx, ErrorCode::Rank, "transpose axis exceeds argument rank");
      labels[i] = l;
    }
  }
  if (r == 0) return y;
  uint64_t top = 0;
  for (uint64_t l : labels) top = std::max(top, l);
  const size_t m = size_t(top) + 1;

  const Dims& ydims = y.as_array().dims();
  const AxisInfo* info = y.as_array().axis_info();
  const std::vector<uint64_t> ystrides = row_major_strides(ydims);
  std::vector<uint64_t> dims(m, UINT64_MAX), strides(m, 0), sources(m, 0);
  std::vector<Text> names(m);
  std::vector<Ref<AxisKeys>> keys(m);
  for (size_t i = 0; i < r; i++) {
    const size_t to = size_t(labels[i]);
    dims[to] = std::min(dims[to], ydims[i]);
    strides[to] += ystrides[i];
    // The lowest axis names the result axis; keys survive only one axis alone.
    if (sources[to]++ == 0) {
      if (info && !info->names.empty()) names[to] = info->names[i];
      if (info && !info->keys.empty()) keys[to] = info->keys[i];
    } else {
      keys[to] = Ref<AxisKeys>();
    }
  }
  for (size_t i = 0; i < m; i++)
    if (sources[i] == 0) return call_error(ctx, ErrorCode::Rank, "transpose axes must be consecutive from 0");

  KindResult<Shape> shape = shape_set_axis_keys(Shape(Dims(dims)), std::move(keys));
  if (!shape) return call_error(ctx, shape.error(), "invalid transpose keys");
  Shape result = shape_set_axis_names(std::move(*shape), std::move(names));
  std::vector<IndexView> views;
  views.reserve(m);
  for (size_t i = 0; i < m; i++) views.push_back(IndexView{IndexView::Linear{0, dims[i], int64_t(strides[i])}});
  return assemble_from_views(y, std::move(result), views, ctx);
}

}  // namespace kavrel
