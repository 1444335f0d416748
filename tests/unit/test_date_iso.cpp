// The direct reading of ISO texts against the default patterns it stands in
// for: whatever it reads, the patterns read the same; what it leaves, they
// decide. Texts are the ISO spelling with one or two fields pushed to or past
// an edge, or spelt another way.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "date/fields.hpp"
#include "date/patterns.hpp"

namespace kavrel {
namespace {

std::optional<UtcDateParts> by_patterns(std::string_view text, const DateZone& zone) {
  const DateTextParser parse = [](std::string_view t, std::string_view p, const DateZone& z) {
    return DatePattern::compile(p, c_date_locale())->read(t, z);
  };
  return date_from_text(text, std::nullopt, zone, parse);
}

std::string pick(std::mt19937_64& rng, const std::vector<std::string>& options) {
  return options[rng() % options.size()];
}

std::string iso_text(std::mt19937_64& rng) {
  const std::vector<std::string> years = {"0000", "0001", "1969", "1970", "2000", "2024", "2100", "9999", "+2024",
                                          "-001", "20245", "024"};
  const std::vector<std::string> months = {"01", "02", "06", "12", "00", "13", "1", "99"};
  const std::vector<std::string> days = {"01", "15", "28", "29", "30", "31", "00", "32", "9"};
  const std::vector<std::string> hours = {"00", "09", "23", "24", "7"};
  const std::vector<std::string> minutes = {"00", "30", "59", "60"};
  const std::vector<std::string> seconds = {"00", "07", "59", "60", "61", " 5"};
  const std::vector<std::string> fractions = {"", "", "", ".5", ".123", ".000001", ".999999999", ".1234567891",
                                              ".", ".x", ",5"};
  const std::vector<std::string> offsets = {"", "", "", "Z", "z", "+00:00", "+05:30", "-08:00", "+0530", "+05",
                                            "-23:59", "+24:00", "+05:60", "+5", "+05:3", "+053", " Z", "Zx", "UTC"};
  const std::vector<std::string> separators = {"T", "T", "T", "T", "t", " ", ""};
  // Most texts are in the spelling the reader takes; the rest bend one part.
  const bool plain = rng() % 3 != 0;
  auto part = [&](const std::vector<std::string>& options, size_t usual) {
    return plain ? options[rng() % usual] : pick(rng, options);
  };
  std::string date = part(years, 8) + "-" + part(months, 4) + "-" + part(days, 6);
  if (rng() % 6 == 0) return date;
  std::string text = date + part(separators, 4) + part(hours, 3) + ":" + part(minutes, 3) + ":" + part(seconds, 4) +
                     part(fractions, 8) + part(offsets, 11);
  if (rng() % 20 == 0) text += pick(rng, {" ", "x", "0"});
  if (rng() % 20 == 0) text.erase(rng() % text.size(), 1);
  return text;
}

// A zone an hour east of UTC that moves to two hours for the second half of
// 2024: the local hour at the change is skipped, and the one at the end repeated.
DateZone zone_with_summer() {
  return DateZone{std::nullopt, [](int64_t utc) {
                    return int32_t(utc >= 1719799200 && utc < 1735678800 ? 7200 : 3600);
                  }};
}

TEST(DateIso, ReadsWhatTheDefaultPatternsRead) {
  std::mt19937_64 rng(113);
  const std::vector<DateZone> zones = {DateZone::offset(0), DateZone::offset(19800), DateZone::offset(-86399),
                                       zone_with_summer()};
  size_t read = 0, total = 0;
  for (const DateZone& zone : zones) {
    for (int i = 0; i < 20000; ++i) {
      const std::string text = iso_text(rng);
      const std::optional<UtcDateParts> direct = read_iso_date(text, zone);
      const std::optional<UtcDateParts> direct32 = read_iso_date(utf8_to_u32(text), zone);
      ASSERT_EQ(direct.has_value(), direct32.has_value()) << text;
      ++total;
      if (!direct) continue;
      ++read;
      const std::optional<UtcDateParts> patterns = by_patterns(text, zone);
      ASSERT_TRUE(patterns) << text;
      EXPECT_EQ(patterns->day, direct->day) << text;
      EXPECT_EQ(patterns->second, direct->second) << text;
      EXPECT_EQ(patterns->nanosecond, direct->nanosecond) << text;
      EXPECT_EQ(direct32->second, direct->second) << text;
    }
  }
  // Most texts are read directly, or the comparison above says little.
  EXPECT_GT(read, total / 2);
}

TEST(DateIso, LeavesLocalTimesTheZoneSkipsOrRepeats) {
  const DateZone zone = zone_with_summer();
  // 2024-07-01T03:30 does not occur; 2024-12-31T22:30 occurs twice, and the earlier is taken.
  EXPECT_FALSE(read_iso_date("2024-07-01T03:30:00", zone));
  EXPECT_FALSE(by_patterns("2024-07-01T03:30:00", zone));
  const std::optional<UtcDateParts> twice = read_iso_date("2024-12-31T22:30:00", zone);
  ASSERT_TRUE(twice);
  EXPECT_EQ(utc_parts_to_unix_seconds(*twice), 1735678800 - 1800);
  // The offset in the text wins over the zone; the leap second is 59 and a second of nanoseconds.
  const std::optional<UtcDateParts> leap = read_iso_date("2016-12-31T23:59:60.5+00:00", zone);
  ASSERT_TRUE(leap);
  EXPECT_EQ(leap->second, 86399u);
  EXPECT_EQ(leap->nanosecond, 1'500'000'000u);
}

}  // namespace
}  // namespace kavrel
