/*
 * Turns a settings record into display settings and back. Reading works on a copy of the settings
 * that replaces the caller's once every entry has passed, and an unknown or missing key is a
 * Domain error. Counts pass through count_setting on the way in and count_item on the way out,
 * which agree that ∞ stands for UNBOUNDED.
 */
#include "display/prefs.hpp"

#include <limits>
#include <string_view>

#include "array/array.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"

namespace kavrel {

// Takes a number or a rank-0 array holding one. Infinity is caught before item_to_count and
// becomes UNBOUNDED; with `nonzero` set, a count of 0 is a Domain error.
static KindResult<uint64_t> count_setting(const Item& value, bool nonzero) {
  const Item* item = &value;
  Item single;
  if (value.is(Tag::Array)) {
    const Array& a = value.as_array();
    if (a.rank() != 0) return kind_error(ErrorCode::Domain);
    single = item_at(a.store(), 0);
    item = &single;
  }
  if (!item->is_number()) return kind_error(ErrorCode::Domain);
  uint64_t n = 0;
  if (item->is(Tag::Float) && item->as_f64() == std::numeric_limits<double>::infinity()) n = UNBOUNDED;
  else n = TRY(item_to_count(*item));
  if (nonzero && n == 0) return kind_error(ErrorCode::Domain);
  return n;
}

KindResult<void> apply_display_prefs(DisplaySettings& settings, const Item& record) {
  std::vector<KeyedEntry> entries = TRY(keyed_parts(record));
  // TRY may return from the middle of the loop, so the entries before a bad one must have touched
  // nothing but this copy.
  DisplaySettings work = settings;
  for (const KeyedEntry& e : entries) {
    if (!e.key) return kind_error(ErrorCode::Domain);
    const std::string_view key = e.key->text;
    if (key == "box") work.box = TRY(value_single_boolean(e.item));
    else if (key == "trees") work.trees = TRY(value_single_boolean(e.item));
    else if (key == "fns") work.fns = TRY(value_single_boolean(e.item));
    else if (key == "limit") work.limit = TRY(count_setting(e.item, false));
    else if (key == "edges") work.edges = TRY(count_setting(e.item, false));
    else if (key == "prec") work.prec = TRY(count_setting(e.item, true));
    else if (key == "width") work.width = TRY(count_setting(e.item, true));
    else return kind_error(ErrorCode::Domain);
  }
  work.column_budget = settings.column_budget;
  settings = work;
  return {};
}

// The reverse of count_setting, so a record from display_prefs_record can be applied again.
static Item count_item(uint64_t n) {
  if (n == UNBOUNDED) return Item::real(std::numeric_limits<double>::infinity());
  return item_from_u64(n);
}

Item display_prefs_record(const DisplaySettings& s) {
  std::vector<KeyedEntry> entries;
  auto add = [&](std::string_view key, Item item) { entries.push_back(KeyedEntry{make_text(key), std::move(item)}); };
  add("box", Item::boolean(s.box));
  add("trees", Item::boolean(s.trees));
  add("fns", Item::boolean(s.fns));
  add("limit", count_item(s.limit));
  add("edges", count_item(s.edges));
  add("prec", count_item(s.prec));
  add("width", count_item(s.width));
  KindResult<Item> r = keyed_vector_new(std::move(entries));
  KV_CHECK(r.has_value(), "seven distinct keys make a record");
  return std::move(*r);
}

}  // namespace kavrel
