// Selectors that name positions by their keys: telling a key from a position,
// and turning keys into positions on one axis.
#pragma once

#include <vector>

#include "array/array.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

struct Selector {
  enum class Kind : uint8_t { Plain, OneKey, Keys };
  Kind kind = Kind::Plain;
  std::vector<Text> keys;  // one key for OneKey; in ravel order for Keys
  Dims dims;               // the selector's dimensions for Keys
};

// Plain for numbers (typed numeric arrays are not scanned), one key for a text,
// keys for an array holding texts; DOMAIN when such an array holds anything else.
KindResult<Selector> selector_from_value(const Item& value);

// The selector with its keys replaced by their positions on axis k of y; a
// plain selector comes back unchanged.
Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const CallContext& ctx);
// The same for callers that hold only the call's span.
Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const SourceSpan& span);

}  // namespace kavrel
