/*
 * Maps a function over nested values, gathers numeric elements, makes deferred ones and turns
 * counts into items. The mapping recurses: an array's elements pass through the local helper back
 * into build_nested_result until a value that is no array reaches the leaf. Interrupts are looked
 * for at each value visited, and failures return as results.
 */
#include "call/support.hpp"

#include "array/cells.hpp"
#include "array/deferred.hpp"
#include "array/elements.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

// Nested results of structural primitives: each element built by the caller's
// build_nested_result, with its errors.
Result<std::vector<Item>> elements_nested_results(const Item& value,
                                                  const std::function<Result<Item>(const Item&)>& build) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return build(e); });
}

}  // namespace

Result<void> make_deferred(const Item& value, const CallContext& ctx) {
  // The value must be a deferred array, as made_whole checks first, because deferred() is
  // dereferenced here.
  const DeferredElements& maker = *value.as_array().store().deferred();
  if (maker.is_made()) return {};
  KernelPolling polling(ctx.session.control, ctx.span);
  if (maker.make_stoppable()) return {};
  // A stop is the lent control's: its error is the call's.
  return polling.outcome();
}

Result<std::vector<Item>> elements_numbers(const Item& value, const char* message, const CallContext& ctx) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Item> {
    TRY(call_poll(ctx));
    if (!e.is_number()) return call_error(ctx, ErrorCode::Domain, message);
    return e;
  });
}

Result<Item> build_nested_result(const Item& y, const LeafFunction& leaf, const CallContext& ctx) {
  TRY(call_poll(ctx));
  if (!y.is(Tag::Array)) return leaf(y);
  const Array& a = y.as_array();
  KindResult<Item> built;
  // With no elements to map, the fill item is mapped instead, and with zero, so the caller's leaf
  // never runs on a made-up value.
  if (a.count() == 0) {
    static const LeafFunction zero = [](const Item&) -> Result<Item> { return Item::real(0.0); };
    const Item prototype = TRY(build_nested_result(fill_item(y), zero, ctx));
    built = array_empty(a.dims(), prototype, false);
  } else {
    std::vector<Item> items =
        TRY(elements_nested_results(y, [&](const Item& e) { return build_nested_result(e, leaf, ctx); }));
    built = array_from_items(a.dims(), std::move(items));
  }
  // Both branches built from the dimensions alone; the copied shape brings back axis names and
  // keys.
  if (built) built = value_with_shape(std::move(*built), array_shape_clone(a.shape));
  return call_result(std::move(built), ctx, "invalid result");
}

Item count_item(uint64_t n, bool exact) {
  if (!exact) return Item::real(double(n));
  // 2^63 - 1 still fits an int64_t; 2^63 would turn negative in the cast, so it goes through
  // BigInt.
  if (n <= uint64_t(INT64_MAX)) return Item::integer(int64_t(n));
  return Item::rational_box(Rational(BigInt::from_u64(n)));
}

}  // namespace kavrel
