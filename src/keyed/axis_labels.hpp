// The labels of chosen axes of an array: their keys, or their positions.
#pragma once

#include <cstdint>
#include <span>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

// One axis: its label vector. Several: the vector of their label vectors.
// RANK for a value that is not an array or an axis beyond its rank.
KindResult<Item> axis_label_vectors(const Item& value, std::span<const uint64_t> axes);

}  // namespace kavrel
