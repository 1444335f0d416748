// Finishing results into arrays: stores of item lists, prototypes of empty
// results, and integer index vectors in the narrowest width. Failures are bare
// kinds that the caller words.
#pragma once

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
// The function a catenated result carries in its axis information: the one
// present, the left when both are equal, else none.
Ref<FunctionValue> merge_attached_function(const Ref<FunctionValue>& left, const Ref<FunctionValue>& right);

// The width for indices below bound: ≤256 u8, ≤32768 i16, ≤2^31 i32, else i64.
IntegerWidth index_width_for_bound(uint64_t bound) noexcept;
// The indices (each below bound, so never negative) stored in the width of the
// bound; at 64 bits the vector itself becomes the store.
KindResult<Item> array_integer_fill(Dims dims, uint64_t bound, Buf<int64_t> indices);
// b, b+1, …, c−1 (nothing when c ≤ b).
KindResult<Item> array_index_range(Dims dims, uint64_t bound, uint64_t b, uint64_t c);

}  // namespace kavrel
