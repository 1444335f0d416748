// What the kernel's inspect request looks at: the name characters and the
// token around a cursor.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>


namespace kavrel {

bool is_name_character(char32_t ch) noexcept;
// The name or character at a cursor counted in characters; a slice of code.
std::optional<std::string_view> inspect_token(std::string_view code, size_t cursor);

}  // namespace kavrel
