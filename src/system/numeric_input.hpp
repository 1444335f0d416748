// •vfi: numbers read out of text field by field, without running any code.
#pragma once

#include "array/function_value.hpp"

namespace kavrel {

// Right: the text; left (optional): the separator characters. Gives the
// validity flags and the values of the fields.
Result<Item> system_vfi(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
