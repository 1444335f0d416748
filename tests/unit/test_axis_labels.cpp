// Label vectors of axes: keys where an axis has them, positions otherwise.
#include <gtest/gtest.h>

#include "array/array.hpp"
#include "array/keys.hpp"
#include "items.hpp"
#include "keyed/axis_labels.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// Reads back the label vectors of chosen axes and checks them against keys or positions. One axis
// gives its label vector directly, while several give an outer vector with one label vector per
// axis, in the order asked. Axes that don't exist must come back as a Rank error.
std::vector<Item> labels(const Item& value, std::vector<uint64_t> axes) {
  auto r = axis_label_vectors(value, axes);
  EXPECT_TRUE(r.has_value());
  return read_back(*r);
}

TEST(AxisLabels, PositionsWithoutKeys) {
  const Item v = vec({I(5), I(6), I(7)});
  auto r = axis_label_vectors(v, std::vector<uint64_t>{0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->as_array().store().kind(), StorageKind::U8);
  auto got = read_back(*r);
  ASSERT_EQ(got.size(), 3u);
  for (int64_t i = 0; i < 3; ++i) EXPECT_TRUE(same_item(got[size_t(i)], I(i)));
  const Item none = empty({0}, I(0));
  auto e = axis_label_vectors(none, std::vector<uint64_t>{0});
  ASSERT_TRUE(e.has_value());
  // An axis of length 0 still succeeds, and its empty result keeps an integer fill.
  EXPECT_EQ(value_count(*e), 0u);
  EXPECT_TRUE(same_item(fill_item(*e), I(0)));
}

TEST(AxisLabels, KeysAndAbsentKeys) {
  const Item v = vec({I(1), I(2), I(3)});
  // The null text in the middle marks a position without a key, so its label falls back to its
  // index, the integer 1.
  std::vector<std::optional<std::vector<Text>>> keys{std::vector<Text>{make_text("a"), Text(), make_text("bc")}};
  auto keyed = axis_keys_from_lists(v, std::move(keys));
  ASSERT_TRUE(keyed.has_value());
  auto got = labels(*keyed, {0});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(same_item(got[0], chars(U"a")));
  // A one-character key stays a vector of rank 1 and doesn't become a single character.
  EXPECT_EQ(value_rank(got[0]), 1u);
  EXPECT_TRUE(same_item(got[1], I(1)));
  EXPECT_TRUE(same_item(got[2], chars(U"bc")));
}

TEST(AxisLabels, SeveralAxesInTheirOrder) {
  const Item m = mixed({2, 3}, {I(0), I(1), I(2), I(3), I(4), I(5)});
  auto got = labels(m, {1, 0});
  // Axis 1 was asked for first, so the lengths come as 3 and then 2.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(read_back(got[0]).size(), 3u);
  EXPECT_EQ(read_back(got[1]).size(), 2u);
  EXPECT_TRUE(same_item(read_back(got[0])[2], I(2)));
}

TEST(AxisLabels, RankErrors) {
  const Item m = mixed({2, 3}, {I(0), I(1), I(2), I(3), I(4), I(5)});
  // Each axis equals its value's rank (0, 2 and 1), the first number past the last valid axis.
  for (const auto& [value, axis] : std::vector<std::pair<Item, uint64_t>>{{I(5), 0}, {m, 2}, {vec({I(1)}), 1}}) {
    auto r = axis_label_vectors(value, std::vector<uint64_t>{axis});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::Rank);
  }
  // A failure after a good axis drops what was built.
  EXPECT_FALSE(axis_label_vectors(m, std::vector<uint64_t>{0, 2}).has_value());
}

}  // namespace
}  // namespace kavrel
