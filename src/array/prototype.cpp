/*
 * Makes prototypes, which keep a value's structure but turn numbers to zeros and characters to
 * blanks, and fill items, the single item that stands for an array's elements even when it has
 * none. item_prototype and array_prototype recurse into each other through nested arrays. Typed
 * stores get their fill item from the variant alone; mixed stores keep theirs in a cache, which an
 * empty one must already have.
 */
#include "array/array.hpp"
#include "base/stack.hpp"

namespace kavrel {

template <class T>
static Storage zeros(size_t n, T zero) {
  Buf<T> b(n);
  b.fill_n(n, zero);
  if constexpr (std::is_same_v<T, double>) return Storage::floats(std::move(b));
  else if constexpr (std::is_same_v<T, char32_t>) return Storage::characters(std::move(b));
  else return Storage::integers(std::move(b));
}

static Item array_prototype(const Array& a) {
  const Storage& s = a.store();
  size_t n = s.size();
  Storage out = Storage::mixed({});
  switch (s.variant()) {
    case StoreVariant::Boolean: {
      // Built by hand because zeros<uint8_t> would give an integer store, not a boolean one.
      Buf<uint8_t> b(n);
      b.fill_n(n, 0);
      out = Storage::booleans(std::move(b));
      break;
    }
    // A zero fits in a byte whatever the source width: 1000 items of I64 need a buffer of 1000
    // bytes, not 8000.
    case StoreVariant::Integer: out = zeros<uint8_t>(n, 0); break;
    case StoreVariant::Float:
    case StoreVariant::Complex: out = zeros<double>(n, 0.0); break;
    case StoreVariant::Character: out = zeros<char32_t>(n, U' '); break;
    case StoreVariant::Mixed:
      if (n > 0) {
        std::vector<Item> protos;
        protos.reserve(n);
        for (const Item& e : s.items()) protos.push_back(item_prototype(e));
        out = storage_from_items(std::move(protos));
      } else {
        // With no items to derive from, the caches are carried over; without the prototype,
        // storage_fill_item would fail its check on the result.
        if (const MixedCaches* from = s.caches_if_made()) {
          if (const Item* p = from->prototype.get()) out.caches().prototype.set(*p);
          if (const ClosureLevel* l = from->closure_level.get()) out.caches().closure_level.set(*l);
        }
      }
      break;
  }
  return array_item_with_shape(array_shape_clone(a.shape), std::move(out));
}

Item item_prototype(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean: return Item::boolean(false);
    case Tag::Integer:
    case Tag::Rational: return Item::integer(0);
    case Tag::Float:
    case Tag::Complex: return Item::real(0.0);
    case Tag::Char: return Item::character(U' ');
    case Tag::Function:
    case Tag::Operator: return it;
    case Tag::Array: return with_stack_guard([&] { return array_prototype(it.as_array()); });
    case Tag::None: break;
  }
  internal_fault("prototype of no item");
}

Item storage_fill_item(const Storage& s) {
  switch (s.variant()) {
    case StoreVariant::Boolean: return Item::boolean(false);
    case StoreVariant::Integer: return Item::integer(0);
    case StoreVariant::Float:
    case StoreVariant::Complex: return Item::real(0.0);
    case StoreVariant::Character: return Item::character(U' ');
    case StoreVariant::Mixed: break;
  }
  // Worked out once from the first item and then kept: a mixed store of 2.5 and 'x' gives 0.0.
  return s.caches().prototype.get_or_init([&] {
    KV_CHECK(!s.items().empty(), "prototype of an empty mixed store that has none");
    return item_prototype(s.items()[0]);
  });
}

Item fill_item(const Item& value) {
  if (value.is(Tag::Array)) return storage_fill_item(value.as_array().store());
  return item_prototype(value);
}

// For an array whose first item is the float array 1.5 2.5, the first step gives 0.0 0.0 and the
// loop then gives 0.0.
Item fill_item_innermost(const Item& value) {
  Item f = fill_item(value);
  while (f.is(Tag::Array)) f = fill_item(f);
  return f;
}

}  // namespace kavrel
