// The operators end to end through a session, each through the layers it
// shares with the primitives: the frame agreement, the axis entry and mix.
#include <gtest/gtest.h>

#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check;
using operator_tests::outcome;

TEST(OperatorsJoined, WhatWorks) {
  check({
      {"+/⍳5", "10"},
      {"⍴{⍵ ⍵}¨⍬", "<0ₓ>"},
      {"⍴⊃{⍵ ⍵ ⍵}¨0⍴⊂1 2", "<0ₓ 3ₓ>"},
      {"1 2{⍺+⍵}¨10 20", "<11 22>"},
      {"+/⍤1 (2 3⍴⍳6)", "<3 12>"},
      {"{⍵ ⍵}⍤0 [1 2]", "2,2,:<1 1 2 2>"},
      {"-⍤0(5)", "¯5"},
      {"{⍳⍵}⍤0 ⊢1 2 3", "3,3,:<0 0 0 0 1 0 0 1 2>"},
      {"⍴{⍵ ⍵ ⍵}⍤1 (0 2⍴0)", "<0ₓ 3ₓ>"},
      {"⍴{2 3⍴⍵}⍤1 (0 2⍴0)", "<0ₓ 2ₓ 3ₓ>"},
      {"10 20+\\⍤0 1 [1 2 3 ⋄ 4 5 6]", "2,3,:<11 13 16 24 29 35>"},
      {"m←[1 2 3 ⋄ 4 5 6] ⋄ m +⌿∘×⍤1 ∞ [1 2 3]", "<14 32>"},
      {"1 2 {⍺+⍵}⍤0 ⊢1 2 3", "LENGTH frames do not agree @4-17"},
      {"+/⍠0 (2 3⍴⍳6)", "<3 5 7>"},
      {"+\\⍠0 (2 3⍴⍳6)", "2,3,:<0 1 2 3 5 7>"},
      {"+⌿2 0⍴0", "<>"},
      {"+/2 0⍴0", "<0 0>"},
      {"×/⍬", "1"},
      {"⌊/⍬", "∞"},
      {"2 -∘+ 3", "¯5"},
      {"1 2 +⍥⍴ 3 4 5", "<5ₓ>"},
      {"10 -↣+ 3", "¯7"},
      {"10 +↢- 3", "7"},
      {"f←{⍵×2}⊘{⍺+⍵} ⋄ 3 f 5", "8"},
      {"f←{⍵+1}⇄{⍵-1} ⋄ f 5", "6"},
      {"(3↣-) 5", "¯2"},
      {"(-↢3) 5", "2"},
  });
}

TEST(OperatorsJoined, CasesThatNeededThePrimitiveLayer) {
  check({
      {",/⊂2 3", "<2 3>"},
      {"+/⊂⊂3", ":<3>"},
      {"≢⍤0 [[1 2] [3 4 5]]", "<1ₓ 1ₓ>"},
      {"≢¨[[1 2] [3 4 5]]", "<2ₓ 3ₓ>"},
      {"v←[[1 2] 3 'a'] ⋄ (⊢⍤0 v)≡v", "$t"},
      {"v←⍳4 ⋄ (⊢⍤0 v)≡v", "$t"},
  });
}

// Frames pair by the shared agreement: names pair axes, different names
// keep them apart, keys pair items by key.
TEST(OperatorsJoined, EachAndRankPairFramesByName) {
  check({
      {"([\"a\":2]⍴1 2) {⍺+⍵}¨ [\"a\":2]⍴10 20", "<11 22>"},
      {"([\"a\":2]⍴1 2) {⍺+⍵}¨ [\"b\":3]⍴10 20 30", "2,3,:<11 21 31 12 22 32>"},
      {"([\"a\":2]⍴1 2) {⍺+⍵}⍤0 [\"b\":3]⍴10 20 30", "2,3,:<11 21 31 12 22 32>"},
      {"(\"a\" \"b\":1 2) {⍺+⍵}¨ \"b\" \"a\":10 20", "<21 12>"},
      {"(\"a\" \"b\":1 2) {⍺+⍵}⍤0 ⊢\"b\" \"a\":10 20", "<21 12>"},
      {"1 2 {⍺+⍵}¨ 1 2 3", "LENGTH frames do not agree @4-15"},
  });
}

// Primitives with an axis meaning of their own take it through the
// primitive layer, as do the empty-selection identities.
TEST(OperatorsJoined, PrimitivesAlongAxes) {
  check({
      {"⍴,⍠0 1 (2 3 4⍴0)", "<6ₓ 4ₓ>"},
      {"1 2 +⍠0 (2 3⍴0)", "2,3,:<1 1 1 2 2 2>"},
      {"⍴⍪/0⍴⊂1 2 3", "<0ₓ>"},
      {"⍴∪/0⍴⊂1 2 3", "<0ₓ>"},
      {"⍴,/0⍴⊂1 2 3", "<0ₓ>"},
      {"⍴¨,/3 0⍴0", "<<0ₓ> <0ₓ> <0ₓ>>"},
      {"+/⍠0 (5)", "DOMAIN axis must be within the array rank @0-6"},
      {"+\\⍠0 1 (2 3⍴0)", "RANK one axis is required @0-8"},
  });
}

}  // namespace
}  // namespace kavrel
