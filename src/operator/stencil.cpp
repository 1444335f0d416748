/*
 * Slides a window along the leading axes of an array and applies a function to each position, with
 * the padding on the left and the window on the right. apply_stencil checks the sizes and
 * movements, works out the shapes of the frame and of one window, and tries a direct kernel when
 * the function only reduces windows of a vector. Otherwise it builds the windows one by one and
 * mixes the results under a frame that keeps the axis names and the keys of the window centres.
 */
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/rebuild.hpp"
#include "eval/apply_function.hpp"
#include "operator/operators.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

const AxisKeys* axis_keys_of(const Item& y, size_t axis) {
  const AxisInfo* info = y.as_array().axis_info();
  // Keys may be present for the array but null for this axis, so a null result covers both an
  // array without keys and an axis without them.
  return info && !info->keys.empty() ? info->keys[axis].get() : nullptr;
}

// Y's first k axes with their names; a keyed one takes the keys of the
// window centres, 0, m, 2m … along it.
Result<Shape> stencil_frame(const Item& y, const Dims& frame, std::span<const int64_t> moves, const SourceSpan& span) {
  const size_t k = frame.size();
  Shape shape = shape_axes_range(y.as_array().shape, 0, k);
  shape.dims = frame;
  std::vector<Ref<AxisKeys>> keys(k);
  bool keyed = false;
  for (size_t i = 0; i < k; ++i) {
    const AxisKeys* own = axis_keys_of(y, i);
    if (!own) continue;
    std::vector<Text> centres;
    // The index stays within the axis because of how apply_stencil counts the frame. An axis of 7
    // with window size 3 and movement 2 has 4 positions, whose centres are 0, 2, 4 and 6.
    for (uint64_t c = 0; c < frame[i]; ++c) centres.push_back(own->keys[size_t(c * uint64_t(moves[i]))]);
    std::optional<Ref<AxisKeys>> table = axis_keys_from_texts(std::move(centres));
    if (!table) return fail(span, ErrorCode::Domain, "invalid stencil frame keys");
    keys[i] = std::move(*table);
    keyed = true;
  }
  if (!keyed) {
    // None of the framed axes has keys of its own, so whatever key list came along with Y's shape
    // is cleared.
    if (shape.axis_info) shape.axis_info.edit().keys.clear();
    return shape;
  }
  KindResult<Shape> with = shape_set_axis_keys(std::move(shape), std::move(keys));
  if (!with) return fail(span, with.error(), "invalid stencil frame keys");
  return std::move(*with);
}

// A window's shape: the window lengths, then Y's other axes, with Y's names.
Shape window_shape(const Item& y, const Dims& cell) {
  Shape shape(cell);
  const AxisInfo* info = y.as_array().axis_info();
  // The names fit because a window has as many axes as Y. Keys are not carried over, since a
  // window covers only part of a keyed axis.
  if (info && !info->names.empty()) shape = shape_set_axis_names(std::move(shape), info->names);
  return shape;
}

// The primitive g of g/∘⊢ or g⌿∘⊢: each window reduced, and the padding
// vector left aside.
std::optional<PrimitiveCode> reduction_of_window(const FunctionValue& f) {
  if (f.kind != FunctionKind::DerivedDyadic || f.op.kind != OperatorKind::Atop || !f.left.is_function() ||
      !f.right.is_function())
    return std::nullopt;
  const FunctionValue &g = f.left.as_function(), &same = f.right.as_function();
  // The right side must be ⊢, which passes on the window and drops the padding, and the left side
  // a plain fold by a primitive, not a scan. Whether the fold runs along the first or last axis is
  // not asked: the caller uses the answer only for a vector, where they are the same.
  if (same.kind != FunctionKind::Primitive || same.primitive != prim::right || g.kind != FunctionKind::GlyphFold ||
      g.fold.scan || !g.f || g.f->kind != FunctionKind::Primitive)
    return std::nullopt;
  return g.f->primitive;
}

}  // namespace

Result<Outcome> apply_stencil(Session& s, const Ref<FunctionValue>& f, const Item& spec, const Item& y,
                              const SourceSpan& span) {
  const CallContext ctx{s, span};
  const size_t r = value_rank(y);
  const ParsedWindows parsed = TRY(parse_window_spec(spec, r, ctx));
  const size_t k = parsed.sizes.size();
  if (k == 0) return fail(span, ErrorCode::Domain, "stencil needs at least one axis");
  const std::vector<int64_t> moves = parsed.movements.value_or(std::vector<int64_t>(k, 1));
  for (size_t i = 0; i < k; ++i)
    if (parsed.sizes[i] < 1 || moves[i] < 1)
      return fail(span, ErrorCode::Domain, "stencil sizes and movements must be positive");
  const auto dims = value_dims(y);
  Dims cell, frame;
  std::vector<uint64_t> sizes;
  std::vector<WindowPlacement> placements;
  for (size_t i = 0; i < k; ++i) {
    const uint64_t size = uint64_t(parsed.sizes[i]), n = dims[i], m = uint64_t(moves[i]);
    // This also keeps the arithmetic below from wrapping: a size of 1 needs n of at least 1 and a
    // size of 2 at least 2, so n - even is never less than 1 and each axis has at least one
    // window.
    if (size / 2 >= n) return fail(span, ErrorCode::Domain, "padded window is too large for the argument");
    const uint64_t even = size % 2 == 0 ? 1 : 0;
    // This is (n - even) / m rounded up. For n = 6, size 4 and movement 2 it is (6 - 1 + 1) / 2 =
    // 3 windows; an even size has one position fewer than an odd one at movement 1.
    frame.push_back((n - even + m - 1) / m);
    sizes.push_back(size);
    placements.push_back({size, int64_t(m), true});
  }
  cell.assign(sizes.begin(), sizes.end());
  cell.insert(cell.end(), dims.begin() + ptrdiff_t(k), dims.end());
  // Both counts are checked before any window is built, since they set how much storage is
  // reserved further down.
  KindResult<uint64_t> cell_count = element_count_checked(cell);
  if (!cell_count) return fail(span, ErrorCode::Limit, "stencil window is too large");
  KindResult<uint64_t> windows = element_count_checked(frame);
  if (!windows) return fail(span, windows.error(), "stencil result is too large");
  Shape frame_shape = TRY(stencil_frame(y, frame, moves, span));
  // A reduction of each window of a vector: the windows' own kernel, as
  // S↕Y has for a padded size.
  if (const std::optional<PrimitiveCode> g = reduction_of_window(*f); g && r == 1) {
    const WindowSpec window{sizes[0], uint64_t(moves[0]), true};
    // None means the kernel does not take this case, and the loop below does the work. frame_shape
    // is moved only once there is a result, so it is still whole for the loop.
    if (std::optional<Item> reduced = TRY(vector_windows_reduced(*g, y, window, frame[0], ctx))) {
      KindResult<Item> made = value_with_shape(std::move(*reduced), std::move(frame_shape));
      if (!made) return fail(span, made.error(), "invalid stencil result");
      return Outcome(std::move(*made));
    }
  }
  // One window at a time: memory holds it and the results so far.
  std::vector<Item> results;
  results.reserve(size_t(*windows));
  std::vector<IndexView> views;
  for (uint64_t w = 0; w < *windows; ++w) {
    const std::vector<int64_t> starts = window_offsets(placements, frame, w);
    Buf<double> pad(k);
    double* p = pad.grow(k);
    for (size_t i = 0; i < k; ++i) {
      const int64_t size = parsed.sizes[i];
      // Padding before the data is positive and padding after it negative. With n = 5 and size 3,
      // a start of -1 gives 1, a start of 0 gives 0, and a start of 3 gives 5 - 6 = -1.
      p[i] = starts[i] < 0 ? double(-starts[i]) : double(std::min<int64_t>(0, int64_t(dims[i]) - (starts[i] + size)));
    }
    std::optional<Item> left = array_from_f64s(Dims{uint64_t(k)}, std::move(pad));
    KV_CHECK(left.has_value(), "a padding vector within the limits");
    GrowingStorage b = growing_storage_fresh(size_t(*cell_count), false);
    append_window(b, y, sizes, starts, views);
    // The window takes its prototype from Y, so a window without items, as when a trailing axis of
    // Y is 0, still has Y's kind of fill.
    KindResult<Item> window = array_with_prototype_of(std::move(b), window_shape(y, cell), y);
    if (!window) return fail(span, window.error(), "invalid stencil window");
    results.push_back(TRY(apply_function_value(s, f, *left, *window, span)));
    // Known once one result is: the mix of them all cannot be built.
    if (mix_exceeds_limit(*windows, results.back())) return fail(span, ErrorCode::Limit, "invalid stencil result");
  }
  // Each axis has at least one window, so results is not empty here, and it holds one item for
  // each position of the frame in ravel order.
  KindResult<Item> made = array_mix_cells(std::move(frame_shape), results, Item::real(0), false);
  if (!made) return fail(span, made.error(), "invalid stencil result");
  return Outcome(std::move(*made));
}

}  // namespace kavrel
