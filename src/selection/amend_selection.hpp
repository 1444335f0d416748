// Writing values at the positions a selection designates: the shared write of
// selective assignment, @ and structural under. Everything is checked before
// the target changes.
#pragma once

#include <span>
#include <vector>

#include "selection/positions.hpp"

namespace kavrel {

// The replacement aligned to the selection: a keyed one put in the order of
// the selection's keys; its shape must be the selection's unless it has one
// element.
Result<Item> check_replacement(const PositionSet& set, const Item& v, const CallContext& ctx);
// Writes v into target at the set's positions, in place (a shared store is
// copied first).
Result<void> amend_array(const PositionSet& set, Item& target, const Item& v, const CallContext& ctx);
// The same on a copy; target is untouched.
Result<Item> amend_copy(const PositionSet& set, const Item& target, const Item& v, const CallContext& ctx);

struct PathEntry {
  std::vector<uint64_t> path;
  Item value;
};
// Writes each entry's value at its path, a later entry over an earlier one;
// paths that pass through one another's positions are applied level by level.
Result<void> amend_path_entries(Item& target, std::vector<PathEntry> entries, const CallContext& ctx);
// The target with the entries applied one nesting level per call; target is untouched.
Result<Item> amend_paths(const Item& target, std::span<const PathEntry> entries, const CallContext& ctx);
// Succeeds when every position the set holds more than once gets matching values.
Result<void> merge_selected_values(const PositionSet& set, const Item& v, const CallContext& ctx);

}  // namespace kavrel
