/*
 * Applies g to the operands, f to those results, then undoes g: by amending the right operand
 * where g acts as a selection, otherwise through g's inverse.
 */
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "eval/selection.hpp"
#include "operator/operators.hpp"

namespace kavrel {

Result<Outcome> apply_under(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& g,
                            const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  // g on Y, g on X, then f: the order of over.
  const Item gy = TRY(apply_function_value(s, g, std::nullopt, right, span));
  std::optional<Item> gx;
  if (left) gx = TRY(apply_function_monadic(s, g, *left, span));
  // Both ways back take v as an item, so f must yield a value.
  const Item v = TRY(expect_value(TRY(apply_function(s, f, gx, gy, span)), span));
  if (std::optional<Item> amended = TRY(under_selection(s, g, right, v, span))) return Outcome(std::move(*amended));
  // Tested only once the selection route gives no result, so a g that drops items can still
  // succeed there.
  if (drops_items(*g, false))
    return fail(span, ErrorCode::Domain, "Under can't use the inverse of a function that drops items");
  return apply_function(s, TRY(inverse_function(g, span)), std::nullopt, v, span);
}

}  // namespace kavrel
