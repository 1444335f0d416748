// The exact hash of an item: what the hashed searches key their cells by.
#pragma once

#include <cstdint>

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

}  // namespace kavrel
