// Axis key lists and the small per-position lists of the primitives.
#include <gtest/gtest.h>

#include "array/keys.hpp"
#include "number/float_text.hpp"
#include "primitive/characters.hpp"
#include "primitive/structural.hpp"

using namespace kavrel;

namespace {

// "-" stands for an absent key.
std::vector<Text> texts(std::initializer_list<const char*> ks) {
  // Turns the shorthand of the tables into key texts. The comparison goes through std::string_view
  // so that characters are compared; comparing two const char* with == would compare addresses.
  std::vector<Text> v;
  for (const char* k : ks) v.push_back(std::string_view(k) == "-" ? Text() : make_text(k));
  return v;
}

// Takes the value without a check, so it suits lists that axis_keys_new accepts. A list it refuses
// has to be passed to axis_keys_new directly, as the first test does.
Ref<AxisKeys> keys(std::initializer_list<const char*> ks) { return axis_keys_new(texts(ks)).value(); }

// The way back from texts(): an absent key becomes "-" again, so a key list can be compared with a
// plain list of strings.
std::vector<std::string> entries(const AxisKeys& k) {
  std::vector<std::string> out;
  for (const Text& t : k.keys) out.push_back(t ? t->text : "-");
  return out;
}

using Positions = std::vector<std::optional<uint64_t>>;
constexpr std::nullopt_t none = std::nullopt;

}  // namespace

TEST(AxisKeys, NewRefusesDuplicatesAndIndexesPresentKeys) {
  EXPECT_EQ(axis_keys_new(texts({"x", "-", "x"})).error(), ErrorCode::Domain);
  // Two absent keys are not duplicates of each other. They count as positions, which gives size 3,
  // but not as index entries, so the index holds "x" alone.
  auto k = keys({"x", "-", "-"});
  EXPECT_EQ(k->size(), 3u);
  EXPECT_EQ(k->index.size(), 1u);
  EXPECT_EQ(k->index.find("x"), std::optional<uint64_t>(0));
  EXPECT_FALSE(k->index.find(""));
  EXPECT_EQ(keys({})->size(), 0u);
}

TEST(AxisKeys, IndexSurvivesGrowthAndCopies) {
  // Enough keys to rehash the table several times; the empty text is a key too.
  std::vector<Text> many;
  // Key i is the decimal text of i, so the wanted position of a key equals its number. The empty
  // text then follows at position 1000.
  for (int i = 0; i < 1000; i++) many.push_back(make_text(std::to_string(i)));
  many.push_back(make_text(""));
  auto k = axis_keys_new(std::move(many)).value();
  for (int i = 0; i < 1000; i += 7) EXPECT_EQ(k->index.find(std::to_string(i)), std::optional<uint64_t>(i));
  EXPECT_EQ(k->index.find(""), std::optional<uint64_t>(1000));
  // 1000 is a position here and not a key, as the last number pushed is 999.
  EXPECT_FALSE(k->index.find("1000"));

  // The copy starts with 1001 keys, so "new" lands at 1001 and the absent key at 1002, which makes
  // 1003. The last check shows that pushing to the copy leaves the index of the original as it
  // was.
  AxisKeys copy = *k;
  axis_keys_push(copy, make_text("new"));
  axis_keys_push(copy, Text());
  EXPECT_EQ(copy.index.find("new"), std::optional<uint64_t>(1001));
  EXPECT_EQ(copy.size(), 1003u);
  EXPECT_EQ(copy.index.find("500"), std::optional<uint64_t>(500));
  EXPECT_FALSE(k->index.find("new"));
}

TEST(AxisKeys, MapPositions) {
  struct Case {
    std::initializer_list<const char*> a, b;
    Positions want;
  } cases[] = {
      {{"p", "-", "q", "-"}, {"-", "q", "-", "-"}, {1, 2, 3, none}},
      {{"a", "b", "c"}, {"c", "z", "a"}, {2, none, 0}},
      {{"a", "b"}, {"-"}, {none}},
      {{}, {}, {}},
  };
  // The result has one entry per key of b, the position of its partner in a. In the first case the
  // absent keys of b take the absent ones of a in turn, 1 then 3, "q" finds 2, and the third
  // absent key has no partner left.
  for (const Case& c : cases) EXPECT_EQ(axis_keys_map_positions(*keys(c.a), texts(c.b)), c.want);
}

TEST(AxisKeys, Positions) {
  auto abc = keys({"a", "b", "c"});
  // With true the second list may be shorter than the first, and an unknown key is an Index error.
  // With false the second list must hold the same keys, so both a shorter list and an unknown key
  // give Length.
  EXPECT_EQ(axis_keys_positions(*abc, *keys({"c", "a"}), true).value(), (std::vector<uint64_t>{2, 0}));
  EXPECT_EQ(axis_keys_positions(*abc, *keys({"c", "a"}), false).error(), ErrorCode::Length);
  EXPECT_EQ(axis_keys_positions(*abc, *keys({"d"}), true).error(), ErrorCode::Index);
  EXPECT_EQ(axis_keys_positions(*abc, *keys({"b", "d", "a"}), false).error(), ErrorCode::Length);
  EXPECT_EQ(axis_keys_positions(*abc, *keys({"b", "c", "a"}), false).value(), (std::vector<uint64_t>{1, 2, 0}));
}

TEST(AxisKeys, Union) {
  struct Case {
    std::initializer_list<const char*> a, b;
    std::vector<std::string> want;  // empty: LENGTH
  } cases[] = {
      {{"a", "b"}, {"b", "c"}, {"a", "b", "c"}},
      {{"a", "b"}, {"b", "a"}, {"a", "b"}},
      {{"a", "-"}, {"-", "c"}, {"a", "-", "c"}},
      {{"a"}, {"-"}, {}},
  };
  for (const Case& c : cases) {
    auto r = axis_keys_union(keys(c.a), keys(c.b));
    if (c.want.empty()) {
      EXPECT_EQ(r.error(), ErrorCode::Length);
    } else {
      EXPECT_EQ(entries(*r.value()), c.want);
      // The index of the result has to cover the added keys too. Asking for the last wanted entry
      // works because it is a present key in each successful case, such as "c" at position 2.
      EXPECT_EQ((*r)->index.find(c.want.back()), std::optional<uint64_t>(c.want.size() - 1));
    }
  }
  // Equal lists give the left one itself.
  auto a = keys({"a", "-"});
  EXPECT_EQ(axis_keys_union(a, keys({"a", "-"})).value(), a);
  EXPECT_EQ(axis_keys_union(a, a).value(), a);
}

TEST(IndexLists, WindowCounts) {
  struct Case {
    uint64_t n;
    WindowSpec w;
    uint64_t want;
  } cases[] = {
      {5, {3, 1, false}, 3}, {5, {6, 1, false}, 0}, {7, {2, 2, false}, 3}, {5, {5, 1, false}, 1},
      {5, {3, 1, true}, 5},  {5, {4, 1, true}, 4},  {5, {3, 2, true}, 3}, {5, {4, 2, true}, 2},
      {1, {1, 1, true}, 1},  {0, {0, 1, false}, 1},
  };
  // Without the flag the counts are (n − size) / movement + 1, rounded down: 7, 2, 2 gives 5 / 2 +
  // 1 = 3. With it they fit an axis longer by (size − 1) / 2 at both ends: 5, 4, 2 gives (7 − 4) /
  // 2 + 1 = 2.
  for (const Case& c : cases) {
    std::vector<uint64_t> n{c.n};
    std::vector<WindowSpec> w{c.w};
    EXPECT_EQ(window_counts(n, w), std::vector<uint64_t>{c.want}) << c.n << " " << c.w.size << " " << c.w.movement;
  }
}

TEST(IndexLists, FormatColumnPairs) {
  auto pairs = [](std::vector<int64_t> spec) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (ColumnFormat f : format_column_pairs(spec, 0, 3)) out.emplace_back(f.width, f.precision);
    return out;
  };
  using P = std::vector<std::pair<int64_t, int64_t>>;
  // A single number is the precision, with width 0. One pair serves each column, and three pairs
  // go to the three columns in order.
  EXPECT_EQ(pairs({2}), (P{{0, 2}, {0, 2}, {0, 2}}));
  EXPECT_EQ(pairs({8, 2}), (P{{8, 2}, {8, 2}, {8, 2}}));
  EXPECT_EQ(pairs({8, 2, 10, 3, 12, 4}), (P{{8, 2}, {10, 3}, {12, 4}}));
  std::vector<int64_t> spec{8, 2, 10, 3, 12, 4};
  // Asks for columns 2 up to but not including 3, so one format comes back, and it must be the
  // third pair and not the first.
  auto tail = format_column_pairs(spec, 2, 3);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].width, 12);
}

TEST(DisplayServices, FormatFloatTrimmed) {
  struct Case {
    double v;
    const char* text;
  };
  // The cases fit ten fraction digits with trailing zeros removed. So −1e-11 rounds to zero and
  // loses its sign as well, and 0.1 + 0.2, which is slightly above 0.3, prints as 0.3.
  for (Case c : {Case{2.5, "2.5"}, Case{100.0, "100"}, Case{0.0, "0"}, Case{-0.0, "0"}, Case{-1e-11, "0"},
                 Case{-3.125, "-3.125"}, Case{1e-7, "0.0000001"}, Case{1.0 / 3, "0.3333333333"}, Case{0.1 + 0.2, "0.3"},
                 Case{std::numeric_limits<double>::infinity(), "inf"}, Case{1e300, nullptr}}) {
    std::string got = format_float_trimmed(c.v);
    // A null text marks the case checked by length: 1e300 has 301 digits before the point.
    if (c.text) EXPECT_EQ(got, c.text) << c.v;
    else EXPECT_EQ(got.size(), 301u) << got;  // 1e300 in full, no fraction left
  }
}
