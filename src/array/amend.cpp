#include "array/amend.hpp"

#include <cmath>

#include "array/growing.hpp"

namespace kavrel {

namespace {

// Makes the array held once, then its store.
Array& make_private(Item& value) {
  KV_CHECK(value.is(Tag::Array), "amending a value that is not an array");
  if (value.as_array().refs.load(std::memory_order_acquire) != 1) {
    const Array& a = value.as_array();
    value = array_item_with_shape(array_shape_clone(a.shape), a.storage);
  }
  Array& a = value.as_array();
  if (!a.storage.unique()) a.storage = make_ref<Storage>(a.storage->clone());
  return a;
}

// Whether a destination element type takes a source kind, as the extend
// kernels do; a Boolean store takes only Booleans (checked at run time).
template <class D, StorageKind K>
constexpr bool takes() {
  constexpr bool real = uint8_t(K) <= 4;  // the integer widths and Boolean
  if constexpr (std::is_same_v<D, char32_t>) return K == StorageKind::Character;
  else if constexpr (std::is_same_v<D, Complex>)
    return real || K == StorageKind::I64Sentinel || K == StorageKind::Float || K == StorageKind::Complex;
  else if constexpr (std::is_same_v<D, double> || std::is_same_v<D, int64_t>)
    return real || K == StorageKind::I64Sentinel || K == StorageKind::Float;
  else return real;
}

template <class D, StorageKind K, class S>
D convert(S x) {
  if constexpr (std::is_same_v<D, char32_t>) return x;
  else if constexpr (std::is_same_v<D, Complex>) {
    if constexpr (K == StorageKind::Complex) return x;
    else return Complex{convert<double, K>(x), 0.0};
  } else if constexpr (std::is_same_v<D, double>) {
    if constexpr (K == StorageKind::I64Sentinel) return is_sentinel_value(x) ? f64_of_sentinel(x) : double(x);
    else return double(x);
  } else if constexpr (K == StorageKind::Float) {
    return sentinel_of_f64(x);  // only infinities and NaNs reach an integer store
  } else {
    return D(x);  // the promotion made the store wide enough
  }
}

// Writes count converted source elements through put(k, element); false when
// the pair of kinds has no kernel.
template <class D, class Put>
bool convert_run(StorageKind dk, const TypedView& src, size_t count, bool one, Put&& put) {
  return visit_view(src, [&](auto span, auto kc) {
    constexpr StorageKind K = decltype(kc)::value;
    if constexpr (!takes<D, K>()) {
      return false;
    } else {
      if (dk == StorageKind::Boolean && K != StorageKind::Boolean) return false;
      for (size_t k = 0; k < count; k++) put(k, convert<D, K>(span[one ? 0 : k]));
      return true;
    }
  });
}

// Calls f(Buf<D>&) for the typed buffer of a store.
template <class F>
bool with_typed_buf(Storage& s, F&& f) {
  switch (s.variant()) {
    case StoreVariant::Boolean: return f(s.elems<uint8_t>());
    case StoreVariant::Integer:
      switch (s.width()) {
        case IntegerWidth::U8: return f(s.elems<uint8_t>());
        case IntegerWidth::I16: return f(s.elems<int16_t>());
        case IntegerWidth::I32: return f(s.elems<int32_t>());
        case IntegerWidth::I64: return f(s.elems<int64_t>());
      }
      break;
    case StoreVariant::Float: return f(s.elems<double>());
    case StoreVariant::Complex: return f(s.elems<Complex>());
    case StoreVariant::Character: return f(s.elems<char32_t>());
    case StoreVariant::Mixed: break;
  }
  return false;
}

// Promotion and the turn to items run on the growing store's rules; the store
// stays where it is, so shared references see it change in place.
void make_mixed(Storage& s) {
  GrowingStorage g = growing_storage_of(std::move(s), false);
  storage_make_mixed(g);
  s = std::move(g.storage);
}

void promote_for(Storage& s, NumericClass c) {
  GrowingStorage g = growing_storage_of(std::move(s), false);
  storage_promote(g, c);
  s = std::move(g.storage);
}

// A plain integer equal to a sentinel value, which a sentinel store would read as ∞ or NaN.
bool holds_plain_sentinel_value(const TypedView& v) {
  return v.kind == StorageKind::I64 && i64s_hold_sentinel(v.as<int64_t>(), v.count);
}

bool has_closure_level(const Item& it) { return item_closure_level(it).has_value(); }

}  // namespace

void storage_set_positions(Item& value, std::span<const uint64_t> positions, const Item& v) {
  if (positions.empty()) return;
  Array& a = make_private(value);
  Storage& s = *a.storage;
  for (uint64_t p : positions) KV_CHECK(p < s.size(), "amend position outside the store");
  size_t source_count = value_count(v);
  bool one = source_count == 1;
  KV_CHECK(one || source_count >= positions.size(), "fewer new elements than positions");

  if (s.is_mixed()) {
    bool first = false, level = has_closure_level(v);
    for (uint64_t p : positions) {
      first |= p == 0;
      if (!level) level = has_closure_level(s.items()[p]);
    }
    if (first) s.caches().prototype.reset();
    if (level) s.caches().closure_level.reset();
  }

  TypedView src = value_typed_view(v);
  NumericClass cls = storage_class_of(s);
  bool integral = cls != NumericClass::None && uint8_t(cls) < 7;
  promote_for(s, item_storage_class(v, integral));

  if (!s.is_mixed()) {
    StorageKind dk = s.kind();
    bool written = with_typed_buf(s, [&](auto& buf) {
      using D = std::remove_reference_t<decltype(*buf.data())>;
      // A plain integer that equals a sentinel value never enters a flagged store.
      if (dk == StorageKind::I64Sentinel && holds_plain_sentinel_value(src)) return false;
      return convert_run<D>(dk, src, positions.size(), one, [&](size_t k, D x) { buf[positions[k]] = x; });
    });
    if (written) return;
    make_mixed(s);
  }
  std::vector<Item>& items = s.items();
  for (size_t k = 0; k < positions.size(); k++) items[positions[k]] = value_ravel_item(v, one ? 0 : k);
}

Item& storage_descend_path(Item& value, std::span<const uint64_t> path, size_t n, bool new_has_level) {
  KV_CHECK(n <= path.size(), "path shorter than its length");
  Item* c = &value;
  for (size_t i = 0; i < n; i++) {
    uint64_t p = path[i];
    Array& a = make_private(*c);
    Storage& s = *a.storage;
    KV_CHECK(s.is_mixed(), "a path through a typed store");
    KV_CHECK(p < s.size(), "path position outside the store");
    if (p == 0) s.caches().prototype.reset();
    if (new_has_level || has_closure_level(s.items()[p])) s.caches().closure_level.reset();
    c = &s.items()[p];
  }
  return *c;
}

void value_amend_at_path(Item& value, std::span<const uint64_t> path, Item replacement) {
  if (path.empty()) {
    value = std::move(replacement);
    return;
  }
  bool level = has_closure_level(replacement);
  if (replacement.is(Tag::Array)) replacement = std::move(item_to_rank0_array(replacement).value());
  Item& c = storage_descend_path(value, path, path.size() - 1, level);
  uint64_t last[] = {path.back()};
  storage_set_positions(c, last, replacement);
}

}  // namespace kavrel
