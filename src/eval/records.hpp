// The evaluator's name for an entry of a record (modules, MIME bundles,
// scopes); keyed/keyed.hpp builds and reads them.
#pragma once

#include <vector>

#include "keyed/keyed.hpp"

namespace kavrel {

using RecordEntry = KeyedEntry;

}  // namespace kavrel
