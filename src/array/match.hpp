// Exact equality of values, and the walk over function and operator values
// that it shares with the match (number/match.hpp).
#pragma once

#include "array/array.hpp"
#include "array/function_value.hpp"

namespace kavrel {

// Structural identity: same kinds, IEEE equality of floats, keys and names in order.
bool items_equal(const Item& a, const Item& b);
// The same value to the bit, for checks that two roads built one value:
// item tags and store kinds, every axis's keys and names, a renderer's
// presence, and floats by their bits (NaN too).
bool items_identical(const Item& a, const Item& b);
// Two integer views (8-, 16-, 32- or 64-bit, sentinels read as the integers
// they hold): equal counts and equal values.
bool integer_views_equal(const TypedView& a, const TypedView& b);

// Function and operator values: the same shared value at once, otherwise kind
// by kind over the parts each kind holds, comparing the items inside with
// `compare` (items_equal for the equality, values_match for the match).
struct ItemsAlike {
  Result<bool> (*compare)(const Item& a, const Item& b, const void* state);
  const void* state = nullptr;
};
Result<bool> function_values_alike(const FunctionValue& a, const FunctionValue& b, const ItemsAlike& leaf);
Result<bool> operator_values_alike(const OperatorValue& a, const OperatorValue& b, const ItemsAlike& leaf);

bool function_values_equal(const FunctionValue& a, const FunctionValue& b);
bool operator_values_equal(const OperatorValue& a, const OperatorValue& b);
bool system_callables_equal(const SystemCallable& a, const SystemCallable& b);

// What both relations tell items apart by first: numbers of any kind are one group.
enum class ItemGroup : uint8_t { Number, Char, Array, Function, Operator, None };
ItemGroup item_group(const Item& it);

// f over the elements of an integer view, at their stored width.
template <class F>
decltype(auto) visit_integer_view(const TypedView& v, F&& f) {
  switch (v.kind) {
    case StorageKind::U8: return f(v.as<uint8_t>());
    case StorageKind::I16: return f(v.as<int16_t>());
    case StorageKind::I32: return f(v.as<int32_t>());
    case StorageKind::I64:
    case StorageKind::I64Sentinel: return f(v.as<int64_t>());
    default: break;
  }
  internal_fault("integer view of another kind");
}

}  // namespace kavrel
