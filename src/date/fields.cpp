/*
 * Converts between calendar fields, Unix seconds and UtcDateParts, the form in which instants pass
 * between readers and writers. Inward, date_row_fields gathers a row's seven integers, and
 * date_from_fields validates them, turns them into local seconds and lets local_to_utc take the
 * zone's offset off. Outward, date_parts_from_seconds splits a real number, and date_fields_at
 * adds an offset before it takes the calendar apart. Reading and writing of texts come in as
 * functions, so this code does not depend on how patterns work.
 */
#include "date/fields.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <date/date.h>
#include <date/iso_week.h>

#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "number/convert.hpp"
#include "number/float_bounds.hpp"

namespace kavrel {

static constexpr int64_t EPOCH_DAY = 719'163;  // 1970-01-01 counted from 0001-01-01 as day 1
static constexpr int64_t DAY = 86'400;
static constexpr int64_t FIELD_DEFAULTS[7] = {0, 1, 1, 0, 0, 0, 0};

// Division in C++ rounds toward zero, so a nonzero remainder with differing signs takes one off:
// -1 by 86,400 gives -1, not 0. Seconds before 1970 thus fall on the day that holds them.
static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Result<UtcDateParts> date_parts_from_seconds(double x, const SourceSpan& span) {
  using namespace std::chrono;
  // The calendar's first and last day.
  constexpr int64_t kFirst = sys_days(year(-32767) / January / 1).time_since_epoch().count();
  constexpr int64_t kLast = sys_days(year(32767) / December / 31).time_since_epoch().count();
  if (!std::isfinite(x)) return fail(span, ErrorCode::Domain, "invalid date");
  double whole = std::floor(x);
  // The range is tested before the cast, since converting a double outside int64_t is undefined.
  // The upper bound is strict because 2^63 itself does not fit.
  if (!(whole >= -TWO_63 && whole < TWO_63)) return fail(span, ErrorCode::Domain, "invalid date");
  int64_t s = int64_t(whole);
  int64_t day = floor_div(s, DAY);
  int64_t second = s - day * DAY;
  if (day < kFirst || day > kLast) return fail(span, ErrorCode::Domain, "invalid date");
  int64_t from_year1 = day + EPOCH_DAY;
  if (from_year1 < INT32_MIN || from_year1 > INT32_MAX) return fail(span, ErrorCode::Domain, "invalid date");
  // The fraction is measured from the floor, so it is not negative: -0.25 gives second 86,399 of
  // the day before and 750,000,000 nanoseconds. A fraction that rounds up to a full second is held
  // at 999,999,999, so no carry is needed.
  double ns = std::round((x - whole) * 1e9);
  return UtcDateParts{int32_t(from_year1), uint32_t(second), ns >= 999'999'999.0 ? 999'999'999u : uint32_t(ns)};
}

Result<std::vector<UtcDateParts>> elements_dates(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<UtcDateParts> { return date_parts_from_seconds(TRY(item_as_real(e, span)), span); });
}

Result<DateFields> date_row_fields(const DateColumns& record, uint64_t row, const SourceSpan& span) {
  KV_CHECK(record.columns[0], "a date record without a year");
  DateFields out{};
  for (size_t f = 0; f < 7; f++) {
    const Item* col = record.columns[f];
    if (!col) {
      out[f] = FIELD_DEFAULTS[f];
      continue;
    }
    // A column that is not an array holds one value for all rows.
    Item cell = col->is(Tag::Array) ? value_ravel_item(*col, size_t(row)) : *col;
    KindResult<int64_t> v = item_to_integer(cell);
    if (!v)
      return std::unexpected(
          make_error(span, ErrorCode::Domain, "date field " + std::string(DATE_FIELD_NAMES[f]) + " must be an integer"));
    out[f] = *v;
  }
  return out;
}

int64_t utc_parts_to_unix_seconds(const UtcDateParts& p) { return (int64_t(p.day) - EPOCH_DAY) * DAY + p.second; }

UtcDateParts utc_parts_from_unix_seconds(int64_t seconds, uint32_t nanosecond) {
  int64_t day = floor_div(seconds, DAY);
  return UtcDateParts{int32_t(day + EPOCH_DAY), uint32_t(seconds - day * DAY), nanosecond};
}

// The UTC seconds of a local time in a zone known only by its offsets: each
// offset near the local time that maps back onto itself names an instant.
static std::optional<int64_t> local_to_utc(int64_t local, const DateZone& zone) {
  if (zone.fixed) return local - *zone.fixed;
  KV_CHECK(bool(zone.local_offset), "a date zone without offsets");
  std::optional<int64_t> best;
  // The offsets a day before and a day after lie on the two sides of a nearby clock change. Going
  // from +3600 to +7200 at 01:00 UTC, local 02:30 gives 01:30 and 00:30 UTC, where the other
  // offset holds, so neither maps back and the time is skipped. At the opposite change both map
  // back and the earlier one is kept.
  for (int64_t probe : {local - DAY, local + DAY}) {
    int64_t off = zone.local_offset(probe);
    int64_t utc = local - off;
    if (zone.local_offset(utc) != off) continue;
    if (!best || utc < *best) best = utc;
  }
  return best;
}

DateZone local_date_zone() {
  // POSIX does not require localtime_r to read TZ itself, so the zone is loaded here.
  tzset();
  return DateZone{std::nullopt, [](int64_t utc) {
                    std::time_t t = std::time_t(utc);
                    std::tm tm{};
                    if (!localtime_r(&t, &tm)) return int32_t(0);
                    return int32_t(tm.tm_gmtoff);
                  }};
}

std::optional<UtcDateParts> date_from_fields(const DateFields& f, const DateZone& zone) {
  using namespace date;
  const auto [y, mo, d, h, mi, s, ns] = f;
  // These limits come before the casts to int and unsigned, which would otherwise wrap a huge
  // field into a plausible one.
  if (y < INT32_MIN || y > INT32_MAX || mo < 0 || mo > UINT32_MAX || d < 0 || d > UINT32_MAX) return std::nullopt;
  if (y < int64_t(int(year::min())) || y > int64_t(int(year::max())) || mo < 1 || mo > 12 || d < 1 || d > 31)
    return std::nullopt;
  year_month_day ymd{year(int(y)), month(unsigned(mo)), day(unsigned(d))};
  if (!ymd.ok()) return std::nullopt;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ns < 0) return std::nullopt;
  // Second 59 may hold up to two seconds of nanoseconds; that is how the text readers pass on a
  // leap second.
  if (ns > (s == 59 ? 1'999'999'999 : 999'999'999)) return std::nullopt;
  int64_t local = int64_t(sys_days(ymd).time_since_epoch().count()) * DAY + h * 3600 + mi * 60 + s;
  std::optional<int64_t> utc = local_to_utc(local, zone);
  if (!utc) return std::nullopt;
  return utc_parts_from_unix_seconds(*utc, uint32_t(ns));
}

std::optional<UtcDateParts> date_from_text(std::string_view text, std::optional<std::string_view> pattern,
                                           const DateZone& zone, const DateTextParser& parse) {
  if (pattern) return parse(text, *pattern, zone);
  for (std::string_view p : DATE_TEXT_PATTERNS)
    if (std::optional<UtcDateParts> r = parse(text, p, zone)) return r;
  return std::nullopt;
}

std::array<int64_t, 10> date_fields_at(const UtcDateParts& instant, int32_t offset) {
  using namespace date;
  int64_t local = utc_parts_to_unix_seconds(instant) + offset;
  int64_t days = floor_div(local, DAY);
  int64_t sec = local - days * DAY;
  sys_days sd{date::days(days)};
  year_month_day ymd{sd};
  int64_t ordinal = (sd - sys_days(ymd.year() / January / 1)).count() + 1;
  iso_week::year_weeknum_weekday iso{sd};
  return {int64_t(int(ymd.year())),
          int64_t(unsigned(ymd.month())),
          int64_t(unsigned(ymd.day())),
          sec / 3600,
          sec / 60 % 60,
          sec % 60,
          int64_t(instant.nanosecond),
          int64_t(weekday(sd).iso_encoding()),
          ordinal,
          int64_t(unsigned(iso.weeknum()))};
}

Result<std::vector<Item>> date_texts(std::span<const UtcDateParts> instants, std::span<const int32_t> offsets,
                                     const DatePatternWriter& write, const SourceSpan& span) {
  KV_CHECK(instants.size() == offsets.size(), "a date without its offset");
  std::vector<Item> out;
  out.reserve(instants.size());
  for (size_t i = 0; i < instants.size(); i++) {
    std::optional<std::string> t = write(instants[i], offsets[i]);
    if (!t) return std::unexpected(make_error(span, ErrorCode::Domain, "invalid •date⁻¹ pattern"));
    out.push_back(char_vector_of_text(*t));
  }
  return out;
}

}  // namespace kavrel
