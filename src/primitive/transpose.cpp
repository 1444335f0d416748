#include <algorithm>

#include "array/assemble.hpp"
#include "number/fixed.hpp"
#include "number/convert.hpp"
#include "simd/simd.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

constexpr const char* ONE_AXIS_PER_DIMENSION = "transpose needs one axis per dimension";

// A strip of rows of a matrix of T turned into columns of out, the strip as
// tall as a cache line holds entries: each column's entries of the strip
// are written together.
template <class T>
void turn_strip(const T* in, size_t rows, size_t cols, size_t first, size_t end, size_t from, size_t to, T* out) {
  for (size_t j = from; j < to; ++j)
    for (size_t i = first; i < end; ++i) out[j * rows + i] = in[i * cols + j];
}

// The rows × cols matrix y of a typed store turned into a new store: 8-byte
// and 4-byte elements by the vector blocks, the others strip by strip; a
// look for an interrupt after each block of elements.
Result<Storage> turned_store(const Storage& store, size_t rows, size_t cols, const CallContext& ctx) {
  Storage out = storage_with_capacity(kind_info(store.kind()).cls, rows * cols);
  return with_kind(store.kind(), [&](auto k) -> Result<Storage> {
    constexpr StorageKind K = decltype(k)::value;
    if constexpr (K == StorageKind::Mixed) {
      internal_fault("a mixed store turned as a typed one");
    } else {
      using T = KindT<K>;
      const T* in = store.elems<T>().data();
      T* o = out.elems<T>().grow(rows * cols);
      // The vector block of the element's size, as its bits.
      using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
      const simd::TransposeBlock<Bits> block = [] {
        if constexpr (sizeof(T) == 8) return simd::transpose_blocks().eight;
        else if constexpr (sizeof(T) == 4) return simd::transpose_blocks().four;
        else return simd::TransposeBlock<Bits>(nullptr);
      }();
      // Strips a cache line tall, several a block where the rows are short,
      // the columns of a block a part of the row where they are long.
      const size_t tall = std::max<size_t>(1, 64 / sizeof(T)), block_size = size_t(POLL_BLOCK_ELEMENTS);
      const size_t strip = std::max(tall, block_size / cols / tall * tall);
      const size_t wide = std::max<size_t>(4, block_size / std::min(strip, rows) / 4 * 4);
      for (size_t i = 0; i < rows; i += strip) {
        const size_t end = std::min(rows, i + strip);
        for (size_t j = 0; j < cols; j += wide) {
          TRY(call_poll(ctx));
          const size_t to = std::min(cols, j + wide);
          if (block) {
            block(reinterpret_cast<const Bits*>(in), rows, cols, i, end, j, to, reinterpret_cast<Bits*>(o));
            continue;
          }
          for (size_t f = i; f < end; f += tall) turn_strip(in, rows, cols, f, std::min(end, f + tall), j, to, o);
        }
      }
      if (store.sentinels()) out.set_sentinels(true);
      return std::move(out);
    }
  });
}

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

  KindResult<Shape> shape = shape_set_axis_keys(Shape(Dims(dims.begin(), dims.end())), std::move(keys));
  if (!shape) return call_error(ctx, shape.error(), "invalid transpose keys");
  Shape result = shape_set_axis_names(std::move(*shape), std::move(names));
  // A matrix turned whole: its store written straight, without the walk.
  if (r == 2 && m == 2 && labels[0] == 1 && value_count(y) > 0 && !y.as_array().store().is_mixed()) {
    Storage turned = TRY(turned_store(y.as_array().store(), size_t(ydims[0]), size_t(ydims[1]), ctx));
    result = shape_set_renderer(std::move(result), info ? info->renderer : Ref<FunctionValue>());
    return call_result(array_with_prototype_of(std::move(result), std::move(turned), y), ctx,
                       "invalid structural result");
  }
  std::vector<IndexView> views;
  views.reserve(m);
  for (size_t i = 0; i < m; i++) views.push_back(IndexView{IndexView::Linear{0, dims[i], int64_t(strides[i])}});
  return assemble_from_views(y, std::move(result), views, ctx);
}

}  // namespace kavrel
