// Match (the language's tolerant likeness of two values) and exact equality.
#pragma once

#include "array/array.hpp"
#include "array/function_value.hpp"

namespace kavrel {

// What a match carries down its recursion: the span its errors carry and the
// evaluator's interrupt and deadline poll (none: nothing to poll).
struct MatchContext {
  using Poll = Result<void> (*)(void* state, const SourceSpan& span);
  const SourceSpan& span;
  Poll poll = nullptr;
  void* state = nullptr;
};

// Fails only with the poll's error or DOMAIN from the number comparison.
Result<bool> values_match(const Item& a, const Item& b, const MatchContext& ctx);
// Structural identity: same kinds, IEEE equality of floats, keys and names in order.
bool items_equal(const Item& a, const Item& b);
// Two integer views (8-, 16-, 32- or 64-bit, sentinels read as the integers
// they hold): equal counts and equal values.
bool integer_views_equal(const TypedView& a, const TypedView& b);

// Function and operator values: the same shared value at once, otherwise kind
// by kind over the parts each kind holds; the match compares the items inside
// with values_match, the equality with items_equal.
Result<bool> function_values_match(const FunctionValue& a, const FunctionValue& b, const MatchContext& ctx);
bool function_values_equal(const FunctionValue& a, const FunctionValue& b);
Result<bool> operands_match(const Operand& a, const Operand& b, const MatchContext& ctx);
bool operands_equal(const Operand& a, const Operand& b);
Result<bool> operator_values_match(const OperatorValue& a, const OperatorValue& b, const MatchContext& ctx);
bool operator_values_equal(const OperatorValue& a, const OperatorValue& b);
bool system_callables_equal(const SystemCallable& a, const SystemCallable& b);

}  // namespace kavrel
