#include "pervasive/pervasive.hpp"

#include <vector>

#include "array/kernels/assemble.hpp"
#include "number/compare.hpp"
#include "number/ops.hpp"
#include "pervasive/boolean.hpp"
#include "pervasive/characters.hpp"
#include "pervasive/compare_scalar.hpp"
#include "pervasive/kernel.hpp"

namespace kavrel {

std::optional<uint64_t> positional_map_get(PositionalMap m, uint64_t i) {
  switch (m.kind) {
    case PositionalMap::Single:
      return 0;
    case PositionalMap::Repeated:
      KV_CHECK(m.count != 0, CHUNK_FAULT);
      return i / m.count;
    case PositionalMap::Cyclic:
      KV_CHECK(m.count != 0, CHUNK_FAULT);
      return i % m.count;
    default:
      internal_fault("positional map kind not available");
  }
}

std::optional<FrameAgreement> frame_agreement_simple(const Item* left, const Item& right) {
  const bool ra = right.tag() == Tag::Array;
  const bool la = left && left->tag() == Tag::Array;
  FrameAgreement ag;
  if (ra) {
    ag.dims = right.as_array().dims();
    ag.n = right.as_array().count();
  } else if (la) {
    ag.dims = left->as_array().dims();
    ag.n = left->as_array().count();
  } else {
    ag.n = 1;
  }
  ag.right = ra ? MAP_IDENTITY : MAP_SINGLE;
  ag.left = la ? MAP_IDENTITY : MAP_SINGLE;
  if (la && ra && left->as_array().dims() != right.as_array().dims()) return std::nullopt;
  return ag;
}

RouteChoice choose_route(PositionalMap l, PositionalMap r) noexcept {
  const bool l_ident = map_is_identity(l), r_ident = map_is_identity(r);
  const bool l_rep = l.kind == PositionalMap::Repeated, r_rep = r.kind == PositionalMap::Repeated;
  const bool l_cyc = l.kind == PositionalMap::Cyclic, r_cyc = r.kind == PositionalMap::Cyclic;
  if (map_is_single(l)) return {r_ident ? Route::ScalarLeft : Route::General, 0};
  if (l_rep) {
    if (l_ident && map_is_single(r)) return {Route::ScalarRight, 0};
    if (l_ident && r_ident) return {Route::Zipped, 0};
    if (l_ident && r_rep) return {Route::FramesRight, r.count};
    if (r_ident) return {Route::FramesLeft, l.count};
    // The equal-count test comes first, so two count-1 maps go outer.
    if (r_cyc && l.count == r.count) return {Route::OuterLeft, l.count};
    if (l_ident && r_cyc) return {Route::FramesZipped, r.count};
    return {Route::General, 0};
  }
  if (l_cyc) {
    if (r_rep && l.count == r.count) return {Route::OuterRight, l.count};
    if (r_ident) return {Route::CyclicLeft, l.count};
  }
  return {Route::General, 0};
}

namespace {

// The operand's item at a source position; none (a keyed hole) reads as 0.
Item operand_item(const Item& v, std::optional<uint64_t> pos) {
  if (!pos) return Item::integer(0);
  if (v.tag() != Tag::Array) {
    KV_CHECK(*pos == 0, "source position beyond its operand");
    return v;
  }
  const Storage& s = v.as_array().store();
  KV_CHECK(*pos < s.size(), "source position beyond its operand");
  return item_at(s, *pos);
}

bool is_comparison(PrimitiveCode code) noexcept { return code.id == 4 && code.variant <= 5; }

// = ≠ < ≤ > ≥ on single numbers; an unordered pair makes the four orders false.
MsgResult<Item> compare_items(uint8_t variant, const Item& x, const Item& y) {
  if (variant <= 1) return Item::boolean(TRY(number_compare(x, y)) == (variant == 0));
  const Ordering o = TRY(number_order(x, y));
  bool r = false;
  switch (variant) {
    case 2: r = o == Ordering::Less; break;
    case 3: r = o == Ordering::Less || o == Ordering::Equal; break;
    case 4: r = o == Ordering::Greater; break;
    default: r = o == Ordering::Greater || o == Ordering::Equal; break;
  }
  return Item::boolean(r);
}

}  // namespace

MsgResult<Item> pervasive_apply_items(PrimitiveCode code, const Item* left, const Item& right,
                                      const FrameAgreement& agreement) {
  std::optional<MonadicOp> mop;
  std::optional<DyadicOp> dop;
  const bool comparison = left && is_comparison(code);
  if (comparison) {
  } else if (left) {
    dop = dyadic_op(code.id, code.variant);
    if (!dop) return std::unexpected("no number function for this code");
  } else {
    mop = monadic_op(code.id, code.variant);
    if (!mop) return std::unexpected("no number function for this code");
  }
  std::vector<Item> items;
  items.reserve(agreement.n);
  for (uint64_t i = 0; i < agreement.n; ++i) {
    Item y = operand_item(right, positional_map_get(agreement.right, i));
    if (left && comparison && code.variant <= 1 && y.tag() == Tag::Char) {
      // Two characters are equal exactly when their code points are.
      Item x = operand_item(*left, positional_map_get(agreement.left, i));
      if (x.tag() != Tag::Char) return std::unexpected("operand is not a number");
      items.push_back(Item::boolean((x.as_char() == y.as_char()) == (code.variant == 0)));
      continue;
    }
    if (!y.is_number()) return std::unexpected("operand is not a number");
    if (left) {
      Item x = operand_item(*left, positional_map_get(agreement.left, i));
      if (!x.is_number()) return std::unexpected("operand is not a number");
      items.push_back(comparison ? TRY(compare_items(code.variant, x, y)) : TRY(number_dyadic(*dop, x, y)));
    } else {
      items.push_back(TRY(number_monadic(*mop, y)));
    }
  }
  auto made = array_from_items_promoting(Shape(agreement.dims), std::move(items), Item::integer(0));
  if (!made) return std::unexpected("result array refused");
  return std::move(*made);
}

namespace {

template <class T>
std::span<const T> span_of(SliceOf s) {
  return {static_cast<const T*>(s.data), s.count};
}

// The typed families in turn; not handled when none applies.
KernelResult fast_paths(PrimitiveCode code, const Item* left, const Item& right, const FrameAgreement& ag) {
  if (!left) return KernelResult::not_handled();
  if (is_comparison(code)) {
    KernelResult r = compare_with_scalar(code, *left, right, ag);
    if (r.mark != KernelResult::Mark::NotHandled) return r;
  }
  if (code.id == 4 && code.variant <= 1) {
    const TypedView lv = value_typed_view_b(*left), rv = value_typed_view_b(right);
    if (lv.kind == StorageKind::Character && rv.kind == StorageKind::Character)
      return character_equality_dispatch(code, lv.span<char32_t>(), rv.span<char32_t>(), ag);
  }
  const SliceOf lb = value_as_bool_slice(*left), rb = value_as_bool_slice(right);
  if (lb.data && rb.data) return boolean_dispatch(code, span_of<uint8_t>(lb), span_of<uint8_t>(rb), ag);
  return KernelResult::not_handled();
}

}  // namespace

KernelResult pervasive_apply(PrimitiveCode code, const Item* left, const Item& right, const FrameAgreement& agreement) {
  // Whatever the typed families decline reaches the item road, and any
  // element failure there declines the whole call.
  KernelResult fast = fast_paths(code, left, right, agreement);
  if (fast.has_value()) return fast;
  auto r = pervasive_apply_items(code, left, right, agreement);
  if (!r) return KernelResult::failed();
  return KernelResult::of(std::move(*r));
}

}  // namespace kavrel
