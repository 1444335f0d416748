/*
 * Checks how ⍠ applies a function to cells taken along chosen axes, by running source text in
 * sessions. The tables pair each expression with its printed value or error, while the last test
 * inspects the result array itself for its axis names.
 */
#include <gtest/gtest.h>

#include <string>

#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check_alone;

// In 2 3⍴⍳6 the cells along axis 0 are the columns 0 3, 1 4 and 2 5, hence the sums 3 5 7; axis ¯1
// counts from the end and takes the rows, hence 3 12.
TEST(OperatorCells, CellsGoToTheEndAndComeBack) {
  const Case cases[] = {
      {"{+/⍵}⍠0 (2 3⍴⍳6)", "<3 5 7>"},
      {"+/⍠¯1 (2 3⍴⍳6)", "<3 12>"},
      // Cells that keep their rank return to their axes.
      {"{⌽⍵}⍠0 (2 3⍴⍳6)", "2,3,:<3 4 5 0 1 2>"},
      {"{⌽⍵}⍠1 0 (2 3⍴⍳6)", "2,3,:<3 4 5 0 1 2>"},
      // A cell of another rank starts where the first selected axis was.
      {"⍴{,⍵}⍠0 1 (2 3 4⍴⍳24)", "<6ₓ 4ₓ>"},
      {"⍴{,⍵}⍠1 2 (2 3 4⍴⍳24)", "<2ₓ 12ₓ>"},
      {"⍴{,⍵}⍠2 1 (2 3 4⍴⍳24)", "<2ₓ 12ₓ>"},
      {"{+/⍵}⍠1 2 (2 3 4⍴⍳24)", "2,3,:<6 22 38 54 70 86>"},
      {"{+/,⍵}⍠0 2 (2 3 4⍴⍳24)", "<60 92 124>"},
      // A left argument without the axis is one whole cell.
      {"1 0 1 {⍺#⍵}⍠1 (2 3⍴⍳6)", "2,2,:<0 2 3 5>"},
      {"10 20 {⍺+⍵}⍠0 (2 3⍴⍳6)", "2,3,:<10 11 12 23 24 25>"},
      {"{+/⍵}⍠\"row\" ([\"row\":2 \"col\":3]⍴⍳6)", "<3 5 7>"},
  };
  check_alone(cases);
}

TEST(OperatorCells, AxisErrors) {
  const Case cases[] = {
      {"{+/⍵}⍠2 (2 3⍴⍳6)", "DOMAIN axes must be distinct and within the array rank"},
      {"{+/⍵}⍠0 0 (2 3⍴⍳6)", "DOMAIN axes must be distinct and within the array rank"},
      {"{+/⍵}⍠(1 1⍴0) (2 3⍴⍳6)", "RANK axes must be a unit or vector"},
      {"{+/⍵}⍠0.5 (2 3⍴⍳6)", "DOMAIN axis must be an integer"},
      {"{+/⍵}⍠\"depth\" ([\"row\":2 \"col\":3]⍴⍳6)", "INDEX unknown axis: depth"},
      {"{}⍠0 (2 3⍴⍳6)", "VALUE expression produced no value"},
  };
  check_alone(cases);
}

TEST(OperatorCells, KeepsTheFrameAxisName) {
  auto s = session_new();
  // The sum uses up the row axis, so col is the one name left.
  RunResult r = run_source(*s, "{+/⍵}⍠\"row\" [\"row\":2 \"col\":3]⍴⍳6", RunOptions{});
  ASSERT_TRUE(r.value && r.value->is(Tag::Array));
  const AxisInfo* info = r.value->as_array().axis_info();
  ASSERT_TRUE(info && info->names.size() == 1);
  EXPECT_EQ(info->names[0]->text, "col");
}

}  // namespace
}  // namespace kavrel
