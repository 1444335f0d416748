// Finishing results into arrays: stores of item lists, prototypes of empty
// results, and integer index vectors in the narrowest width. Failures are bare
// kinds that the caller words.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "array/array.hpp"
#include "array/growing.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

// The store of the items by their joint class (mixed where classes do not join);
// fill is the prototype of an empty result.
KindResult<Item> array_from_items_promoting(Shape shape, std::vector<Item> items, Item fill);
// The results of matrix computations: the same contract.
KindResult<Item> array_matrix_assemble(Shape shape, std::vector<Item> items, Item fill);

// The builder's store as an array of shape; an empty store takes fill as its
// prototype, and stays mixed only when the builder settled on mixed.
KindResult<Item> array_with_prototype(GrowingStorage builder, Shape shape, Item fill);
// The same with the prototype taken from value only when the result is empty:
// its fill item, or (deep) the fill repeated while it is itself an array.
KindResult<Item> array_with_prototype_of(GrowingStorage builder, Shape shape, const Item& value);
KindResult<Item> array_with_deep_prototype_of(GrowingStorage builder, Shape shape, const Item& value);
// A finished store: an empty mixed store keeps the fill as a mixed prototype.
KindResult<Item> array_with_prototype(Shape shape, Storage store, Item fill);
KindResult<Item> array_with_prototype_of(Shape shape, Storage store, const Item& value);
KindResult<Item> array_with_deep_prototype_of(Shape shape, Storage store, const Item& value);

// array_from_items_promoting over a source of items: next() gives the next
// item or none at the end. The source is always drained; items beyond the
// shape's count are released unstored (the result is then LENGTH).
// size_hint: room to reserve, never more than the shape's count.
template <class Next>
KindResult<Item> array_from_items_iter_promoting(Shape shape, Next&& next, Item fill, size_t size_hint = 0) {
  KindResult<uint64_t> n = dims_product_checked(shape.dims);
  uint64_t room = n ? std::min<uint64_t>(*n, size_hint) : 0;
  GrowingStorage b = growing_storage_fresh(size_t(room), true);
  uint64_t taken = 0;
  while (std::optional<Item> it = next()) {
    if (n && taken < *n) storage_push_item(b, std::move(*it));
    taken++;
  }
  if (!n) return std::unexpected(std::move(n).error());
  if (taken != *n) return kind_error(ErrorCode::Length);
  return array_with_prototype(std::move(b), std::move(shape), std::move(fill));
}
// The items as a mixed store, never narrowed.
KindResult<Item> array_mixed_from_items(Dims dims, std::vector<Item> items, Item fill);
// A new array whose fill is fill's prototype even when it holds items in a
// mixed store (labels: keys beside positions), not its first item's.
Item value_with_fixed_fill(Item value, const Item& fill);

// A copy of shape whose axis is re-selected: by a list of source positions, or
// by the range [a, b) (empty when b < a). A keyed axis takes the keys of the
// selection; a repeated key fails with DOMAIN.
KindResult<Shape> shape_with_axis_positions_list(const Shape& shape, size_t axis, std::span<const uint64_t> positions);
KindResult<Shape> shape_with_axis_range(const Shape& shape, size_t axis, uint64_t a, uint64_t b);
// Result positions [start, end) read through view: a present position (a
// position along the axis) gives its key, an absent one no key.
KindResult<Shape> shape_with_axis_positions_mapped(const Shape& shape, size_t axis, const IndexView& view,
                                                   uint64_t start, uint64_t end);
// The key function of a stencil frame along one axis: the source position
// whose key result position j carries, or none for no key.
using StencilKeyPosition = std::function<std::optional<uint64_t>(uint64_t j)>;
// Result positions [start, end) of a stencil frame, keyed through key_position.
KindResult<Shape> shape_with_axis_positions_stencil(const Shape& shape, size_t axis,
                                                    const StencilKeyPosition& key_position, uint64_t start,
                                                    uint64_t end);

// The function a catenated result carries in its axis information: the one
// present, the left when both are equal, else none.
Ref<FunctionValue> merge_attached_function(const Ref<FunctionValue>& left, const Ref<FunctionValue>& right);

// Every element of a typed view through conv(element, kind constant), which
// gives a KindResult<R>; the first failure ends the walk. A character view
// fails with DOMAIN before any conversion.
template <class R, class F>
KindResult<std::vector<R>> array_collect_by_kind(const TypedView& view, F&& conv) {
  if (view.kind == StorageKind::Character) return kind_error(ErrorCode::Domain);
  std::vector<R> out;
  out.reserve(view.count);
  std::optional<ErrorKind> why;
  visit_view(view, [&](auto elems, auto kind) {
    for (const auto& e : elems) {
      KindResult<R> r = conv(e, kind);
      if (!r) {
        why.emplace(std::move(r).error());
        return;
      }
      out.push_back(std::move(*r));
    }
  });
  if (why) return std::unexpected(std::move(*why));
  return out;
}

// The width for indices below bound: ≤256 u8, ≤32768 i16, ≤2^31 i32, else i64.
IntegerWidth index_width_for_bound(uint64_t bound) noexcept;
// The indices (each below bound, so never negative) stored in the width of the
// bound; at 64 bits the vector itself becomes the store.
KindResult<Item> array_integer_fill(Dims dims, uint64_t bound, Buf<int64_t> indices);
// b, b+1, …, c−1 and c−1, …, b (nothing when c ≤ b).
KindResult<Item> array_index_range(Dims dims, uint64_t bound, uint64_t b, uint64_t c);
KindResult<Item> array_index_range_down(Dims dims, uint64_t bound, uint64_t b, uint64_t c);

}  // namespace kavrel
