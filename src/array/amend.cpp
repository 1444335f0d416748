#include "array/amend.hpp"

#include <cmath>

#include "array/growing.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

namespace {

template <StorageKind D, StorageKind S>
bool convert_pair_to_positions(Storage& s, std::span<const uint64_t> positions, const TypedView& src, bool one) {
  if constexpr (!has_pair(D, S)) {
    return false;
  } else {
    Buf<KindT<D>>& buf = s.elems<KindT<D>>();
    const KindT<S>* from = src.as<KindT<S>>();
    for (size_t k = 0; k < positions.size(); k++) buf[positions[k]] = convert<D, S>(from[one ? 0 : k]);
    return true;
  }
}

// Writes source element k (the only one when `one`) at positions[k], by the
// kernels' conversion rule; false, writing nothing, when the pair of kinds has
// no kernel.
bool convert_to_positions(Storage& s, std::span<const uint64_t> positions, const TypedView& src, bool one) {
  return with_kind(s.kind(), [&](auto dc) {
    return with_kind(src.kind, [&](auto sc) {
      return convert_pair_to_positions<decltype(dc)::value, decltype(sc)::value>(s, positions, src, one);
    });
  });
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
  size_t source_count = value_count(v);
  bool one = source_count == 1;
  KV_CHECK(one || source_count >= positions.size(), "fewer new elements than positions");
  if (!value.is(Tag::Array)) {
    // A scalar's one position is the scalar itself: the last write is what remains.
    for (uint64_t p : positions) KV_CHECK(p == 0, "amend position outside the store");
    value = value_ravel_item(v, one ? 0 : positions.size() - 1);
    return;
  }
  Array& a = array_private(value);
  Storage& s = a.store_to_change();
  for (uint64_t p : positions) KV_CHECK(p < s.size(), "amend position outside the store");

  if (s.is_mixed()) {
    bool first = false, level = has_closure_level(v);
    for (uint64_t p : positions) {
      first |= p == 0;
      if (!level) level = has_closure_level(s.items()[p]);
    }
    if (MixedCaches* c = s.caches_if_made()) {
      if (first) c->prototype.reset();
      if (level) c->closure_level.reset();
    }
  }

  TypedView src = value_typed_view(v);
  NumericClass cls = storage_class_of(s);
  promote_for(s, item_storage_class(v, is_below_float_class(cls)));

  if (!s.is_mixed()) {
    // A plain integer that equals a sentinel value never enters a flagged store.
    bool refused = s.kind() == StorageKind::I64Sentinel && holds_plain_sentinel_value(src);
    if (!refused && convert_to_positions(s, positions, src, one)) return;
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
    Array& a = array_private(*c);
    Storage& s = a.store_to_change();
    KV_CHECK(s.is_mixed(), "a path through a typed store");
    KV_CHECK(p < s.size(), "path position outside the store");
    if (MixedCaches* made = s.caches_if_made()) {
      if (p == 0) made->prototype.reset();
      if (new_has_level || has_closure_level(s.items()[p])) made->closure_level.reset();
    }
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
