// Small routines on items shared by searching and selection.
#pragma once

#include <cstdint>
#include <span>

#include "array/item.hpp"

namespace kavrel {

// Accumulates 64-bit words into one hash.
struct ExactHasher {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  void feed(uint64_t word) noexcept;
};

// Feeds the item to the hasher; false when the item can only be matched
// tolerantly (floats, complex numbers, functions, axis information).
bool hash_item_exact(const Item& item, ExactHasher& hasher);
// Whether each item can name a single position of an axis: a scalar other
// than an infinity, or a text.
bool items_are_axis_refs(std::span<const Item> items);

}  // namespace kavrel
