/*
 * Finds the argument that makes a function give a known result Z, either with no other argument or
 * with K fixed on one side. Control enters at apply_inverse, which chooses by the function's kind.
 * Primitives go to primitive_inverse, while derived functions go through a table indexed by
 * operator to a handler. The handlers peel off one layer and mostly recurse into apply_inverse or
 * derive a new inverse function. InverseMode travels with K through these calls and says which
 * side is unknown. A function with no usable inverse gives a Domain error rather than a guess.
 */
#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "array/assemble.hpp"
#include "number/match.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "eval/system_names.hpp"
#include "keyed/extension.hpp"
#include "number/lambert.hpp"
#include "operator/operators.hpp"
#include "primitive/dispatch.hpp"
#include "call/support.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

constexpr const char* NO_INVERSE = "this function has no known inverse";

// Monadic and SolveRight both look for the right argument, so a handler that can only do that
// tests them together. An inverse can then run as an ordinary call with K, if there is one, on the
// left.
bool right_hand(InverseMode m) { return m != InverseMode::SolveLeft; }

// The operand must already be known to hold a function, because operands may also hold a plain
// item. Callers test is_function first.
Ref<FunctionValue> share(const Operand& o) { return Ref<FunctionValue>::share(&o.as_function()); }

bool is_primitive(const Operand& o, PrimitiveCode code) {
  return o.is_function() && o.as_function().kind == FunctionKind::Primitive && o.as_function().primitive == code;
}

std::optional<Item> known(const Item* k) { return k ? std::optional<Item>(*k) : std::nullopt; }

// In a right-hand mode the inverse of f; solving for the left argument, the
// inverse of f⍨.
Result<Ref<FunctionValue>> inverse_for_side(const Ref<FunctionValue>& f, InverseMode mode, const SourceSpan& span) {
  // With the commuted inverse, K goes on the left in either mode. To solve X−3=4, the inverse of
  // −⍨ is called with 3 on the left and 4 on the right, and gives 7.
  return inverse_or_commuted_inverse(f, mode == InverseMode::SolveLeft, span);
}

// g⁻¹ W, monadically.
Result<Item> undo(Session& s, const Ref<FunctionValue>& g, const Item& w, const SourceSpan& span) {
  return apply_function_monadic(s, TRY(inverse_function(g, span)), w, span);
}

// The one hook solved here is Y×*Y, where * is the exponential. The equation Y×*Y = Z is answered
// by the Lambert W function item by item, so Z equal to e gives 1. Both operands must be exactly
// these primitives; another pair fails with a Domain error.
Result<Item> hook_inverse(const FunctionValue& f, const Item& z, const CallContext& ctx) {
  if (f.kind == FunctionKind::DerivedDyadic && f.op.kind == OperatorKind::After && is_primitive(f.left, prim::times) &&
      is_primitive(f.right, prim::power))
    return build_nested_result(z, [&](const Item& x) { return lambert_w_item(x, ctx.span); }, ctx);
  return fail(ctx.span, ErrorCode::Domain, "this hook has no known inverse");
}

// g⍨ Y is Y g Y: undone by g alone.
Result<Item> monadic_commute(const FunctionValue& g, const Item& z, const CallContext& ctx) {
  if (g.kind == FunctionKind::Primitive) return monadic_commute_inverse(g.primitive, z, ctx);
  // Y (g∘h) Y is Y g (h Y), the same equation as the hook g∘h applied to Y alone, so hook_inverse
  // can solve it.
  if (g.kind == FunctionKind::DerivedDyadic && g.op.kind == OperatorKind::After && g.left.is_function() &&
      g.right.is_function())
    return hook_inverse(g, z, ctx);
  return fail(ctx.span, ErrorCode::Domain, "this commute has no known inverse");
}

// The ranks of g⍤k for the commuted function: the left and right ranks swap.
Result<Item> swapped_ranks(const Item& k, const SourceSpan& span) {
  // A single rank serves both sides, so there is nothing to swap.
  if (!k.is(Tag::Array) || value_count(k) < 2) return k;
  std::vector<Item> items = value_ravel_items(k);
  // The left and right ranks are the last two items. Ranks 0 1 2 become 0 2 1 with the leading
  // rank kept in place, and 1 2 becomes 2 1.
  std::swap(items[items.size() - 1], items[items.size() - 2]);
  const auto d = value_dims(k);
  KindResult<Item> made = array_from_items(Dims(d.begin(), d.end()), std::move(items));
  if (!made) return fail(span, made.error(), "invalid inverse ranks");
  return std::move(*made);
}

// The innermost function under nested axis nodes.
const FunctionValue& axis_inner(const FunctionValue& f) {
  // The returned reference points into the tree that f holds, so it must not outlive f.
  const FunctionValue* g = &f;
  while (g->kind == FunctionKind::Axis) g = g->f.get();
  return *g;
}

// The handlers of the list's inverse column: a derived function undone. K is
// the known argument (none in Monadic mode).

Result<Item> no_inverse(const SourceSpan& span) { return fail(span, ErrorCode::Domain, NO_INVERSE); }

// Undoes f¨ by running the inverse of f on the items. K stays on the left even when solving for
// the left argument, because inverse_for_side has then already commuted f.
Result<Item> inverse_each(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                          const SourceSpan& span) {
  if (!f.left.is_function()) return no_inverse(span);
  const Ref<FunctionValue> g = TRY(inverse_for_side(share(f.left), mode, span));
  return expect_value(TRY(apply_each(s, g, known(k), z, span)), span);
}

Result<Item> inverse_commute(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                             const SourceSpan& span) {
  const CallContext ctx{s, span};
  // With an item as operand the function ignores its arguments and returns that item. Z must match
  // it, and Z is then returned as one of the many arguments that would do.
  if (!f.left.is_function()) {
    if (TRY(values_match(z, f.left.as_item(), call_match_context(ctx)))) return z;
    return fail(span, ErrorCode::Domain, "a constant function gives only its own value");
  }
  if (mode == InverseMode::Monadic) return monadic_commute(f.left.as_function(), z, ctx);
  // Commuting moves the unknown to the other side. In 3 −⍨ Y = 4 the equation is Y−3=4, so − is
  // solved for its left argument with K still 3, giving 7.
  const InverseMode other = mode == InverseMode::SolveRight ? InverseMode::SolveLeft : InverseMode::SolveRight;
  return apply_inverse(s, share(f.left), k, other, z, span);
}

Result<Item> inverse_outer(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                           const SourceSpan& span) {
  if (!f.left.is_function()) return no_inverse(span);
  // This check also protects the dereference of K in the next call, since K is null in Monadic
  // mode.
  if (mode == InverseMode::Monadic) return fail(span, ErrorCode::Domain, "outer-product inverse needs a bound argument");
  return apply_outer_product_inverse(s, share(f.left), *k, mode == InverseMode::SolveRight, z, span);
}

// X (f before g) Y is (f X) g Y. The known side is prepared first or the unknown side is undone
// last, depending on the mode. Two function operands used monadically have no inverse here.
Result<Item> inverse_before(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                            const SourceSpan& span) {
  const bool lf = f.left.is_function(), rf = f.right.is_function();
  if (lf && rf && mode == InverseMode::SolveRight) {
    // K is the left argument, so f is applied to it forwards, and what remains is to solve g for
    // its right argument.
    const Item w = TRY(apply_function_monadic(s, share(f.left), *k, span));
    return apply_inverse(s, share(f.right), &w, InverseMode::SolveRight, z, span);
  }
  if (lf && rf && mode == InverseMode::SolveLeft) {
    // The outer function g is undone first, which gives f X, and then f is undone. With f as
    // negation and g as +, K=2 and Z=5 give the intermediate 3 and then X=¯3.
    const Item w = TRY(apply_inverse(s, share(f.right), k, InverseMode::SolveLeft, z, span));
    return undo(s, share(f.left), w, span);
  }
  // An item bound on the left makes the function A g Y, so A plays the part of K although the call
  // itself is monadic.
  if (!lf && rf && mode == InverseMode::Monadic)
    return apply_inverse(s, share(f.right), &f.left.as_item(), InverseMode::SolveRight, z, span);
  return no_inverse(span);
}

Result<Item> inverse_rank(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                          const SourceSpan& span) {
  // The right operand must be the ranks, because a function there leaves no ranks to apply the
  // inverse with.
  if (!f.left.is_function() || f.right.is_function()) return no_inverse(span);
  const Ref<FunctionValue> g = TRY(inverse_for_side(share(f.left), mode, span));
  // In SolveLeft the inverse belongs to the commuted function, so K, the original right argument,
  // is now on the left. Its rank must move with it or the arguments would be cut into the wrong
  // cells.
  const Item ranks = mode == InverseMode::SolveLeft ? TRY(swapped_ranks(f.right.as_item(), span)) : f.right.as_item();
  return expect_value(TRY(apply_rank(s, g, ranks, known(k), z, span)), span);
}

Result<Item> inverse_atop(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                          const SourceSpan& span) {
  if (!f.left.is_function() || !f.right.is_function()) return no_inverse(span);
  // f was applied last, so it is undone first, without K. Its argument is the result of g, and K
  // takes part when g is solved in the original mode.
  const Item w = TRY(undo(s, share(f.left), z, span));
  return apply_inverse(s, share(f.right), k, mode, w, span);
}

// X (f over g) Y is (g X) f (g Y), so g is applied forwards to K and backwards to the unknown.
// With f as + and g as negation, K=2 and Z=¯7 give h=¯2, w=¯5 and the answer 5.
Result<Item> inverse_over(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                          const SourceSpan& span) {
  if (!f.left.is_function() || !f.right.is_function()) return no_inverse(span);
  std::optional<Item> h;
  if (mode != InverseMode::Monadic) {
    Outcome o = TRY(apply_function(s, share(f.right), std::nullopt, *k, span));
    // g may finish without a value. Then h stays empty and f is undone monadically, as if K had
    // not been given.
    if (outcome_is_value(o)) h = std::get<Item>(std::move(o));
  }
  const Item w = h ? TRY(apply_inverse(s, share(f.left), &*h, mode, z, span))
                   : TRY(apply_inverse(s, share(f.left), nullptr, InverseMode::Monadic, z, span));
  return undo(s, share(f.right), w, span);
}

// X (f after g) Y is X f (g Y). Here g touches only the right argument, so it is undone when the
// right one is sought and applied forwards to K when the left one is sought.
Result<Item> inverse_after(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                           const SourceSpan& span) {
  const bool lf = f.left.is_function(), rf = f.right.is_function();
  if (lf && rf) {
    if (mode == InverseMode::Monadic) return hook_inverse(f, z, CallContext{s, span});
    if (mode == InverseMode::SolveRight) {
      // f is solved first because its right argument is g Y. Undoing g then yields Y.
      const Item w = TRY(apply_inverse(s, share(f.left), k, InverseMode::SolveRight, z, span));
      return undo(s, share(f.right), w, span);
    }
    const Item h = TRY(apply_function_monadic(s, share(f.right), *k, span));
    return apply_inverse(s, share(f.left), &h, InverseMode::SolveLeft, z, span);
  }
  // An item bound on the right makes the function Y f A. The unknown is f's left argument, so for
  // − with 3 bound, Z=4 gives 4+3=7.
  if (lf && !rf && mode == InverseMode::Monadic)
    return apply_inverse(s, share(f.left), &f.right.as_item(), InverseMode::SolveLeft, z, span);
  return no_inverse(span);
}

Result<Item> inverse_power(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                           const SourceSpan& span) {
  // The count must be a single item. A function as right operand or an array of counts has no one
  // number to negate, and the repetition works on the right argument, so SolveLeft is refused too.
  if (!f.left.is_function() || f.right.is_function() || !right_hand(mode) || f.right.as_item().is(Tag::Array))
    return no_inverse(span);
  const CallContext ctx{s, span};
  // Undoing n applications is the same operator with count −n, so a count of 3 becomes ¯3. The new
  // node reuses the operator and the left operand.
  const Item negated = TRY(apply_primitive(prim::minus, std::nullopt, f.right.as_item(), std::nullopt, ctx));
  Ref<FunctionValue> back = FunctionValue::make_derived_dyadic(f.op, f.left, Operand::item(negated));
  return expect_value(TRY(apply_power(s, *back, known(k), z, span)), span);
}

Result<Item> inverse_pair(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                          const SourceSpan& span) {
  // The right operand is itself the inverse, so it is called directly with K on the left. The left
  // operand is not consulted.
  if (!f.right.is_function() || !right_hand(mode)) return no_inverse(span);
  return apply_function_value(s, share(f.right), known(k), z, span);
}

Result<Item> inverse_valences(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                              const SourceSpan& span) {
  if (!f.left.is_function() || !f.right.is_function()) return no_inverse(span);
  // The left operand defines the monadic case and the right operand the dyadic one, so just the
  // operand that would have run is undone.
  if (mode == InverseMode::Monadic) return apply_inverse(s, share(f.left), nullptr, InverseMode::Monadic, z, span);
  return apply_inverse(s, share(f.right), k, mode, z, span);
}

Result<Item> inverse_under(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                           const SourceSpan& span) {
  if (!f.left.is_function()) return no_inverse(span);
  // Replaces f by its inverse and keeps the same right operand. The transformation around f is
  // still wanted: the result is brought into that form, f is undone there, and the form is then
  // reversed.
  const Ref<FunctionValue> g = TRY(inverse_for_side(share(f.left), mode, span));
  Ref<FunctionValue> under =
      TRY(derive_function(FunctionValue::make_derived_dyadic(f.op, Operand::function(g), f.right), span));
  return apply_function_value(s, under, known(k), z, span);
}

using Handler = Result<Item> (*)(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                                 const SourceSpan& span);
// Marks an operator without an inverse; inverse_derived tests for it before calling.
constexpr Handler NONE = nullptr;

// The list expands to one entry for each operator. Entries are found by the numeric value of
// OperatorKind, so the list and the enum must keep the same order.
constexpr Handler HANDLERS[] = {
#define KV_OPERATOR(kind, glyph, name, aliases, right, left, apply, inverse, ...) inverse,
#include "symbols/operator_list.inc"
#undef KV_OPERATOR
};

// A derived function whose node matches its operator's valence.
Result<Item> inverse_derived(Session& s, const FunctionValue& f, const Item* k, InverseMode mode, const Item& z,
                             const SourceSpan& span) {
  // The two tests are equal just when the node has the wrong number of operands for its operator.
  // The handlers read operands without checking this again.
  if ((f.kind == FunctionKind::DerivedDyadic) == operator_is_monadic(f.op.kind)) return no_inverse(span);
  const Handler undo_it = HANDLERS[uint8_t(f.op.kind)];
  if (!undo_it) return no_inverse(span);
  return undo_it(s, f, k, mode, z, span);
}

}  // namespace

// In SolveRight K is the left argument, and in SolveLeft it is the right one. K must be non-null
// in both, as several handlers dereference it. In Monadic mode it is ignored. A break from the
// switch leads to the general Domain error at the end.
Result<Item> apply_inverse(Session& s, const Ref<FunctionValue>& f, const Item* k, InverseMode mode, const Item& z,
                           const SourceSpan& span) {
  const CallContext ctx{s, span};
  const std::optional<Item> kk = mode == InverseMode::Monadic ? std::nullopt : known(k);
  switch (f->kind) {
    case FunctionKind::Primitive: return primitive_inverse(f->primitive, kk, mode, z, nullptr, ctx);
    case FunctionKind::System:
      if (!right_hand(mode)) break;
      return lookup_system_inverse(*f, kk, z, ctx);
    case FunctionKind::GlyphFold:
      // Only a scan can be undone, since it keeps the running results. A plain fold has lost them:
      // a sum of 6 fits 1 2 3 as well as 6.
      if (!right_hand(mode) || !f->fold.scan) break;
      return apply_inverse_scan(s, f->f, f->fold, nullptr, kk, z, span);
    case FunctionKind::Inverse:
      // Undoing an inverse means running the wrapped function forwards.
      if (!right_hand(mode)) break;
      return apply_function_value(s, f->f, kk, z, span);
    case FunctionKind::Axis: {
      const FunctionValue& inner = axis_inner(*f);
      if (inner.kind == FunctionKind::Primitive) return primitive_inverse(inner.primitive, kk, mode, z, &f->axis, ctx);
      if (inner.kind == FunctionKind::GlyphFold && inner.fold.scan && right_hand(mode))
        return apply_inverse_scan(s, inner.f, inner.fold, &f->axis, kk, z, span);
      return fail(span, ErrorCode::Domain, "this axis-qualified function has no known inverse");
    }
    case FunctionKind::DerivedMonadic:
    case FunctionKind::DerivedDyadic: return inverse_derived(s, *f, k, mode, z, span);
    default: break;
  }
  return fail(span, ErrorCode::Domain, NO_INVERSE);
}

// The result shape of an outer product is the left shape followed by the right shape, so K's shape
// must be found at one end of Z and the rest is the shape of the unknown. Every item of K yields a
// full candidate for the unknown, and the candidates must match. For × with K=1 2 and rows 10 20
// 30 and 20 40 60, both rows give 10 20 30.
Result<Item> apply_outer_product_inverse(Session& s, const Ref<FunctionValue>& f, const Item& k, bool right_side,
                                         const Item& z, const SourceSpan& span) {
  constexpr const char* NO_FRAME = "outer-product inverse needs a nonempty matching bound frame";
  const size_t r = value_rank(k), rz = value_rank(z);
  // An empty K leaves no cell to solve from, and the later use of candidates[0] relies on K
  // supplying at least one item.
  const bool k_empty = k.is(Tag::Array) && value_count(k) == 0;
  if (k_empty || rz < r) return fail(span, ErrorCode::Domain, NO_FRAME);
  const auto kd = value_dims(k), zd = value_dims(z);
  // K's axes lead in Z when K is the left argument and trail when it is the right. For a rank-3 Z
  // and a vector K they start at 0 or at 2.
  const size_t bound_first = right_side ? 0 : rz - r;
  for (size_t i = 0; i < r; ++i)
    if (zd[bound_first + i] != kd[i])
      return fail(span, ErrorCode::Domain, "outer-product inverse needs a matching bound frame");
  const Shape& zs = value_shape(z);
  Shape shape = right_side ? shape_axes_range(zs, r, rz) : shape_axes_range(zs, 0, rz - r);
  KindResult<uint64_t> free = element_count_checked(shape.dims);
  if (!free) return fail(span, ErrorCode::Limit, "invalid inverse result shape");
  const uint64_t m = *free;
  // Z's bound axes follow K's keys, so that cells pair with K's items by key.
  Item zz = z;
  if (k.is(Tag::Array) && k.as_array().axis_info() && !k.as_array().axis_info()->keys.empty()) {
    // Entries for the unknown's own axes stay null, so just the bound axes are given keys to align
    // to.
    std::vector<Ref<AxisKeys>> targets(rz);
    const AxisInfo& ki = *k.as_array().axis_info();
    for (size_t i = 0; i < r; ++i) targets[bound_first + i] = ki.keys[i];
    KindResult<Item> aligned = align_to_axis_keys(z, targets, false);
    if (!aligned) return fail(span, aligned.error(), "outer-product bound keys must agree");
    zz = std::move(*aligned);
  }
  const uint64_t n = k.is(Tag::Array) ? value_count(k) : 1;
  std::vector<Item> candidates;
  for (uint64_t i = 0; i < n; ++i) {
    // Each item of K is bound to f as a constant, which turns f into a monadic function whose
    // inverse is derived once and then run over that item's cells.
    const Item ki = k.is(Tag::Array) ? value_ravel_item(k, size_t(i)) : k;
    Ref<FunctionValue> node = right_side ? FunctionValue::make_derived_dyadic(builtin_operator(OperatorKind::Before),
                                                                             Operand::item(ki), Operand::function(f))
                                         : FunctionValue::make_derived_dyadic(builtin_operator(OperatorKind::After),
                                                                             Operand::function(f), Operand::item(ki));
    const Ref<FunctionValue> bound = TRY(derive_function(std::move(node), span));
    const Ref<FunctionValue> g = TRY(inverse_function(bound, span));
    // An empty unknown still needs one pass, run on Z's fill item, so that the result has a fill
    // of the right kind.
    for (uint64_t j = 0; j < std::max<uint64_t>(m, 1); ++j) {
      // K's index varies slowest when its axes lead and fastest when they trail. With n=2 and m=3,
      // the cell for i=1, j=0 is item 3 in the first case and item 1 in the second.
      const Item cell = m == 0                 ? fill_item(zz)
                        : !zz.is(Tag::Array) ? zz
                                             : value_ravel_item(zz, size_t(right_side ? i * m + j : j * n + i));
      Item v = TRY(apply_function_monadic(s, g, cell, span));
      // The first item of K sets the candidates and the later items must confirm them.
      if (i == 0) candidates.push_back(std::move(v));
      else if (!TRY(values_match(v, candidates[size_t(j)], call_match_context(CallContext{s, span}))))
        return fail(span, ErrorCode::Domain, "outer-product cells do not have a consistent inverse");
    }
  }
  // The fill has to be taken before the trial candidate of an empty result is cleared.
  Item fill = fill_item(candidates[0]);
  if (m == 0) candidates.clear();
  // A rank-0 shape has one element, so m is 1 and the single candidate is still there to return as
  // the item itself.
  if (shape.rank() == 0) return std::move(candidates[0]);
  KindResult<Item> made = array_from_items_promoting(std::move(shape), std::move(candidates), std::move(fill));
  if (!made) return fail(span, made.error(), "invalid outer-product inverse");
  return std::move(*made);
}

}  // namespace kavrel
