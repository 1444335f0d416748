// •json and •json⁻¹: JSON5 documents as values of the language, built as the
// reader goes, and values as compact JSON text, written under the stack
// guard. Both poll for interrupts once per document value, the writer also
// once per block of a long text's characters.
#pragma once

#include <optional>
#include <string>

#include "primitive/primitives.hpp"

namespace kavrel {

// Appends the characters of the compact JSON text of the value. Function
// entries of keyed vectors are left out at any depth; a number equal to fill
// (when given) or a float NaN is null. LIMIT "JSON text exceeds array limits"
// when the text outgrows an array.
Result<void> append_json_text(const Item& value, const std::optional<Item>& fill, Buf<char32_t>& out,
                              const CallContext& ctx);

Result<Item> system_json(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_json_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
