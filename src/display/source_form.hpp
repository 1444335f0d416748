// The display's source form of whole values, as the value model's source pieces call it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "array/item.hpp"
#include "display/layout.hpp"
#include "eval/function.hpp"

namespace kavrel {

// A run longer than `limit` entries is shortened to its first and last `keep`.
struct SourceContext {
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  uint64_t keep = 0;
  LayoutSettings layout;
};

// Text in the language's notation that evaluates back to the value.
std::string value_to_source(const Item& value, const SourceContext& ctx);

// The function's source text, parenthesised when it holds a blank, then the suffix.
std::string function_text_with_suffix(const FunctionValue& f, std::string_view suffix, unsigned depth_budget);

}  // namespace kavrel
