#include "number/items.hpp"

#include "array/assemble.hpp"
#include "array/growing.hpp"
#include "number/compare.hpp"

namespace kavrel {

ItemFunction item_function(PrimitiveCode code, bool dyadic) {
  ItemFunction f;
  if (dyadic) {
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

MsgResult<Item> compare_items(CompareOp op, const Item& x, const Item& y) {
  using C = CompareOp;
  if (op == C::Equal || op == C::NotEqual) return Item::boolean(TRY(number_compare(x, y)) == (op == C::Equal));
  const Ordering o = TRY(number_order(x, y));
  switch (op) {
    case C::Less: return Item::boolean(o == Ordering::Less);
    case C::LessEqual: return Item::boolean(o == Ordering::Less || o == Ordering::Equal);
    case C::Greater: return Item::boolean(o == Ordering::Greater);
    default: return Item::boolean(o == Ordering::Greater || o == Ordering::Equal);
  }
}

KindResult<Item> road_array(Dims dims, RoadItems road) {
  GrowingStorage store = growing_storage_fresh(road.items.size(), road.numbers_only);
  for (Item& it : road.items) storage_push_item(store, std::move(it));
  return array_with_prototype(std::move(store), Shape(std::move(dims)), Item::integer(0));
}

}  // namespace kavrel
