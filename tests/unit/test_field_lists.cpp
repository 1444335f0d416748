/*
 * Checks small conversions from native lists and text: texts and optional CSV fields to items,
 * column selection by name, 16-bit samples to floats, ASCII lowercasing and hex digests.
 */
#include <gtest/gtest.h>

#include "array/field_lists.hpp"
#include "kinds_text.hpp"

namespace kavrel {
namespace {

TEST(FieldLists, OneRuleEach) {
  const std::string texts[] = {"ab", "", "é"};
  const std::vector<Item> items = texts_to_items(texts);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(test::kinded(items[0]), "char <'a' 'b'>");
  EXPECT_EQ(test::kinded(items[2]), "char <'é'>");
  const std::optional<std::string> fields[] = {"x", std::nullopt};
  EXPECT_EQ(test::kinded(csv_fields_to_items(fields)[1]), "char <>");
  const std::string columns[] = {"a", "B", "c"}, names[] = {"c", "b"};
  // Names match by exact case, so "b" does not select "B". The flags follow the order of columns,
  // not of names.
  EXPECT_EQ(csv_names_selected(columns, names), (std::vector<uint8_t>{0, 0, 1}));
  const uint16_t samples[] = {0, 65535, 32768};
  const std::vector<double> unit = samples_to_unit_floats(samples);
  EXPECT_EQ(unit[0], 0.0);
  EXPECT_EQ(unit[1], 1.0);
  // Dividing by 65535 makes the largest sample exactly 1.0, which puts 32768 slightly above one
  // half.
  EXPECT_EQ(unit[2], 32768.0 / 65535.0);
  EXPECT_EQ(ascii_lowercase("Content-TYPE: É"), "content-type: É");
  const uint8_t digest[] = {0, 15, 255};
  EXPECT_EQ(hex_digest_text(digest), "000fff");
}

}  // namespace
}  // namespace kavrel
