/*
 * Turns lists of items, typed buffers and existing values into arrays, with a typed store where
 * one numeric class fits all elements and a mixed store otherwise. Item lists go through
 * storage_from_items, which settles the class in one pass and converts in a second; integer
 * buffers are measured for their range and kept in the narrowest width that holds it. The store
 * then joins its dimensions in array_try_new, array_item_new or array_item_with_shape. Empty
 * arrays take a path of their own, because without elements the kind has to come from a fill item.
 */
#include <cmath>

#include "array/array.hpp"

namespace kavrel {

// The element type alone selects the kind of store. char32_t is an integral type in C++, so it is
// excluded by name; without that test characters would be handed over as integers.
template <class T, class F>
static Storage typed_from_items(const std::vector<Item>& items, F convert) {
  Buf<T> b(items.size());
  T* out = b.grow(items.size());
  for (size_t i = 0; i < items.size(); i++) out[i] = convert(items[i]);
  if constexpr (std::is_same_v<T, uint8_t>) return Storage::integers(std::move(b));
  else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char32_t>) return Storage::integers(std::move(b));
  else if constexpr (std::is_same_v<T, double>) return Storage::floats(std::move(b));
  else if constexpr (std::is_same_v<T, Complex>) return Storage::complexes(std::move(b));
  else return Storage::characters(std::move(b));
}

Storage storage_from_items(std::vector<Item> items) {
  // No first item means no class to start from, so an empty list gives a mixed store.
  if (items.empty()) return Storage::mixed(std::move(items));
  // First pass: the joint class, under keep_kinds so every item reads back as it was.
  NumericClass c = element_class(items[0]);
  // Ends at the first None: one misfit settles the mixed store, and the remaining items need no
  // look.
  for (size_t i = 1; i < items.size() && c != NumericClass::None; i++)
    c = numeric_class_join(c, element_class(items[i]), true);
  if (c == NumericClass::None) return Storage::mixed(std::move(items));
  // Second pass: convert into a store of exactly the right length.
  switch (c) {
    case NumericClass::Boolean: {
      // Booleans are written here and not by typed_from_items, which hands a uint8_t buffer to
      // Storage::integers and would make them read back as integers.
      Buf<uint8_t> b(items.size());
      uint8_t* out = b.grow(items.size());
      for (size_t i = 0; i < items.size(); i++) out[i] = items[i].as_bool();
      return Storage::booleans(std::move(b));
    }
    case NumericClass::U8: return typed_from_items<uint8_t>(items, [](const Item& e) { return uint8_t(e.as_int()); });
    case NumericClass::I16: return typed_from_items<int16_t>(items, [](const Item& e) { return int16_t(e.as_int()); });
    case NumericClass::I32: return typed_from_items<int32_t>(items, [](const Item& e) { return int32_t(e.as_int()); });
    case NumericClass::I64: return typed_from_items<int64_t>(items, [](const Item& e) { return e.as_int(); });
    case NumericClass::Sentinel: {
      // An integer equal to a sentinel value would read back as ∞ or NaN: such
      // a list keeps its items in a mixed store instead.
      for (const Item& e : items)
        if (e.is(Tag::Integer) && is_sentinel_value(e.as_int())) return Storage::mixed(std::move(items));
      Storage s = typed_from_items<int64_t>(
          items, [](const Item& e) { return e.is(Tag::Integer) ? e.as_int() : sentinel_of_f64(e.as_f64()); });
      // Without this mark the encoded values would read back as plain integers.
      s.set_sentinels(true);
      return s;
    }
    case NumericClass::NonFinite:
    case NumericClass::Float:
      return typed_from_items<double>(
          items, [](const Item& e) { return e.is(Tag::Integer) ? double(e.as_int()) : e.as_f64(); });
    case NumericClass::Complex:
      return typed_from_items<Complex>(
          items, [](const Item& e) { return e.is(Tag::Complex) ? e.as_complex() : Complex{e.as_f64(), 0.0}; });
    case NumericClass::Character:
      return typed_from_items<char32_t>(items, [](const Item& e) { return e.as_char(); });
    case NumericClass::None: break;
  }
  return Storage::mixed(std::move(items));
}

KindResult<Item> array_from_items(Dims dims, std::vector<Item> items) {
  // Refused even for dimensions with a zero axis, as no item tells the element kind. Callers that
  // have a fill use array_from_items_or_empty.
  if (items.empty()) return kind_error(ErrorCode::Length);
  return array_try_new(std::move(dims), storage_from_items(std::move(items)));
}

KindResult<Item> item_to_rank0_array(const Item& it) {
  std::vector<Item> items;
  items.push_back(it);
  return array_from_items({}, std::move(items));
}

// The fill matters only when there are no items. Dimensions must then contain a zero: an empty
// list for 2 3 fails in array_empty with LENGTH.
KindResult<Item> array_from_items_or_empty(Dims dims, std::vector<Item> items, Item fill) {
  if (!items.empty()) return array_from_items(std::move(dims), std::move(items));
  return array_empty(std::move(dims), fill, false);
}

// Without dimensions the result is the last item itself, not a rank-0 array around it;
// item_to_rank0_array makes the wrapped form.
KindResult<Item> value_from_items(const Dims& dims, std::vector<Item> items, Item fill) {
  if (!dims.empty()) return array_from_items_or_empty(dims, std::move(items), std::move(fill));
  if (items.empty()) return kind_error(ErrorCode::Length);
  return std::move(items.back());
}

KindResult<Item> array_empty(Dims dims, const Item& fill, bool force_mixed) {
  if (dims.size() > MAX_RANK) return kind_error(ErrorCode::Limit);
  bool has_zero = false;
  for (uint64_t d : dims) has_zero |= d == 0;
  if (!has_zero) {
    // No axis is zero, so the call fails either way and the product only picks the error: 2 3
    // gives LENGTH, while 2^32 2^32 overflows 64 bits and gives LIMIT. No dimensions at all have
    // product 1 and give LENGTH.
    uint64_t n = 1;
    for (uint64_t d : dims)
      if (__builtin_mul_overflow(n, d, &n)) return kind_error(ErrorCode::Limit);
    return kind_error(ErrorCode::Length);
  }
  Item p = item_prototype(fill);
  NumericClass c = NumericClass::None;
  // A typed empty store needs a class, which the prototype's tag supplies. Integers start at U8,
  // the narrowest width; tags not listed leave None and lead to a mixed store.
  switch (p.tag()) {
    case Tag::Boolean: c = NumericClass::Boolean; break;
    case Tag::Integer: c = NumericClass::U8; break;
    case Tag::Float: c = NumericClass::Float; break;
    case Tag::Complex: c = NumericClass::Complex; break;
    case Tag::Char: c = NumericClass::Character; break;
    default: break;
  }
  if (force_mixed || c == NumericClass::None) {
    // The class of a mixed store says nothing about its elements, so the prototype is recorded in
    // the store itself.
    Storage s = Storage::mixed({});
    s.caches().prototype.set(std::move(p));
    return array_item_new(std::move(dims), std::move(s));
  }
  return array_item_new(std::move(dims), storage_with_capacity(c, 0));
}

// The element count must stay the same, with no repeating or cutting: 2 3 becomes 3 2, but 2 3 to
// 4 gives LENGTH. Unchanged dimensions return the value as it is, axis information included;
// otherwise the new shape is built from the dimensions alone.
KindResult<Item> value_reshaped(const Item& value, Dims dims) {
  uint64_t n = TRY(dims_product_checked(dims));
  if (value.is(Tag::Array)) {
    const Array& a = value.as_array();
    if (n != a.count()) return kind_error(ErrorCode::Length);
    if (dims == a.dims()) return value;
    return array_item_with_shape(Shape(std::move(dims)), a.storage());
  }
  // A value that is not an array counts as one element, so only shapes such as 1 or 1 1 accept it.
  if (n != 1) return kind_error(ErrorCode::Length);
  std::vector<Item> items;
  items.push_back(value);
  return array_from_items(std::move(dims), std::move(items));
}

// ---------------------------------------------------------------------------
// Integer stores of a chosen or the narrowest width

IntegerWidth width_for_range(int64_t lo, int64_t hi) noexcept {
  // Tested from narrow to wide, so the first match is the narrowest. U8 is the one unsigned width,
  // so a negative minimum rules it out: 0 to 200 gives U8, -1 to 200 gives I16, 0 to 40000 gives
  // I32.
  if (lo >= 0 && hi <= 255) return IntegerWidth::U8;
  if (lo >= INT16_MIN && hi <= INT16_MAX) return IntegerWidth::I16;
  if (lo >= INT32_MIN && hi <= INT32_MAX) return IntegerWidth::I32;
  return IntegerWidth::I64;
}

// Plain element loops: the compiler turns them into blocked vector code.
template <class D, class S>
static Buf<D> convert_width(const Buf<S>& src) {
  size_t n = src.size();
  Buf<D> out(n);
  // __restrict promises that the two buffers do not overlap, which holds because the output is
  // created just above.
  D* __restrict o = out.grow(n);
  const S* __restrict p = src.data();
  for (size_t i = 0; i < n; i++) o[i] = D(p[i]);
  return out;
}

// The caller must pick a width that holds the values, as narrowing makes no range check: 300
// stored as U8 becomes 44. A buffer already of the wanted width is moved into the store without an
// element loop.
template <class S>
static Storage integer_storage_of_width(Buf<S> v, IntegerWidth w) {
  if (w == width_of<S>()) return Storage::integers(std::move(v));
  switch (w) {
    case IntegerWidth::U8: return Storage::integers(convert_width<uint8_t>(v));
    case IntegerWidth::I16: return Storage::integers(convert_width<int16_t>(v));
    case IntegerWidth::I32: return Storage::integers(convert_width<int32_t>(v));
    case IntegerWidth::I64: break;
  }
  return Storage::integers(convert_width<int64_t>(v));
}

Storage integer_storage_from_u8s(Buf<uint8_t> v, IntegerWidth w) { return integer_storage_of_width(std::move(v), w); }
Storage integer_storage_from_i16s(Buf<int16_t> v, IntegerWidth w) { return integer_storage_of_width(std::move(v), w); }
Storage integer_storage_from_i32s(Buf<int32_t> v, IntegerWidth w) { return integer_storage_of_width(std::move(v), w); }
Storage integer_storage_from_i64s(Buf<int64_t> v, IntegerWidth w) { return integer_storage_of_width(std::move(v), w); }

// Minimum and maximum as two plain reductions, which the compiler keeps in
// vector registers; lanes kept in arrays of their own went through memory
// at every step, three times slower.
template <class S>
static std::pair<int64_t, int64_t> min_max(const Buf<S>& v) {
  const size_t n = v.size();
  const S* p = v.data();
  // Starts from the first element, so the buffer must not be empty; narrowest_of keeps empty ones
  // away.
  S lo = p[0], hi = p[0];
  for (size_t i = 0; i < n; i++) {
    const S x = p[i];
    lo = x < lo ? x : lo;
    hi = x > hi ? x : hi;
  }
  return {int64_t(lo), int64_t(hi)};
}

// An empty buffer also leaves by the first return, before min_max could read an element that is
// not there. Otherwise the range decides: -3 and 500 end in I16, 0 and 70000 in I32.
template <class S>
static Storage narrowest_of(Buf<S> v) {
  // Bytes are already as narrow as a store gets.
  if (std::is_same_v<S, uint8_t> || v.empty()) return integer_storage_of_width(std::move(v), IntegerWidth::U8);
  auto [lo, hi] = min_max(v);
  return integer_storage_of_width(std::move(v), width_for_range(lo, hi));
}

Storage narrowest_storage_from_u8s(Buf<uint8_t> v) { return narrowest_of(std::move(v)); }
Storage narrowest_storage_from_i16s(Buf<int16_t> v) { return narrowest_of(std::move(v)); }
Storage narrowest_storage_from_i32s(Buf<int32_t> v) { return narrowest_of(std::move(v)); }
Storage narrowest_storage_from_i64s(Buf<int64_t> v) { return narrowest_of(std::move(v)); }

// The store may be narrower than the int64 buffer passed in, so a later reader must go by the
// store's own width.
KindResult<Item> array_from_i64s(Dims dims, Buf<int64_t> values) {
  return array_try_new(std::move(dims), narrowest_of(std::move(values)));
}

std::optional<Item> array_from_f64s(Dims dims, Buf<double> values) {
  auto r = array_try_new(std::move(dims), Storage::floats(std::move(values)));
  // The error kind is dropped here; the caller learns only that no array was made.
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace kavrel
