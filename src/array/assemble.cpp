/*
 * Finishes stores and item lists into arrays, and derives shapes with one axis re-selected.
 * Builders and finished stores meet in with_prototype, which builds from dimensions and elements,
 * or from a fill when there are none, and then moves the axis information across. The shape
 * functions differ only in the position lookup they hand to reselect_axis. Index vectors get their
 * width from an exclusive bound before any element is written.
 */
#include "array/assemble.hpp"

#include "array/growing.hpp"
#include "array/match.hpp"

namespace kavrel {

// Moves the information out of shape, so the caller must be done with it. Null or empty
// information leaves the array's own as it is.
static void attach_axis_info(Item& value, Shape& shape) {
  if (shape.axis_info && !shape.axis_info->is_empty()) value.as_array().shape.axis_info = std::move(shape.axis_info);
}

// Both fill and force_mixed matter only when the store is empty; with elements present they are
// ignored.
static KindResult<Item> with_prototype(Shape shape, Storage store, Item fill, bool force_mixed) {
  Item out;
  if (store.size() > 0) {
    // The dimensions are cloned because shape is still needed below for its keys, names and
    // renderer.
    out = TRY(array_try_new(dims_clone(shape.dims), std::move(store)));
  } else {
    out = TRY(array_empty(dims_clone(shape.dims), fill, force_mixed));
  }
  attach_axis_info(out, shape);
  return out;
}

KindResult<Item> array_with_prototype(GrowingStorage builder, Shape shape, Item fill) {
  // A store still fresh never chose mixed: its prototype picks the kind.
  bool settled_mixed = builder.storage.is_mixed() && !builder.fresh;
  return with_prototype(std::move(shape), std::move(builder.storage), std::move(fill), settled_mixed);
}

KindResult<Item> array_with_prototype(Shape shape, Storage store, Item fill) {
  // Read in a statement of its own: as an argument beside the moved store, it might be evaluated
  // after the move.
  bool mixed = store.is_mixed();
  return with_prototype(std::move(shape), std::move(store), std::move(fill), mixed);
}

KindResult<Item> array_from_items_promoting(Shape shape, std::vector<Item> items, Item fill) {
  uint64_t n = TRY(dims_product_checked(shape.dims));
  // Dimensions 2 3 need exactly 6 items; 5 or 7 fail here, before any item is moved.
  if (n != items.size()) return kind_error(ErrorCode::Length);
  // Items keep their kinds: a Boolean or an integer beside a float makes the
  // store mixed rather than turning into a number of another kind.
  GrowingStorage b = growing_storage_fresh(items.size(), true);
  for (Item& it : items) storage_push_item(b, std::move(it));
  return array_with_prototype(std::move(b), std::move(shape), std::move(fill));
}

KindResult<Item> array_matrix_assemble(Shape shape, std::vector<Item> items, Item fill) {
  return array_from_items_promoting(std::move(shape), std::move(items), std::move(fill));
}

KindResult<Item> array_with_prototype_of(GrowingStorage builder, Shape shape, const Item& value) {
  // Taken before builder is moved on. A non-empty result never reads its fill, so a blank item
  // will do and value's fill is not worked out.
  Item fill = growing_length(builder) == 0 ? fill_item(value) : Item();
  return array_with_prototype(std::move(builder), std::move(shape), std::move(fill));
}

KindResult<Item> array_with_deep_prototype_of(GrowingStorage builder, Shape shape, const Item& value) {
  Item fill = growing_length(builder) == 0 ? fill_item_innermost(value) : Item();
  return array_with_prototype(std::move(builder), std::move(shape), std::move(fill));
}

KindResult<Item> array_with_prototype_of(Shape shape, Storage store, const Item& value) {
  Item fill = store.size() == 0 ? fill_item(value) : Item();
  return array_with_prototype(std::move(shape), std::move(store), std::move(fill));
}

KindResult<Item> array_with_deep_prototype_of(Shape shape, Storage store, const Item& value) {
  Item fill = store.size() == 0 ? fill_item_innermost(value) : Item();
  return array_with_prototype(std::move(shape), std::move(store), std::move(fill));
}

// keys_at(i) gives the source position whose key result position i takes, or
// none for no key.
template <class KeysAt>
static KindResult<Shape> reselect_axis(const Shape& shape, size_t axis, uint64_t length, KeysAt keys_at) {
  KV_CHECK(axis < shape.rank(), "axis beyond the rank");
  Shape out = array_shape_clone(shape);
  out.dims[axis] = length;
  // The axis may have no entry in the list, or a null one; either way keys_at is never called and
  // only the length changes.
  if (out.axis_info && axis < out.axis_info->keys.size() && out.axis_info->keys[axis]) {
    const AxisKeys& old = *out.axis_info->keys[axis];
    std::vector<Text> keys;
    keys.reserve(length);
    for (uint64_t i = 0; i < length; i++) {
      std::optional<uint64_t> p = keys_at(i);
      if (!p) {
        // An absent position becomes a null key, and several of them do not count as duplicates.
        keys.emplace_back();
        continue;
      }
      // Reached for keyed axes only, so callers cannot rely on it to check the positions of an
      // unkeyed one.
      KV_CHECK(*p < old.keys.size(), "key position beyond the key list");
      keys.push_back(old.keys[*p]);
    }
    // From keys a b c, positions 2 0 give c a, while 1 1 would give b twice and fail.
    auto fresh = axis_keys_from_texts(std::move(keys));
    if (!fresh) return kind_error(ErrorCode::Domain);
    // edit copies the information first if another shape shares it, so the source keeps its keys.
    // Do not read `old` after this: the assignment may free the list it refers to.
    out.axis_info.edit().keys[axis] = std::move(*fresh);
  }
  return out;
}

KindResult<Shape> shape_with_axis_positions_list(const Shape& shape, size_t axis,
                                                 std::span<const uint64_t> positions) {
  return reselect_axis(shape, axis, positions.size(),
                       [&](uint64_t i) { return std::optional<uint64_t>(positions[i]); });
}

KindResult<Shape> shape_with_axis_range(const Shape& shape, size_t axis, uint64_t a, uint64_t b) {
  // The comparison comes before the unsigned subtraction, which would wrap: a = 5, b = 2 gives
  // length 0. With a = 2, b = 5 the length is 3 and the keys come from 2, 3 and 4.
  return reselect_axis(shape, axis, b > a ? b - a : 0, [a](uint64_t i) { return std::optional<uint64_t>(a + i); });
}

KindResult<Shape> shape_with_axis_positions_mapped(const Shape& shape, size_t axis, const IndexView& view,
                                                   uint64_t start, uint64_t end) {
  uint64_t n = end > start ? end - start : 0;
  // Only a keyed axis reads the view, so an unkeyed one costs nothing per position.
  return reselect_axis(shape, axis, n, [&](uint64_t i) -> std::optional<uint64_t> {
    ViewPosition p = index_view_get(view, start + i);
    if (!p.valid) return std::nullopt;
    return p.position;
  });
}

Ref<FunctionValue> merge_attached_function(const Ref<FunctionValue>& left, const Ref<FunctionValue>& right) {
  if (!left) return right;
  if (!right) return left;
  // Both are non-null by now, as the comparison dereferences them.
  return function_values_equal(*left, *right) ? left : Ref<FunctionValue>();
}

KindResult<Item> array_mixed_from_items(Dims dims, std::vector<Item> items, Item fill) {
  if (items.empty()) return array_empty(std::move(dims), fill, true);
  return array_try_new(std::move(dims), Storage::mixed(std::move(items)));
}

Item value_with_fixed_fill(Item value, const Item& fill) {
  if (!value.is(Tag::Array)) return value;
  const Storage& store = value.as_array().store();
  // Writes to the store's caches without making the array private, so other arrays sharing this
  // store see the same prototype. Typed and empty stores are left alone.
  if (store.is_mixed() && store.size() > 0) store.caches().prototype.set(item_prototype(fill));
  return value;
}

// The bound is exclusive: 256 allows indices up to 255, which fit U8, while 257 allows 256 and
// needs I16.
IntegerWidth index_width_for_bound(uint64_t bound) noexcept {
  if (bound <= 256) return IntegerWidth::U8;
  if (bound <= 32768) return IntegerWidth::I16;
  if (bound <= (uint64_t(1) << 31)) return IntegerWidth::I32;
  return IntegerWidth::I64;
}

// Replaces a failure of whatever kind with Length; success passes through.
static KindResult<Item> as_length_failure(KindResult<Item> r) {
  if (!r) return kind_error(ErrorCode::Length);
  return r;
}

// The cast to T is unchecked, so the width must suit every value: 300 written as uint8_t would
// become 44.
template <class T, class F>
static Storage fill_indices(size_t n, F value_at) {
  Buf<T> b(n);
  T* out = b.grow(n);
  for (size_t i = 0; i < n; i++) out[i] = T(value_at(i));
  return Storage::integers(std::move(b));
}

template <class F>
static Storage indices_of_width(IntegerWidth w, size_t n, F value_at) {
  switch (w) {
    case IntegerWidth::U8: return fill_indices<uint8_t>(n, value_at);
    case IntegerWidth::I16: return fill_indices<int16_t>(n, value_at);
    case IntegerWidth::I32: return fill_indices<int32_t>(n, value_at);
    // Leaves the switch for the shared 64-bit return below.
    case IntegerWidth::I64: break;
  }
  return fill_indices<int64_t>(n, value_at);
}

KindResult<Item> array_integer_fill(Dims dims, uint64_t bound, Buf<int64_t> indices) {
  IntegerWidth w = index_width_for_bound(bound);
  if (w == IntegerWidth::I64)
    return as_length_failure(array_try_new(std::move(dims), Storage::integers(std::move(indices))));
  // Points into indices, which is not moved on this path and outlives the fill.
  const int64_t* p = indices.data();
  return as_length_failure(
      array_try_new(std::move(dims), indices_of_width(w, indices.size(), [p](size_t i) { return p[i]; })));
}

KindResult<Item> array_index_range(Dims dims, uint64_t bound, uint64_t b, uint64_t c) {
  // With b = 3, c = 6 and bound 10, n is 3 and the elements are 3, 4, 5 in U8. The bound must be
  // at least c, or the narrowing could wrap.
  size_t n = c > b ? size_t(c - b) : 0;
  return as_length_failure(array_try_new(
      std::move(dims), indices_of_width(index_width_for_bound(bound), n, [b](size_t i) { return b + i; })));
}

}  // namespace kavrel
