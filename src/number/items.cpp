/*
 * Maps primitive codes to item functions, applies comparisons to two items, and builds arrays from
 * computed items. A comparison's code is resolved once into an operation, which then selects
 * between tolerant equality and ordering for each pair.
 */
#include "number/items.hpp"

#include "array/assemble.hpp"
#include "array/growing.hpp"
#include "number/compare.hpp"

namespace kavrel {

ItemFunction item_function(PrimitiveCode code, bool dyadic) {
  ItemFunction f;
  if (dyadic) {
    // Comparisons are tried before the other dyadic functions, so a code known to both lookups
    // becomes a comparison. A code that no lookup knows leaves f as default-constructed.
    if (std::optional<CompareOp> c = compare_op(code)) {
      f.kind = ItemFunction::Kind::Compare;
      f.compare = *c;
    } else if (std::optional<DyadicOp> d = dyadic_op(code)) {
      f = item_function(*d);
    }
  } else if (std::optional<MonadicOp> m = monadic_op(code)) {
    f.kind = ItemFunction::Kind::Monadic;
    f.monadic = *m;
  }
  return f;
}

// Every case is named: a new comparison of the list stops the build here until it has one.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
MsgResult<Item> compare_items(CompareOp op, const Item& x, const Item& y) {
  using C = CompareOp;
  switch (op) {
    case C::Equal: return Item::boolean(TRY(number_compare(x, y)));
    case C::NotEqual: return Item::boolean(!TRY(number_compare(x, y)));
    case C::Less: return Item::boolean(TRY(number_order(x, y)) == Ordering::Less);
    case C::LessEqual: {
      // The order is computed once and tested for both accepted outcomes, so any outcome besides
      // Less and Equal gives false.
      const Ordering o = TRY(number_order(x, y));
      return Item::boolean(o == Ordering::Less || o == Ordering::Equal);
    }
    case C::Greater: return Item::boolean(TRY(number_order(x, y)) == Ordering::Greater);
    case C::GreaterEqual: {
      const Ordering o = TRY(number_order(x, y));
      return Item::boolean(o == Ordering::Greater || o == Ordering::Equal);
    }
  }
  internal_fault("a comparison without its code");
}
#pragma GCC diagnostic pop

KindResult<Item> road_array(Dims dims, RoadItems road) {
  GrowingStorage store = growing_storage_fresh(road.items.size(), road.numbers_only);
  // Items are moved out in order, leaving road.items with moved-from elements.
  for (Item& it : road.items) storage_push_item(store, std::move(it));
  // The prototype is integer 0 whatever the items are, even when there are none.
  return array_with_prototype(std::move(store), Shape(std::move(dims)), Item::integer(0));
}

}  // namespace kavrel
