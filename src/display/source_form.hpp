// The source form of whole values: text that reads back to an equal value.
// The array forms come from the value model's source pieces (array/source).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "array/item.hpp"
#include "display/layout.hpp"
#include "eval/function.hpp"

namespace kavrel {

// The display settings a source form obeys. The defaults are unbounded: every
// item and every digit, so the text reads back to an equal value.
struct SourceContext {
  uint64_t limit = std::numeric_limits<uint64_t>::max();  // more items: the list is shown in part
  uint64_t keep = 0;  // positions kept at each end then (the edges)
  LayoutSettings layout;
  uint64_t prec = std::numeric_limits<uint64_t>::max();  // significant digits of floats; above 16: all
  // Positions kept at each end of a vector while a display is narrowed.
  uint64_t column_budget = std::numeric_limits<uint64_t>::max();
};

// Text in the language's notation that evaluates back to the value.
std::string value_to_source(const Item& value, const SourceContext& ctx);

// A number's text, floats rounded to the context's `prec` first.
std::string number_to_source(const SourceContext& ctx, const Item& number);

// '…' for a character, three quotes for the quote itself, •ucs N for a control.
std::string character_source(char32_t c);

// The function's source text, parenthesised when it holds a blank or ends
// where the suffix would join a number, then the suffix.
std::string function_text_with_suffix(const FunctionValue& f, std::string_view suffix, unsigned depth_budget);

}  // namespace kavrel
