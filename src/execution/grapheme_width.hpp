// Terminal columns of text, one grapheme cluster at a time.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/utf8.hpp"

namespace kavrel {

// Wide and fullwidth clusters take 2 columns, combining and zero-width marks
// none, controls none; malformed bytes count 1 each.
size_t text_display_width_graphemes(std::string_view utf8) noexcept;

}  // namespace kavrel
