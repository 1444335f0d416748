#include "primitive/apply_scalar.hpp"

#include "agreement/agreement.hpp"
#include "array/array.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/deferred.hpp"
#include "base/quick_roads.hpp"
#include "call/support.hpp"
#include "execution/control.hpp"
#include "pervasive/fold_kernels.hpp"
#include "primitive/primitives.hpp"
#include "number/match.hpp"
#include "base/stack.hpp"
#include "call/context.hpp"
#include "distribution/roll_deal.hpp"
#include "number/items.hpp"
#include "pervasive/entry.hpp"
#include "primitive/characters.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

Result<Item> domain(MsgResult<Item> r, const CallContext& ctx) {
  if (!r) return call_error(ctx, ErrorCode::Domain, r.error());
  return std::move(*r);
}

bool is_array(const std::optional<Item>& v) { return v && v->is(Tag::Array); }

std::optional<Item> optional_of(const Item* x) { return x ? std::optional<Item>(*x) : std::nullopt; }

// Float zero for a float, complex or non-number item, else integer zero.
Item zero_by_class(const Item& y) {
  const bool real = !y.is_number() || y.is(Tag::Float) || y.is(Tag::Complex);
  return real ? Item::real(0.0) : Item::integer(0);
}

// The zero item of a scalar result in prototype mode.
Item prototype_item(PrimitiveCode code, const Item* x, const Item& y) {
  const bool number_primitive = dyadic_op(code).has_value();
  if (compare_op(code) || code == prim::tilde || (x && (code == prim::nand || code == prim::nor)))
    return Item::boolean(false);
  if (!x) {
    switch (code.key()) {
      case prim::floor.key():
      case prim::ceiling.key():
      case prim::times.key(): return Item::integer(0);
      case prim::power.key():
      case prim::log.key():
      case prim::circle.key():
      case prim::circle_inverse.key():
      case prim::pi.key(): return Item::real(0.0);
      default: break;
    }
    if (number_primitive || code == prim::roll) return zero_by_class(y);
    return Item::real(0.0);
  }
  switch (code.key()) {
    case prim::log.key():
    case prim::circle.key():
    case prim::circle_inverse.key():
    case prim::pi.key(): return Item::real(0.0);
    default: break;
  }
  if (number_primitive) {
    const bool real = zero_by_class(*x).is(Tag::Float) || zero_by_class(y).is(Tag::Float);
    return real ? Item::real(0.0) : Item::integer(0);
  }
  return Item::real(0.0);
}

// One position that the number rules leave: characters under + and −,
// nested items (the whole-value road again), comparisons of items that are
// not numbers; in prototype mode every other position gives its zero item.
Result<Item> beyond_numbers(PrimitiveCode code, const Item* x, const Item& y, const CallContext& ctx,
                            bool prototype) {
  const bool nested = y.is(Tag::Array) || (x && x->is(Tag::Array));
  if (!x) {
    if (code == prim::plus && y.is(Tag::Char)) return y;
  } else if ((code == prim::plus || code == prim::minus) && !nested && (y.is(Tag::Char) || x->is(Tag::Char))) {
    return domain(primitive_character_arithmetic(code.variant, *x, y, prototype), ctx);
  }
  if (nested) return with_stack_guard([&] { return apply_scalar_primitive(code, optional_of(x), y, ctx, prototype); });
  if (prototype) return prototype_item(code, x, y);
  if (dyadic_op(code)) {
    if (!y.is_number() || (x && !x->is_number())) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
    internal_fault("a number primitive without a function of this valence");
  }
  const std::optional<CompareOp> op = x ? compare_op(code) : std::nullopt;
  if (!op) return call_error(ctx, ErrorCode::Domain, "no scalar rule for this primitive");
  if (*op != CompareOp::Equal && *op != CompareOp::NotEqual)
    return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
  const bool equal = TRY(values_match(*x, y, call_match_context(ctx)));
  return Item::boolean(equal == (*op == CompareOp::Equal));
}

// The item road's rules of a call (number/items.hpp): what lies beyond the
// numbers, after a look for an interrupt (the number functions look once per
// block), and an element error of the number functions as a DOMAIN ERROR.
struct CallRules {
  using Error = EvalError;
  PrimitiveCode code;
  const CallContext& ctx;
  bool prototype;
  const Item* left = nullptr;
  const Item* right = nullptr;
  const FrameAgreement* agreement = nullptr;
  bool fill_holes = false;

  // Prototype mode runs no number function.
  ItemFunction function(bool dyadic) const { return prototype ? ItemFunction{} : item_function(code, dyadic); }
  ItemPair read(uint64_t i) const { return pervasive_item_pair(left, *right, *agreement, i, fill_holes); }
  Result<Item> beyond(const Item* x, const Item& y) const {
    TRY(poll());
    return beyond_numbers(code, x, y, ctx, prototype);
  }
  Result<void> poll() const { return call_poll(ctx); }
  std::unexpected<EvalError> refuse(const char* text) const { return call_error(ctx, ErrorCode::Domain, text); }
};

}  // namespace

Result<Item> apply_scalar_items(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                const CallContext& ctx, bool prototype) {
  TRY(call_poll(ctx));
  CallRules rules{code, ctx, prototype};
  bool numbers_only = true;
  return item_step(rules.function(left.has_value()), left ? &*left : nullptr, right, rules, numbers_only);
}

namespace {

// What the kernels leave goes the item road once; its first element error
// is the call's.
Result<Item> item_road_result(PrimitiveCode code, const Item* lp, const Item& right, const CallContext& ctx,
                              bool prototype, const FrameAgreement& agreement) {
  // A keyed hole is the operand's fill item: for a complex operand the float
  // 0, which the number rules alone would read as the complex zero, so
  // what the kernels leave goes the item road with the fill, as each does.
  const bool split_holes = complex_holes(lp, right, agreement);
  CallRules rules{code, ctx, prototype, lp, &right, &agreement, split_holes};
  const bool dyadic = lp != nullptr;
  RoadItems road = TRY(item_road(rules.function(dyadic), dyadic, agreement.n, rules));
  if (split_holes) road.numbers_only = false;
  auto made = road_array(agreement.dims, std::move(road));
  if (!made) return call_error(ctx, made.error(), "invalid pervasive result");
  auto keyed = value_with_shape(sentinel_class_items(code, lp, right, std::move(*made)), agreement_shape(agreement));
  if (!keyed) return call_error(ctx, keyed.error(), "invalid pervasive result");
  return std::move(*keyed);
}

uint8_t spare_operands(const Item* lp, const Item& right, const CallContext& ctx) {
  return uint8_t((lp && lp == ctx.spare_left ? SPARE_LEFT : 0) | (&right == ctx.spare_right ? SPARE_RIGHT : 0));
}

// Plain operands of one frame, or a scalar beside an array: the agreement
// maps nothing, so it is made here, and a kernel's result has the frame's
// dimensions already. Empty frames, axis information and unequal dims go
// the general road.
std::optional<FrameAgreement> plain_agreement(const Item* lp, const Item& right) {
  const Array* l = lp && lp->is(Tag::Array) ? &lp->as_array() : nullptr;
  const Array* r = right.is(Tag::Array) ? &right.as_array() : nullptr;
  if ((l && l->axis_info()) || (r && r->axis_info())) return std::nullopt;
  const Array* frame = r && (!l || r->rank() > 0) ? r : l;
  const Array* other = frame == r ? l : r;
  if (other && other->rank() > 0 && !(other->dims() == frame->dims())) return std::nullopt;
  const uint64_t n = frame->count();
  if (n == 0) return std::nullopt;
  const auto map = [&](const Array* side, const Item* item) {
    return !item || !side || side->rank() == 0 || n == 1 ? MAP_SINGLE : MAP_IDENTITY;
  };
  return FrameAgreement(lp ? map(l, lp) : MAP_SINGLE, map(r, &right), frame->dims(), n);
}

// The direct road: the kernel's result as it comes. A run shorter than a
// block is never polled by its kernel, so it lends the kernels no poll.
Result<Item> direct_result(PrimitiveCode code, const Item* lp, const Item& right, const CallContext& ctx,
                           const FrameAgreement& agreement) {
  const uint8_t spare = spare_operands(lp, right, ctx);
  KernelResult fast;
  if (agreement.n < POLL_BLOCK_ELEMENTS) {
    fast = pervasive_dispatch(code, lp, right, agreement, spare);
  } else {
    KernelPolling polling(ctx.session.control, ctx.span);
    fast = pervasive_dispatch(code, lp, right, agreement, spare);
    TRY(polling.outcome());
  }
  if (!fast.has_value()) return item_road_result(code, lp, right, ctx, false, agreement);
  std::span<const uint64_t> dims = value_dims(fast.value);
  if (std::equal(dims.begin(), dims.end(), agreement.dims.begin(), agreement.dims.end()) &&
      !(fast.value.is(Tag::Array) && fast.value.as_array().axis_info()))
    return std::move(fast.value);
  auto keyed = value_with_shape(std::move(fast.value), agreement_shape(agreement));
  if (!keyed) return call_error(ctx, keyed.error(), "invalid keyed result");
  return std::move(*keyed);
}

// ---- Products of float vectors, made when first read ----

// Below this many elements a product is made at once. A view costs about
// what making a product of two thousand does, whoever reads it; from here
// the sum it saves (the products' array, written and read back) outweighs
// that, and the view's cost is a tenth or less of a product made.
constexpr uint64_t PRODUCT_VIEW_FROM = POLL_BLOCK_ELEMENTS / 2;

// The float vector a product of floats reads; null for any other value.
const Array* float_vector(const Item& v) {
  if (!v.is(Tag::Array)) return nullptr;
  const Array& a = v.as_array();
  if (a.rank() != 1 || a.axis_info() || a.store().deferred() || a.store().kind() != StorageKind::Float) return nullptr;
  return &a;
}

// X × Y of two float vectors of one length, made from the pair when first
// read: the sum of the products reads the two vectors instead, as a dot
// product in the order of that sum.
class ProductView final : public DeferredElements {
 public:
  ProductView(Item pair, size_t n) noexcept : DeferredElements(std::move(pair), StorageKind::Float), n(n) {}
  const size_t n;

  // The two vectors, while the products are not made.
  std::optional<std::pair<Item, Item>> factors() const {
    std::optional<Item> pair = source();
    if (!pair) return std::nullopt;
    return std::pair{value_ravel_item(*pair, 0), value_ravel_item(*pair, 1)};
  }

 protected:
  std::optional<Storage> make(const Item& pair, bool finish) const override {
    std::optional<KernelPolling::Paused> paused;
    if (finish) paused.emplace();
    const Item x = value_ravel_item(pair, 0), y = value_ravel_item(pair, 1);
    Buf<double> out(n);
    if (!float_products(x.as_array().store().elems<double>().data(), y.as_array().store().elems<double>().data(), n,
                        out.grow(n)))
      return std::nullopt;
    return Storage::floats(std::move(out));
  }
};

std::optional<Item> deferred_product(const Item& left, const Item& right, const CallContext& ctx) {
  const Array *x = float_vector(left), *y = float_vector(right);
  if (!x || !y || x->count() != y->count() || x->count() < PRODUCT_VIEW_FROM || !quick_roads_on()) return std::nullopt;
  const size_t n = size_t(x->count());
  KindResult<Item> pair = array_from_items(Dims{2}, {left, right});
  if (!pair) return std::nullopt;
  auto view = std::make_unique<ProductView>(std::move(*pair), n);
  Result<Item> made =
      call_result(array_with_prototype(Shape(Dims{n}), Storage::deferred(n, std::move(view)), Item()), ctx,
                  "invalid product");
  if (!made) return std::nullopt;
  return std::move(*made);
}

}  // namespace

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
    KernelPolling polling(ctx.session.control, ctx.span);
    KernelResult fast = pervasive_dispatch(code, lp, right, agreement, spare_operands(lp, right, ctx));
    TRY(polling.outcome());
    if (fast.has_value()) {
      auto keyed = value_with_shape(std::move(fast.value), agreement_shape(agreement));
      if (!keyed) return call_error(ctx, keyed.error(), "invalid keyed result");
      return std::move(*keyed);
    }
  }
  return item_road_result(code, lp, right, ctx, prototype, agreement);
}

Result<Item> apply_scalar_primitive(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                    const CallContext& ctx, bool prototype) {
  if (code == prim::roll && !prototype) return left ? primitive_deal(*left, right, ctx) : primitive_roll(right, ctx);
  if (right.is(Tag::Array) || is_array(left)) {
    const Item* lp = left ? &*left : nullptr;
    if (!prototype && !ForcedRoads::skip_direct_road()) {
      if (lp && code == prim::times)
        if (std::optional<Item> products = deferred_product(*lp, right, ctx)) return std::move(*products);
      if (lp)
        if (std::optional<Item> floats = pervasive_float_runs(code, *lp, right, spare_operands(lp, right, ctx)))
          return std::move(*floats);
      if (std::optional<FrameAgreement> plain = plain_agreement(lp, right))
        return direct_result(code, lp, right, ctx, *plain);
    }
    static const Shape scalar;
    auto ag = agree_frames(left ? value_shape(*left) : scalar, value_shape(right));
    if (!ag) return call_error(ctx, ag.error(), "array shapes do not agree");
    return primitive_result_assemble(code, left, right, ctx, prototype, std::move(*ag));
  }
  return apply_scalar_items(code, left, right, ctx, prototype);
}

Result<std::optional<Item>> products_view_summed(PrimitiveCode f, const Item& products, const CallContext& ctx) {
  const Array& a = products.as_array();
  const auto* view = dynamic_cast<const ProductView*>(a.store().deferred());
  // The store may be shared by an array of another shape.
  if (f != prim::plus || !view || a.rank() != 1 || a.count() != view->n || !quick_roads_on()) return std::nullopt;
  std::optional<std::pair<Item, Item>> xy = view->factors();
  if (!xy) return std::nullopt;
  double sum = 0.0;
  KernelPolling polling(ctx.session.control, ctx.span);
  const bool done = float_dot_rows(xy->first.as_array().store().elems<double>().data(),
                                   xy->second.as_array().store().elems<double>().data(), view->n, 1, &sum);
  TRY(polling.outcome());
  KV_CHECK(done, "a dot product stopped without an error");
  return Item::real(sum);
}

}  // namespace kavrel
