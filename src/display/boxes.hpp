// The boxed display: arrays of rank 1 and more inside line-drawn boxes whose
// borders mark the axes, the empty axes and the kind of the elements.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "array/item.hpp"
#include "display/layout.hpp"
#include "display/settings.hpp"

namespace kavrel {

// The bottom-left mark of a simple array's box, by its kind name.
std::string_view kind_mark(std::string_view kind);
// Control characters as escapes (\t, \n, \r, \u{1b}); every other
// character, quotes and backslashes included, as it is.
std::string escaped_char_text(char32_t c);

// The boxed lines of a value; scalars are never boxed. Every line of a box
// has the box's display width.
TextBlock render_value_lines(const Item& value, const DisplaySettings& settings);
// The box around a block: dimension marks on the left and top, the mark at
// the bottom-left; a nested box leaves one space each side of the content.
TextBlock draw_boxes(const TextBlock& block, std::span<const uint64_t> dims, std::string_view mark, bool nested);

}  // namespace kavrel
