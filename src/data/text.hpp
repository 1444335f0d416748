// The text functions: •c (letter case), •ucs (code points and the UTF
// encodings), •normalize (Unicode normalisation forms), •storage (the name of
// a value's store) and •literal⁻¹ (a value as source text).
#pragma once

#include "system/options.hpp"

namespace kavrel {

Result<Item> system_c(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_ucs(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_normalize(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_storage(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_literal_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

// The full upper-case mapping of a valid UTF-8 text in the root locale (ß
// becomes SS); the lower-case one is lower_case_text.
std::string upper_case_text(std::string_view text);

// The bytes of the characters' UTF-8 encoding, counted and written.
size_t utf8_length(std::span<const char32_t> chars) noexcept;
uint8_t* write_utf8(std::span<const char32_t> chars, uint8_t* out) noexcept;

// The argument's axis keys and names on a fresh result of its shape.
Item with_labels_of(Item result, const Item& argument);

}  // namespace kavrel
