// Small routines that primitives, operators and handlers share: a map over
// the leaves of a nested value, the message of a numeric check, and counts as
// items.
#pragma once

#include <functional>

#include "array/array.hpp"
#include "call/context.hpp"

namespace kavrel {

inline constexpr const char* EXPECTED_NUMERIC_ELEMENTS = "expected numeric elements";

// A value of Y's structure (shapes, axis names and keys) with every simple
// scalar replaced by leaf of it; an empty array's prototype is mapped with
// every leaf a float 0. Interruptible; the leaf's errors pass through.
using LeafFunction = std::function<Result<Item>(const Item&)>;
Result<Item> build_nested_result(const Item& y, const LeafFunction& leaf, const CallContext& ctx);

// The elements of a deferred value (array/deferred.hpp) made now, where a
// look for interrupts may stop the work and give its error; any other value
// passes. For a call that reads them, before it does.
inline bool value_is_deferred(const Item& value) {
  return value.is(Tag::Array) && value.as_array().store().deferred();
}
Result<void> make_deferred(const Item& value, const CallContext& ctx);
inline Result<void> made_whole(const Item& value, const CallContext& ctx) {
  if (!value_is_deferred(value)) [[likely]]
    return {};
  return make_deferred(value, ctx);
}

// A value's elements, each a number, looking as they are read; otherwise
// DOMAIN with the message at the call's span (encode, decode: "expected
// numeric elements"; polynomials: "polynomials require numeric values").
Result<std::vector<Item>> elements_numbers(const Item& value, const char* message, const CallContext& ctx);

// An exact count as an integer (an exact big integer from 2^63 on), or the float n.
Item count_item(uint64_t n, bool exact);

}  // namespace kavrel
