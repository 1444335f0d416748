#include "eval/derive.hpp"
#include "eval/fail.hpp"
#include "operator/operators.hpp"

namespace kavrel {

namespace {

constexpr const char* INVALID_OPERANDS = "invalid operator operands";
constexpr const char* BOUND_MONADIC = "a bound function takes one argument";

Ref<FunctionValue> function_of(const Operand& o) { return Ref<FunctionValue>::share(&o.as_function()); }

}  // namespace

Result<Outcome> apply_derived_operator(Session& s, const FunctionValue& fn, const std::optional<Item>& left,
                                       const Item& right, const SourceSpan& span) {
  const OperatorKind kind = fn.op.kind;
  KV_CHECK(!fn.left.is_absent() && !fn.right.is_absent(), "a two-operand derived function without both operands");
  switch (kind) {
    // These check their operands themselves.
    case OperatorKind::Power: return apply_power(s, fn, left, right, span);
    case OperatorKind::Agenda: return apply_agenda(s, fn, left, right, span);
    case OperatorKind::At: return apply_at(s, fn, left, right, span);
    case OperatorKind::Stencil:
      if (!fn.left.is_function() || !fn.right.is_item())
        return fail(span, ErrorCode::Domain, "stencil needs a function and window specification");
      if (left) return fail(span, ErrorCode::Syntax, "stencil is monadic");
      return apply_stencil(s, function_of(fn.left), fn.right.as_item(), right, span);
    default: break;
  }
  // Deriving has made constant functions of the arrays where these operators
  // want functions.
  const Operand& a = fn.left;
  const Operand& b = fn.right;
  // The operand classes are checked before the valence.
  if (a.is_item() && b.is_item()) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
  if (a.is_item()) {
    if (kind != OperatorKind::Before) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
    if (left) return fail(span, ErrorCode::Syntax, BOUND_MONADIC);
    return apply_function(s, function_of(b), a.as_item(), right, span);
  }
  if (b.is_item()) {
    if (kind == OperatorKind::Rank) return apply_rank(s, function_of(a), b.as_item(), left, right, span);
    // Deriving makes an axis-bound function of this pair.
    if (kind == OperatorKind::Axis)
      return apply_function(s, FunctionValue::make_axis(function_of(a), b.as_item()), left, right, span);
    if (kind != OperatorKind::After) return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
    if (left) return fail(span, ErrorCode::Syntax, BOUND_MONADIC);
    return apply_function(s, function_of(a), right, b.as_item(), span);
  }
  switch (kind) {
    case OperatorKind::Before:
    case OperatorKind::Atop:
    case OperatorKind::Over:
    case OperatorKind::After:
    case OperatorKind::InversePair:
    case OperatorKind::Valences: return apply_composition(s, kind, function_of(a), function_of(b), left, right, span);
    case OperatorKind::Dot: return apply_inner_product(s, function_of(a), function_of(b), left, right, span);
    case OperatorKind::Under: return apply_under(s, function_of(a), function_of(b), left, right, span);
    default: break;
  }
  // Deriving refuses this pair; a node built without that check gets the same answer.
  return fail(span, ErrorCode::Domain, INVALID_OPERANDS);
}

}  // namespace kavrel
