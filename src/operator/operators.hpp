// The operators: each derived function's application by operator kind.
#pragma once

#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

struct Session;
struct FunctionValue;

}  // namespace kavrel
