// Keyed vectors as the evaluator builds and reads them: records of modules,
// MIME bundles, scopes. Failures are bare kinds that the caller words.
#pragma once

#include <vector>

#include "array/array.hpp"

namespace kavrel {

struct RecordEntry {
  Text key;  // null: a position without a key
  Item item;
};

// A rank-1 array of the items, its axis keyed by the entries' keys; DOMAIN
// when a present key occurs twice.
KindResult<Item> keyed_vector_new(std::vector<RecordEntry> entries);
// The entries of a keyed vector in order: RANK when the value is not a vector,
// DOMAIN when a non-empty vector carries no keys on its axis.
KindResult<std::vector<RecordEntry>> keyed_parts(const Item& value);

}  // namespace kavrel
