// Keyed vectors as the evaluator builds and reads them: records of modules,
// MIME bundles, scopes. Failures are bare kinds that the caller words.
#pragma once

#include <vector>

#include "keyed/keyed.hpp"

namespace kavrel {

using RecordEntry = KeyedEntry;

// A keyed vector of the entries (keyed_vector_new over their keys and items).
KindResult<Item> keyed_vector_new(std::vector<RecordEntry> entries);

}  // namespace kavrel
