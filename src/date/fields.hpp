// Dates as fields and instants: the fields of a date record, the zones a
// local time is read in, instants from fields, texts and real seconds, and
// back to fields and texts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

// An instant in UTC: the day's ordinal (0001-01-01 is day 1), the second of that day and the
// nanosecond of that second. The zone offset is the caller's to add.
struct UtcDateParts {
  int32_t day;
  uint32_t second;
  uint32_t nanosecond;
};
// Real seconds since 1970-01-01T00:00:00 UTC; "invalid date" outside the calendar.
Result<UtcDateParts> date_parts_from_seconds(double x, const SourceSpan& span);
Result<std::vector<UtcDateParts>> elements_dates(const Item& value, const SourceSpan& span);

inline constexpr std::array<std::string_view, 10> DATE_FIELD_NAMES = {
    "year", "month", "day", "hour", "minute", "second", "nanosecond", "weekday", "ordinal", "iso_week"};

// The columns of the seven time fields of a date record, in field order; null
// where the record lacks the field (the year is required).
struct DateColumns {
  std::array<const Item*, 7> columns{};
};
using DateFields = std::array<int64_t, 7>;
// The fields of one row, missing ones at their defaults; DOMAIN "date field
// NAME must be an integer" for the first that is not.
Result<DateFields> date_row_fields(const DateColumns& record, uint64_t row, const SourceSpan& span);

// The zone a local date and time is read in: a fixed offset in seconds east of
// UTC, or the local zone given by its offset at each UTC second.
struct DateZone {
  std::optional<int32_t> fixed;
  std::function<int32_t(int64_t utc_seconds)> local_offset;
  static DateZone offset(int32_t seconds) { return {seconds, {}}; }
};
// The machine's zone: from TZ, else /etc/localtime, else UTC (the C library's rule).
DateZone local_date_zone();

// The instant in seconds since 1970-01-01T00:00:00 UTC, and back.
int64_t utc_parts_to_unix_seconds(const UtcDateParts& p);
UtcDateParts utc_parts_from_unix_seconds(int64_t seconds, uint32_t nanosecond);

// The UTC instant the fields name in the zone; none when they do not form a
// date and time, or name a local time that the zone skips. A repeated local
// time gives the earlier instant.
std::optional<UtcDateParts> date_from_fields(const DateFields& f, const DateZone& zone);

// The text readers in order of trial when no pattern is given.
inline constexpr std::array<std::string_view, 3> DATE_TEXT_PATTERNS = {"%+", "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d"};
using DateTextParser =
    std::function<std::optional<UtcDateParts>(std::string_view text, std::string_view pattern, const DateZone& zone)>;
// The first pattern that reads the text wins; with a caller's pattern only that one is tried.
std::optional<UtcDateParts> date_from_text(std::string_view text, std::optional<std::string_view> pattern,
                                           const DateZone& zone, const DateTextParser& parse);

// The ten fields of the local date and time at the instant plus its offset.
std::array<int64_t, 10> date_fields_at(const UtcDateParts& instant, int32_t offset);

// The text a parsed pattern writes for one date, or none when it cannot.
using DatePatternWriter = std::function<std::optional<std::string>(const UtcDateParts& instant, int32_t offset)>;
// Each date's text as a character vector; "invalid •date⁻¹ pattern".
Result<std::vector<Item>> date_texts(std::span<const UtcDateParts> instants, std::span<const int32_t> offsets,
                                     const DatePatternWriter& write, const SourceSpan& span);

}  // namespace kavrel
