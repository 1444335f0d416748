// Amending arrays in place: elements at positions, and items along paths into
// nested arrays. Shared arrays and stores are copied before they change.
#pragma once

#include <span>

#include "array/array.hpp"

namespace kavrel {

// Writes the new value's elements (or its one element at every position) at
// the positions of the array's store, widening the store or turning it mixed
// as the elements need; a value that is not an array has the one position 0
// and becomes the last element written there. The positions and the element
// count are the caller's invariants.
void storage_set_positions(Item& array, std::span<const uint64_t> positions, const Item& value);
// Follows the first n positions of the path down nested arrays, making each
// private and forgetting the caches the coming change can alter.
Item& storage_descend_path(Item& value, std::span<const uint64_t> path, size_t n, bool new_has_level);
// Replaces the item the whole path reaches; an empty path replaces the value.
void value_amend_at_path(Item& value, std::span<const uint64_t> path, Item replacement);

}  // namespace kavrel
