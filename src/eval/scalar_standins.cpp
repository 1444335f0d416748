/*
 * Computes scalar functions over numbers, characters and arrays, nested ones included. The entry
 * point at the end first checks whether the primitive is one it covers, then hands over to a
 * recursive walk. That walk tries a whole-array kernel and otherwise goes item by item, calling
 * itself until neither argument is an array, where the item rules decide between a value and an
 * error. Argument shapes are matched before any item is computed.
 */
#include <fmt/format.h>

#include "array/array.hpp"
#include "eval/primitive_standins.hpp"
#include "number/ops.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

namespace {

std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

constexpr const char* NOT_NUMERIC = "expected numeric elements";

bool is_comparison(PrimitiveCode c) { return c.id == 4 && c.variant <= 5; }

// The scalar functions this stand-in computes: arithmetic, the id-1 family
// but the pair-producing monadic forms, and the dyadic comparisons.
bool handled(PrimitiveCode c, bool dyadic) {
  if (c.id == 4) return dyadic && is_comparison(c);
  if (c.id != 0 && c.id != 1) return false;
  if (dyadic) return dyadic_op(c.id, c.variant).has_value() && !(c.id == 1 && c.variant == 14);
  auto op = monadic_op(c.id, c.variant);
  return op && *op != MonadicOp::RealImaginary && *op != MonadicOp::MagnitudeAngle;
}

// Unwraps a rank-0 array to its one item; arrays of higher rank pass through unchanged.
Item scalar_of(Item v) {
  if (v.is(Tag::Array) && value_rank(v) == 0) return value_ravel_item(v, 0);
  return v;
}

Result<Item> apply_scalar(Session& s, PrimitiveCode code, const Item* left, const Item& right, const SourceSpan& span);

// Two items neither of which is an array.
Result<Item> apply_items(PrimitiveCode code, const Item* left, const Item& right, const SourceSpan& span) {
  // This must come before the numeric check below, which would turn a lone character into a Domain
  // error.
  if (!left && code.id == 0 && code.variant == 0 && right.is(Tag::Char)) return right;
  if (left && is_comparison(code) && code.variant <= 1 && (!left->is_number() || !right.is_number())) {
    const bool chars = left->is(Tag::Char) && right.is(Tag::Char);
    // True for exactly one number and one character. Such a pair is never equal but is still a
    // valid comparison; any other non-numeric pair except two characters is Unsupported.
    const bool mixed = left->is_number() != right.is_number() && (left->is_number() || left->is(Tag::Char)) &&
                       (right.is_number() || right.is(Tag::Char));
    if (!chars && !mixed) return fail(span, ErrorCode::Unsupported, "primitives are not supported yet");
    const bool equal = chars && left->as_char() == right.as_char();
    // Variant 0 asks for equal, variant 1 for not equal. For 'a' against 3, equal is false, so
    // variant 0 gives false and variant 1 gives true.
    return Item::boolean(equal == (code.variant == 0));
  }
  if (left && code.id == 0 && code.variant <= 1 && (left->is(Tag::Char) || right.is(Tag::Char)))
    return fail(span, ErrorCode::Unsupported, "character arithmetic is not supported yet");
  if (!right.is_number() || (left && !left->is_number())) return fail(span, ErrorCode::Domain, NOT_NUMERIC);
  auto ag = frame_agreement_simple(left, right);
  KV_CHECK(ag.has_value(), "two scalars do not agree");
  MsgResult<Item> r = pervasive_apply_items(code, left, right, *ag);
  if (!r) return fail(span, ErrorCode::Domain, r.error());
  return scalar_of(std::move(*r));
}

// Picks the item type of an empty result, where no item is computed to show it. Boolean-valued
// functions give false; otherwise one Float fill on either side is enough for 0.0, else integer 0.
Item fill_prototype(PrimitiveCode code, const Item* left, const Item& right) {
  const bool boolean = is_comparison(code) || (code.id == 1 && (left ? code.variant == 12 || code.variant == 13
                                                                            : code.variant == 14));
  if (boolean) return Item::boolean(false);
  const bool real = fill_item(right).is(Tag::Float) || (left && fill_item(*left).is(Tag::Float));
  return real ? Item::real(0.0) : Item::integer(0);
}

Result<Item> apply_scalar(Session& s, PrimitiveCode code, const Item* left, const Item& right, const SourceSpan& span) {
  const bool l_array = left && left->is(Tag::Array), r_array = right.is(Tag::Array);
  if (!l_array && !r_array) return apply_items(code, left, right, span);
  auto ag = frame_agreement_simple(left, right);
  if (!ag) {
    // When agreement fails, shapes 2 3 and 4 report Rank, while 3 and 4 report Length.
    const bool ranks_differ = left && value_rank(*left) != value_rank(right);
    return fail(span, ranks_differ ? ErrorCode::Rank : ErrorCode::Length, "array shapes do not agree");
  }
  if (ag->n == 0) {
    auto empty = array_empty(ag->dims, fill_prototype(code, left, right), false);
    if (!empty) return fail(span, empty.error(), "invalid empty result");
    return std::move(*empty);
  }
  KernelResult fast = pervasive_apply(code, left, right, *ag);
  // A kernel without a result is not an error here: its reason is dropped and the loop below
  // decides.
  if (fast.has_value()) return std::move(fast.value);
  // Item by item, so that nested items and the element errors come out.
  std::vector<Item> items;
  items.reserve(ag->n);
  for (uint64_t i = 0; i < ag->n; ++i) {
    TRY(s.control.check_interrupt(span));
    // An array argument is read through its positional map; a non-array one is reused for every i.
    auto at = [&](const Item& v, PositionalMap m) {
      return v.is(Tag::Array) ? value_ravel_item(v, size_t(*positional_map_get(m, i))) : v;
    };
    Item y = at(right, ag->right);
    std::optional<Item> x;
    if (left) x = at(*left, ag->left);
    // A null left keeps the call monadic at every depth. The first failing item ends the loop with
    // its own error.
    items.push_back(TRY(apply_scalar(s, code, x ? &*x : nullptr, y, span)));
  }
  auto made = array_from_items(ag->dims, std::move(items));
  if (!made) return fail(span, made.error(), "invalid pervasive result");
  return std::move(*made);
}

}  // namespace

std::optional<Result<Outcome>> apply_scalar_standin(Session& s, PrimitiveCode code, const std::optional<Item>& left,
                                                    const Item& right, const SourceSpan& span) {
  // An empty optional means the primitive is not covered here, unlike a failed Result, which means
  // it was tried and gave an error.
  if (!handled(code, left.has_value())) return std::nullopt;
  Result<Item> r = apply_scalar(s, code, left ? &*left : nullptr, right, span);
  if (!r) return Result<Outcome>(std::unexpected(std::move(r.error())));
  return Result<Outcome>(Outcome(std::move(*r)));
}

}  // namespace kavrel
