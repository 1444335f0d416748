/*
 * Applies a function item by item over arrays, and applies a few derived functions by the kind of
 * their operator. An empty optional means that the shapes, operands or operator aren't handled
 * here. A full one holds the outcome, or the error of an application that was tried.
 */
#include "eval/operator_standins.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "eval/apply.hpp"
#include "operator/operators.hpp"

namespace kavrel {

std::optional<Result<Outcome>> apply_each_standin(Session& s, const Ref<FunctionValue>& f,
                                                  const std::optional<Item>& left, const Item& right,
                                                  const SourceSpan& span) {
  const bool l_array = left && left->is(Tag::Array), r_array = right.is(Tag::Array);
  // The array gives the shape and the other argument is repeated: 5 f¨ 1 2 3 calls f three times,
  // each with 5 on the left. Two arrays must agree in their dimensions.
  const Item* shaped = r_array ? &right : l_array ? &*left : nullptr;
  if (!shaped) return std::nullopt;
  const auto dims = value_dims(*shaped);
  if (l_array && r_array && !std::ranges::equal(value_dims(*left), value_dims(right))) return std::nullopt;
  const size_t n = value_count(*shaped);
  // With no items f would not be called at all, so there would be nothing to build the result
  // from.
  if (n == 0) return std::nullopt;
  std::vector<Item> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Item y = r_array ? value_ravel_item(right, i) : right;
    std::optional<Item> x;
    if (left) x = l_array ? value_ravel_item(*left, i) : *left;
    // The first failing call ends the walk, and the results gathered so far are dropped.
    auto v = apply_function_value(s, f, x, y, span);
    if (!v) return Result<Outcome>(std::unexpected(std::move(v.error())));
    items.push_back(std::move(*v));
  }
  auto made = array_from_items(Dims(dims.begin(), dims.end()), std::move(items));
  if (!made) return std::nullopt;
  return Result<Outcome>(Outcome(std::move(*made)));
}

std::optional<Result<Outcome>> apply_derived_standin(Session& s, const FunctionValue& fn,
                                                     const std::optional<Item>& left, const Item& right,
                                                     const SourceSpan& span) {
  auto function = [](const Operand& o) { return Ref<FunctionValue>::share(&o.as_function()); };
  switch (fn.op.kind) {
    case OperatorKind::Rank:
      if (!fn.left.is_function() || !fn.right.is_item()) return std::nullopt;
      return apply_rank(s, function(fn.left), fn.right.as_item(), left, right, span);
    case OperatorKind::Axis:
      if (!fn.left.is_function() || !fn.right.is_item()) return std::nullopt;
      return apply_with_axes(s, function(fn.left), fn.right.as_item(), left, right, span);
    case OperatorKind::Atop: {
      if (!fn.left.is_function() || !fn.right.is_function()) return std::nullopt;
      // The right function gets both arguments and the left one only its result: negate atop plus
      // turns 2 and 3 into 5, then ¯5.
      auto inner = apply_function_value(s, function(fn.right), left, right, span);
      if (!inner) return Result<Outcome>(std::unexpected(std::move(inner.error())));
      return apply_function(s, function(fn.left), std::nullopt, *inner, span);
    }
    case OperatorKind::Before:
      // The bound item takes the place of the left argument, so a call that brings its own left
      // argument isn't handled.
      if (left || !fn.left.is_item() || !fn.right.is_function()) return std::nullopt;
      return apply_function(s, function(fn.right), fn.left.as_item(), right, span);
    default: return std::nullopt;
  }
}

}  // namespace kavrel
