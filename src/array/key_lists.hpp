// Small passes over key lists that carry the rules about keys of axes: which
// tables an axis keeps, which a rearranged axis takes, and the union of two.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "array/array.hpp"

namespace kavrel {

// A table with positions but no present key becomes none, in place.
void drop_empty_key_tables(std::vector<Ref<AxisKeys>>& tables);
// Result axis i takes the source's table at axes[i] (shared), none where absent.
std::vector<Ref<AxisKeys>> key_tables_by_axis(std::span<const std::optional<size_t>> axes,
                                              std::span<const Ref<AxisKeys>> source);
// The same entries, key by key in position order (a shared table is equal).
bool key_tables_equal(const AxisKeys& a, const AxisKeys& b);
// Every entry of a in order, then b's present keys that a lacks, in b's order.
std::vector<Text> key_union(const AxisKeys& a, const AxisKeys& b);

}  // namespace kavrel
