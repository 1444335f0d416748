/*
 * Differentiates a polynomial whose left item is already bound, by unwrapping nested derivative
 * nodes and passing their number on as the order. Any other function underneath is a domain error.
 */
#include "eval/fail.hpp"
#include "operator/operators.hpp"
#include "polynomial/polynomial.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

Result<Outcome> apply_derivative(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                 const Item& right, const SourceSpan& span) {
  const FunctionValue* inner = &fn;
  uint64_t order = 0;
  // Each derivative node around the function adds one, so a derivative of a derivative gives order
  // 2. The pointer borrows from fn and holds no count of its own.
  while (inner->kind == FunctionKind::DerivedMonadic && inner->op.kind == OperatorKind::Derivative &&
         inner->left.is_function()) {
    inner = &inner->left.as_function();
    ++order;
  }
  const bool polynomial = inner->kind == FunctionKind::DerivedDyadic && inner->op.kind == OperatorKind::Before &&
                          inner->left.is_item() && inner->right.is_function() &&
                          inner->right.as_function().kind == FunctionKind::Primitive &&
                          inner->right.as_function().primitive == prim::polynomial;
  if (!polynomial)
    return fail(span, ErrorCode::Domain, "differentiation currently requires a bound polynomial evaluator");
  return Outcome(TRY(differentiate(inner->left.as_item(), order, left, right, CallContext{s, span})));
}

}  // namespace kavrel
