// The display settings as •prefs reads and changes them (eval/outcome.hpp).
#pragma once

#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"
#include "display/settings.hpp"

namespace kavrel {

// Stores the record's settings into `settings`, all of them or none: the first
// entry that fails leaves `settings` as it was and gives its kind.
KindResult<void> apply_display_prefs(DisplaySettings& settings, const Item& record);
// The seven shown settings as a record: box, trees, fns, limit, edges, prec, width.
Item display_prefs_record(const DisplaySettings& settings);

}  // namespace kavrel
