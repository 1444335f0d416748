#include <gtest/gtest.h>

#include <string>

#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check_alone;

TEST(OperatorReduce, FoldsFromTheRight) {
  const Case cases[] = {
      {"+/⍳5", "10"},
      {"+/⍳5ₓ", "10ₓ"},
      {"-/1 2 3", "2"},
      {"{⍺-⍵}/1 2 3", "2"},
      {"10-/1 2 3", "¯8"},
      {"10+/2 3⍴⍳6", "<13 22>"},
      {"×/2 3 4", "24"},
      {"⌊/3 1 2", "1"},
      {"{⍺,⍵}/1 2 3", "<1 2 3>"},
      {"+⌿2 3⍴⍳6", "<3 5 7>"},
      {"+/2 3⍴⍳6", "<3 12>"},
      // A vector's reduction is its accumulator, never an enclosure of it.
      {"+/(1 2)(3 4)", "<4 6>"},
      {"+/5", "5"},
      {"10+/5", "15"},
      // The exact route takes over where the 64-bit kernel would overflow.
      {"+/9223372036854775807ₓ 1ₓ", "9223372036854775808ₓ"},
      {"-/9223372036854775807ₓ ¯1ₓ", "9223372036854775808ₓ"},
  };
  check_alone(cases);
}

TEST(OperatorReduce, EmptyReductionsAndIdentities) {
  const Case cases[] = {
      // ⍬ has a float fill, so its identities are floats; ⍬ₓ's are exact.
      {"+/⍬", "0"},
      {"+/⍬ₓ", "0ₓ"},
      {"×/⍬", "1"},
      {"×/⍬ₓ", "1ₓ"},
      {"⌊/⍬", "∞"},
      {"⌈/⍬", "¯∞"},
      {"∧/⍬", "1"},
      {"∨/⍬", "0"},
      {"=/⍬", "$t"},
      {"≠/⍬", "$f"},
      {",/⍬", "<>"},
      {"{⍺+⍵}/⍬", "DOMAIN this function has no reduction identity"},
      {"0{⍺+⍵}/⍬", "0"},
      {"+/2 0⍴5ₓ", "<0ₓ 0ₓ>"},
      // No result items: the empty result keeps the argument's fill.
      {"+/0 3⍴5ₓ", "<>"},
      {"+/0 0 3⍴1", "0,0,:<>"},
      // A seed is the identity of an empty axis.
      {"7+/2 0⍴5ₓ", "<7 7>"},
  };
  check_alone(cases);
}

TEST(OperatorReduce, ScansFromTheLeft) {
  const Case cases[] = {
      {"+\\1 2 3", "<1 3 6>"},
      {"-\\1 2 3", "<1 ¯1 ¯4>"},
      {"{⍺-⍵}\\1 2 3", "<1 ¯1 ¯4>"},
      {"10-\\1 2 3", "<9 7 4>"},
      {"10{⍺-⍵}\\1 2 3", "<9 7 4>"},
      {"{⍺,⍵}\\1 2 3", "<1 <1 2> <1 2 3>>"},
      {"+\\⍬", "<>"},
      {"-⍀2 3⍴⍳6", "2,3,:<0 1 2 ¯3 ¯3 ¯3>"},
      {"+\\2 3⍴⍳6ₓ", "2,3,:<0ₓ 1ₓ 3ₓ 3ₓ 7ₓ 12ₓ>"},
      {"+\\9223372036854775807ₓ 1ₓ", "<9223372036854775807ₓ 9223372036854775808ₓ>"},
      {"+\\5", "5"},
      {"10+\\5", "15"},
  };
  check_alone(cases);
}

TEST(OperatorReduce, OrderOfApplicationsShowsInOutput) {
  const Case cases[] = {
      // Item left, accumulator right, from the last item down.
      {"{⎕←⍺ ⍵ ⋄ ⍺-⍵}/1 2 3", "2|2 3|1 ¯1"},
      {"0{⎕←⍺ ⍵ ⋄ ⍺+⍵}/1 2", "3|2 0|1 2"},
      // Accumulator left, item right, from the first item up.
      {"{⎕←⍺ ⍵ ⋄ ⍺-⍵}\\1 2 3", "<1 ¯1 ¯4>|1 2|¯1 3"},
      // A single item or no items: the operand is not called.
      {"{⎕←⍵}\\,5", "<5>"},
      {"{⎕←⍵}/,5", "5"},
  };
  check_alone(cases);
}

TEST(OperatorReduce, Axes) {
  const Case cases[] = {
      {"+/⍠0 (2 3⍴⍳6)", "<3 5 7>"},
      {"+\\⍠0 (2 3⍴⍳6)", "2,3,:<0 1 2 3 5 7>"},
      {"+/⍠0 2 (2 2 3⍴⍳6)", "<6 24>"},
      {"0 +/⍠0 1 (2 3⍴⍳6)", "15"},
      {"+/⍠⍬ (1 2 3)", "<1 2 3>"},
      {"+/⍠2 (2 3⍴⍳6)", "DOMAIN axis must be within the array rank"},
      {"+\\⍠2 (2 3⍴⍳6)", "DOMAIN axis must be within the array rank"},
      {"+/⍠0 (5)", "DOMAIN axis must be within the array rank"},
      {"+\\⍠0 1 (2 3⍴⍳6)", "RANK one axis is required"},
      {"+/⍠(0 0) (2 3⍴⍳6)", "DOMAIN axes must be distinct and within the array rank"},
      {"+/⍠\"row\" ([\"row\":2 \"col\":3]⍴⍳6)", "<3 5 7>"},
  };
  check_alone(cases);
}

TEST(OperatorReduce, ResultsKeepTheOtherAxesNames) {
  auto s = session_new();
  RunResult r = run_source(*s, "+/[\"row\":2 \"col\":3]⍴⍳6", RunOptions{});
  ASSERT_TRUE(r.value && r.value->is(Tag::Array));
  const AxisInfo* info = r.value->as_array().axis_info();
  ASSERT_TRUE(info && info->names.size() == 1);
  EXPECT_EQ(info->names[0]->text, "row");
  r = run_source(*s, "+\\[\"row\":2 \"col\":3]⍴⍳6", RunOptions{});
  ASSERT_TRUE(r.value && r.value->is(Tag::Array));
  info = r.value->as_array().axis_info();
  ASSERT_TRUE(info && info->names.size() == 2);
  EXPECT_EQ(info->names[1]->text, "col");
}

}  // namespace
}  // namespace kavrel
