// Operands gathered for integer and complex arithmetic over cells: integer
// stores widened to complex values, and the integer views of a list of
// items, which exist only when every item is held as integers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "array/item.hpp"
#include "base/core.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

// Each element as re + 0i, in order (8-bit elements unsigned).
Buf<Complex> integers_to_complex(std::span<const uint8_t> v);
Buf<Complex> integers_to_complex(std::span<const int16_t> v);
Buf<Complex> integers_to_complex(std::span<const int32_t> v);
Buf<Complex> integers_to_complex(std::span<const int64_t> v);

// One view per item: an integer scalar as a one-element 64-bit run, an array
// of one of the four integer stores as its elements. None as soon as an item
// is anything else (Booleans, floats and sentinel stores included). The
// views borrow from the items.
std::optional<std::vector<IntegerView>> integer_views(std::span<const Item> items);

}  // namespace kavrel
