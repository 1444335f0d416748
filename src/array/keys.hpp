// Axis key lists: building with the uniqueness rule, lookup, pairing and union.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

// DOMAIN when two present keys are equal.
KindResult<Ref<AxisKeys>> axis_keys_new(std::vector<Text> keys);
// Appends one entry without a uniqueness test; the list must be private.
void axis_keys_push(AxisKeys& keys, Text key);
// For each entry of b in order, its position in a: a present key by the index,
// an absent key as the next absent entry of a; none where a has no partner.
std::vector<std::optional<uint64_t>> axis_keys_map_positions(const AxisKeys& a, std::span<const Text> b);
// The positions of b's entries in a. Without subset the lengths must agree
// (LENGTH); an entry with no partner gives INDEX with subset, LENGTH without.
KindResult<std::vector<uint64_t>> axis_keys_positions(const AxisKeys& a, const AxisKeys& b, bool subset);
// The key list of the axis that agrees two keyed axes.
KindResult<Ref<AxisKeys>> axis_keys_union(const Ref<AxisKeys>& a, const Ref<AxisKeys>& b);

}  // namespace kavrel
