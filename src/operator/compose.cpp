/*
 * Applies the operators that join two functions by running one or both in a fixed order. Inner
 * calls have to yield an item, and their errors end the composition at once. The last call's
 * outcome is handed back as it is, so only there may a function give no value.
 */
#include "eval/apply_function.hpp"
#include "operator/operators.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

Result<Outcome> apply_composition(Session& s, OperatorKind kind, const Ref<FunctionValue>& f,
                                  const Ref<FunctionValue>& g, const std::optional<Item>& left, const Item& right,
                                  const SourceSpan& span) {
  switch (kind) {
    // Without X, Y goes to both functions: f runs on Y, then g takes that result on its left and Y
    // on its right.
    case OperatorKind::Before: {
      // With two arguments X goes only to f.
      Item fx = TRY(apply_function_value(s, f, std::nullopt, left ? *left : right, span));
      return apply_function(s, g, std::move(fx), right, span);
    }
    case OperatorKind::Atop: {
      Item gy = TRY(apply_function_value(s, g, left, right, span));
      return apply_function(s, f, std::nullopt, gy, span);
    }
    case OperatorKind::Over: {
      // g runs on Y before X.
      Item gy = TRY(apply_function_value(s, g, std::nullopt, right, span));
      if (!left) return apply_function(s, f, std::nullopt, gy, span);
      Item gx = TRY(apply_function_monadic(s, g, *left, span));
      return apply_function(s, f, std::move(gx), gy, span);
    }
    // With no X, Y stands in as f's left argument beside g's result.
    case OperatorKind::After: {
      Item gy = TRY(apply_function_value(s, g, std::nullopt, right, span));
      return apply_function(s, f, left ? *left : right, gy, span);
    }
    // g is only the pair's inverse.
    case OperatorKind::InversePair: return apply_function(s, f, left, right, span);
    // The argument count picks the function: g for two, f for one.
    case OperatorKind::Valences: return left ? apply_function(s, g, left, right, span)
                                             : apply_function(s, f, std::nullopt, right, span);
    default: break;
  }
  internal_fault("not a composition");
}

}  // namespace kavrel
