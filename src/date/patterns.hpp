// Strftime-style date patterns, compiled once and then used to write local
// times as text or to read texts back into instants. The calendar and the
// zones are the date readers' (date/fields.hpp); this is the text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "date/fields.hpp"

namespace kavrel {

// The LC_TIME texts of one locale of the C library's collection.
struct DateLocale {
  std::array<std::string_view, 7> abday, day;  // Sunday first
  std::array<std::string_view, 12> abmon, mon, ab_alt_mon, alt_mon;
  std::array<std::string_view, 2> am_pm;
  std::string_view d_t_fmt, d_fmt, t_fmt, t_fmt_ampm;
};
// The locale of that name, or none.
const DateLocale* find_date_locale(std::string_view name);
const DateLocale& c_date_locale();

// What a written text says of one instant: its local fields in the zone, the
// zone's offset and the name %Z writes.
struct LocalDate {
  std::array<int64_t, 10> fields;  // the order of DATE_FIELD_NAMES
  int32_t offset = 0;
  std::string_view zone_name;
};

// A text in the one spelling of the default patterns (a four-digit year and
// two-digit fields, "T", an optional fraction, an optional "Z" or ±HH[:]MM),
// read straight: the instant the default patterns give it in their order, or
// none to leave the text to them (another spelling, a field out of range, a
// local time the zone skips).
std::optional<UtcDateParts> read_iso_date(std::string_view text, const DateZone& zone);
std::optional<UtcDateParts> read_iso_date(std::u32string_view text, const DateZone& zone);

class DatePattern {
 public:
  // None for an unknown conversion or a trailing "%". The locale's formats
  // (%c %x %X %r) are laid in place, so writing looks nothing up.
  static std::optional<DatePattern> compile(std::string_view pattern, const DateLocale& locale);

  bool writes_zone_name() const noexcept { return zone_name_; }
  void write(const LocalDate& date, std::string& out) const;

  // The instant the whole text names: with an offset in the text, that
  // offset places it; else the zone places the date and time, or the date's
  // midnight when the text has no time. None when the text does not fit.
  std::optional<UtcDateParts> read(std::string_view text, const DateZone& zone) const;

  struct Step {
    char conversion = 0;  // 0: the literal text
    char flag = 0;        // '-', '_', '0' or none
    bool alternative = false;
    std::string text;     // the literal; for %p and %P the two words joined by a NUL
    uint8_t digits = 0;   // the widest number a reading takes here
  };

 private:
  std::vector<Step> steps_;
  const DateLocale* locale_ = nullptr;
  bool zone_name_ = false;
};

}  // namespace kavrel
