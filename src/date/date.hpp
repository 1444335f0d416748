// •date and •date⁻¹: texts and records of calendar fields to moments (seconds
// since 1970-01-01T00:00:00 UTC, as floats) and back.
#pragma once

#include <optional>
#include <string_view>

#include "date/fields.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

struct OptionRecord;

// The zone of one call: UTC (no option), a fixed offset, or the local zone.
struct DateZoneChoice {
  enum class Kind { Utc, Fixed, Local } kind = Kind::Utc;
  DateZone zone = DateZone::offset(0);
};
Result<DateZoneChoice> date_zone_option(const OptionRecord& options, const CallContext& ctx);

// DOMAIN "unknown date field: KEY".
std::unexpected<EvalError> unknown_date_field_error(std::string_view key, const CallContext& ctx);

Result<Item> system_date(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_date_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
