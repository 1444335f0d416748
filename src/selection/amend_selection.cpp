/*
 * Writes replacement values into an array at the positions of a PositionSet. amend_array first
 * aligns and checks the replacement, then takes one of three roads: nested paths, a unit target,
 * or flat offsets written straight into the store. Paths that do not overlap are written one by
 * one, while a path that runs through another's position sends all entries to amend_paths, which
 * rebuilds the target recursively. merge_selected_values is a separate check that repeated
 * positions agree in value.
 */
#include "selection/amend_selection.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "array/amend.hpp"
#include "array/assemble.hpp"
#include "number/match.hpp"
#include "array/shaped_results.hpp"
#include "call/context.hpp"
#include "keyed/extension.hpp"

namespace kavrel {

namespace {

constexpr const char* INVALID = "invalid amended array";

// Element i of the replacement, or its one element for every position.
Item replacement_at(const Item& v, size_t i) { return value_ravel_item(v, value_count(v) == 1 ? 0 : i); }

// [1] is a proper prefix of [1 2], but not of [1]. The size test comes first because std::equal
// with three iterators would read past a shorter b.
bool is_proper_prefix(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  return a.size() < b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The value written at the path; a unit met on the way takes the rest of the
// path as its own position 0 and is replaced whole, as reading gives it.
void write_at_path(Item& target, std::span<const uint64_t> path, Item value) {
  // Counts the steps that still meet an array. If element 2 is the number 5, the path [2 0] stops
  // with reach 1 and is cut to [2], so the number itself is replaced.
  size_t reach = 0;
  Item at = target;
  while (reach < path.size() && at.is(Tag::Array)) at = value_ravel_item(at, size_t(path[reach++]));
  value_amend_at_path(target, reach == path.size() ? path : path.first(reach), std::move(value));
}

}  // namespace

Result<Item> check_replacement(const PositionSet& set, const Item& v, const CallContext& ctx) {
  // Without a shape the set designates one position, which takes v whole, whatever its shape.
  if (!set.shape) return v;
  Item aligned = v;
  const AxisInfo* own = v.is(Tag::Array) ? v.as_array().axis_info() : nullptr;
  const AxisInfo* wanted = set.shape->axis_info.get();
  if (own && !own->keys.empty() && wanted && !wanted->keys.empty()) {
    KindResult<Item> r = align_to_axis_keys(v, wanted->keys, true);
    if (!r) return call_error(ctx, r.error(), "replacement does not supply selected keys");
    aligned = std::move(*r);
  }
  // Runs on the aligned value. A one-element array of any rank passes, as it serves every
  // position.
  if (aligned.is(Tag::Array) && value_count(aligned) != 1) {
    const std::span<const uint64_t> d = value_dims(aligned);
    // Rank counts too: a 2 3 replacement does not fit a selection of shape 6.
    if (!std::equal(d.begin(), d.end(), set.shape->dims.begin(), set.shape->dims.end()))
      return call_error(ctx, ErrorCode::Length, "replacement shape does not match selection");
  }
  return aligned;
}

Result<void> amend_array(const PositionSet& set, Item& target, const Item& v, const CallContext& ctx) {
  // Checked before any write, so a bad replacement leaves target as it was.
  Item value = TRY(check_replacement(set, v, ctx));
  if (set.is_paths) {
    std::vector<PathEntry> entries;
    entries.reserve(set.paths.size());
    for (size_t i = 0; i < set.paths.size(); i++)
      entries.push_back(PathEntry{set.paths[i], set.shape ? replacement_at(value, i) : value});
    return amend_path_entries(target, std::move(entries), ctx);
  }
  if (!target.is(Tag::Array)) {
    // A unit has the one position 0.
    if (!set.shape) target = std::move(value);
    else if (set.size() > 0) target = value_ravel_item(value, value_count(value) - 1);
    return {};
  }
  // A single position takes the array as one nested element; the rank-0 wrapper keeps its elements
  // from being taken as one value per position.
  if (!set.shape && value.is(Tag::Array)) {
    KindResult<Item> one = item_to_rank0_array(value);
    if (!one) return call_error(ctx, one.error(), INVALID);
    value = std::move(*one);
  }
  storage_set_positions(target, set.offsets, value);
  return {};
}

Result<Item> amend_copy(const PositionSet& set, const Item& target, const Item& v, const CallContext& ctx) {
  Item copy = target;
  TRY(amend_array(set, copy, v, ctx));
  return copy;
}

Result<void> amend_path_entries(Item& target, std::vector<PathEntry> entries, const CallContext& ctx) {
  std::vector<const std::vector<uint64_t>*> sorted;
  sorted.reserve(entries.size());
  // These pointers reach into entries, so its values are moved out only after the overlap test is
  // done.
  for (const PathEntry& e : entries) sorted.push_back(&e.path);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return *a < *b; });
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return *a == *b; }), sorted.end());
  // Sorted, a path that is a prefix of another stands right before one that extends it.
  bool nested = false;
  for (size_t i = 1; i < sorted.size() && !nested; i++) nested = is_proper_prefix(*sorted[i - 1], *sorted[i]);
  if (nested) {
    // The target is assigned after amend_paths succeeds, so an error leaves it unchanged.
    target = TRY(amend_paths(target, entries, ctx));
    return {};
  }
  // Order matters here just for equal paths, where the later entry overwrites the earlier.
  for (PathEntry& e : entries) write_at_path(target, e.path, std::move(e.value));
  return {};
}

// Entries [1]=(5 6) and [1 0]=9 form one group for offset 1, holding []=(5 6) and [0]=9. The inner
// call takes 5 6 as its base and returns 9 6.
Result<Item> amend_paths(const Item& target, std::span<const PathEntry> entries, const CallContext& ctx) {
  size_t first = 0;
  Item base = target;
  // The last empty path replaces this level whole, so entries before it have no effect and those
  // after it apply to the new base.
  for (size_t i = entries.size(); i-- > 0;)
    if (entries[i].path.empty()) {
      base = entries[i].value;
      first = i + 1;
      break;
    }
  if (first == entries.size()) return base;
  // A unit is treated as a list of one, so only offset 0 can be written in it.
  std::vector<Item> items = base.is(Tag::Array) ? value_ravel_items(base) : std::vector<Item>{base};
  // Groups by first offset, in order of first appearance, each keeping its order.
  std::vector<uint64_t> order;
  std::unordered_map<uint64_t, std::vector<PathEntry>> groups;
  for (size_t i = first; i < entries.size(); i++) {
    const PathEntry& e = entries[i];
    // No empty path remains from first onward, so path[0] exists.
    auto [it, fresh] = groups.try_emplace(e.path[0]);
    if (fresh) order.push_back(e.path[0]);
    it->second.push_back(PathEntry{std::vector<uint64_t>(e.path.begin() + 1, e.path.end()), e.value});
  }
  for (uint64_t offset : order) {
    // An earlier entry may have put a smaller value here than the one the path was computed for.
    if (offset >= items.size()) return call_error(ctx, ErrorCode::Index, "replacement changed a selected path");
    items[size_t(offset)] = TRY(amend_paths(items[size_t(offset)], groups[offset], ctx));
  }
  if (!base.is(Tag::Array)) return std::move(items[0]);
  // The shape comes from base, which may be a replacement, not from the original target.
  KindResult<Item> r = array_from_items_promoting(array_shape_clone(base.as_array().shape), std::move(items),
                                                  fill_item(base));
  if (!r) return call_error(ctx, r.error(), INVALID);
  return std::move(*r);
}

Result<void> merge_selected_values(const PositionSet& set, const Item& v, const CallContext& ctx) {
  const MatchContext mc = call_match_context(ctx);
  // Reads v by position as it stands, so a keyed replacement must already be in selection order.
  auto value_of = [&](size_t i) { return set.shape ? replacement_at(v, i) : v; };
  auto same = [&](size_t j, size_t i) -> Result<void> {
    if (!TRY(values_match(value_of(j), value_of(i), mc)))
      return call_error(ctx, ErrorCode::Domain, "a position selected twice gets different values");
    return {};
  };
  if (set.is_paths) {
    std::map<std::vector<uint64_t>, size_t> seen;
    for (size_t i = 0; i < set.paths.size(); i++) {
      auto [it, fresh] = seen.try_emplace(set.paths[i], i);
      // Each repeat is compared with the first occurrence, not with the repeat before it.
      if (!fresh) TRY(same(it->second, i));
    }
    return {};
  }
  std::unordered_map<uint64_t, size_t> seen;
  seen.reserve(set.offsets.size());
  for (size_t i = 0; i < set.offsets.size(); i++) {
    auto [it, fresh] = seen.try_emplace(set.offsets[i], i);
    if (!fresh) TRY(same(it->second, i));
  }
  return {};
}

}  // namespace kavrel
