// How a text is written as a string literal of the language: the one quoting
// rule, shared by the display's source form and the texts built below it.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// The text between double quotes, each quote inside doubled.
std::string quoted_literal_text(std::string_view text);

}  // namespace kavrel
