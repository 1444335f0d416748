// S↕Y: windows along Y's leading axes. Unpadded windows are one strided gather
// over Y however they overlap; padded ones are gathered window by window
// through bounded views that supply the fill. Windows that hold at least as
// many elements as Y are a view of Y until something reads them: a
// reduction of a vector's windows reads Y instead.
#include <cstring>

#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/deferred.hpp"
#include "base/quick_roads.hpp"
#include "number/fixed.hpp"
#include "array/gather.hpp"
#include "call/context.hpp"
#include "call/support.hpp"
#include "execution/control.hpp"
#include "pervasive/fold_kernels.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

uint64_t magnitude(int64_t c) { return c < 0 ? uint64_t(0) - uint64_t(c) : uint64_t(c); }

}  // namespace

void append_window(GrowingStorage& b, const Item& y, std::span<const uint64_t> sizes, std::span<const int64_t> starts,
                   std::vector<IndexView>& views) {
  const Dims& dims = y.as_array().dims();
  const std::vector<uint64_t> strides = row_major_strides(dims);
  views.resize(dims.size());
  for (size_t i = 0; i < dims.size(); i++)
    views[i] = i < sizes.size() ? IndexView{IndexView::Bounded{sizes[i], dims[i], strides[i], __int128(starts[i])}}
                                : IndexView{IndexView::Linear{0, dims[i], int64_t(strides[i])}};
  storage_gather_mapped(b, y, 0, views);
}

Result<ParsedWindows> parse_window_spec(const Item& s, size_t rank, const CallContext& ctx) {
  size_t k = 1;
  if (s.is(Tag::Array)) {
    const size_t r = value_rank(s);
    if (r >= 3) return call_error(ctx, ErrorCode::Rank, "window specification must be a unit, vector or two-row matrix");
    if (r == 2) {
      if (s.as_array().dims()[0] != 2) return call_error(ctx, ErrorCode::Length, "window matrix needs two rows");
      k = size_t(s.as_array().dims()[1]);
    } else {
      k = value_count(s);
    }
  }
  if (k > rank) return call_error(ctx, ErrorCode::Rank, "window specification has more axes than its argument");
  KindResult<Buf<int64_t>> v = view_to_i64_vector(value_typed_view(s));
  if (!v) return call_error(ctx, v.error(), "window sizes and movements must be integers");
  ParsedWindows out;
  out.sizes.assign(v->begin(), v->begin() + ptrdiff_t(k));
  if (v->size() > k) out.movements.emplace(v->begin() + ptrdiff_t(k), v->end());
  return out;
}

namespace {

// What S↕Y cuts: the plans and counts of its windowed axes and the count
// of one window.
struct WindowCut {
  std::vector<WindowSpec> plans;
  std::vector<uint64_t> counts;
  uint64_t cell_count = 0;
  bool padded = false;

  uint64_t windows() const {
    uint64_t n = 1;
    for (uint64_t c : counts) n *= c;
    return n;
  }
};

// What S↕Y makes: its cut and its shape with names and keys.
struct WindowLayout : WindowCut {
  Shape shape;
};

// S against Y with every check of S↕Y, in its order; none when S names no
// axis (the windows are then Y itself).
Result<std::optional<WindowLayout>> window_layout(const Item& s, const Item& y, const CallContext& ctx) {
  const size_t r = value_rank(y);
  const ParsedWindows spec = TRY(parse_window_spec(s, r, ctx));
  const size_t k = spec.sizes.size();
  if (k == 0) return std::nullopt;
  const Array& a = y.as_array();
  const Dims& dims = a.dims();

  WindowLayout out;
  std::vector<WindowSpec>& plans = out.plans;
  plans.resize(k);
  for (size_t i = 0; i < k; i++) {
    const int64_t m = spec.movements ? (*spec.movements)[i] : 1;
    if (m <= 0) return call_error(ctx, ErrorCode::Domain, "window movements must be positive");
    const uint64_t size = magnitude(spec.sizes[i]);
    plans[i] = WindowSpec{size, uint64_t(m), spec.sizes[i] < 0};
    if (plans[i].padded && size / 2 >= dims[i])
      return call_error(ctx, ErrorCode::Domain, "padded window is too large for the argument");
    out.padded = out.padded || plans[i].padded;
  }
  out.counts = window_counts(std::span<const uint64_t>(dims).first(k), plans);
  const std::vector<uint64_t>& counts = out.counts;
  Dims cell;
  for (const WindowSpec& w : plans) cell.push_back(w.size);
  cell.insert(cell.end(), dims.begin() + ptrdiff_t(k), dims.end());
  Dims result(counts.begin(), counts.end());
  result.insert(result.end(), cell.begin(), cell.end());
  if (!element_count_checked(result)) return call_error(ctx, ErrorCode::Limit, "windows exceed array limits");
  KindResult<uint64_t> cell_count = element_count_checked(cell);
  if (!cell_count) return call_error(ctx, ErrorCode::Limit, "window is too large");
  out.cell_count = *cell_count;

  // Keys: a padded frame axis has the keys of its windows' centres, a window
  // axis those of the one window an axis holds; trailing axes keep theirs.
  // Names: a windowed axis's name goes to its frame axis.
  const AxisInfo* info = a.axis_info();
  std::vector<Ref<AxisKeys>> keys(result.size());
  std::vector<Text> names(result.size());
  for (size_t i = 0; i < r; i++) {
    const size_t at = i < k ? i : k + i;
    if (info && !info->names.empty()) names[at] = info->names[i];
    if (!info || info->keys.empty() || !info->keys[i]) continue;
    const AxisKeys& own = *info->keys[i];
    if (i >= k) {
      keys[at] = info->keys[i];
      continue;
    }
    const WindowSpec& w = plans[i];
    std::optional<std::vector<Text>> frame, window;
    if (w.padded) {
      frame.emplace();
      for (uint64_t c = 0; c < counts[i]; c++) frame->push_back(own.keys[size_t(c * w.movement)]);
    }
    if (w.size == 0) window.emplace();
    else if (w.size <= dims[i] && counts[i] == 1 && (!w.padded || w.size <= 2))
      window.emplace(own.keys.begin(), own.keys.begin() + ptrdiff_t(w.size));
    for (auto [list, axis] : {std::pair{&frame, i}, std::pair{&window, k + i}}) {
      if (!*list) continue;
      std::optional<Ref<AxisKeys>> table = axis_keys_from_texts(std::move(**list));
      if (!table) return call_error(ctx, ErrorCode::Domain, "invalid window keys");
      keys[axis] = std::move(*table);
    }
  }
  KindResult<Shape> keyed = shape_set_axis_keys(Shape(result), std::move(keys));
  if (!keyed) return call_error(ctx, keyed.error(), "invalid windows");
  out.shape = shape_set_axis_names(std::move(*keyed), std::move(names));
  return out;
}

// The elements of y's windows, looking for an interrupt after each block
// of them (KernelPolling): none when a look said stop.
std::optional<GrowingStorage> cut_windows(const Item& y, const WindowCut& cut) {
  const Dims& dims = y.as_array().dims();
  const size_t r = dims.size(), k = cut.plans.size();
  const uint64_t windows = cut.windows();
  GrowingStorage b = growing_storage_fresh(size_t(windows * cut.cell_count), false);
  if (windows == 0 || cut.cell_count == 0) return b;
  const std::vector<uint64_t> strides = row_major_strides(dims);
  KernelBlocks looks;
  if (!cut.padded) {
    // One strided gather, a block's worth of positions of the first frame
    // axis at a time.
    std::vector<IndexView> views;
    views.reserve(k + r);
    for (size_t i = 0; i < k; i++)
      views.push_back(IndexView{IndexView::Linear{0, cut.counts[i], int64_t(cut.plans[i].movement * strides[i])}});
    for (size_t i = 0; i < r; i++)
      views.push_back(IndexView{IndexView::Linear{0, i < k ? cut.plans[i].size : dims[i], int64_t(strides[i])}});
    const uint64_t at_each = windows / cut.counts[0] * cut.cell_count;
    const uint64_t step = std::max<uint64_t>(1, POLL_BLOCK_ELEMENTS / at_each);
    const int64_t stride = std::get<IndexView::Linear>(views[0].v).stride;
    for (uint64_t first = 0; first < cut.counts[0]; first += step) {
      const uint64_t piece = std::min(step, cut.counts[0] - first);
      views[0] = IndexView{IndexView::Linear{first * uint64_t(stride), piece, stride}};
      storage_gather_mapped(b, y, 0, views);
      if (looks.stop_after(piece * at_each)) return std::nullopt;
    }
    return b;
  }
  std::vector<WindowPlacement> placements;
  std::vector<uint64_t> sizes;
  for (const WindowSpec& w : cut.plans) {
    placements.push_back({w.size, int64_t(w.movement), w.padded});
    sizes.push_back(w.size);
  }
  std::vector<IndexView> views;
  for (uint64_t n = 0; n < windows; n++) {
    append_window(b, y, sizes, window_offsets(placements, cut.counts, n), views);
    if (looks.stop_after(cut.cell_count)) return std::nullopt;
  }
  return b;
}

// Below this many elements windows are made at once: their gather costs
// about what the view does.
constexpr uint64_t WINDOW_VIEW_FROM = 64;

// Windows as a view of the vector or array they cut.
class WindowView final : public DeferredElements {
 public:
  WindowView(Item y, StorageKind kind, WindowCut cut) noexcept
      : DeferredElements(std::move(y), kind), cut(std::move(cut)) {}
  const WindowCut cut;

 protected:
  std::optional<Storage> make(const Item& y, bool finish) const override {
    std::optional<KernelPolling::Paused> paused;
    if (finish) paused.emplace();
    std::optional<GrowingStorage> b = cut_windows(y, cut);
    if (!b) return std::nullopt;
    return std::move(b->storage);
  }
};

}  // namespace

PrimitiveResult primitive_windows(const Item& s, const Item& y, const CallContext& ctx) {
  std::optional<WindowLayout> layout = TRY(window_layout(s, y, ctx));
  if (!layout) return y;
  // A view only where it holds no more than the windows would.
  const uint64_t total = layout->windows() * layout->cell_count;
  const StorageKind kind = value_typed_view(y).kind;
  if (kind != StorageKind::Mixed && total >= WINDOW_VIEW_FROM && total >= value_count(y) &&
      quick_roads_on()) {
    WindowCut cut = *layout;
    auto view = std::make_unique<WindowView>(y, kind, std::move(cut));
    return call_result(array_with_prototype(std::move(layout->shape), Storage::deferred(size_t(total), std::move(view)),
                                            Item()),
                       ctx, "invalid windows");
  }
  KernelPolling polling(ctx.session.control, ctx.span);
  std::optional<GrowingStorage> b = cut_windows(y, *layout);
  TRY(polling.outcome());
  KV_CHECK(b.has_value(), "windows stopped without an error");
  KindResult<Item> made = array_with_prototype_of(std::move(*b), std::move(layout->shape), y);
  if (!made) return call_error(ctx, made.error(), "invalid windows");
  return std::move(*made);
}

Result<std::optional<Item>> vector_windows_reduced(PrimitiveCode f, const Item& y, const WindowSpec& w, uint64_t count,
                                                  const CallContext& ctx) {
  TypedView v = value_typed_view(y);
  if (w.size < 2 || count == 0 || v.kind == StorageKind::Mixed) return std::nullopt;
  // Padded windows read a copy of Y between runs of its fill, the zero of
  // every numeric store; window j then starts at j × movement.
  Buf<uint8_t> padded;
  if (w.padded) {
    if (!kind_is_integer(v.kind) && v.kind != StorageKind::Boolean && v.kind != StorageKind::Float)
      return std::nullopt;
    const size_t width = kind_info(v.kind).size, before = size_t((w.size - 1) / 2);
    const size_t total = size_t((count - 1) * w.movement + w.size), kept = std::min(v.count, total - before);
    padded.fill_n(total * width, 0);
    std::memcpy(padded.data() + before * width, v.data, kept * width);
    v.data = padded.data(), v.count = total;
  }
  KernelPolling polling(ctx.session.control, ctx.span);
  KernelResult folded = window_fold(f, v, WindowRows{w.size, w.movement, count}, Dims{count});
  TRY(polling.outcome());
  if (!folded.has_value()) return std::nullopt;
  return std::move(folded.value);
}

Result<std::optional<Item>> windows_view_reduced(PrimitiveCode f, const Item& windows, const CallContext& ctx) {
  const Array& a = windows.as_array();
  const auto* view = dynamic_cast<const WindowView*>(a.store().deferred());
  if (!view || view->cut.plans.size() != 1 || a.rank() != 2 || !quick_roads_on()) return std::nullopt;
  const WindowCut& cut = view->cut;
  // The store may be shared by an array of another shape.
  if (a.dims()[0] != cut.counts[0] || a.dims()[1] != cut.plans[0].size) return std::nullopt;
  std::optional<Item> y = view->source();
  if (!y || value_rank(*y) != 1) return std::nullopt;
  TRY(made_whole(*y, ctx));
  return vector_windows_reduced(f, *y, cut.plans[0], cut.counts[0], ctx);
}

std::vector<uint64_t> window_counts(std::span<const uint64_t> lengths, std::span<const WindowSpec> specs) {
  KV_CHECK(lengths.size() == specs.size(), "one window size per axis");
  std::vector<uint64_t> out;
  out.reserve(specs.size());
  for (size_t i = 0; i < specs.size(); i++) {
    uint64_t n = lengths[i];
    const WindowSpec& w = specs[i];
    KV_CHECK(w.movement >= 1, "window movement below 1");
    if (!w.padded) {
      out.push_back(n < w.size ? 0 : (n - w.size) / w.movement + 1);
    } else {
      KV_CHECK(w.size / 2 < n, "padded window larger than the axis");
      uint64_t span = n - (w.size % 2 == 0 ? 1 : 0);
      out.push_back(span / w.movement + (span % w.movement != 0));
    }
  }
  return out;
}

}  // namespace kavrel
