// Function and operator values as far as the value model touches them; the
// evaluator fills in their kinds and parts.
#pragma once

#include "array/core.hpp"
#include "array/item.hpp"

namespace kavrel {

struct FunctionValue : RefCounted {
  ClosureLevel closure_level;
  uint8_t kind = 0;
};

struct OperatorValue : RefCounted {
  ClosureLevel closure_level;
};

}  // namespace kavrel
