// The item road: a scalar function applied one result position at a time
// through the number functions. The typed kernels give exactly its result or
// decline; the scalar primitives, and reduce and scan by + - × ÷ on numbers,
// go this one road wherever no kernel answers.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"
#include "array/item.hpp"
#include "number/ops.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// A scalar function as the number rules know it: a number function, a
// comparison, or none (no position lies within the rules).
struct ItemFunction {
  enum class Kind : uint8_t { None, Monadic, Dyadic, Compare };
  Kind kind = Kind::None;
  MonadicOp monadic{};
  DyadicOp dyadic{};
  CompareOp compare{};
};

// A primitive's function in one valence.
ItemFunction item_function(PrimitiveCode code, bool dyadic);
inline ItemFunction item_function(DyadicOp op) {
  ItemFunction f;
  f.kind = ItemFunction::Kind::Dyadic;
  f.dyadic = op;
  return f;
}

// = ≠ < ≤ > ≥ of two numbers as a Boolean; an unordered pair makes the four
// orders false.
MsgResult<Item> compare_items(CompareOp op, const Item& x, const Item& y);

// Whether a position lies within the number rules (x null for a monadic
// call): its operands are numbers, or two characters under = or ≠, which
// compare their code points.
inline bool within_numbers(const ItemFunction& f, const Item* x, const Item& y) {
  using K = ItemFunction::Kind;
  switch (f.kind) {
    case K::None: return false;
    case K::Monadic: return y.is_number();
    case K::Dyadic: return x->is_number() && y.is_number();
    case K::Compare: break;
  }
  if (x->is(Tag::Char) && y.is(Tag::Char)) return f.compare == CompareOp::Equal || f.compare == CompareOp::NotEqual;
  return x->is_number() && y.is_number();
}

// A position within the number rules: the result, or the text of its
// element error. + - × ÷, the road's common case, go straight to
// number_arith, as reduce and scan by them do.
inline MsgResult<Item> number_item(const ItemFunction& f, const Item* x, const Item& y) {
  switch (f.kind) {
    case ItemFunction::Kind::Monadic: return number_monadic(f.monadic, y);
    case ItemFunction::Kind::Dyadic:
      if (is_arithmetic(f.dyadic)) return number_arith(f.dyadic, *x, y);
      return number_dyadic(f.dyadic, *x, y);
    case ItemFunction::Kind::Compare:
      if (x->is(Tag::Char)) return Item::boolean((x->as_char() == y.as_char()) == (f.compare == CompareOp::Equal));
      return compare_items(f.compare, *x, y);
    case ItemFunction::Kind::None: break;
  }
  internal_fault("the number rules without a function");
}

// One position's operands; x stays empty for a monadic call.
struct ItemPair {
  Item x;
  Item y;
};

// The road's results in result order, and whether the number rules gave
// every one.
struct RoadItems {
  std::vector<Item> items;
  bool numbers_only = true;
};

// The caller's side of the road, a class with
//   using Error = E;
//   ItemPair read(uint64_t i);          position i's operands
//   std::expected<Item, E> beyond(const Item* x, const Item& y);
//                                       a pair outside the number rules
//   std::unexpected<E> refuse(const char* text);
//                                       an element error of the number rules
//   std::expected<void, E> poll();      optional: the look for an interrupt,
//                                       once per block of positions

// One position: the number rules, else the caller's beyond(), which clears
// numbers_only; the result goes to emit(Item&&), the error is returned.
template <class Rules, class Emit>
std::expected<void, typename Rules::Error> item_visit(const ItemFunction& f, const Item* x, const Item& y,
                                                      Rules& rules, bool& numbers_only, Emit&& emit) {
  if (!within_numbers(f, x, y)) {
    numbers_only = false;
    emit(TRY(rules.beyond(x, y)));
    return {};
  }
  MsgResult<Item> r = number_item(f, x, y);
  if (!r) return rules.refuse(r.error());
  emit(std::move(*r));
  return {};
}

// One position's result.
template <class Rules>
std::expected<Item, typename Rules::Error> item_step(const ItemFunction& f, const Item* x, const Item& y,
                                                     Rules& rules, bool& numbers_only) {
  std::optional<Item> out;
  TRY(item_visit(f, x, y, rules, numbers_only, [&](Item&& v) { out.emplace(std::move(v)); }));
  return std::move(*out);
}

// The road: result positions 0 … n−1 in order, each read and taken through
// item_visit; dyadic says whether the pairs have a left item. The first
// error ends the road and is returned.
template <class Rules>
std::expected<RoadItems, typename Rules::Error> item_road(const ItemFunction& f, bool dyadic, uint64_t n,
                                                          Rules& rules) {
  RoadItems road;
  road.items.reserve(size_t(n));
  auto emit = [&road](Item&& v) { road.items.push_back(std::move(v)); };
  for (uint64_t i = 0; i < n; ++i) {
    if constexpr (requires { rules.poll(); })
      if (i % POLL_BLOCK_ITEMS == 0) TRY(rules.poll());
    const ItemPair p = rules.read(i);
    TRY(item_visit(f, dyadic ? &p.x : nullptr, p.y, rules, road.numbers_only, emit));
  }
  return road;
}

// The road's results as an array of these dimensions. Results of the
// number rules alone keep their kinds (a Boolean or an integer beside a
// float makes the store mixed); with any other result the items join by
// class.
KindResult<Item> road_array(Dims dims, RoadItems road);

}  // namespace kavrel
