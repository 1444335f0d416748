#include "primitive/apply_scalar.hpp"

#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/growing.hpp"
#include "array/match.hpp"
#include "eval/session.hpp"
#include "number/compare.hpp"
#include "number/ops.hpp"
#include "primitive/characters.hpp"

namespace kavrel {

namespace {

constexpr const char* NOT_NUMERIC = "expected numeric elements";

Result<Item> domain(MsgResult<Item> r, const CallContext& ctx) {
  if (!r) return call_error(ctx, ErrorCode::Domain, r.error());
  return std::move(*r);
}

Result<void> poll_interrupt(void* state, const SourceSpan& span) {
  return static_cast<Session*>(state)->control.check_interrupt(span);
}

bool is_array(const std::optional<Item>& v) { return v && v->is(Tag::Array); }

// Float zero for a float, complex or non-number item, else integer zero.
Item zero_by_class(const Item& y) {
  const bool real = !y.is_number() || y.is(Tag::Float) || y.is(Tag::Complex);
  return real ? Item::real(0.0) : Item::integer(0);
}

// The zero item of a scalar result in prototype mode.
Item prototype_item(PrimitiveCode code, const std::optional<Item>& left, const Item& right) {
  const uint8_t v = code.variant;
  if (code.id == 4) return Item::boolean(false);
  if (code.id == 1 && (v == 14 || (left && (v == 12 || v == 13)))) return Item::boolean(false);
  if (!left) {
    if (code.id == 1 && (v == 1 || v == 2)) return Item::integer(0);
    if (code.id == 0 && v == 2) return Item::integer(0);
    if (code.id == 1 && v >= 3 && v <= 7) return Item::real(0.0);
    if (code.id <= 2) return zero_by_class(right);
    return Item::real(0.0);
  }
  if (code.id == 1 && v >= 4 && v <= 7) return Item::real(0.0);
  if (code.id <= 1) {
    const bool real = zero_by_class(*left).is(Tag::Float) || zero_by_class(right).is(Tag::Float);
    return real ? Item::real(0.0) : Item::integer(0);
  }
  return Item::real(0.0);
}

Result<Item> compare_items(uint8_t variant, const Item& x, const Item& y, const CallContext& ctx) {
  if (variant <= 1) {
    bool equal = false;
    if (x.is_number() && y.is_number()) {
      MsgResult<bool> r = number_compare(x, y);
      if (!r) return call_error(ctx, ErrorCode::Domain, r.error());
      equal = *r;
    } else {
      MatchContext mc{ctx.span, &poll_interrupt, &ctx.session};
      equal = TRY(values_match(x, y, mc));
    }
    return Item::boolean(equal == (variant == 0));
  }
  if (!x.is_number() || !y.is_number()) return call_error(ctx, ErrorCode::Domain, NOT_NUMERIC);
  MsgResult<Ordering> o = number_order(x, y);
  if (!o) return call_error(ctx, ErrorCode::Domain, o.error());
  bool r = false;
  switch (*o) {
    case Ordering::Unordered: r = false; break;
    case Ordering::Less: r = variant == 2 || variant == 3; break;
    case Ordering::Equal: r = variant == 3 || variant == 5; break;
    case Ordering::Greater: r = variant == 4 || variant == 5; break;
  }
  return Item::boolean(r);
}

}  // namespace

Result<Item> apply_scalar_items(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                const CallContext& ctx, bool prototype) {
  TRY(ctx.session.control.check_interrupt(ctx.span));
  const bool nested = right.is(Tag::Array) || is_array(left);
  if (code.id == 0 && !left) {
    if (code.variant == 0 && right.is(Tag::Char)) return right;
  } else if (code.id == 0 && !nested && code.variant <= 1 && (right.is(Tag::Char) || left->is(Tag::Char))) {
    return domain(primitive_character_arithmetic(code.variant, *left, right, prototype), ctx);
  }
  if (nested) return apply_scalar_primitive(code, left, right, ctx, prototype);
  if (prototype) return prototype_item(code, left, right);
  if (code.id == 0 || code.id == 1) {
    if (!right.is_number() || (left && !left->is_number())) return call_error(ctx, ErrorCode::Domain, NOT_NUMERIC);
    if (code.id == 0) {
      if (!left) return number_monadic_basic(right, code.variant);
      return domain(number_arith_apply(*left, code.variant, right), ctx);
    }
    if (!left) return domain(number_monadic_apply(right, code.variant), ctx);
    return domain(number_dyadic_apply(*left, code.variant, right), ctx);
  }
  if (code.id == 4 && left && code.variant <= 5) return compare_items(code.variant, *left, right, ctx);
  return call_error(ctx, ErrorCode::Domain, "no scalar rule for this primitive");
}

Result<Item> primitive_result_assemble(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                       const CallContext& ctx, bool prototype, FrameAgreement agreement) {
  const Item* lp = left ? &*left : nullptr;
  if (agreement.n == 0) {
    std::optional<Item> lf;
    if (left) lf = fill_item(*left);
    Item proto = TRY(apply_scalar_items(code, lf, fill_item(right), ctx, true));
    auto empty = array_empty(agreement.dims, proto, false);
    if (!empty) return call_error(ctx, empty.error(), "invalid empty result");
    auto keyed = value_with_shape(std::move(*empty), agreement_shape(agreement));
    if (!keyed) return call_error(ctx, keyed.error(), "invalid empty result");
    return std::move(*keyed);
  }
  if (!prototype) {
    KernelResult fast = pervasive_apply(code, lp, right, agreement);
    if (fast.has_value()) {
      auto keyed = value_with_shape(std::move(fast.value), agreement_shape(agreement));
      if (!keyed) return call_error(ctx, keyed.error(), "invalid keyed result");
      return std::move(*keyed);
    }
  }
  GrowingStorage store = growing_storage_fresh(size_t(agreement.n), false);
  for (uint64_t i = 0; i < agreement.n; ++i) {
    auto [x, y] = agreement_cell_pair(agreement, lp, right, i);
    storage_push_item(store, TRY(apply_scalar_items(code, x, y, ctx, prototype)));
  }
  auto made = array_try_new(agreement.dims, std::move(store.storage));
  if (!made) return call_error(ctx, made.error(), "invalid pervasive result");
  auto keyed = value_with_shape(std::move(*made), agreement_shape(agreement));
  if (!keyed) return call_error(ctx, keyed.error(), "invalid pervasive result");
  return std::move(*keyed);
}

Result<Item> apply_scalar_primitive(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                    const CallContext& ctx, bool prototype) {
  if (code.id == 2 && !prototype) return call_error(ctx, ErrorCode::Unsupported, "roll is not supported yet");
  if (right.is(Tag::Array) || is_array(left)) {
    static const Shape scalar;
    auto ag = agree_frames(left ? value_shape(*left) : scalar, value_shape(right));
    if (!ag) return call_error(ctx, ag.error(), "array shapes do not agree");
    return primitive_result_assemble(code, left, right, ctx, prototype, std::move(*ag));
  }
  return apply_scalar_items(code, left, right, ctx, prototype);
}

}  // namespace kavrel
