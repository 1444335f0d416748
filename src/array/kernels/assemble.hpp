// Finishing results into arrays: stores of item lists, prototypes of empty
// results, and integer index vectors in the narrowest width. Failures are bare
// kinds that the caller words.
#pragma once

#include <vector>

#include "array/array.hpp"

namespace kavrel {

// The store of the items by their joint class (mixed where classes do not join);
// fill is the prototype of an empty result.
KindResult<Item> array_from_items_promoting(Shape shape, std::vector<Item> items, Item fill);
// The store as an array of shape; an empty store takes fill as its prototype.
KindResult<Item> array_with_prototype(Shape shape, Storage store, Item fill);
// The items as a mixed store, never narrowed.
KindResult<Item> array_mixed_from_items(Dims dims, std::vector<Item> items, Item fill);

// The width for indices below bound: ≤256 u8, ≤32768 i16, ≤2^31 i32, else i64.
IntegerWidth index_width_for_bound(uint64_t bound) noexcept;
// The indices (each below bound, so never negative) stored in the width of the
// bound; at 64 bits the vector itself becomes the store.
KindResult<Item> array_integer_fill(Dims dims, uint64_t bound, Buf<int64_t> indices);
// b, b+1, …, c−1 and c−1, …, b (nothing when c ≤ b).
KindResult<Item> array_index_range(Dims dims, uint64_t bound, uint64_t b, uint64_t c);
KindResult<Item> array_index_range_down(Dims dims, uint64_t bound, uint64_t b, uint64_t c);

}  // namespace kavrel
