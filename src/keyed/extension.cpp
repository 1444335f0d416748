/*
 * Adds keyed positions to an array's axes and reorders an array to match other key tables. A
 * selector is first read as plain or as keys; the keys an axis lacks are collected from it, and
 * the axes can then be extended by those lists, either by appending in place or by rebuilding the
 * whole array with fill items. Alignment maps each differing axis onto its target table and
 * gathers the elements in the new order. Both rebuilding paths end in one helper that checks keys
 * and names and puts the shape back on the data.
 */
#include "keyed/extension.hpp"

#include <algorithm>

#include "array/elements.hpp"
#include "array/gather.hpp"
#include "array/growing.hpp"
#include "array/key_lists.hpp"
#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {

namespace {

bool numeric_store(const Storage& s) {
  switch (s.kind()) {
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64:
    case StorageKind::Float: return true;
    default: return false;
  }
}

}  // namespace

// Plain is the starting kind and stays for numbers, numeric arrays and arrays without any text. A
// lone character or a character vector is one key; other arrays give one key per element and keep
// their dimensions.
KindResult<Selector> selector_from_value(const Item& value) {
  Selector out;
  if (!value.is(Tag::Array)) {
    if (value.is(Tag::Char)) {
      out.kind = Selector::Kind::OneKey;
      out.keys.push_back(*value_as_text(value));
    }
    return out;
  }
  const Array& a = value.as_array();
  if (numeric_store(a.store())) return out;
  if (a.rank() == 1 && a.store().variant() == StoreVariant::Character) {
    out.kind = Selector::Kind::OneKey;
    out.keys.push_back(*value_as_text(value));
    return out;
  }
  const size_t n = a.count();
  std::vector<Text> keys;
  keys.reserve(n);
  bool some_text = false, all_text = true;
  for (size_t i = 0; i < n; ++i) {
    std::optional<Text> t = value_as_text(value_ravel_item(value, i));
    if (t) {
      some_text = true;
      keys.push_back(std::move(*t));
    } else {
      all_text = false;
    }
  }
  if (!some_text) return out;
  if (!all_text) return kind_error(ErrorCode::Domain);
  out.kind = Selector::Kind::Keys;
  out.keys = std::move(keys);
  out.dims = a.dims();
  return out;
}


namespace {

const AxisInfo* info_of(const Item& v) { return v.is(Tag::Array) ? v.as_array().axis_info() : nullptr; }

Ref<AxisKeys> table_of(const AxisInfo* info, size_t axis) {
  return info && axis < info->keys.size() ? info->keys[axis] : Ref<AxisKeys>();
}

// Keys and names of every axis on new dimensions.
KindResult<Item> assembled(Dims dims, Storage store, std::vector<Ref<AxisKeys>> tables, std::vector<Text> names) {
  Shape shape = TRY(shape_set_axis_keys(Shape(std::move(dims)), std::move(tables)));
  // Two axes may not share a name. The inner loop does not run for a null name, so unnamed axes do
  // not clash.
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; names[i] && j < names.size(); ++j)
      if (texts_equal(names[i], names[j])) return kind_error(ErrorCode::Domain);
  shape = shape_set_axis_names(std::move(shape), std::move(names));
  return array_item_with_shape(std::move(shape), std::move(store));
}

std::vector<Text> names_of(const Item& v) {
  const AxisInfo* info = info_of(v);
  return info ? info->names : std::vector<Text>();
}

}  // namespace

// Builds one list per axis, in order of first use, without keys the axis has already. With keys a
// b on the axis, the selector b c d c gives c d. Only selectors with keys count, and one past the
// rank is a RANK error.
KindResult<std::vector<std::vector<Text>>> missing_selection_keys(const Item& value,
                                                                  std::span<const std::optional<Item>> selectors) {
  const size_t rank = value.is(Tag::Array) ? value_rank(value) : 0;
  std::vector<std::vector<Text>> lists(rank);
  const AxisInfo* info = info_of(value);
  for (size_t i = 0; i < selectors.size(); ++i) {
    if (!selectors[i]) continue;
    Selector sel = TRY(selector_from_value(*selectors[i]));
    if (sel.kind == Selector::Kind::Plain) continue;
    if (i >= rank) return kind_error(ErrorCode::Rank);
    const Ref<AxisKeys> table = table_of(info, i);
    std::vector<Text>& list = lists[i];
    for (Text& key : sel.keys) {
      if (table && table->find(key->text)) continue;
      if (std::any_of(list.begin(), list.end(), [&](const Text& k) { return k->text == key->text; })) continue;
      list.push_back(std::move(key));
    }
  }
  return lists;
}

// Lengthens leading axes by the listed keys, one list per axis, and fills the new positions. The
// value is written only after the checks that can fail, so an error leaves it as it was.
KindResult<void> extend_named_axes(Item& value, std::vector<std::vector<Text>> new_keys, bool records) {
  KV_CHECK(value.is(Tag::Array) && value_rank(value) >= 1, "extending the axes of a scalar");
  KV_CHECK(!new_keys.empty() && new_keys.size() <= value_rank(value), "new keys for axes the value lacks");
  const Array& a = value.as_array();
  const Dims old = a.dims();
  const size_t rank = old.size();
  const Item fill = records && rank == 1 ? TRY(keyed_vector_new({}, {})) : fill_item(value);
  const AxisInfo* info = a.axis_info();

  // With keys for the first axis only, the new items lie after the old ones in row-major order, so
  // they can be appended: a 4 by 3 array with two new keys needs a 2 by 3 block of six fill items.
  const bool first_only =
      std::all_of(new_keys.begin() + 1, new_keys.end(), [](const std::vector<Text>& k) { return k.empty(); });
  if (first_only) {
    const std::vector<Text>& keys = new_keys[0];
    if (keys.empty()) return {};
    Dims grown = old;
    grown[0] += keys.size();
    TRY(element_count_checked(grown));
    Dims block = old;
    block[0] = keys.size();
    const uint64_t block_count = TRY(element_count_checked(block));
    // An empty block, as when another axis has length 0, goes on to the general path, which still
    // lengthens the axis.
    if (block_count > 0) {
      // The growth appends keys without testing them: test them here.
      const Ref<AxisKeys> table = table_of(info, 0);
      for (size_t i = 0; i < keys.size(); ++i) {
        if (table && table->find(keys[i]->text)) return kind_error(ErrorCode::Domain);
        for (size_t j = 0; j < i; ++j)
          if (keys[j]->text == keys[i]->text) return kind_error(ErrorCode::Domain);
      }
      Item addition = TRY(array_from_items(std::move(block), std::vector<Item>(size_t(block_count), fill)));
      array_grow(value, addition, std::span<const Text>(keys));
      return {};
    }
  }

  // General path: every position rebuilt, old items where every coordinate is old.
  Dims dims = old;
  std::vector<Ref<AxisKeys>> tables(rank);
  for (size_t i = 0; i < rank; ++i) {
    tables[i] = table_of(info, i);
    if (i >= new_keys.size() || new_keys[i].empty()) continue;
    // An axis without keys gets null ones for its old positions: length 3 and one new key give
    // four entries, the first three null.
    std::vector<Text> list = tables[i] ? tables[i]->keys : std::vector<Text>(size_t(old[i]));
    for (Text& k : new_keys[i]) list.push_back(std::move(k));
    tables[i] = TRY(axis_keys_new(std::move(list)));
    dims[i] = tables[i]->size();
  }
  if (rank > MAX_RANK) return kind_error(ErrorCode::Limit);
  const uint64_t count = TRY(element_count_checked(dims));

  const Storage& from = a.store();
  GrowingStorage b = growing_storage_fresh(size_t(count), false);
  if (from.is_mixed()) {
    storage_make_mixed(b);
  } else {
    storage_promote(b, storage_class_of(from));
  }
  // Works one row of the last axis at a time. Growing 2 by 2 to 3 by 3 copies items 0 and 1 and
  // adds one fill, then items 2 and 3 and one fill, then three fills.
  const uint64_t last_new = dims[rank - 1], last_old = old[rank - 1];
  const uint64_t rows = last_new ? count / last_new : 0;
  std::vector<uint64_t> coord(rank - 1, 0);
  for (uint64_t r = 0; r < rows; ++r) {
    bool all_old = true;
    uint64_t offset = 0;
    for (size_t j = 0; j + 1 < rank; ++j) {
      all_old = all_old && coord[j] < old[j];
      offset = offset * old[j] + coord[j];
    }
    if (all_old && last_old > 0) {
      offset *= last_old;
      storage_append_range(b, value, offset, offset + last_old);
      storage_push_copies(b, fill, last_new - last_old);
    } else {
      storage_push_copies(b, fill, last_new);
    }
    for (size_t j = rank - 1; j-- > 0;) {
      if (++coord[j] < dims[j]) break;
      coord[j] = 0;
    }
  }
  Item out = TRY(assembled(std::move(dims), std::move(b.storage), std::move(tables), names_of(value)));
  value = std::move(out);
  return {};
}

// Reorders the axes whose keys differ from the target's; an axis lacking a table on either side
// keeps its order. A map holds, for each target position, the old position to read.
KindResult<Item> align_to_axis_keys(Item value, std::span<const Ref<AxisKeys>> targets, bool allow_subset) {
  if (!value.is(Tag::Array)) return value;
  const Array& a = value.as_array();
  const size_t rank = a.rank();
  const AxisInfo* info = a.axis_info();
  std::vector<std::optional<std::vector<uint64_t>>> maps(rank);
  bool any = false;
  for (size_t i = 0; i < rank && i < targets.size(); ++i) {
    const Ref<AxisKeys> own = table_of(info, i);
    if (!own || !targets[i] || key_tables_equal(*own, *targets[i])) continue;
    maps[i] = TRY(axis_keys_positions(*own, *targets[i], allow_subset));
    any = true;
  }
  if (!any) return value;

  Dims dims = a.dims();
  std::vector<Ref<AxisKeys>> tables(rank);
  for (size_t i = 0; i < rank; ++i) {
    tables[i] = maps[i] ? targets[i] : table_of(info, i);
    if (maps[i]) dims[i] = maps[i]->size();
  }
  const uint64_t count = TRY(element_count_checked(dims));
  if (count == 0) {
    Item empty = TRY(array_empty(dims, fill_item(value), false));
    Storage store = empty.as_array().store().clone();
    return assembled(std::move(dims), std::move(store), std::move(tables), names_of(value));
  }
  // Row-major strides of the old dimensions pick each gathered element.
  std::vector<uint64_t> stride(rank, 1);
  for (size_t j = rank; j-- > 1;) stride[j - 1] = stride[j] * a.dims()[j];
  std::vector<uint64_t> positions;
  positions.reserve(size_t(count));
  std::vector<uint64_t> coord(rank, 0);
  for (uint64_t n = 0; n < count; ++n) {
    uint64_t p = 0;
    // For dimensions 2 3 the strides are 3 1; with map 2 0 1 on the last axis, coordinate 1 0
    // reads element 1×3 + 2 = 5.
    for (size_t j = 0; j < rank; ++j) p += (maps[j] ? (*maps[j])[size_t(coord[j])] : coord[j]) * stride[j];
    positions.push_back(p);
    for (size_t j = rank; j-- > 0;) {
      if (++coord[j] < dims[j]) break;
      coord[j] = 0;
    }
  }
  GrowingStorage b = growing_storage_fresh(size_t(count), false);
  storage_gather(b, value, positions, 1);
  return assembled(std::move(dims), std::move(b.storage), std::move(tables), names_of(value));
}

}  // namespace kavrel
