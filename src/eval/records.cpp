/*
 * Splits entries into parallel key and item vectors, matched by index, for the two-vector overload
 * of keyed_vector_new.
 */
#include "eval/records.hpp"

namespace kavrel {

KindResult<Item> keyed_vector_new(std::vector<RecordEntry> entries) {
  std::vector<Text> keys;
  std::vector<Item> items;
  keys.reserve(entries.size());
  items.reserve(entries.size());
  for (RecordEntry& e : entries) {
    // The by-value parameter owns these entries, so moving out of them leaves a vector the caller
    // passed by copy intact.
    keys.push_back(std::move(e.key));
    items.push_back(std::move(e.item));
  }
  return keyed_vector_new(std::move(keys), std::move(items));
}

}  // namespace kavrel
