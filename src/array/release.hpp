// Freeing the records of values, for the stores that hold them.
#pragma once

#include <cstddef>

#include "array/item.hpp"

namespace kavrel {

// Releases many items at once on helper threads as well as this one,
// leaving each none; false, with nothing done, for a few.
bool release_items_widely(Item* items, size_t n) noexcept;

}  // namespace kavrel
