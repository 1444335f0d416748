#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "operator/operators.hpp"

namespace kavrel {

namespace {

constexpr const char* INVALID_OPERANDS = "invalid operator operands";
constexpr const char* BOUND_MONADIC = "a bound function takes one argument";

Ref<FunctionValue> function_of(const Operand& o) { return Ref<FunctionValue>::share(&o.as_function()); }

// The handlers of the list's apply column. Deriving has made constant
// functions of the arrays where an operator wants functions; what is left is
// checked here, the operand classes before the valence.

Result<Outcome> derived_each(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                             const SourceSpan& span) {
  return apply_each(s, TRY(function_from_operand(fn.left, span)), left, right, span);
}

// What the caller gives up (see commute_gives_up) goes on with the arguments
// it came with, so that a function writing over one it alone holds may.
Result<Outcome> derived_commute(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                const Item& right, const SourceSpan& span) {
  const Item* spare_left = std::exchange(s.spare_left, nullptr);
  const Item* spare_right = std::exchange(s.spare_right, nullptr);
  if (!fn.left.is_function()) return Outcome(fn.left.as_item());
  if (!left || &right != spare_right) return apply_function(s, function_of(fn.left), right, left ? *left : right, span);
  // The caller drops its right argument after the call: the left one here
  // takes it over rather than a count of it.
  const std::optional<Item> x(std::move(const_cast<Item&>(right)));
  const FunctionValue& g = fn.left.as_function();
  // A glyph's primitive, given both, as the form would call it.
  if (g.kind == FunctionKind::Primitive && &*left == spare_left && applies_as_primitive(g.primitive, true))
    return Outcome(TRY(apply_primitive_giving(s, g.primitive, x, *left, span)));
  struct Spare {
    Session& s;
    ~Spare() { s.spare_left = s.spare_right = nullptr; }
  } spare{s};
  s.spare_left = &*x;
  s.spare_right = &*left == spare_left ? &*left : nullptr;
  return apply_function(s, function_of(fn.left), x, *left, span);
}

Result<Outcome> derived_outer(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                              const SourceSpan& span) {
  return apply_outer_product(s, TRY(function_from_operand(fn.left, span)), left, right, span);
}

Result<Outcome> derived_key(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                            const SourceSpan& span) {
  return Outcome(TRY(apply_key(s, TRY(function_from_operand(fn.left, span)), left, right, span)));
}

Result<Outcome> derived_fold(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                             const SourceSpan& span) {
  if (!fn.left.is_function())
    return fail(span, ErrorCode::Domain, "reduce and scan need a function operand. Replicate with #");
  return Outcome(TRY(apply_fold_scan(s, function_of(fn.left), fn.op.fold, nullptr, left, right, span)));
}

// Before, atop, over, after, inverse pair and valences with two functions.
Result<Outcome> derived_composition(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                    const Item& right, const SourceSpan& span) {
  if (!fn.left.is_function() || !fn.right.is_function()) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
  return apply_composition(s, fn.op.kind, function_of(fn.left), function_of(fn.right), left, right, span);
}

// A↣g binds A as g's left argument.
Result<Outcome> derived_before(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                               const Item& right, const SourceSpan& span) {
  if (!fn.left.is_item() || !fn.right.is_function()) return derived_composition(s, fn, left, right, span);
  if (left) return fail(span, ErrorCode::Syntax, BOUND_MONADIC);
  return apply_function(s, function_of(fn.right), fn.left.as_item(), right, span);
}

// f↢B binds B as f's right argument.
Result<Outcome> derived_after(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                              const SourceSpan& span) {
  if (!fn.left.is_function() || !fn.right.is_item()) return derived_composition(s, fn, left, right, span);
  if (left) return fail(span, ErrorCode::Syntax, BOUND_MONADIC);
  return apply_function(s, function_of(fn.left), right, fn.right.as_item(), span);
}

Result<Outcome> derived_rank(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                             const SourceSpan& span) {
  if (!fn.left.is_function() || !fn.right.is_item()) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
  return apply_rank(s, function_of(fn.left), fn.right.as_item(), left, right, span);
}

// Deriving makes an axis-bound function of this pair.
Result<Outcome> derived_axis(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                             const SourceSpan& span) {
  if (!fn.left.is_function() || !fn.right.is_item()) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
  return apply_function(s, FunctionValue::make_axis(function_of(fn.left), fn.right.as_item()), left, right, span);
}

Result<Outcome> derived_inner(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                              const SourceSpan& span) {
  if (!fn.left.is_function() || !fn.right.is_function()) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
  return apply_inner_product(s, function_of(fn.left), function_of(fn.right), left, right, span);
}

Result<Outcome> derived_under(Session& s, const FunctionValue& fn, const std::optional<Item>& left, const Item& right,
                              const SourceSpan& span) {
  if (!fn.left.is_function() || !fn.right.is_function()) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
  return apply_under(s, function_of(fn.left), function_of(fn.right), left, right, span);
}

Result<Outcome> derived_stencil(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                const Item& right, const SourceSpan& span) {
  if (!fn.left.is_function() || !fn.right.is_item())
    return fail(span, ErrorCode::Domain, "stencil needs a function and window specification");
  if (left) return fail(span, ErrorCode::Syntax, "stencil is monadic");
  return apply_stencil(s, function_of(fn.left), fn.right.as_item(), right, span);
}

using Handler = Result<Outcome> (*)(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                    const Item& right, const SourceSpan& span);
constexpr Handler NONE = nullptr;

constexpr Handler HANDLERS[] = {
#define KV_OPERATOR(kind, glyph, name, aliases, right, left, apply, ...) apply,
#include "symbols/operator_list.inc"
#undef KV_OPERATOR
};

}  // namespace

Result<Outcome> apply_derived_operator(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span) {
  const bool two = fn.kind == FunctionKind::DerivedDyadic;
  KV_CHECK(!two || (!fn.left.is_absent() && !fn.right.is_absent()),
           "a two-operand derived function without both operands");
  if (two == operator_is_monadic(fn.op.kind)) {
    // Deriving refuses this pair; a node built without that check gets the same answer.
    if (two) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
    internal_fault("a one-operand operator without its application");
  }
  const Handler apply = HANDLERS[uint8_t(fn.op.kind)];
  if (!apply) internal_fault("an operator applied that deriving replaces");
  return apply(s, fn, left, right, span);
}

}  // namespace kavrel
