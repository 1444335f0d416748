/*
 * Returns a copy of the right argument with the parts picked out by a spec replaced. The right
 * operand, or its result on the right argument, is the spec, read as a mask or else by
 * major_cell_axis. The left operand gives the replacement, as a value or as a function of the
 * selected parts.
 */
#include "array/array.hpp"
#include "eval/apply_function.hpp"
#include "operator/operators.hpp"
#include "selection/amend_selection.hpp"
#include "selection/positions.hpp"

namespace kavrel {

namespace {

// The storage kind decides, not the values: 0s and 1s stored as another kind are not a mask.
bool is_mask(const Item& spec) {
  if (spec.is(Tag::Boolean)) return true;
  return spec.is(Tag::Array) && spec.as_array().store().kind() == StorageKind::Boolean;
}

// The ravel offsets of the mask's 1s, as a vector of their count.
Result<PositionSet> mask_positions(const Item& mask, const Item& y, const SourceSpan& span) {
  const auto md = value_dims(mask), yd = value_dims(y);
  if (!std::equal(md.begin(), md.end(), yd.begin(), yd.end()))
    return fail(span, ErrorCode::Length, "at mask must match argument shape");
  PositionSet set;
  const size_t n = mask.is(Tag::Array) ? value_count(mask) : 1;
  // Offsets come out in ascending order: the mask 0 1 1 gives offsets 1 and 2 and the shape 2.
  for (size_t i = 0; i < n; ++i) {
    const Item b = mask.is(Tag::Array) ? value_ravel_item(mask, i) : mask;
    if (b.as_bool()) set.offsets.push_back(uint64_t(i));
  }
  set.shape = Shape(Dims{uint64_t(set.offsets.size())});
  return set;
}

}  // namespace

Result<Outcome> apply_at(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                         const SourceSpan& span) {
  const CallContext ctx{s, span};
  Item spec;
  // The spec function is called without the left argument, which goes only to the left operand.
  if (fn.right.is_function())
    spec = TRY(apply_function_value(s, Ref<FunctionValue>::share(&fn.right.as_function()), std::nullopt, right, span));
  else
    spec = fn.right.as_item();
  const PositionSet set = is_mask(spec) ? TRY(mask_positions(spec, right, span)) : TRY(major_cell_axis(right, spec, ctx));
  Item replacement;
  if (fn.left.is_function()) {
    const Item selected = TRY(select_positions(set, right, ctx));
    replacement = TRY(apply_function_value(s, Ref<FunctionValue>::share(&fn.left.as_function()), left, selected, span));
  } else {
    replacement = fn.left.as_item();
  }
  return Outcome(TRY(amend_copy(set, right, replacement, ctx)));
}

}  // namespace kavrel
