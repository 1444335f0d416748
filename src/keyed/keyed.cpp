/*
 * Builds, reads and merges vectors whose axis carries a key table, and puts such tables on arrays
 * or takes them off. The builders make the plain array first and then attach the keys through
 * keyed_from_array. Reading runs the other way: keyed_parts pairs each key with its item,
 * keyed_entries also insists that every key is present, and merge_records works on those entries
 * before building a new vector. The two primitives start from Y's present tables, so that axes
 * they do not address keep theirs.
 */
#include "keyed/keyed.hpp"

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/keys.hpp"
#include "array/list_walks.hpp"
#include "array/rebuild.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

// Null covers a value that is no array, one without axis info, a stored list too short for this
// axis, and an axis without keys. The pointer is borrowed from the value and must not outlive it.
const AxisKeys* axis_table(const Item& value, size_t axis) {
  if (!value.is(Tag::Array)) return nullptr;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info || info->keys.size() <= axis) return nullptr;
  return info->keys[axis].get();
}

// One entry per axis: the value's key tables, null where an axis has none.
std::vector<Ref<AxisKeys>> tables_per_axis(const Item& value) {
  // The stored list may be shorter than the rank. Sizing by the rank lets callers write to any
  // axis below it.
  std::vector<Ref<AxisKeys>> out(value_rank(value));
  if (!value.is(Tag::Array)) return out;
  const AxisInfo* info = value.as_array().axis_info();
  if (info)
    for (size_t i = 0; i < info->keys.size() && i < out.size(); ++i) out[i] = info->keys[i];
  return out;
}

// The same padding as tables_per_axis, for the names: an axis without one gets a null text.
std::vector<Text> names_per_axis(const Item& value) {
  std::vector<Text> out(value_rank(value));
  if (!value.is(Tag::Array)) return out;
  const AxisInfo* info = value.as_array().axis_info();
  if (info)
    for (size_t i = 0; i < info->names.size() && i < out.size(); ++i) out[i] = info->names[i];
  return out;
}

KindResult<Item> keyed_from_array(Item array, std::vector<Text> keys) {
  Ref<AxisKeys> table = TRY(axis_keys_new(std::move(keys)));
  return value_set_axis_keys(std::move(array), {std::move(table)});
}

}  // namespace

KindResult<Item> keyed_vector_new(std::vector<Text> keys, std::vector<Item> items) {
  // Counted before the items are moved away below.
  const uint64_t n = items.size();
  Item array = n > 0 ? TRY(array_from_items({n}, std::move(items))) : TRY(array_empty({0}, Item::real(0.0), false));
  return keyed_from_array(std::move(array), std::move(keys));
}

KindResult<Item> keyed_vector_from_items(std::vector<Text> keys, std::vector<Item> items) {
  const uint64_t n = keys.size();
  // The dimension comes from the number of keys. The mixed store is built outright, so numbers are
  // not narrowed as they are in keyed_vector_new.
  Item array = items.empty() ? TRY(array_empty({n}, Item::real(0.0), true))
                             : TRY(array_try_new({n}, Storage::mixed(std::move(items))));
  return keyed_from_array(std::move(array), std::move(keys));
}

KindResult<Item> keyed_vector_from_iter(std::vector<Text> keys, std::vector<Item> items) {
  return keyed_vector_new(std::move(keys), std::move(items));
}

KindResult<std::vector<KeyedEntry>> keyed_parts(const Item& value) {
  if (value_rank(value) != 1 || !value.is(Tag::Array)) return kind_error(ErrorCode::Rank);
  const Array& a = value.as_array();
  std::vector<KeyedEntry> out;
  // Tested before the key table, so an empty vector without keys reads as a record with no entries
  // instead of failing.
  if (a.count() == 0) return out;
  const AxisKeys* keys = axis_table(value, 0);
  if (!keys) return kind_error(ErrorCode::Domain);
  const size_t n = std::min<size_t>(a.count(), keys->size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(KeyedEntry{keys->keys[i], item_at(a.store(), i)});
  return out;
}

KindResult<std::vector<KeyedEntry>> keyed_entries(const Item& value) {
  std::vector<KeyedEntry> parts = TRY(keyed_parts(value));
  // One gap fails the whole record: for the keys a, none, c this gives DOMAIN, where keyed_parts
  // returns three entries.
  for (const KeyedEntry& e : parts)
    if (!e.key) return kind_error(ErrorCode::Domain);
  return parts;
}

std::optional<Item> keyed_find(const Item& value, std::string_view key) {
  if (value_rank(value) != 1 || !value.is(Tag::Array)) return std::nullopt;
  const AxisKeys* keys = axis_table(value, 0);
  // A wrong kind of value, a missing table and an unknown key all give none, so the caller cannot
  // tell them apart.
  if (!keys || keys->index.empty()) return std::nullopt;
  std::optional<uint64_t> pos = keys->find(key);
  if (!pos) return std::nullopt;
  return item_at(value.as_array().store(), size_t(*pos));
}

KindResult<Item> merge_records(const Item& left, const Item& right) {
  std::vector<KeyedEntry> merged = TRY(keyed_entries(left));
  std::vector<KeyedEntry> over = TRY(keyed_entries(right));
  // Laying b:9 c:3 over a:1 b:2 gives a:1 b:9 c:3. Each right entry scans the merged list, so the
  // cost grows with the product of the two lengths.
  for (KeyedEntry& e : over) {
    auto same =
        std::find_if(merged.begin(), merged.end(), [&](const KeyedEntry& m) { return texts_equal(m.key, e.key); });
    if (same != merged.end()) {
      same->item = std::move(e.item);
    } else {
      merged.push_back(std::move(e));
    }
  }
  // Building afresh picks the store again, since right's items may not fit the one left had.
  return keyed_vector_new(std::move(merged));
}

Item text_to_char_vector(std::string_view text) { return char_vector_of_text(text); }

KindResult<std::vector<Text>> key_list_from_value(const Item& value) {
  // Tried first, so that the text abc is one key and not three keys of one character.
  if (std::optional<Text> text = value_as_text(value)) return std::vector<Text>{std::move(*text)};
  if (!value.is(Tag::Array) || value_rank(value) > 1) return kind_error(ErrorCode::Domain);
  const size_t n = value_count(value);
  std::vector<Text> out;
  out.reserve(n);
  for (size_t p = 0; p < n; ++p) {
    Item it = value_ravel_item(value, p);
    if (std::optional<Text> text = value_as_text(it)) {
      out.push_back(std::move(*text));
      continue;
    }
    // A number stands for a position without a key, but only its own.
    if (!it.is_number()) return kind_error(ErrorCode::Domain);
    // Positions count from zero: the items 'a' 1 'c' give the keys a, none, c, while 'a' 2 'c' is
    // a DOMAIN error.
    KindResult<uint64_t> c = item_to_count(it);
    if (!c || *c != p) return kind_error(ErrorCode::Domain);
    out.emplace_back();
  }
  return out;
}

MsgResult<Item> axis_keys_from_lists(Item array, std::vector<std::optional<std::vector<Text>>> lists) {
  if (lists.size() != value_rank(array)) return std::unexpected("axis_keys must have one entry per axis");
  std::vector<Ref<AxisKeys>> tables(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    // The tables start out null and are not taken from the array, so an axis without a list ends
    // up without keys even if it had some.
    if (!lists[i]) continue;
    KindResult<Ref<AxisKeys>> t = axis_keys_new(std::move(*lists[i]));
    if (!t) return std::unexpected("axis keys must be unique");
    tables[i] = std::move(*t);
  }
  KindResult<Item> keyed = value_set_axis_keys(std::move(array), std::move(tables));
  if (!keyed) return std::unexpected("key lists must match array axes");
  return std::move(*keyed);
}

// ---------------------------------------------------------------------------
// Key and unkey.

KindResult<Item> primitive_key(const Item& keys, const Item& y, std::optional<std::vector<size_t>> axes) {
  // K is read in one of three ways: with keys of its own, each item is an axis's key list and K's
  // keys are the axis names; otherwise as one key list for one axis; failing that, as a vector of
  // key lists, one per axis.
  std::vector<std::vector<Text>> lists;
  std::vector<Text> names;
  const AxisKeys* own = axis_table(keys, 0);
  const bool keyed = own != nullptr;
  auto lists_from_items = [&]() -> KindResult<void> {
    for (size_t i = 0; i < value_count(keys); ++i) lists.push_back(TRY(key_list_from_value(value_ravel_item(keys, i))));
    return {};
  };
  if (keyed) {
    // Only axis 0 was looked at above, so a matrix with keyed rows gets this far.
    if (value_rank(keys) != 1) return kind_error(ErrorCode::Rank);
    TRY(lists_from_items());
    names = own->keys;
  } else {
    // This reading goes first: the vector 'a' 'b' is two keys for one axis, not one key for each
    // of two axes.
    KindResult<std::vector<Text>> one = key_list_from_value(keys);
    if (one) {
      lists.push_back(std::move(*one));
    } else {
      // The kind from the first reading is kept where K cannot be a vector of lists.
      if (!keys.is(Tag::Array) || value_rank(keys) != 1) return std::unexpected(one.error());
      TRY(lists_from_items());
    }
    // A single key on its own makes a record of one entry holding Y whole.
    if (lists.size() == 1 && !axes && lists[0].size() == 1 && lists[0][0])
      return keyed_vector_new(std::move(lists[0]), std::vector<Item>{y});
  }
  std::vector<size_t> on;
  if (axes) {
    on = std::move(*axes);
  } else {
    // Without given axes, list i goes to axis i, so two lists key the first two axes of Y.
    for (size_t i = 0; i < lists.size(); ++i) on.push_back(i);
  }
  if (on.size() != lists.size()) return kind_error(ErrorCode::Length);
  // Taken from Y so that the loop below replaces only the addressed axes.
  std::vector<Ref<AxisKeys>> tables = tables_per_axis(y);
  std::vector<Text> axis_names = names_per_axis(y);
  for (size_t i = 0; i < on.size(); ++i) {
    const size_t a = on[i];
    if (a >= value_rank(y)) return kind_error(ErrorCode::Rank);
    tables[a] = TRY(axis_keys_new(std::move(lists[i])));
    // A position of K without a key clears the name of its axis.
    if (keyed) axis_names[a] = i < names.size() ? names[i] : Text();
  }
  Item out = TRY(value_set_axis_keys(y, std::move(tables)));
  // The names were not touched in this case, so there is nothing to write back.
  if (!keyed) return out;
  return value_with_names_and_keys(std::move(out), std::move(axis_names));
}

KindResult<Item> primitive_unkey(const Item& y, std::optional<std::vector<size_t>> axes) {
  if (!axes) {
    const AxisInfo* info = y.is(Tag::Array) ? y.as_array().axis_info() : nullptr;
    // With no key tables to remove, Y is returned as it is.
    if (!info || info->keys.empty()) return y;
    return value_set_axis_keys(y, {});
  }
  std::vector<Ref<AxisKeys>> tables = tables_per_axis(y);
  for (size_t a : *axes) {
    if (a >= value_rank(y)) return kind_error(ErrorCode::Rank);
    // Only the listed axes lose their table: axis 1 of a matrix keyed both ways leaves the row
    // keys in place.
    tables[a] = Ref<AxisKeys>();
  }
  return value_set_axis_keys(y, std::move(tables));
}

KindResult<Item> keyed_vector_new(std::vector<KeyedEntry> entries) {
  std::vector<Text> keys;
  std::vector<Item> items;
  keys.reserve(entries.size());
  items.reserve(entries.size());
  // Keys and items are split in step, so position i in both lists comes from the same entry.
  for (KeyedEntry& e : entries) {
    keys.push_back(std::move(e.key));
    items.push_back(std::move(e.item));
  }
  return keyed_vector_new(std::move(keys), std::move(items));
}

}  // namespace kavrel
