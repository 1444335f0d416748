// •json and •json⁻¹: JSON5 documents as values of the language, and values
// as compact JSON text. Both walks run under the stack guard and poll for
// interrupts once per document value.
#pragma once

#include <optional>
#include <string>

#include "json/json.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// A document value: null is a copy of fill; arrays become vectors through
// numeric_vector_from_items (nulls flagged), objects keyed vectors.
Result<Item> json_to_value(const json::Value& v, const Item& fill, const CallContext& ctx);

// Appends the compact JSON text of the value. Function entries of keyed
// vectors are left out at any depth; a number equal to fill (when given) or
// a float NaN is null.
Result<void> value_to_json(const Item& value, const std::optional<Item>& fill, std::string& out,
                           const CallContext& ctx);

Result<Item> system_json(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_json_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
