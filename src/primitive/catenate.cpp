#include "primitive/catenate.hpp"

#include <algorithm>
#include <cstring>

#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/gather.hpp"
#include "array/keys.hpp"
#include "array/packed_texts.hpp"
#include "array/rebuild.hpp"
#include "base/quick_roads.hpp"
#include "keyed/extension.hpp"
#include "primitive/structural.hpp"

namespace kavrel {

namespace {

constexpr const char* KEYS_DIFFER = "catenate axis keys differ";
constexpr const char* FRAMES_DIFFER = "catenate frames differ";
constexpr const char* DUPLICATE_KEYS = "catenate has duplicate axis keys";
constexpr const char* AXIS_OVERFLOW = "catenate axis overflow";
constexpr const char* EXCEEDS_LIMITS = "catenate exceeds array limits";
constexpr const char* INVALID_RESULT = "invalid catenate result";

const AxisInfo* info_of(const Item& v) { return v.is(Tag::Array) ? v.as_array().axis_info() : nullptr; }

const Ref<AxisKeys>* keys_on(const Item& v, size_t axis) {
  const AxisInfo* info = info_of(v);
  if (!info || axis >= info->keys.size() || !info->keys[axis]) return nullptr;
  return &info->keys[axis];
}

Text name_on(const Item& v, size_t axis) {
  const AxisInfo* info = info_of(v);
  if (!info || axis >= info->names.size()) return Text();
  return info->names[axis];
}

Ref<FunctionValue> renderer_of(const Item& v) {
  const AxisInfo* info = info_of(v);
  return info ? info->renderer : Ref<FunctionValue>();
}

// The value's keyed axes from `from` on (but `skip`) put in the order of the
// target's keys there.
Result<Item> align_to_keys_of(const Item& value, const Item& target, size_t from, std::optional<size_t> skip,
                              const CallContext& ctx) {
  std::vector<Ref<AxisKeys>> targets(std::min(value_rank(value), value_rank(target)));
  for (size_t i = from; i < targets.size(); i++)
    if (!skip || i != *skip)
      if (const Ref<AxisKeys>* k = keys_on(target, i)) targets[i] = *k;
  KindResult<Item> aligned = align_to_axis_keys(value, targets, false);
  if (!aligned) return call_error(ctx, aligned.error(), KEYS_DIFFER);
  return std::move(*aligned);
}

// The elements of a vector or a simple scalar with no names, keys or
// renderer: such a side joins as it lies.
bool plain_side(const Item& v, TypedView& out) {
  switch (v.tag()) {
    case Tag::Boolean:
    case Tag::Integer:
    case Tag::Float:
    case Tag::Complex:
    case Tag::Char: out = value_typed_view(v); return true;
    case Tag::Array: {
      const Array& a = v.as_array();
      if (a.rank() != 1 || a.axis_info()) return false;
      out = storage_kind(a.store());
      // A sentinel store that holds no sentinel reads as plain integers.
      if (out.kind == StorageKind::I64Sentinel) out = value_typed_view(v);
      return true;
    }
    default: return false;
  }
}

// A short side's bytes copied inline, by two overlapping words where it has
// 4 to 16: a call of memcpy costs more than such a copy.
void copy_side(char* to, const void* from, size_t n) noexcept {
  const char* f = static_cast<const char*>(from);
  const auto two_words = [&]<class W>(W) {
    W a, b;
    std::memcpy(&a, f, sizeof(W));
    std::memcpy(&b, f + n - sizeof(W), sizeof(W));
    std::memcpy(to, &a, sizeof(W));
    std::memcpy(to + n - sizeof(W), &b, sizeof(W));
  };
  if (n > 16) std::memcpy(to, f, n);
  else if (n >= 8) two_words(uint64_t{});
  else if (n >= 4) two_words(uint32_t{});
  else
    for (size_t i = 0; i < n; ++i) to[i] = f[i];
}

// Two such sides of one element type, neither empty, into one store of that
// type: what the general road gives them, without its extensions, key tables
// and growing store. A call per item (a,¨b over texts) is mostly this.
std::optional<Item> plain_catenate(const Item& x, const Item& y, BlockArena* arena) {
  TypedView xv, yv;
  if (!plain_side(x, xv) || !plain_side(y, yv)) return std::nullopt;
  const size_t n = xv.count + yv.count;
  if (xv.kind != yv.kind || xv.kind == StorageKind::Mixed || xv.kind == StorageKind::I64Sentinel || xv.count == 0 ||
      yv.count == 0 || n > POLL_BLOCK_ELEMENTS)
    return std::nullopt;
  const size_t size = kind_info(xv.kind).size;
  void* to = nullptr;
  Item joined = array_item_to_fill(Shape(Dims{n}), xv.kind, n, to, arena);
  copy_side(static_cast<char*>(to), xv.data, xv.count * size);
  copy_side(static_cast<char*>(to) + xv.count * size, yv.data, yv.count * size);
  return joined;
}

// The same for two long vectors, copied RUN_BLOCK_ELEMENTS at a time with
// the looks the general road makes: one at each POLL_BLOCK_ELEMENTS of the
// result but its end. A deferred side is left to that road, as is a list.
std::optional<PrimitiveResult> long_plain_catenate(const Item& x, const Item& y, const CallContext& ctx) {
  if (!x.is(Tag::Array) || !y.is(Tag::Array) || !quick_roads_on()) return std::nullopt;
  // Nor a list's items, which reading its elements would make.
  for (const Item* side : {&x, &y})
    if (const Storage& s = side->as_array().store(); s.deferred() || s.kind() == StorageKind::Mixed)
      return std::nullopt;
  TypedView xv, yv;
  if (!plain_side(x, xv) || !plain_side(y, yv)) return std::nullopt;
  const uint64_t n = uint64_t(xv.count) + yv.count;
  if (xv.kind != yv.kind || xv.kind == StorageKind::Mixed || xv.kind == StorageKind::I64Sentinel || xv.count == 0 ||
      yv.count == 0 || n <= POLL_BLOCK_ELEMENTS || n > MAX_ITEMS)
    return std::nullopt;
  const size_t size = kind_info(xv.kind).size;
  void* elements = nullptr;
  Item joined = array_item_to_fill(Shape(Dims{n}), xv.kind, size_t(n), elements);
  char* const to = static_cast<char*>(elements);
  uint64_t done = 0, looked = 0;
  for (const TypedView& side : {xv, yv})
    for (uint64_t at = 0; at < side.count;) {
      const uint64_t piece = std::min<uint64_t>(side.count - at, RUN_BLOCK_ELEMENTS);
      std::memcpy(to + done * size, static_cast<const char*>(side.data) + at * size, piece * size);
      at += piece;
      done += piece;
      const uint64_t due = std::min(done, n - 1) / POLL_BLOCK_ELEMENTS - looked;
      if (due == 0) continue;
      looked += due;
      if (auto polled = ctx.session.control.check_interrupts(ctx.span, uint32_t(due)); !polled)
        return std::unexpected(std::move(polled.error()));
    }
  return PrimitiveResult(std::move(joined));
}

// Two packed lists of texts, vectors with nothing else to say, joined as
// their parts: each part's rows name its own texts, so the parts of both
// stand one after another as they are, and no text becomes an item.
std::optional<Item> packed_catenate(const Item& x, const Item& y) {
  const auto packed = [](const Item& v) -> const PackedTexts* {
    if (!v.is(Tag::Array) || v.as_array().rank() != 1 || v.as_array().axis_info()) return nullptr;
    return v.as_array().store().packed_texts();
  };
  const PackedTexts* a = packed(x);
  const PackedTexts* b = packed(y);
  // An empty side leaves the prototype to the general road.
  if (!a || !b || a->size() == 0 || b->size() == 0) return std::nullopt;
  auto joined = std::make_unique<PackedTexts>();
  joined->parts.reserve(a->parts.size() + b->parts.size());
  for (const PackedTexts* side : {a, b})
    for (const PackedTexts::Part& part : side->parts) joined->parts.push_back(part);
  const uint64_t n = a->size() + b->size();
  KindResult<Item> made = array_try_new(Dims{n}, Storage::packed(std::move(joined)));
  if (!made) return std::nullopt;
  return std::move(*made);
}

}  // namespace

Result<Item> primitive_catenate_extend(const Item& a, const Item& other, size_t r, size_t k, const CallContext& ctx) {
  const size_t ra = value_rank(a);
  if (a.is(Tag::Array) && ra == r) return a;
  if (a.is(Tag::Array) && ra >= 1) {
    if (ra + 1 != r) return call_error(ctx, ErrorCode::Rank, "catenate ranks differ by more than one");
    const Array& arr = a.as_array();
    Shape shape = shape_splice(arr.shape, k, k, Shape(Dims{1}));
    KindResult<Item> v = value_reshaped(a, shape.dims);
    if (v) v = value_with_shape(std::move(*v), std::move(shape));
    if (!v) return call_error(ctx, v.error(), "invalid catenate shape");
    return std::move(*v);
  }
  Dims dims = value_rank(other) == 0 ? Dims{1} : Dims(value_dims(other).begin(), value_dims(other).end());
  KV_CHECK(dims.size() == r && k < r, "unit extension to another rank");
  dims[k] = 1;
  KindResult<uint64_t> n = element_count_checked(dims);
  if (!n) return call_error(ctx, ErrorCode::Limit, EXCEEDS_LIMITS);
  GrowingStorage b = growing_storage_fresh(size_t(*n), false);
  storage_push_copies(b, value_ravel_item(a, 0), *n);
  KindResult<Item> v = array_with_prototype(std::move(b), Shape(std::move(dims)), fill_item(a));
  if (!v) return call_error(ctx, v.error(), "invalid unit extension");
  return std::move(*v);
}

namespace {

// Out of line: the plain road, a call per item under each, needs none of
// its frame.
[[gnu::noinline]] PrimitiveResult general_catenate(const Item& x, const Item& y, std::optional<uint64_t> axis,
                                                   bool first, const CallContext& ctx) {
  const size_t r = std::max<size_t>({value_rank(x), value_rank(y), 1});
  const uint64_t k = axis ? *axis : first ? 0 : r - 1;
  if (k >= r) return call_error(ctx, ErrorCode::Domain, "catenate axis is outside result rank");
  const Item xe = TRY(primitive_catenate_extend(x, y, r, size_t(k), ctx));
  Item ye = TRY(primitive_catenate_extend(y, xe, r, size_t(k), ctx));
  ye = TRY(align_to_keys_of(ye, xe, 0, size_t(k), ctx));

  const std::span<const uint64_t> xd = value_dims(xe), yd = value_dims(ye);
  for (size_t i = 0; i < r; i++)
    if (i != k && xd[i] != yd[i]) return call_error(ctx, ErrorCode::Length, FRAMES_DIFFER);

  std::vector<Ref<AxisKeys>> keys(r);
  std::vector<Text> names(r);
  for (size_t i = 0; i < r; i++) {
    const Ref<AxisKeys>* kx = keys_on(xe, i);
    const Ref<AxisKeys>* ky = keys_on(ye, i);
    if (i == k && (kx || ky)) {
      std::vector<Text> joined;
      joined.reserve(size_t(xd[i] + yd[i]));
      if (kx) joined.insert(joined.end(), (*kx)->keys.begin(), (*kx)->keys.end());
      else joined.resize(size_t(xd[i]));
      if (ky) joined.insert(joined.end(), (*ky)->keys.begin(), (*ky)->keys.end());
      else joined.resize(size_t(xd[i] + yd[i]));
      KindResult<Ref<AxisKeys>> table = axis_keys_new(std::move(joined));
      if (!table) return call_error(ctx, table.error(), DUPLICATE_KEYS);
      keys[i] = std::move(*table);
    } else if (i != k) {
      keys[i] = kx ? *kx : ky ? *ky : Ref<AxisKeys>();
    }
    Text nx = name_on(xe, i), ny = name_on(ye, i);
    if (!nx || !ny || texts_equal(nx, ny)) names[i] = nx ? nx : ny;
  }

  Dims dims(xd.begin(), xd.end());
  if (__builtin_add_overflow(xd[k], yd[k], &dims[k])) return call_error(ctx, ErrorCode::Limit, AXIS_OVERFLOW);
  KindResult<uint64_t> n = element_count_checked(dims);
  if (!n) return call_error(ctx, n.error(), EXCEEDS_LIMITS);
  KindResult<AxisSplit> split = dims_split_at_axis(dims, size_t(k));
  if (!split) return call_error(ctx, split.error(), "invalid catenate axis");

  // Whole runs per frame position: X's block, then Y's, cut so that the
  // interrupt is looked for between blocks of elements, as many times as
  // catenate_looks says. An empty result has no frame to visit, however
  // many frame positions its dimensions give.
  const Item* both[] = {&xe, &ye};
  GrowingStorage b = growing_storage_for_values(both, size_t(*n), false);
  const uint64_t xrun = xd[k] * split->after, yrun = yd[k] * split->after;
  // Short runs of typed sides the store takes as they are: the frames' runs
  // in one loop, where each run would be a call of its own (a run of one
  // element costs what its call does). The store takes the sides' kinds
  // first, as their first runs would give them.
  uint64_t frames_done = 0;
  if (*n > 0 && xrun + yrun <= POLL_BLOCK_ELEMENTS) {
    if (xrun > 0) growing_prepare_for(b, xe);
    if (yrun > 0) growing_prepare_for(b, ye);
    const RunSource sources[] = {{value_typed_view(xe), xrun}, {value_typed_view(ye), yrun}};
    const uint64_t per = POLL_BLOCK_ELEMENTS / (xrun + yrun);
    while (frames_done < split->before) {
      const uint64_t end = std::min(split->before, frames_done + per);
      if (b.storage.is_mixed() || !storage_append_interleaved(b.storage, sources, frames_done, end)) break;
      frames_done = end;
      if (frames_done < split->before) TRY(call_poll(ctx));
    }
  }
  // A look at each POLL_BLOCK_ELEMENTS of the result but its end, the runs
  // copied up to RUN_BLOCK_ELEMENTS at a time, the looks they passed made at once.
  uint64_t since = 0;
  uint64_t left = *n - frames_done * (xrun + yrun);
  auto append = [&](const Item& v, uint64_t from, uint64_t to) -> Result<void> {
    while (from < to) {
      const uint64_t piece = std::min(to - from, RUN_BLOCK_ELEMENTS - since % POLL_BLOCK_ELEMENTS);
      storage_append_range(b, v, from, from + piece);
      from += piece;
      left -= piece;
      since += piece;
      uint64_t looks = since / POLL_BLOCK_ELEMENTS;
      since %= POLL_BLOCK_ELEMENTS;
      if (left == 0 && since == 0 && looks > 0) --looks;
      if (looks > 0) TRY(ctx.session.control.check_interrupts(ctx.span, uint32_t(looks)));
    }
    return {};
  };
  for (uint64_t f = frames_done; *n > 0 && f < split->before; f++) {
    TRY(append(xe, f * xrun, f * xrun + xrun));
    TRY(append(ye, f * yrun, f * yrun + yrun));
  }

  KindResult<Shape> shape = shape_set_axis_keys(Shape(std::move(dims)), std::move(keys));
  if (!shape) return call_error(ctx, shape.error(), INVALID_RESULT);
  Shape s = shape_set_axis_names(std::move(*shape), std::move(names));
  s = shape_set_renderer(std::move(s), merge_attached_function(renderer_of(x), renderer_of(y)));
  KindResult<Item> result = array_with_prototype_of(std::move(b), std::move(s), value_count(xe) ? xe : ye);
  if (!result) return call_error(ctx, result.error(), INVALID_RESULT);
  return std::move(*result);
}

}  // namespace

namespace {

// A number or a character: one element of a vector's store.
bool element_scalar(const Item& y) {
  switch (y.tag()) {
    case Tag::Boolean:
    case Tag::Integer:
    case Tag::Float:
    case Tag::Complex:
    case Tag::Char:
    case Tag::Rational: return true;
    default: return false;
  }
}

// Whether y joins a vector as its elements with nothing else to say: a
// number or a character, or an array of rank 0 or 1 with no names, keys or
// renderer, which holds at least one element.
bool plain_addition(const Item& y) {
  if (element_scalar(y)) return true;
  if (!y.is(Tag::Array)) return false;
  const Array& a = y.as_array();
  return a.rank() <= 1 && !a.axis_info() && a.count() != 0;
}

// How many major cells Y adds to the array X of rank 2 or more along its
// first axis, as elements that follow X's: one cell of X's, or cells of
// that shape, with no names, keys or renderer. 0 for any other Y.
uint64_t added_cells(const Array& x, const Item& y) {
  if (!y.is(Tag::Array)) return 0;
  const Array& b = y.as_array();
  const size_t r = x.rank();
  if (b.axis_info() || b.count() == 0 || (b.rank() != r && b.rank() != r - 1)) return 0;
  const size_t skip = b.rank() == r;
  for (size_t i = 1; i < r; ++i)
    if (b.dims()[i - 1 + skip] != x.dims()[i]) return 0;
  return skip ? b.dims()[0] : 1;
}

// X,Y written over X where the evaluator gives X up and nobody else holds it:
// a vector with no names, keys or renderer grows at the end of its store,
// which keeps room to spare, so that a loop growing one value pays for what
// it adds alone; so does an array of higher rank joined along its first
// axis (`first`) by cells of its own shape. What it gives is what the
// general road gives. False, with nothing changed, where that road must run.
[[gnu::noinline]] Result<bool> catenate_over_spare(const Item& x, const Item& y, bool first, const CallContext& ctx) {
  if (!x.is(Tag::Array) || &x == &y || !quick_roads_on()) return false;
  const Array& a = x.as_array();
  // An empty vector's prototype may come from Y: the general road knows.
  if (a.rank() == 0 || a.axis_info() || a.count() == 0 || !a.held_once()) return false;
  const uint64_t cells = a.rank() == 1 ? 0 : first ? added_cells(a, y) : 0;
  if (a.rank() == 1 ? !plain_addition(y) : cells == 0) return false;
  const uint64_t n = value_count(y), old = a.count();
  if (n > MAX_ITEMS - old || a.dims()[0] > UINT64_MAX - cells) return false;
  Item& grown = const_cast<Item&>(x);
  const uint64_t old_cells = a.dims()[0];
  // The general road's looks (one between blocks of its result), a block of
  // Y at a time; a look that fails leaves X as it was.
  uint64_t looks = (old + n - 1) / POLL_BLOCK_ELEMENTS;
  for (uint64_t from = 0; from < n;) {
    const uint64_t to = std::min(n, from + POLL_BLOCK_ELEMENTS);
    if (cells == 0)
      vector_grow(grown, y, from, to);
    else
      cells_grow(grown, y, from, to, to == n ? cells : 0);
    from = to;
    const uint32_t due = uint32_t(from < n ? std::min<uint64_t>(looks, 1) : looks);
    if (due == 0) continue;
    looks -= due;
    if (auto looked = ctx.session.control.check_interrupts(ctx.span, due); !looked) {
      vector_truncate(grown, cells == 0 ? old : old_cells);
      return std::unexpected(std::move(looked.error()));
    }
  }
  return true;
}

}  // namespace

namespace {

// One major cell Y, or a number or a character extended to one, onto X of
// rank 2 or more along its first axis: a row onto a table. `own` is the
// look of the call where its dispatch has not made it.
[[gnu::noinline]] Result<bool> cell_over_spare(const Item& x, const Array& a, const Item& y, uint32_t own,
                                                const CallContext& ctx) {
  const bool scalar = element_scalar(y);
  const size_t r = a.rank();
  if (!scalar) {
    if (!y.is(Tag::Array)) return false;
    const Array& b = y.as_array();
    if (b.rank() != r - 1 || b.axis_info()) return false;
    // Not std::equal, which calls memcmp for a dimension or two.
    for (size_t i = 1; i < r; ++i)
      if (a.dims()[i] != b.dims()[i - 1]) return false;
  }
  uint64_t cell = a.dims()[1];
  for (size_t i = 2; i < r; ++i) cell *= a.dims()[i];
  const uint64_t count = a.count();
  // A long cell takes catenate_over_spare, which looks between its blocks.
  if (cell > POLL_BLOCK_ELEMENTS || count > MAX_ITEMS - cell || a.dims()[0] == UINT64_MAX) return false;
  if (const uint32_t looks = uint32_t(own + (count + cell - 1) / POLL_BLOCK_ELEMENTS); looks > 0)
    TRY(ctx.session.control.check_interrupts(ctx.span, looks));
  Item& grown = const_cast<Item&>(x);
  if (!scalar) {
    if (!cell_grow_as_it_lies(grown, y.as_array())) cells_grow(grown, y, 0, cell, 1);
    // Its caller drops it after the call: the next short row may be written over it.
    if (&y == ctx.spare_right) keep_short_row(const_cast<Item&>(y));
  } else if (!cell_grow_copies(grown, y, cell)) {
    // The element changes the store's kind: the cell the general road makes of it.
    const Item row = TRY(primitive_catenate_extend(y, x, a.rank(), 0, ctx));
    cells_grow(grown, row, 0, cell, 1);
  }
  return true;
}

// Inline: each caller's own look is known where it calls.
[[gnu::always_inline]] inline Result<bool> grow_over_spare(const Item& x, const Item& y, bool first, uint32_t own,
                                                           const CallContext& ctx) {
  if (!x.is(Tag::Array) || !quick_roads_on()) return false;
  const Array& a = x.as_array();
  // Read once: the compiler calls out for each count otherwise.
  const Storage& st = a.store();
  const uint64_t count = st.size();
  // An empty array's prototype may come from Y: the general road knows.
  if (a.rank() == 0 || a.axis_info() || count == 0 || !a.held_once() || st.deferred()) return false;
  if (a.rank() > 1) return first ? cell_over_spare(x, a, y, own, ctx) : false;
  if (!element_scalar(y) || count >= MAX_ITEMS) return false;
  // The general road's looks: one between blocks of its result.
  if (const uint32_t looks = uint32_t(own + count / POLL_BLOCK_ELEMENTS); looks > 0)
    TRY(ctx.session.control.check_interrupts(ctx.span, looks));
  vector_grow(const_cast<Item&>(x), y, 0, 1);
  return true;
}

}  // namespace

Result<bool> catenate_item_over_spare(const Item& x, const Item& y, bool first, const CallContext& ctx) {
  return grow_over_spare(x, y, first, 1, ctx);
}

PrimitiveResult primitive_catenate(const Item& x, const Item& y, std::optional<uint64_t> axis, bool first,
                                   const CallContext& ctx) {
  if (!axis || *axis == 0) {
    // Before growing X in place, which would make a packed list's items.
    if (std::optional<Item> joined = packed_catenate(x, y)) return std::move(*joined);
    // The grown array is moved from X, which its caller drops.
    if (&x == ctx.spare_left && &x != &y &&
        (TRY(grow_over_spare(x, y, first || axis, 0, ctx)) || TRY(catenate_over_spare(x, y, first || axis, ctx))))
      return std::move(const_cast<Item&>(x));
    if (std::optional<Item> joined = plain_catenate(x, y, ctx.arena)) return std::move(*joined);
    if (std::optional<PrimitiveResult> joined = long_plain_catenate(x, y, ctx)) return std::move(*joined);
  }
  return general_catenate(x, y, axis, first, ctx);
}

Result<std::optional<AppendPlan>> catenate_keyed_axes(const Item& a, const Item& b, bool first,
                                                      const CallContext& ctx) {
  const size_t r = value_rank(a);
  if (!a.is(Tag::Array) || r == 0 || (!first && r != 1)) return std::nullopt;
  if (b.is(Tag::Array) && value_rank(b) > r) return std::nullopt;
  if (b.is(Tag::Array) && value_count(a) == 0 && value_count(b) == 0) return std::nullopt;
  Item be = TRY(primitive_catenate_extend(b, a, r, 0, ctx));
  be = TRY(align_to_keys_of(be, a, 1, std::nullopt, ctx));
  const std::span<const uint64_t> ad = value_dims(a), bd = value_dims(be);
  for (size_t i = 1; i < r; i++)
    if (ad[i] != bd[i]) return call_error(ctx, ErrorCode::Length, FRAMES_DIFFER);
  for (size_t i = 1; i < r; i++)
    if (keys_on(be, i) && !keys_on(a, i)) return std::nullopt;
  for (size_t i = 0; i < r; i++) {
    Text nb = name_on(be, i);
    if (nb && !texts_equal(nb, name_on(a, i))) return std::nullopt;
  }
  AppendPlan plan;
  plan.dims.assign(ad.begin(), ad.end());
  if (__builtin_add_overflow(ad[0], bd[0], &plan.dims[0])) return call_error(ctx, ErrorCode::Limit, AXIS_OVERFLOW);
  KindResult<uint64_t> n = element_count_checked(plan.dims);
  if (!n) return call_error(ctx, n.error(), EXCEEDS_LIMITS);
  const Ref<AxisKeys>* ka = keys_on(a, 0);
  const Ref<AxisKeys>* kb = keys_on(be, 0);
  if (ka || kb) {
    std::vector<Text> added = kb ? (*kb)->keys : std::vector<Text>(size_t(bd[0]));
    if (ka)
      for (const Text& t : added)
        if (t && (*ka)->find(t->text)) return call_error(ctx, ErrorCode::Domain, DUPLICATE_KEYS);
    plan.keys = std::move(added);
  }
  plan.addition = std::move(be);
  return plan;
}

}  // namespace kavrel
