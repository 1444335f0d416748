// The primitive functions, one entry each, reached from the primitive
// dispatch by id and valence. Each takes the optional left argument, the
// right argument and the call's context, and gives the result or an error
// at the call's span.
#pragma once

#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

struct Session;

// What every primitive receives besides its arguments.
struct CallContext {
  Session& session;
  SourceSpan span;
};

using PrimitiveResult = Result<Item>;

}  // namespace kavrel
