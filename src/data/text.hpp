// The text functions: •c (letter case), •ucs (code points and the UTF
// encodings), •normalize (Unicode normalisation forms), •storage (the name of
// a value's store) and •literal⁻¹ (a value as source text).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handler/options.hpp"

namespace kavrel {

Result<Item> system_c(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_ucs(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_normalize(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_storage(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_literal_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

// The full upper-case mapping of a valid UTF-8 text in the root locale (ß
// becomes SS); the lower-case one is lower_case_text.
std::string upper_case_text(std::string_view text);

// The argument's axis keys and names on a fresh result of its shape.
Item with_labels_of(Item result, const Item& argument);

// Each text under the caller's normalisation form, as a character vector.
std::vector<Item> normalized_texts(std::span<const std::string> texts,
                                   const std::function<std::string(std::string_view)>& normalize);

}  // namespace kavrel
