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

// An exact count as an integer (an exact big integer from 2^63 on), or the float n.
Item count_item(uint64_t n, bool exact);

}  // namespace kavrel
