// •prefs: reading and changing a session's display settings.
#pragma once

#include <optional>

#include "array/error.hpp"
#include "array/item.hpp"
#include "display/settings.hpp"

namespace kavrel {

struct Session;

// Stores the record's settings into `settings`, all of them or none: the first
// entry that fails leaves `settings` as it was and gives its kind.
KindResult<void> apply_display_prefs(DisplaySettings& settings, const Item& record);
// The seven shown settings as a record: box, trees, fns, limit, edges, prec, width.
Item display_prefs_record(const DisplaySettings& settings);

Result<Item> system_prefs(Session& s, const std::optional<Item>& left, const Item& right, const SourceSpan& span);

}  // namespace kavrel
