// The axis along which a reduction or scan runs.
#pragma once

#include "array/array.hpp"
#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

// Without an axis operand: 0 for the first-axis forms, else the last axis
// (0 for a scalar or a non-array value). With one, `single_axis(axis, argument,
// span)` resolves it to exactly one axis within the argument's rank (the
// structural primitives' rule and messages) and its error is returned as is.
template <class SingleAxis>
Result<size_t> fold_axis_setup(bool first_axis, const Item* axis_operand, const Item& argument,
                               const SourceSpan& span, SingleAxis&& single_axis) {
  if (axis_operand) return single_axis(*axis_operand, argument, span);
  if (first_axis) return size_t(0);
  if (!argument.is(Tag::Array)) return size_t(0);
  size_t rank = value_rank(argument);
  return rank == 0 ? size_t(0) : rank - 1;
}

}  // namespace kavrel
