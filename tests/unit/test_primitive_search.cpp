#include <gtest/gtest.h>

#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "kinds_text.hpp"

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

}  // namespace
}  // namespace kavrel
