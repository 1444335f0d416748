// The monadic format: any value as character data, every item and every
// digit, laid out on the display's grid measured in characters.
#pragma once

#include <cstdint>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

// Above this many characters the format fails with LIMIT.
inline constexpr uint64_t FORMAT_CHARACTER_LIMIT = 1'000'000'000;

// A character array, or the bare kind LIMIT when the result would be too large.
KindResult<Item> format_as_text(const Item& value);

}  // namespace kavrel
