// Selectors that name positions by their keys, growing named axes by the keys
// an assignment names, and aligning keyed axes to other key lists so that
// positions pair by key.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

struct Selector {
  enum class Kind : uint8_t { Plain, OneKey, Keys };
  Kind kind = Kind::Plain;
  std::vector<Text> keys;  // one key for OneKey; in ravel order for Keys
  Dims dims;               // the selector's dimensions for Keys
};

// Plain for numbers (typed numeric arrays are not scanned), one key for a text,
// keys for an array holding texts; DOMAIN when such an array holds anything else.
KindResult<Selector> selector_from_value(const Item& value);

// For each axis of the value, the keys its selector names that the axis lacks,
// each once, in order of first occurrence. The selector's DOMAIN for an invalid
// selector, RANK for a key selector past the rank.
KindResult<std::vector<std::vector<Text>>> missing_selection_keys(const Item& value,
                                                                  std::span<const std::optional<Item>> selectors);

// Grows the array's leading axes by new keyed positions holding the fill (an
// empty record for a vector of records); on failure the value is unchanged.
KindResult<void> extend_named_axes(Item& value, std::vector<std::vector<Text>> new_keys, bool records);

// The value with each keyed leading axis put into the order of its target's
// keys; without subset the lists must match in length and keys (LENGTH), with
// subset a target key the axis lacks gives INDEX.
KindResult<Item> align_to_axis_keys(Item value, std::span<const Ref<AxisKeys>> targets, bool allow_subset);

}  // namespace kavrel
