// The operators: each derived function's application by operator kind.
#pragma once

#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"
// Outcome, the result of every application (a variant: no forward declaration).
#include "eval/session.hpp"

namespace kavrel {

struct Session;
struct FunctionValue;

// --- Dispatch, compositions, each and the evaluator's helpers ---

// A function derived by a two-operand operator: the operand classes are
// checked before the valence, then each kind goes to its routine.
Result<Outcome> apply_derived_operator(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span);

// Before, atop, over, after, inverse pair and valences with two function
// operands.
Result<Outcome> apply_composition(Session& s, OperatorKind kind, const Ref<FunctionValue>& f,
                                  const Ref<FunctionValue>& g, const std::optional<Item>& left, const Item& right,
                                  const SourceSpan& span);

// f¨: the operand on each pair of items; an empty frame gives its prototype
// by one call in prototype mode.
Result<Outcome> apply_each(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left,
                           const Item& right, const SourceSpan& span);

// A repetition count that may be infinite: class 0 a nonnegative count, 1 a
// negative one, 2 not a count; the magnitude UINT64_MAX stands for infinity.
struct CountOrInfinity {
  uint8_t cls = 2;
  uint64_t magnitude = 0;
};
CountOrInfinity count_or_infinity(const Item& item);
bool all_distinct(std::span<const uint64_t> ids);

}  // namespace kavrel
