#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/order.hpp"

namespace kavrel {
namespace {

using test::F;
using test::I;
using test::KindCase;
using test::kinded;

Item grade_of(Session& s, const Item& y, const char* glyph = "⍋") {
  EXPECT_TRUE(session_assign_name(s, "y", y));
  RunResult r = run_source(s, std::string(glyph) + "y", RunOptions{});
  EXPECT_FALSE(r.error) << (r.error ? r.error->message : "");
  return r.value ? *r.value : Item::integer(0);
}

// The same elements in a mixed store, which only the general path takes.
Item as_mixed(const Item& y) {
  const auto d = value_dims(y);
  return test::mixed(Dims(d.begin(), d.end()), value_ravel_items(y));
}

TEST(Grade, PositionsAreExactInTheWidthOfTheLength) {
  const KindCase cases[] = {
      {"⍋3 1 2", "u8 <1ₓ 2ₓ 0ₓ>"},
      {"⍋1 0 1", "u8 <1ₓ 0ₓ 2ₓ>"},
      {"⍋⍬", "u8 <>"},
      {"1 3⍸2", "1ₓ"},
      {"(⍳300)⍸299.5 1000", "i16 <300ₓ 300ₓ>"},
  };
  test::run_kind_cases(cases);
  for (auto [source, kind] : {std::pair{"⍋⍳256", "u8"}, std::pair{"⍒⍳257", "i16"}}) {
    auto s = session_new();
    RunResult r = run_source(*s, source, RunOptions{});
    ASSERT_TRUE(r.value) << source;
    EXPECT_EQ(test::store_kind_name(r.value->as_array()), kind) << source;
  }
}

TEST(Grade, EveryMessage) {
  const KindCase cases[] = {
      {"⍋5", "RANK grade needs arrays of rank at least one"},
      {"⍒⊂1 2", "RANK grade needs arrays of rank at least one"},
      {"'a'⍋\"ab\"", "RANK grade needs arrays of rank at least one"},
      {"\"ab\"⍒'a'", "RANK grade needs arrays of rank at least one"},
      {"1 2⍋\"ab\"", "DOMAIN dyadic grade needs simple character arrays"},
      {"\"ab\"⍋\"a\" \"b\"", "DOMAIN dyadic grade needs simple character arrays"},
      {"3⍸1", "RANK the searched argument must not be a unit"},
      {"(2 2⍴1)⍸1 2 3", "LENGTH search cell shapes do not agree"},
  };
  test::run_kind_cases(cases);
}

TEST(Grade, FunctionsHaveNoOrdering) {
  auto s = session_new();
  Ref<FunctionValue> plus = run_source(*s, "+", RunOptions{}).function;
  ASSERT_TRUE(plus);
  ASSERT_TRUE(session_assign_name(*s, "v", test::mixed({I(1), Item::function(plus), I(0)})));
  EXPECT_EQ(kinded(run_source(*s, "⍋v", RunOptions{})), "DOMAIN functions have no ordering");
  EXPECT_EQ(kinded(run_source(*s, "⍒v", RunOptions{})), "DOMAIN functions have no ordering");
  EXPECT_EQ(kinded(run_source(*s, "v⍸5", RunOptions{})), "DOMAIN functions have no ordering");
  // A function the binary search never reaches is no obstacle.
  EXPECT_EQ(kinded(run_source(*s, "(0 1,v)⍸¯1", RunOptions{})), "0ₓ");
}

TEST(Grade, TypedDriversAgreeWithTheGeneralPath) {
  std::mt19937_64 rng(7);
  auto s = session_new();
  const double special[] = {0.0, -0.0, test::INF, -test::INF, test::NaN, 1.5, -2.0};
  for (int round = 0; round < 60; round++) {
    const uint64_t rows = 1 + rng() % 40, cols = 1 + rng() % 20;
    Buf<double> fs;
    Buf<int16_t> is;
    Buf<char32_t> cs;
    for (uint64_t i = 0; i < rows * cols; i++) {
      fs.push_back(rng() % 4 == 0 ? special[rng() % 7] : double(int(rng() % 5) - 2));
      is.push_back(int16_t(int(rng() % 7) - 3));
      cs.push_back(char32_t('a' + rng() % 3));
    }
    const Item values[] = {
        array_item_new(Dims{rows, cols}, Storage::floats(std::move(fs))),
        array_item_new(Dims{rows, cols}, Storage::integers(std::move(is))),
        array_item_new(Dims{rows, cols}, Storage::characters(std::move(cs))),
    };
    for (const Item& y : values)
      for (const char* glyph : {"⍋", "⍒"})
        EXPECT_TRUE(items_equal(grade_of(*s, y, glyph), grade_of(*s, as_mixed(y), glyph)))
            << glyph << " of " << kinded(y);
  }
}

TEST(Grade, SentinelStoresOrderLikeTheirFloats) {
  Buf<int64_t> raw{5, I64_MAX, SENTINEL_NAN_HIGH, I64_MIN, -3, SENTINEL_NAN_LOW, 0};
  Item sentinels = mark_i64_sentinels(array_item_new(Dims{7}, Storage::integers(std::move(raw), true)));
  ASSERT_EQ(sentinels.as_array().store().kind(), StorageKind::I64Sentinel);
  auto s = session_new();
  EXPECT_EQ(kinded(grade_of(*s, sentinels)), "u8 <3ₓ 4ₓ 6ₓ 0ₓ 1ₓ 2ₓ 5ₓ>");
  EXPECT_EQ(kinded(grade_of(*s, sentinels, "⍒")), "u8 <2ₓ 5ₓ 1ₓ 0ₓ 6ₓ 4ₓ 3ₓ>");
}

TEST(TotalOrder, RankThenElementsThenCountThenShape) {
  auto s = session_new();
  auto v = [&](const char* src) { return run_source(*s, src, RunOptions{}).value.value(); };
  EXPECT_EQ(compare_values(I(5), v("⊂5")), Ordering::Equal);  // a scalar and a rank-0 array holding it
  EXPECT_EQ(compare_values(v("9"), v(",1")), Ordering::Less);
  EXPECT_EQ(compare_values(v("2 3⍴⍳6"), v("3 2⍴⍳6")), Ordering::Less);
  EXPECT_EQ(compare_values(v("1 2"), v("1 2 0")), Ordering::Less);
  EXPECT_EQ(compare_values(v("1 3"), v("1 2 0")), Ordering::Greater);
  EXPECT_EQ(compare_values(I(3), Item::character(U'a')), Ordering::Less);
  EXPECT_EQ(compare_values(Item::character(U'z'), v("⊂,0")), Ordering::Less);
  EXPECT_EQ(compare_values(F(-0.0), F(0.0)), Ordering::Equal);
  EXPECT_EQ(compare_values(F(test::NaN), F(test::INF)), Ordering::Greater);
  EXPECT_EQ(compare_values(F(test::NaN), F(test::NaN)), Ordering::Equal);
}

// The order of a stable sort by compare_values, going up or down.
std::vector<uint64_t> brute_order(const std::vector<Item>& items, bool down) {
  std::vector<uint64_t> order = identity_permutation(items.size());
  const Ordering before = down ? Ordering::Greater : Ordering::Less;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return compare_values(items[a], items[b]) == before; });
  return order;
}

void expect_grade_is(Session& s, const Item& y, const std::vector<Item>& cells, const std::string& what) {
  for (bool down : {false, true}) {
    const std::vector<uint64_t> order = brute_order(cells, down);
    Item g = grade_of(s, y, down ? "⍒" : "⍋");
    ASSERT_EQ(value_count(g), order.size()) << what;
    for (size_t i = 0; i < order.size(); i++)
      EXPECT_EQ(value_ravel_item(g, i).as_int(), int64_t(order[i])) << (down ? "⍒ " : "⍋ ") << what << " at " << i;
  }
}

TEST(TotalOrder, SortingByItGivesTheGrade) {
  auto s = session_new();
  auto v = [&](const char* src) { return run_source(*s, src, RunOptions{}).value.value(); };
  // A rank-0 array holding a simple scalar orders as that scalar, wherever it stands.
  const std::pair<const char*, const char*> fixed[] = {
      {"(⊂5) 6", "u8 <0ₓ 1ₓ>"}, {"(⊂'a') 'a' (⊂'a')", "u8 <0ₓ 1ₓ 2ₓ>"}, {"6 (⊂5)", "u8 <1ₓ 0ₓ>"}, {"(⊂7) 6 (⊂5)", "u8 <2ₓ 1ₓ 0ₓ>"}};
  for (auto [source, want] : fixed) EXPECT_EQ(kinded(grade_of(*s, v(source))), want) << source;
  // Every kind of item the order tells apart, drawn into lists with repeats.
  const char* const pool[] = {"1",      "'b'",    "2.5",       "⊂1 2",   "⊂,0",    "'a'",      "¯1",    "⊂2 2⍴1",
                              "1ₓ÷3ₓ",  "⊂\"ab\"", "⊂,'a'",     "⊂5",     "⊂⊂5",    "⊂'a'",     "5",     "⊂2.5",
                              "⊂⊂1 2",  "⊂⍬",     "⊂\"\"",     "0=0",    "⊂0=0",   "⊂1ₓ÷3ₓ",   "¯0.0",  "0",
                              "⊂1 2 0", "⊂1 0⍴0", "⊂0 1⍴0",    "⊂⊂'a'",  "⊂2 3⍴⍳6", "⊂3 2⍴⍳6", "∞",     "⊂¯∞"};
  std::vector<Item> items;
  for (const char* p : pool) items.push_back(value_ravel_item(v(p), 0));
  expect_grade_is(*s, test::mixed(Dims{items.size()}, items), items, "the pool");
  std::mt19937_64 rng(11);
  for (int round = 0; round < 40; round++) {
    const size_t n = 1 + rng() % 60;
    std::vector<Item> list;
    for (size_t i = 0; i < n; i++) list.push_back(items[rng() % items.size()]);
    expect_grade_is(*s, test::mixed(Dims{n}, list), list, "round " + std::to_string(round));
    // The rows of a matrix of them, each row its own cell.
    const size_t rows = n / 2;
    if (rows < 2) continue;
    std::vector<Item> elements(list.begin(), list.begin() + 2 * rows), cells;
    for (size_t r = 0; r < rows; r++)
      cells.push_back(test::mixed(Dims{2}, {elements[2 * r], elements[2 * r + 1]}));
    expect_grade_is(*s, test::mixed(Dims{rows, 2}, elements), cells, "rows of round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace kavrel
