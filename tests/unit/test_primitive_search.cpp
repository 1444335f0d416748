#include <gtest/gtest.h>

#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/search_kernels.hpp"

#include <random>

namespace kavrel {
namespace {

using test::KindCase;
using test::kinded;

TEST(Search, ResultsAreExactPositionsInTheNarrowestWidth) {
  const KindCase cases[] = {
      {"\"abc\"⍳\"cabz\"", "u8 <2ₓ 0ₓ 1ₓ 3ₓ>"},
      // 255 searched cells and "not found" fit a byte; 256 do not.
      {"(⍳255)⍳254 255", "u8 <254ₓ 255ₓ>"},
      {"(⍳256)⍳255 256", "i16 <255ₓ 256ₓ>"},
      {"(⍳40000)⍳,1", "i32 <1ₓ>"},
      {"\"abc\"⍳'z'", "3ₓ"},
      {"(2 2⍴⍳4)⍳0 1", "0ₓ"},
      {"2∊1 2 3", "$t"},
      {"1 2∊1 2 3", "bool <$t $t>"},
      {"\"ab\"⍷\"abab\"", "bool <$t $f $t $f>"},
      {"≠1 1 2", "bool <$t $f $t>"},
      {"=1 1 2", "bool 2,3,:<$t $t $f $f $f $t>"},
      // Integers are found among floats, and floats among integers, tolerantly.
      {"1 2 3ₓ⍳2.0000000000000004 3.5", "u8 <1ₓ 3ₓ>"},
      {"3.0000000000000004∊2ₓ 3ₓ", "$t"},
      {"'a' 1⍳1 'a'", "u8 <1ₓ 0ₓ>"},
  };
  test::run_kind_cases(cases);
}

TEST(Search, EveryShapeMessage) {
  const KindCase cases[] = {
      {"5⍳3", "RANK the searched argument must not be a unit"},
      {"(⊂1 2)⍳1", "RANK the searched argument must not be a unit"},
      {"3∊5", "RANK the searched argument must not be a unit"},
      {"1 2⍸⍨5", "RANK the searched argument must not be a unit"},
      {"(2 2⍴1)⍳5", "RANK search cells need the rank of a major cell"},
      {"(2 2⍴1)⍳1 2 3", "LENGTH search cell shapes do not agree"},
      {"(2 3⍴1)∊2 2⍴1", "LENGTH search cell shapes do not agree"},
      {"1 2 3~5", "RANK the searched argument must not be a unit"},
      {"(2 2 2⍴1)∩2 2⍴1", "RANK set functions need cells of the same rank"},
      {"(2 3⍴1)∪2 2⍴1", "LENGTH search cell shapes do not agree"},
  };
  test::run_kind_cases(cases);
}

TEST(Search, QueryFramesKeepTheirNamesAndKeys) {
  auto s = session_new();
  Item query = run_source(*s, "2 2⍴1 9 3 4", RunOptions{}).value.value();
  query = value_with_names_and_keys(std::move(query), {make_text("row"), make_text("col")}).value();
  ASSERT_TRUE(session_assign_name(*s, "q", query));
  RunResult found = run_source(*s, "q∊1 2 3 4", RunOptions{});
  ASSERT_TRUE(found.value);
  EXPECT_EQ(kinded(*found.value), "bool 2,2,:<$t $f $t $t>");
  const AxisInfo* info = found.value->as_array().axis_info();
  ASSERT_TRUE(info && info->names.size() == 2);
  EXPECT_EQ(info->names[0]->text, "row");
  // Rows of q searched in a matrix: the frame is q's first axis only.
  RunResult rows = run_source(*s, "(3 2⍴3 4 1 9 0 0)⍳q", RunOptions{});
  ASSERT_TRUE(rows.value);
  EXPECT_EQ(kinded(*rows.value), "u8 <1ₓ 0ₓ>");
  info = rows.value->as_array().axis_info();
  ASSERT_TRUE(info && info->names.size() == 1);
  EXPECT_EQ(info->names[0]->text, "row");
}

TEST(Search, FindKeepsTheSearchedShape) {
  auto s = session_new();
  Item y = run_source(*s, "2 3⍴1 2 1 2 1 2", RunOptions{}).value.value();
  y = value_with_names_and_keys(std::move(y), {make_text("r"), make_text("c")}).value();
  ASSERT_TRUE(session_assign_name(*s, "y", y));
  RunResult r = run_source(*s, "1 2⍷y", RunOptions{});
  ASSERT_TRUE(r.value);
  EXPECT_EQ(kinded(*r.value), "bool 2,3,:<$t $f $f $f $t $f>");
  const AxisInfo* info = r.value->as_array().axis_info();
  ASSERT_TRUE(info && info->names.size() == 2);
  EXPECT_EQ(info->names[1]->text, "c");
}

// The typed searches against the item-by-item road (the same elements in
// mixed stores), over floats near each other, signed zeros, NaN, infinities,
// integers beyond 2^53 and characters.
TEST(Search, TypedPathsAgreeWithTheMatch) {
  std::mt19937_64 rng(5);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const double floats[] = {0.0, -0.0, 1.0, 1.0 + 1e-15, 1.0 + 3e-14, -1.0, test::NaN, test::INF, -test::INF,
                           9007199254740992.0, 2.5, 1e300};
  const int64_t ints[] = {0, 1, -1, 2, 9007199254740993, int64_t(1) << 60, (int64_t(1) << 60) + 1, INT64_MAX,
                          INT64_MIN + 2};
  auto vector_of = [&](int kind, size_t n) {
    std::vector<Item> items;
    for (size_t i = 0; i < n; i++) {
      if (kind == 0) items.push_back(test::F(floats[rng() % std::size(floats)]));
      else if (kind == 1) items.push_back(test::I(ints[rng() % std::size(ints)]));
      else if (kind == 2) items.push_back(test::B(rng() % 2));
      else items.push_back(test::C(char32_t('a' + rng() % 4)));
    }
    return items;
  };
  // A sentinel store: its extremes stand for ±∞ and NaN.
  auto sentinels = [&](size_t n) {
    const int64_t pool[] = {0, 1, 2, -1, int64_t(1) << 60, (int64_t(1) << 60) + 1,
                            I64_MAX, I64_MIN, SENTINEL_NAN_HIGH, SENTINEL_NAN_LOW};
    Buf<int64_t> raw;
    for (size_t i = 0; i < n; i++) raw.push_back(pool[rng() % std::size(pool)]);
    raw.push_back(I64_MAX);
    return mark_i64_sentinels(array_item_new(Dims{n + 1}, Storage::integers(std::move(raw), true)));
  };
  auto typed_of = [&](int kind, size_t n) { return kind == 4 ? sentinels(n) : test::vec(vector_of(kind, n)); };
  for (int round = 0; round < 300; round++) {
    const Item typed_a = typed_of(int(rng() % 5), 1 + rng() % 12), typed_b = typed_of(int(rng() % 5), 1 + rng() % 12);
    const std::vector<Item> a = value_ravel_items(typed_a), b = value_ravel_items(typed_b);
    const Item mixed_a = test::mixed(a), mixed_b = test::mixed(b);
    Buf<int64_t> typed = search_kernel(SearchCells::items_of(typed_a), SearchCells::items_of(typed_b), ctx).value();
    Buf<int64_t> plain = search_kernel(SearchCells::items_of(mixed_a), SearchCells::items_of(mixed_b), ctx).value();
    ASSERT_EQ(typed.size(), plain.size());
    for (size_t j = 0; j < typed.size(); j++)
      EXPECT_EQ(typed[j], plain[j]) << kinded(typed_a) << " ⍳ " << kinded(typed_b) << " at " << j;
  }
}

// ∪ of a vector whose distinct values are few selects their first positions
// alone; its value and kind are those of the unique mask's selection, on every
// store the road takes and on those it leaves to the mask.
TEST(Search, UniqueOfFewValuesIsTheMaskSelected) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const std::pair<const char*, bool> cases[] = {
      {"1000⍴3 1 4 1 5 9 2 6", true},
      {"¯500+1000⍴700 3 ¯2 700", true},
      {"1000⍴70000 69500 69999", true},       // i32
      {"0.0+1000⍴¯3 0 2 ¯3", true},           // whole floats
      {"(¯0.0),0.0+1000⍴0 1", true},           // −0 heads the class of 0
      {"0.0+50000⍴⍳37", true},                 // over several blocks
      {"0.0-⌊(⍳50000)÷2000", true},            // each block widening the table
      {"1000⍴\"abca\"", true},
      {"1000⍴1 0 1", true},
      {"2000⍴1e15 3", false},                  // too wide a range for a table
      {"0.0+2000⍴1e12 3", false},
      {"⍳2000", false},                        // many values
      {"0.0+⍳2000", false},
      {"1000⍴0.5 1 0.5", false},               // floats not whole
      {"1000⍴1 (1+1e¯15) 2", false},
  };
  for (auto [code, few] : cases) {
    RunResult y = run_source(*s, code, RunOptions{});
    ASSERT_TRUE(y.value) << code;
    ASSERT_TRUE(session_assign_name(*s, "y", *y.value));
    const UniqueCells u = unique_cells_kernel(SearchCells::items_of(*y.value), ctx).value();
    EXPECT_EQ(u.positions.has_value(), few) << code;
    RunResult got = run_source(*s, "∪y", RunOptions{}), want = run_source(*s, "(≠y)#y", RunOptions{});
    ASSERT_TRUE(got.value && want.value) << code;
    EXPECT_EQ(kinded(*got.value), kinded(*want.value)) << code;
  }
}

}  // namespace
}  // namespace kavrel
