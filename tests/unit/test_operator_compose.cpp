#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "operator/operators.hpp"
#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check;
using operator_tests::outcome;

TEST(Compose, Results) {
  check({
      {"2 -∘+ 3", "¯5"},
      {"-↣+ 5", "0"},
      {"10 -↣+ 3", "¯7"},
      {"3↣<↣#2 7 1 8", "<7 8>"},
      {"×↢- 5", "¯25"},
      {"10 +↢- 3", "7"},
      {"\"abc\" ,↢⌽ \"de\"", "<'a' 'b' 'c' 'e' 'd'>"},
      {"1 2 +⍥⍴ 3 4 5", "<5ₓ>"},
      {"f←{⍵+1}⇄{⍵-1} ⋄ f 5", "6"},
      {"f←{⍵×2}⊘{⍺+⍵} ⋄ f 5", "10"},
      {"f←{⍵×2}⊘{⍺+⍵} ⋄ 3 f 5", "8"},
      {"{⍺ 0⊘1 ⍵}5", "0"},
      {"3{⍺ 0⊘1 ⍵}5", "1"},
      // Arrays where a function is wanted are constant functions.
      {"(1 2)⍥(3 4) 5", "<1 2>"},
      {"7∘- 3", "7"},
  });
}

TEST(Compose, Bind) {
  check({
      {"10↣- 3", "7"},
      {"-↢10(3)", "¯7"},
      {"2 (10↣-) 3", "SYNTAX a bound function takes one argument @2-10"},
      {"1 (-↢10) 3", "SYNTAX a bound function takes one argument @2-10"},
      // Deriving checks the operands' classes, at the left entry, before any call.
      {"1⍤+ 3", "DOMAIN invalid operator operands @0-1"},
      {"2 (1⍤+) 3", "DOMAIN invalid operator operands @3-4"},
      {"{⍵}⍤+ 1", "DOMAIN invalid operator operands @0-5"},
  });
}

TEST(Compose, OrderOfApplications) {
  check({
      // Over: g on Y, then g on X, then f.
      {"1 {⎕←⍺,⍵}⍥{⎕←⍵} 2", "<1 2>|2|1|1 2"},
      {"{⎕←⍵}∘{⎕←⍵+1} 1", "2|2|2"},
      {"4 {⎕←⍺-⍵}∘{⎕←⍺+⍵} 1", "¯5|5|¯5"},
      // Before: f first; with two arguments X goes only to f.
      {"{⎕←⍵}↣{⎕←⍺,⍵} 1", "<1 1>|1|1 1"},
      {"4 {⎕←-⍵}↣{⎕←⍺,⍵} 1", "<¯4 1>|¯4|¯4 1"},
      // After: g first; f's left is X, else Y.
      {"{⎕←⍺,⍵}↢{⎕←-⍵} 1", "<1 ¯1>|¯1|1 ¯1"},
      {"4 {⎕←⍺,⍵}↢{⎕←-⍵} 1", "<4 ¯1>|¯1|4 ¯1"},
      // Only the first function of a pair runs; valences run one of theirs.
      {"2 {⎕←⍺+⍵}⇄{⎕←⍺-⍵} 5", "7|7"},
      {"{⎕←1}⊘{⎕←2} 5", "1|1"},
      {"0 {⎕←1}⊘{⎕←2} 5", "2|2"},
  });
}

TEST(Compose, ValuesBetweenApplications) {
  check({
      {"-∘{} 3", "VALUE expression produced no value @0-6"},
      {"{}∘- 3", "none"},
      {"{}↣- 3", "VALUE expression produced no value @0-6"},
      {"-↢{} 3", "VALUE expression produced no value @0-6"},
      {"1 {}⍥- 3", "none"},
      // An error stops the remaining applications.
      {"{⎕←⍵}∘{÷'a'} 3", "DOMAIN expected numeric elements @15-17"},
  });
}

TEST(Compose, OperatorsNotYetHereAndStencilChecks) {
  check({
      {"1 2 +⌺3 ⍳4", "SYNTAX stencil is monadic @4-9"},
      // An array window is required when deriving (an array left operand
      // becomes a constant function there).
      {"+⌺+ ⍳4", "DOMAIN invalid operator operands @0-1"},
  });
}

TEST(Compose, DepthLimitThroughCompositions) {
  auto s = session_new();
  EXPECT_EQ(outcome(*s, "g←{(⊢∘g) ⍵} ⋄ g 1"), "LIMIT evaluation depth exceeds 20000 @6-9");
  EXPECT_EQ(s->depth.depth, 0u);
  EXPECT_EQ(outcome(*s, "h←{⍵}⍥{h ⍵} ⋄ h 1"), "LIMIT evaluation depth exceeds 20000 @13-14");
  EXPECT_EQ(s->depth.depth, 0u);
}

TEST(OperatorHelpers, CountOrInfinity) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    Item item;
    uint8_t cls;
    uint64_t magnitude;
  };
  const std::vector<Row> rows = {
      {Item::real(-inf), 1, UINT64_MAX},
      {Item::real(inf), 0, UINT64_MAX},
      {Item::real(3.0), 0, 3},
      {Item::integer(-2), 1, 2},
      {Item::boolean(true), 0, 1},
      {Item::real(-0.0), 0, 0},
      {Item::integer(INT64_MIN), 1, uint64_t(1) << 63},
      {Item::real(2.5), 2, 0},
      {Item::real(std::nan("")), 2, 0},
      {Item::character('a'), 2, 0},
  };
  for (const Row& r : rows) {
    CountOrInfinity c = count_or_infinity(r.item);
    EXPECT_EQ(c.cls, r.cls) << operator_tests::show(r.item);
    EXPECT_EQ(c.magnitude, r.magnitude) << operator_tests::show(r.item);
  }
}

}  // namespace
}  // namespace kavrel
