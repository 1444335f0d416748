// Match: the language's tolerant likeness of two values, numbers compared as
// the comparison functions compare them. The exact equality is array/match.hpp.
#pragma once

#include "array/match.hpp"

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
Result<bool> function_values_match(const FunctionValue& a, const FunctionValue& b, const MatchContext& ctx);
Result<bool> operator_values_match(const OperatorValue& a, const OperatorValue& b, const MatchContext& ctx);

}  // namespace kavrel
