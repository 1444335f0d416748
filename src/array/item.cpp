/*
 * Holds the out-of-line half of items: taking and releasing what a payload points to, naming
 * kinds, reading store elements as items, and finding how deep a frame a value captures. Items
 * made from references take over their count, and the copy constructor and destructor call the
 * payload functions here when the tag needs it. Reading an element restores its item form, so
 * sentinels become floats. Closure levels are found by recursion through nested arrays, with the
 * result for a mixed store kept in its caches.
 */
#include "array/item.hpp"

#include "array/array.hpp"
#include "array/function_value.hpp"
#include "base/stack.hpp"

namespace kavrel {

// Matches the new in Item's complex constructor; a box must not be allocated any other way.
void ref_destroy(ComplexBox* p) noexcept { delete p; }

// The reference gives up its count to the item, which drops it in release_payload, so no extra
// count is taken here.
Item Item::array(Ref<Array> a) noexcept { return Item(Tag::Array, static_cast<void*>(a.release())); }
Item Item::function(Ref<FunctionValue> f) noexcept { return Item(Tag::Function, static_cast<void*>(f.release())); }
Item Item::op(Ref<OperatorValue> o) noexcept { return Item(Tag::Operator, static_cast<void*>(o.release())); }
// The check runs before the union is read, so a wrong tag faults instead of sharing a pointer of
// another type.
Ref<FunctionValue> Item::function_ref() const { return check(Tag::Function), Ref<FunctionValue>::share(u_.fn); }
Ref<OperatorValue> Item::operator_ref() const { return check(Tag::Operator), Ref<OperatorValue>::share(u_.op); }

// The copy constructor has already copied the raw payload, so at this point u_ still points to the
// source's object. A rational is replaced by a copy of its own; the other kinds share the object
// and add a count.
[[gnu::hot]] void Item::clone_payload() {
  switch (tag_) {
    case Tag::Rational: u_.q = rational_payload_copy(*u_.q); break;
    case Tag::Complex: ref_acquire(u_.z); break;
    case Tag::Array: ref_acquire(u_.a); break;
    case Tag::Function: ref_acquire(u_.fn); break;
    case Tag::Operator: ref_acquire(u_.op); break;
    default: break;
  }
}

// Mirrors clone_payload case by case. A tag that owns something has to appear in both switches and
// in needs_care, or its object leaks or is released too often.
[[gnu::hot]] void Item::release_payload() noexcept {
  switch (tag_) {
    case Tag::Rational: rational_payload_free(u_.q); break;
    case Tag::Complex: ref_drop(u_.z); break;
    case Tag::Array: ref_drop(u_.a); break;
    case Tag::Function: ref_drop(u_.fn); break;
    case Tag::Operator: ref_drop(u_.op); break;
    default: break;
  }
}

static std::string_view store_kind_name(const Storage& s) {
  switch (s.variant()) {
    case StoreVariant::Boolean: return "boolean";
    case StoreVariant::Integer: return "integer";
    case StoreVariant::Float: return "float";
    case StoreVariant::Complex: return "complex";
    case StoreVariant::Character: return "character";
    case StoreVariant::Mixed: break;
  }
  return "mixed";
}

// An array answers with its store's kind, so a boolean array and a boolean scalar both give
// "boolean".
std::string_view kind_name(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean: return "boolean";
    case Tag::Integer: return "integer";
    case Tag::Float: return "float";
    case Tag::Rational: return "rational";
    case Tag::Complex: return "complex";
    case Tag::Char: return "character";
    case Tag::Function: return "function";
    case Tag::Operator: return "mixed";
    case Tag::Array: return store_kind_name(it.as_array().store());
    case Tag::None: break;
  }
  internal_fault("kind name of no item");
}

Item item_at(const Storage& s, size_t pos) {
  KV_CHECK(pos < s.size(), "position outside the store");
  switch (s.variant()) {
    case StoreVariant::Boolean: return Item::boolean(s.elems<uint8_t>()[pos] != 0);
    case StoreVariant::Integer:
      switch (s.width()) {
        case IntegerWidth::U8: return Item::integer(s.elems<uint8_t>()[pos]);
        case IntegerWidth::I16: return Item::integer(s.elems<int16_t>()[pos]);
        case IntegerWidth::I32: return Item::integer(s.elems<int32_t>()[pos]);
        case IntegerWidth::I64: {
          int64_t e = s.elems<int64_t>()[pos];
          // The same bits are an ordinary integer in a store without the sentinel flag, so both
          // conditions are needed.
          if (s.sentinels() && is_sentinel_value(e)) return Item::real(f64_of_sentinel(e));
          return Item::integer(e);
        }
      }
      break;
    case StoreVariant::Float: return Item::real(s.elems<double>()[pos]);
    case StoreVariant::Complex: {
      Complex c = s.elems<Complex>()[pos];
      // A complex store may hold real values beside complex ones: the element (3, 0) is returned
      // as the float 3.0, not as a boxed complex.
      if (c.im == 0.0) return Item::real(c.re);
      return Item::complex(c);
    }
    case StoreVariant::Character: return Item::character(s.elems<char32_t>()[pos]);
    // Copying the item shares a nested array by count instead of duplicating it.
    case StoreVariant::Mixed: return s.items()[pos];
  }
  internal_fault("store of an unknown variant");
}

Item value_ravel_item(const Item& value, size_t i) {
  if (value.is(Tag::Array)) return item_at(value.as_array().store(), i);
  KV_CHECK(i == 0, "position outside a scalar");
  return value;
}

// The rank must be 0: a one-element vector gives none, as does a rank-0 array holding a character
// or another array.
std::optional<Number> item_as_scalar_number(const Item& value) {
  if (value.is_number()) return Number(value);
  if (value.is(Tag::Array)) {
    const Array& a = value.as_array();
    if (a.rank() == 0 && a.count() == 1) {
      Item e = item_at(a.store(), 0);
      if (e.is_number()) return Number(std::move(e));
    }
  }
  return std::nullopt;
}

// Declared ahead because the two functions call each other for nested arrays.
ClosureLevel mixed_closure_level(const Storage& s);

// The greatest level wins, and plain data gives none. Typed stores cannot hold functions, so only
// mixed stores are searched.
ClosureLevel item_closure_level(const Item& it) {
  switch (it.tag()) {
    case Tag::Function: return function_closure_level(it.as_function());
    case Tag::Operator: return operator_closure_level(it.as_operator());
    case Tag::Array: {
      const Array& a = it.as_array();
      const Storage& s = a.store();
      ClosureLevel level = s.is_mixed() ? mixed_closure_level(s) : ClosureLevel();
      // A renderer is part of the value: a closure must not escape through it.
      if (const AxisInfo* info = a.axis_info(); info && info->renderer)
        level = closure_max(level, function_closure_level(*info->renderer));
      return level;
    }
    default: return ClosureLevel();
  }
}

// Found through the store's cache, so a shared nested array need not be walked at each use. The
// stack guard is there because the recursion goes as deep as the nesting.
ClosureLevel mixed_closure_level(const Storage& s) {
  return s.caches().closure_level.get_or_init([&] {
    return with_stack_guard([&]() -> ClosureLevel {
      // An empty mixed store has no items to look at, but its fill item may still carry a level.
      if (s.items().empty()) return item_closure_level(storage_fill_item(s));
      ClosureLevel level;
      for (const Item& e : s.items()) level = closure_max(level, item_closure_level(e));
      return level;
    });
  });
}

}  // namespace kavrel
