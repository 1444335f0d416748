#include <gtest/gtest.h>

#include <string>

#include "items.hpp"
#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check;

TEST(At, Replaces) {
  check({
      {"0@1 3 ⍳5", "<0 0 2 0 4>"},
      {"⌽@1 3 ⍳5", "<0 3 2 1 4>"},
      {"v←10 20 30 40 ⋄ i←[0 3 ⋄ 1 2] ⋄ {⍵+[100 200 ⋄ 300 400]}@i v", "<110 320 430 240>"},
      {"0@(1=2|⍳5) ⍳5", "<0 0 2 0 4>"},
      {"x←3 8 2 ⋄ (10+)@(x<5) x", "<13 8 12>"},
      {"0@(1 0 1) 5 6 7", "<0 0 7>"},
      {"0@($t $f $t) 5 6 7", "<0 6 0>"},
      {"(1 2)@(0 0) 5 6 7", "<2 6 7>"},
      {"[7 8 9 10]@1 ⊢3 4⍴0", "3,4,:<0 0 0 0 7 8 9 10 0 0 0 0>"},
      {"[1 2]@0 ⊢5 6", "<<1 2> 6>"},
      {"0@1 ⊢2 2⍴1", "2,2,:<1 1 0 0>"},
      {"2 {⍺×⍵}@0 1 ⊢5 6 7", "<10 12 7>"},
      {"0@{⍵>5} 5 6 7", "<5 0 0>"},
      // The selecting function never sees X; an array replacement ignores it.
      {"9 (0@{⍵>5}) 5 6 7", "<5 0 0>"},
      {"x←[\"a\":1 \"b\":2 \"c\":3] ⋄ ([\"b\":20 \"a\":10]@0 1 x)≡[\"a\":10 \"b\":20 \"c\":3]", "$t"},
      {"x←1 2 3 ⋄ y←0@0 x ⋄ x", "<1 2 3>"},
  });
}

TEST(At, Errors) {
  check({
      {"0@($t $f) 5 6 7", "LENGTH at mask must match argument shape @0-9"},
      {"0@0 ⊢5", "LENGTH a unit has no major-cell axis @0-3"},
      {"0@5 ⊢1 2", "INDEX index is outside the array @0-3"},
  });
}

TEST(Stencil, Windows) {
  check({
      {"+/∘⊢⌺3 [1 2 3 4]", "<3 6 9 7>"},
      {"{⍺}⌺3 [1 2 3 4]", "4,1,:<1 0 0 ¯1>"},
      {"+/∘⊢⌺[[3] ⋄ [2]]⍳8", "<1 6 12 18>"},
      {"≢{⍵}⌺4 ⍳4", "3ₓ"},
      {"{⍺}⌺4 ⍳4", "3,1,:<1 0 ¯1>"},
      {"{+/,⍵}⌺3 3 ⊢3 3⍴1", "3,3,:<4 6 4 6 9 6 4 6 4>"},
      // A keyed frame axis carries the keys of the window centres.
      {"r←{+/⍵}⌺[[3] ⋄ [2]]⊢[\"a\":1 \"b\":2 \"c\":3] ⋄ \"c\"⌷r", "5"},
  });
}

TEST(Stencil, Errors) {
  check({
      {"+/⌺8 ⍳4", "DOMAIN padded window is too large for the argument @0-6"},
      {"+/⌺⍬ ⍳4", "DOMAIN stencil needs at least one axis @0-8"},
      {"+/⌺0 ⍳4", "DOMAIN stencil sizes and movements must be positive @0-6"},
      {"(1 2)⌺3 ⍳4", "DOMAIN stencil needs a function and window specification @0-9"},
      {"{}⌺3 ⍳4", "VALUE expression produced no value @0-6"},
  });
}

TEST(Key, Groups) {
  check({
      {"1 1 2{+/⍵}⌸10 20 30", "<30 30>"},
      {"2 1 2{+/⍵}⌸10 20 30", "<40 20>"},
      {"{≢⍵}⌸\"banana\"", "<1ₓ 3ₓ 2ₓ>"},
      {"{⍵}⌸1 2 1 2 1", "2,3,:<0ₓ 2ₓ 4ₓ 1ₓ 3ₓ 0ₓ>"},
      {"{⍺}⌸3 1 3", "<3 1>"},
      // Keys within the tolerance share a group, under the first of them.
      {"k←1 (1+1e¯15) 2 ⋄ k{⍺}⌸ 1 2 3", "<1 2>"},
      {"(2 2⍴1 2 1 2){⍵}⌸2 2⍴⍳4", "1,2,2,:<0 1 2 3>"},
      {"(3 2⍴1 2 3 4 1 2){+⌿⍵}⌸10 20 30", "<40 20>"},
      {"1 2 1{⍵}⌸3 2⍴'a' 1 'b' 2 'c' 3", "2,2,2,:<'a' 1 'c' 3 'b' 2 ' ' ' '>"},
      {"{⎕←⍺ ⋄ ⍺}⌸3 1 3", "<3 1>|3|1"},
      {"x←[\"a\" \"b\" \"c\"]:1 2 1 ⋄ {⍵}⌸x", "2,2,:<<'a'> <'c'> <'b'> <' '>>"},
      {"⍴{⍺,⍵}⌸⍬", "<0ₓ 1ₓ>"},
  });
}

// Tallies and +/ of each group, taken without the dfn's call, against the
// same dfns called (⊣0 keeps the loop from seeing through them): keys of
// rows and of numbers, values of every store kind, sums past 64 bits and
// float sums in their fixed order, groups of one, a failing sum.
TEST(Key, TalliesAndSumsAsTheirCallsGive) {
  auto session = session_new();
  const char* stores[] = {"v←0=g.roll n⍴2ₓ",
                          "v←g.roll n⍴200ₓ",
                          "v←g.roll n⍴30000ₓ",
                          "v←g.roll n⍴2ₓ*31ₓ",
                          "v←(2ₓ*62ₓ)+g.roll n⍴9ₓ",
                          "v←(-2ₓ*62ₓ)×g.roll n⍴3ₓ",
                          "v←0.25×g.roll n⍴1000",
                          "v←(⊂g.roll n⍴5ₓ)⌷0 ¯0 1e308 ¯1e308 0.5",
                          "v←n⍴'a' 1 2"};
  // Groups of every size up to a hundred, past the runs' blocks of 32 and their tails.
  for (const char* keys : {"k←g.roll n⍴7ₓ", "k←(n,2)⍴g.roll (2×n)⍴4ₓ", "k←(n,3)⍴g.roll (3×n)⍴3ₓ", "k←n⍴1",
                           "k←⌊0.5*⍨g.roll n⍴4000"})
    for (const char* values : stores)
      for (int n : {1, 2, 9, 300, 3000}) {
        const std::string setup = "g←•rand 5 ⋄ n←" + std::to_string(n) + "ₓ ⋄ " + keys + " ⋄ " + values;
        ASSERT_EQ(run_source(*session, setup + " ⋄ 0", {}).error, std::nullopt) << setup;
        for (const char* f : {"≢⍵", "+/⍵", "⌈/⍵"})
          for (const char* form : {"k{F}⌸v", "{F}⌸k", "{F}⌸v"}) {
            std::string fast = form, called = form;
            fast.replace(fast.find('F'), 1, f);
            called.replace(called.find('F'), 1, std::string(f) + "⊣0");
            const RunResult a = run_source(*session, fast, {}), b = run_source(*session, called, {});
            ASSERT_EQ(describe(a), describe(b)) << setup << " ⋄ " << fast;
            std::string why;
            if (a.value) {
              EXPECT_TRUE(test::same_result(*a.value, *b.value, why)) << setup << " ⋄ " << fast << ": " << why;
            }
          }
      }
}

TEST(Key, Errors) {
  check({
      {"{⍵}⌸5", "RANK key arguments must have major cells @0-5"},
      {"1 2{⍵}⌸10 20 30", "LENGTH key arguments must have equal tallies @3-8"},
  });
}

TEST(Under, Structural) {
  check({
      {"-⌾(1 0 1#)1 2 3", "<¯1 2 ¯3>"},
      {"9⌾(0⌷) 1 2 3", "<9 2 3>"},
      {"-⌾(1↓⍣2) 1 2 3 4", "<1 2 ¯3 ¯4>"},
      {"+\\⌾∊ [3 1 0] [2 5]", "<<3 4 4> <6 11>>"},
      {"{⍳≢⍵}⌾((⊂∘⍋)⌷⊢) 30 10 20", "<2ₓ 0ₓ 1ₓ>"},
      {"{1+⍵}⌾(2↕) 1 2 3", "<2 3 4>"},
      {"{1 1}⌾((⊂0 0)⌷) 5 6", "<1 6>"},
      {"-⌾(5↑) 1 2 3", "<¯1 ¯2 ¯3>"},
      {"x←1 2 3 ⋄ y←-⌾(1↑) x ⋄ x", "<1 2 3>"},
  });
}

TEST(Under, Inverse) {
  check({
      {"3+⌾(2×) 4", "7"},
      {"⌽⌾(1+) 1 2 3", "<3 2 1>"},
      {"⌊⌾(10×) 1.25", "1.2"},
  });
}

TEST(Under, OrderOfApplications) {
  check({
      // g on Y, g on X, f, then g on the labels of Y.
      {"2 {⎕←⍺ ⍵ ⋄ ⍺+⍵}⌾({⎕←\"g\" ⋄ ⍵+1}⇄{⎕←\"i\" ⋄ ⍵-1}) 5", "8|g|g|3 6|i"},
  });
}

TEST(Under, Errors) {
  check({
      {"-⌾(+/1 0 1#) 1 2 3", "DOMAIN Under can't use the inverse of a function that drops items @0-14"},
      {"{1 2}⌾((⊂0 0)⌷) 5 6", "DOMAIN a position selected twice gets different values @0-21"},
      {"-⌾{⍵+1} 5", "DOMAIN this function has no known inverse @0-11"},
  });
}

}  // namespace
}  // namespace kavrel
