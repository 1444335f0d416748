/*
 * Turns picked items, paths into a value, or found positions into one result. Without a shape the
 * work goes to `single`, which builds no array; with one, elements pass in order through
 * `gather_elements`, which checks rank and count before it reads the first of them, or positions
 * go straight into an integer store. The finished store then becomes an array that takes on the
 * whole shape or a fill. Errors travel up as bare kinds through TRY.
 */
#include "array/shaped_results.hpp"

#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/growing.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

namespace {

// The cast through uint64_t keeps the low bits without a range test, so 200 stays 200 as a uint8_t
// but 300 would turn into 44; the width must have been chosen from the bound beforehand.
template <class T>
Buf<T> narrowed(const Buf<int64_t>& positions) {
  Buf<T> out(positions.size());
  T* p = out.grow(positions.size());
  for (size_t i = 0; i < positions.size(); i++) p[i] = T(uint64_t(positions[i]));
  return out;
}

// Without a shape: exactly one element, else LENGTH.
template <class Source>
KindResult<Item> single(size_t count, Source&& element_at) {
  // Zero elements fail like two do, and `element_at` is not called on failure.
  if (count != 1) return kind_error(ErrorCode::Length);
  return element_at(0);
}

// A product that cannot be formed gives its own error; otherwise dims 2 3 want 6, and 5 elements
// give Length.
KindResult<void> check_count(const Dims& dims, uint64_t n) {
  uint64_t want = TRY(dims_product_checked(dims));
  if (want != n) return kind_error(ErrorCode::Length);
  return {};
}

// The elements kept in their own kinds, checked against the shape.
template <class Element>
KindResult<Storage> gather_elements(const Shape& shape, size_t n, Element&& element_at) {
  // Rank comes first, so a shape of too many axes reports Limit even when its count is wrong as
  // well.
  if (shape.rank() > MAX_RANK) return kind_error(ErrorCode::Limit);
  TRY(check_count(shape.dims, n));
  GrowingStorage b = growing_storage_fresh(n, true);
  // Each index is asked for once, in ascending order; callers rely on this to move their items
  // out.
  for (size_t i = 0; i < n; i++) storage_push_item(b, element_at(i));
  return std::move(b.storage);
}

// The dims are copied because `value_with_shape` still needs the shape whole at the end. An empty
// store has no element to show its fill, so `fill_source` supplies it.
KindResult<Item> finish_pick(Shape shape, Storage store, const Item& fill_source) {
  Dims dims = shape.dims;
  Item array = store.size() > 0 ? TRY(array_try_new(std::move(dims), std::move(store)))
                                : TRY(array_empty(std::move(dims), fill_item(fill_source), false));
  return value_with_shape(std::move(array), std::move(shape));
}

Item char_vector_of(const Text& text) {
  Buf<char32_t> cs;
  extend_chars_from_bytes(cs, text->text);
  // Read before the buffer is moved away in the next statement.
  uint64_t n = cs.size();
  return array_item_new(Dims{n}, Storage::characters(std::move(cs)));
}

// The key at a position of the first axis as a text, or the position.
Item first_axis_key_item(const Item& searched, int64_t k) {
  if (searched.is(Tag::Array)) {
    const AxisInfo* info = searched.as_array().axis_info();
    if (info && !info->keys.empty() && info->keys[0]) {
      const AxisKeys& keys = *info->keys[0];
      // The unsigned cast sends a negative k past the end, so it falls through to the plain
      // integer, as does a position whose key is null.
      if (uint64_t(k) < keys.size() && keys.keys[size_t(k)]) return char_vector_of(keys.keys[size_t(k)]);
    }
  }
  return Item::integer(k);
}

// The fill serves twice: as the prototype of the new array and then as its fixed fill. A lone
// element ignores it.
template <class Element>
KindResult<Item> keyed_assemble(std::optional<Shape> shape, size_t n, Item fill, Element&& element_at) {
  if (!shape) return single(n, element_at);
  Storage store = TRY(gather_elements(*shape, n, element_at));
  Item out = TRY(array_with_prototype(std::move(*shape), std::move(store), fill));
  return value_with_fixed_fill(std::move(out), fill);
}

}  // namespace

Buf<uint8_t> positions_to_u8s(Buf<int64_t> positions) { return narrowed<uint8_t>(positions); }
Buf<int16_t> positions_to_i16s(Buf<int64_t> positions) { return narrowed<int16_t>(positions); }
Buf<int32_t> positions_to_i32s(Buf<int64_t> positions) { return narrowed<int32_t>(positions); }

Item item_at_path(const Item& root, std::span<const uint64_t> path) {
  Item current = item_clone(root);
  for (uint64_t p : path) {
    // A scalar stays current for the rest of the path, whatever positions remain.
    if (!current.is(Tag::Array)) continue;
    Item next = item_at(current.as_array().store(), size_t(p));
    current = std::move(next);
  }
  return current;
}

KindResult<Item> array_pick_assemble(std::optional<Shape> shape, std::vector<Item> items, const Item& fill_source) {
  // Moves out of the vector this function owns, so an index must not be asked for twice.
  auto at = [&](size_t i) { return std::move(items[i]); };
  if (!shape) return single(items.size(), at);
  Storage store = TRY(gather_elements(*shape, items.size(), at));
  return finish_pick(std::move(*shape), std::move(store), fill_source);
}

KindResult<Item> array_paths_assemble(std::optional<Shape> shape, std::span<const std::vector<uint64_t>> paths,
                                      const Item& root, const Item& fill_source) {
  // Paths are walked one at a time as elements are wanted; a count that does not match the shape
  // fails before any walk.
  auto at = [&](size_t i) { return item_at_path(root, paths[i]); };
  if (!shape) return single(paths.size(), at);
  Storage store = TRY(gather_elements(*shape, paths.size(), at));
  return finish_pick(std::move(*shape), std::move(store), fill_source);
}

KindResult<Item> array_index_keys_assemble(std::optional<Shape> shape, Buf<int64_t> positions, const Item& searched,
                                           Item fill) {
  return keyed_assemble(std::move(shape), positions.size(), std::move(fill),
                        [&](size_t i) { return first_axis_key_item(searched, positions[i]); });
}

KindResult<Item> array_index_positions_assemble(std::optional<Shape> shape, Buf<int64_t> positions, uint64_t bound) {
  if (!shape) return single(positions.size(), [&](size_t i) { return Item::integer(positions[i]); });
  // Each case returns at once, so the positions are moved a single time; the widest case keeps the
  // buffer as it is.
  Storage store = [&] {
    switch (index_width_for_bound(bound)) {
      case IntegerWidth::U8: return Storage::integers(positions_to_u8s(std::move(positions)));
      case IntegerWidth::I16: return Storage::integers(positions_to_i16s(std::move(positions)));
      case IntegerWidth::I32: return Storage::integers(positions_to_i32s(std::move(positions)));
      case IntegerWidth::I64: break;
    }
    return Storage::integers(std::move(positions));
  }();
  return array_index_store_assemble(std::move(*shape), std::move(store));
}

KindResult<Item> array_index_store_assemble(Shape shape, Storage positions) {
  KindResult<Item> array = array_try_new(shape.dims, std::move(positions));
  // Whatever kept the array from being made is reported as Length.
  if (!array) return kind_error(ErrorCode::Length);
  return value_with_shape(std::move(*array), std::move(shape));
}

}  // namespace kavrel
