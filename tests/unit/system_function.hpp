// System functions over a test's own handler, in the item-handler form.
#pragma once

#include <string_view>

#include "array/function_value.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// The name must outlive the value (a literal).
inline Ref<FunctionValue> test_system_function(std::string_view name, ItemHandler h, uint8_t valence = 2) {
  SystemCallable c;
  c.kind = SystemCallable::Kind::ItemHandler;
  c.name = name;
  c.valence = valence;
  c.handler.item = h;
  return FunctionValue::make_system(std::move(c));
}

}  // namespace kavrel
