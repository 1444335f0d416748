// Freeing the records of values, for the stores that hold them.
#pragma once

#include <atomic>
#include <cstddef>

#include "array/array.hpp"

namespace kavrel {

// Releases many items at once on helper threads as well as this one,
// leaving each none; false, with nothing done, for a few.
bool release_items_widely(Item* items, size_t n) noexcept;

// Set while any thread releases widely: only then may a freed array's
// axis information be held back (hold_axis_info).
extern std::atomic<unsigned> wide_releases;
// Takes the count of a freed array's shared axis information into this
// thread's table when it releases widely; false, with nothing done, else.
bool hold_axis_info(SharedAxisInfo& info) noexcept;

}  // namespace kavrel
