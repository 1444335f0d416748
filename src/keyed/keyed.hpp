// Keyed vectors (the language's records) and the key lists of axes: building,
// reading and merging records, key lists from values, and keys attached from
// outside. Failures are bare kinds that the caller words, except where the
// front ends need message texts.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

// One axis's key list with its index; present keys are unique.
using KeyTable = AxisKeys;

struct KeyedEntry {
  Text key;  // null: a position without a key
  Item item;
};

// The items as a vector in the narrowest store they allow (an empty vector has
// a float-zero prototype), its axis keyed by `keys` (null: no key). The array
// is built first, so its LENGTH or LIMIT wins over a repeated key's DOMAIN.
KindResult<Item> keyed_vector_new(std::vector<Text> keys, std::vector<Item> items);
// The same over the entries' keys and items.
KindResult<Item> keyed_vector_new(std::vector<KeyedEntry> entries);
// The same over a mixed store holding the items unchanged; every key present.
KindResult<Item> keyed_vector_from_items(std::vector<Text> keys, std::vector<Item> items);
KindResult<Item> keyed_vector_from_iter(std::vector<Text> keys, std::vector<Item> items);

// Entries in position order: RANK unless a vector, DOMAIN for a non-empty
// vector without keys on its axis.
KindResult<std::vector<KeyedEntry>> keyed_parts(const Item& value);
// As keyed_parts, and DOMAIN where a position has no key.
KindResult<std::vector<KeyedEntry>> keyed_entries(const Item& value);
// The item under the key, by the axis index alone; none for anything else.
std::optional<Item> keyed_find(const Item& value, std::string_view key);
// Left's entries with right's laid over them: an equal key keeps its place and
// takes right's item, a new key goes at the end.
KindResult<Item> merge_records(const Item& left, const Item& right);

// A UTF-8 text as a character vector (the caller keeps it within the array limits).
Item text_to_char_vector(std::string_view text);

// A text is one key; else each item of a scalar or vector is a text or its own
// position (no key). DOMAIN otherwise.
KindResult<std::vector<Text>> key_list_from_value(const Item& value);

// The front ends' way to key an array: one optional list per axis.
MsgResult<Item> axis_keys_from_lists(Item array, std::vector<std::optional<std::vector<Text>>> lists);

// The `:` primitive: K:Y keys the leading axes (or the given ones), a single
// key makes a one-entry record of Y, a keyed K names the axes as well.
KindResult<Item> primitive_key(const Item& keys, const Item& y, std::optional<std::vector<size_t>> axes);
// Y without keys on the given axes (on every axis without a list); names stay.
KindResult<Item> primitive_unkey(const Item& y, std::optional<std::vector<size_t>> axes);

}  // namespace kavrel
