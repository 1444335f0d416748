/*
 * Grows a store by single items, copies or ranges while keeping it in a typed kind that holds
 * every element, and falls back to a list of items when none does. An append first promotes the
 * store to the joint class of what it holds and what is coming, then copies or converts into it;
 * once the store is mixed, items are pushed directly. The builder's fresh flag and cls steer this
 * and must stay in step with the store's real kind. Integers equal to a sentinel value get
 * separate checks, since a sentinel store would read them back as ∞ or NaN.
 */
#include "array/growing.hpp"

#include <cmath>

#include "array/kernels/kernels.hpp"

namespace kavrel {

namespace {

// The largest length enlist_collect lets the store reach; exactly this many elements is still
// accepted.
constexpr uint64_t ITEM_LIMIT = 1'000'000'000;

// Whether the store already is the store of class c (a Float store holds both
// non-finite and float; an integer store only its own width).
bool store_holds(const Storage& s, NumericClass c) noexcept {
  // A Float store reports Float whatever its contents, so a request for NonFinite has to be
  // matched here explicitly.
  NumericClass own = storage_class_of(s);
  if (own == NumericClass::Float) return c == NumericClass::Float || c == NumericClass::NonFinite;
  return own == c;
}

// NonFinite and Float elements sit in the same double store, so moving between the two changes
// only the class and needs no conversion.
bool same_store_kind(NumericClass a, NumericClass b) noexcept {
  auto k = [](NumericClass c) { return c == NumericClass::NonFinite ? NumericClass::Float : c; };
  return k(a) == k(b);
}

// Holds for {∞, NaN} but not for {∞, 1.5}. An empty store answers false, so it keeps its Float
// class when integers arrive.
bool all_nonfinite(const Storage& s) {
  const auto b = s.elems<double>();
  if (b.empty()) return false;
  for (double x : b)
    if (std::isfinite(x)) return false;
  return true;
}

// A plain 64-bit integer that a sentinel store would read as ∞ or NaN.
bool plain_sentinel_in(const TypedView& v, size_t first, size_t end) {
  // Only the plain I64 kind is scanned: in an I64Sentinel source those values already mean ∞ or
  // NaN.
  return v.kind == StorageKind::I64 && end > first && i64s_hold_sentinel(v.as<int64_t>() + first, end - first);
}

// The store must already be mixed, because the elements go straight into its item list. A scalar
// counts as the range 0 to 1.
void append_items_of(GrowingStorage& b, const Item& value, uint64_t first, uint64_t end) {
  std::vector<Item>& out = b.storage.items();
  items_reserve_more(out, size_t(end - first));
  if (!value.is(Tag::Array)) {
    KV_CHECK(first == 0 && end == 1, "a scalar has one element");
    out.push_back(item_clone(value));
    return;
  }
  const Storage& s = value.as_array().store();
  for (uint64_t i = first; i < end; i++) out.push_back(item_at(s, size_t(i)));
}

}  // namespace

NumericClass storage_class_of(const Storage& s) noexcept { return kind_info(s.kind()).cls; }

GrowingStorage growing_storage_fresh(size_t capacity, bool keep_kinds) {
  // The I64 class is a placeholder until the first promotion, which is why callers test fresh
  // before relying on cls.
  return GrowingStorage{storage_with_capacity(NumericClass::I64, capacity), true, keep_kinds, NumericClass::I64};
}

GrowingStorage growing_storage_of(Storage store, bool keep_kinds) {
  NumericClass c = storage_class_of(store);
  return GrowingStorage{std::move(store), false, keep_kinds, c};
}

size_t growing_length(const GrowingStorage& b) noexcept { return b.storage.size(); }

void growing_reserve_more(GrowingStorage& b, size_t k) {
  if (b.storage.is_mixed()) {
    items_reserve_more(b.storage.items(), k);
    return;
  }
  // The kind is known only at run time, so the call is dispatched to the matching element type;
  // the Mixed branch is compiled out because it was handled above.
  with_kind(b.storage.kind(), [&](auto dc) {
    constexpr StorageKind D = decltype(dc)::value;
    if constexpr (D != StorageKind::Mixed) b.storage.elems<KindT<D>>().reserve_more(k);
  });
}

GrowingStorage growing_storage_for_values(std::span<const Item* const> values, size_t capacity, bool keep_kinds) {
  std::vector<const Item*> speaking;
  speaking.reserve(values.size());
  for (const Item* v : values) {
    // An empty typed array says nothing about the result; an empty mixed one does.
    if (v->is(Tag::Array) && value_count(*v) == 0 && item_storage_class(*v, false) != NumericClass::None) continue;
    speaking.push_back(v);
  }
  if (speaking.empty()) return growing_storage_fresh(capacity, keep_kinds);
  bool integral = false;
  // The flag is settled over all the values before any class is taken, since each class below is
  // asked for with it; a later integer can thus affect how an earlier value is classed.
  for (const Item* v : speaking) integral |= is_below_float_class(item_storage_class(*v, false));
  NumericClass c = item_storage_class(*speaking[0], integral);
  // None absorbs everything: once one value needs items, the remaining classes cannot change the
  // outcome and the loop ends.
  for (size_t i = 1; i < speaking.size() && c != NumericClass::None; i++) {
    NumericClass d = item_storage_class(*speaking[i], integral);
    c = d == NumericClass::None ? d : numeric_class_join(c, d, keep_kinds);
  }
  return GrowingStorage{storage_with_capacity(c, capacity), false, keep_kinds, c};
}

// Rebuilds each element through item_at, so sentinels come out as real ∞ or NaN items. The
// capacity is carried over to keep room already reserved. On a store that is mixed already, only
// the flags are set.
void storage_make_mixed(GrowingStorage& b) {
  b.fresh = false;
  b.cls = NumericClass::None;
  if (b.storage.is_mixed()) return;
  std::vector<Item> items;
  items.reserve(b.storage.capacity());
  for (size_t i = 0, n = b.storage.size(); i < n; i++) items.push_back(item_at(b.storage, i));
  b.storage = Storage::mixed(std::move(items));
}

// Makes the store able to take elements of class c. A fresh store is replaced, a mixed one stays
// mixed, and otherwise the join of both classes decides between keeping the store, flagging it in
// place, converting it or turning it into items. Callers must look at the store's kind again
// afterwards.
void storage_promote(GrowingStorage& b, NumericClass c) {
  Storage& s = b.storage;
  if (b.fresh) {
    b.fresh = false;
    if (s.is_mixed() && c == NumericClass::None) {
      b.cls = c;
      return;
    }
    // A fresh I64 store asked for I64 keeps its allocation and only commits.
    if (c != NumericClass::None && store_holds(s, c)) {
      b.cls = c;
      return;
    }
    // The store is swapped without converting anything, so elements in it would be lost.
    KV_CHECK(s.size() == 0, "a fresh store holds elements");
    s = storage_with_capacity(c, s.capacity());
    b.cls = c;
    return;
  }
  if (b.cls == NumericClass::None) return;
  if (c == NumericClass::None) return storage_make_mixed(b);
  if (c == b.cls) return;
  NumericClass p = b.cls;
  // As the joint class of the values has it: below float, a store of no
  // finite element joins as the sentinel store.
  if (p == NumericClass::Float && is_below_float_class(c) && all_nonfinite(s))
    p = NumericClass::NonFinite;
  NumericClass j = numeric_class_join(p, c, b.keep_kinds);
  if (j == NumericClass::None) return storage_make_mixed(b);
  if (j == p) return;
  b.cls = j;
  if (same_store_kind(j, p)) return;
  // Plain and sentinel 64-bit stores share their layout, so setting the flag is enough. Narrower
  // integers take the conversion below instead.
  if (j == NumericClass::Sentinel && s.variant() == StoreVariant::Integer && s.width() == IntegerWidth::I64) {
    // Held integers equal to a sentinel value would read back as ∞ or NaN.
    const auto e = s.elems<int64_t>();
    if (i64s_hold_sentinel(e.data(), e.size())) return storage_make_mixed(b);
    s.set_sentinels(true);
    return;
  }
  // The converted store is filled completely before it replaces the old one, because the view
  // being read points into the old store.
  Storage to = storage_with_capacity(j, s.capacity());
  TypedView from = storage_kind(s);
  KV_CHECK(storage_extend_converted(to, from, 0, from.count), "promotion without a kernel");
  s = std::move(to);
}

TypedView growing_prepare_for(GrowingStorage& b, const Item& value) {
  // A fresh store's cls says nothing about contents, so it must not count as below float here.
  storage_promote(b, item_storage_class(value, is_below_float_class(b.cls) && !b.fresh));
  TypedView v = value_typed_view(value);
  // This test has to follow the promotion, which may just have made the store a sentinel one. The
  // returned view describes the source, so the caller still has to check whether the store went
  // mixed.
  if (b.storage.kind() == StorageKind::I64Sentinel && plain_sentinel_in(v, 0, v.count)) storage_make_mixed(b);
  return v;
}

// The item is converted once and the result repeated n times. After false the store is mixed, so
// the caller can push items at once.
bool storage_try_push_item(GrowingStorage& b, const Item& item, uint64_t n) {
  storage_promote(b, element_class(item));
  if (b.storage.is_mixed()) return false;
  bool ok = with_kind(b.storage.kind(), [&](auto dc) {
    constexpr StorageKind D = decltype(dc)::value;
    if constexpr (D == StorageKind::Mixed) {
      return false;
    } else {
      KindT<D> e;
      // Refused only for an integer equal to a sentinel value in a sentinel store.
      if (!element_from_item<D>(item, e)) return false;
      extend_repeat<D>(b.storage.elems<KindT<D>>(), n, e);
      return true;
    }
  });
  if (!ok) storage_make_mixed(b);
  return ok;
}

void storage_push_item(GrowingStorage& b, Item item) {
  // A mixed store takes any item as it is: most cell results of nested values.
  if (!b.fresh && b.storage.is_mixed()) {
    b.cls = NumericClass::None;
    b.storage.items().push_back(std::move(item));
    return;
  }
  if (storage_try_push_item(b, item, 1)) return;
  storage_make_mixed(b);
  b.storage.items().push_back(std::move(item));
}

void storage_push_copies(GrowingStorage& b, const Item& item, uint64_t n) {
  // Zero copies must return before the promotion, which would otherwise widen the store for an
  // element that never arrives.
  if (n == 0) return;
  if (storage_try_push_item(b, item, n)) return;
  storage_make_mixed(b);
  std::vector<Item>& out = b.storage.items();
  items_reserve_more(out, size_t(n));
  for (uint64_t k = 0; k < n; k++) out.push_back(item_clone(item));
}

// Tries the cheapest way first: a same-kind copy, then a converting kernel, then single items. An
// empty range leaves even a fresh store uncommitted.
void storage_append_range(GrowingStorage& b, const Item& value, uint64_t first, uint64_t end) {
  if (first >= end) return;
  KV_CHECK(end <= value_count(value), "range outside the value");
  // The class is asked of the whole value, even when only part of it is appended.
  storage_promote(b, item_storage_class(value, is_below_float_class(b.cls) && !b.fresh));
  TypedView v = value_typed_view(value);
  if (!b.storage.is_mixed()) {
    // Only the appended range is scanned, so a sentinel-valued integer elsewhere in the source
    // does not force items.
    if (b.storage.kind() == StorageKind::I64Sentinel && plain_sentinel_in(v, size_t(first), size_t(end))) {
      storage_make_mixed(b);
    } else {
      if (storage_append_same_kind(b.storage, v, size_t(first), size_t(end))) return;
      if (storage_extend_converted(b.storage, v, size_t(first), size_t(end))) return;
      storage_make_mixed(b);
    }
  }
  append_items_of(b, value, first, end);
}

// Simple values are appended as one range; other arrays are walked item by item, recursing into
// nested arrays, so order is depth first. On failure, the elements gathered so far remain in the
// store.
Result<void> enlist_collect(const Item& value, GrowingStorage& b, const SourceSpan& span) {
  auto limit = [&] { return std::unexpected(make_error(span, ErrorKind(ErrorCode::Limit), "enlist exceeds array limits")); };
  if (value_is_simple(value)) {
    size_t n = value_count(value);
    if (growing_length(b) + n > ITEM_LIMIT) return limit();
    storage_append_range(b, value, 0, n);
    return {};
  }
  for (const Item& e : value.as_array().store().items()) {
    if (e.is(Tag::Array)) {
      TRY(enlist_collect(e, b, span));
      continue;
    }
    // One item is about to be added, so a store already at the limit is refused, in agreement with
    // the range test above.
    if (growing_length(b) >= ITEM_LIMIT) return limit();
    storage_push_item(b, item_clone(e));
  }
  return {};
}

}  // namespace kavrel
