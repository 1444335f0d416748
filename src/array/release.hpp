// Freeing the records of values, for the stores that hold them.
#pragma once

#include <cstddef>

#include "array/item.hpp"

namespace kavrel {

// A store of this many items held once is released by helper threads too:
// the records of a read table or document lie anywhere in memory, and each
// release waits on its counts' lines.
inline constexpr size_t WIDE_RELEASE_ITEMS = size_t(1) << 17;
// Releases n items, n at least that, on helper threads as well as this
// one, leaving each none; false, with nothing done, where helpers would not
// pay.
bool release_items_widely(Item* items, size_t n) noexcept;
// Releases n items on this thread, in order, leaving each none, with the
// counts' lines of later ones asked for first: each release is an atomic
// step that would wait on its line, one after the other.
void release_items_in_order(Item* items, size_t n) noexcept;

}  // namespace kavrel
