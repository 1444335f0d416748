/*
 * Picks one function from the right operand by an index and applies it to the arguments. The index
 * is the left operand itself or, if that is a function, its result on the same arguments.
 */
#include "array/array.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "operator/operators.hpp"

namespace kavrel {

Result<Outcome> apply_agenda(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                             const Item& right, const SourceSpan& span) {
  // Deriving has checked the cases and made constant functions of arrays
  // among them.
  Item index;
  if (fn.left.is_function())
    index = TRY(apply_function_value(s, Ref<FunctionValue>::share(&fn.left.as_function()), left, right, span));
  else
    index = fn.left.as_item();
  const Item& cases = fn.right.as_item();
  // A value that is no array counts as a single case, so the index is then checked against 1.
  const size_t n = cases.is(Tag::Array) ? value_count(cases) : 1;
  const size_t i = TRY(agenda_index(index, n, span));
  const Item chosen = cases.is(Tag::Array) ? value_ravel_item(cases, i) : cases;
  KV_CHECK(chosen.is(Tag::Function), "an agenda case that is not a function");
  return apply_function(s, Ref<FunctionValue>::share(&chosen.as_function()), left, right, span);
}

}  // namespace kavrel
