#include <gtest/gtest.h>

#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check;

TEST(OuterProduct, Results) {
  check({
      {"5+⊗5", "10"},
      {"1,⊗2", "<1 2>"},
      {"1 2+⊗10 20", "2,2,:<11 21 12 22>"},
      {"(⍳3)=⊗⍳3", "3,3,:<$t $f $f $f $t $f $f $f $t>"},
      {"1 2{⍺,⍵}⊗10 20 30", "2,3,:<<1 10> <1 20> <1 30> <2 10> <2 20> <2 30>>"},
      {"≢⍴(2 3⍴0)×⊗4 5⍴0", "4ₓ"},
      // Both routes keep the keys of each argument on its axes.
      {"r←[\"a\":1 \"b\":2]×⊗10 20 30 ⋄ \"b\"⌷r", "<20 40 60>"},
      {"r←[\"a\":1 \"b\":2]{⍺×⍵}⊗10 20 30 ⋄ \"b\"⌷r", "<20 40 60>"},
      {"r←1 2 3{⍺×⍵}⊗[\"a\":1 \"b\":2] ⋄ (⊂\"b\")⌷⍠1 r", "<2 4 6>"},
      {"1 2 +⊗ ⍬", "2,0,:<>"},
  });
}

TEST(OuterProduct, OrderAndPrototype) {
  check({
      {"1 2{⎕←⍺ ⍵}⊗3 4", "2,2,:<<1 3> <1 4> <2 3> <2 4>>|1 3|1 4|2 3|2 4"},
      // An empty frame: one call on the left fill and the right's first item.
      {"⍴⍬{⎕←⍺ ⍵}⊗1 2", "<0ₓ 2ₓ>|0 1"},
  });
}

TEST(OuterProduct, Errors) {
  check({
      {"+⊗1 2", "SYNTAX outer product needs a left argument @0-1"},
      {"(⍳100000)+⊗⍳100000", "LIMIT outer product is too large @11-12"},
      {"(⍳100000){⍺}⊗⍳100000", "LIMIT outer product is too large @11-16"},
      {"1 2{}⊗3", "none"},
  });
}

TEST(InnerProduct, Results) {
  check({
      {"1 2 3+.×4 5 6", "32"},
      {"[1 0 ⋄ 0 1]+.×2 2⍴⍳4", "2,2,:<0 1 2 3>"},
      {"1 2 3+.×5", "30"},
      {"(2 3⍴⍳6)+.×3 2⍴⍳6", "2,2,:<10 13 28 40>"},
      {"1 2 3{⍺+⍵}.{⍺×⍵}4 5 6", "32"},
      {"(2 3⍴⍳6){⍺+⍵}.{⍺×⍵}3 2⍴⍳6", "2,2,:<10 13 28 40>"},
      {"(0 3⍴0)+.×(3 4⍴0)", "0,4,:<>"},
      {"(2 0⍴0)+.×(0 3⍴0)", "2,3,:<0 0 0 0 0 0>"},
      // A scalar primitive pair over a long frame goes row by row.
      {"+/,(3000 3⍴1)+.×3 2000⍴1", "18000000"},
  });
}

TEST(InnerProduct, ScalarRoadAgreesWithTheGeneralLoop) {
  check({
      {"x←3 4⍴⍳12 ⋄ y←4 5⍴⌽⍳20 ⋄ (x+.×y)≡x{⍺+⍵}.{⍺×⍵}y", "$t"},
      {"x←3 4⍴⍳12ₓ ⋄ y←4 5⍴⌽⍳20ₓ ⋄ (x⌈.-y)≡x{⍺⌈⍵}.{⍺-⍵}y", "$t"},
      {"x←2 3 4⍴0=3|⍳24 ⋄ y←4 2⍴1=2|⍳8 ⋄ (x∧.=y)≡x{⍺∧⍵}.{⍺=⍵}y", "$t"},
      {"x←5⍴1.5 ⋄ y←5 2 3⍴⍳30 ⋄ (x-.÷y)≡x{⍺-⍵}.{⍺÷⍵}y", "$t"},
      // Float +.× of a vector and a matrix either way round, and of two vectors.
      {"x←0.5+⍳5 ⋄ y←5 3⍴0.25×⍳15 ⋄ (x+.×y)≡x{⍺+⍵}.{⍺×⍵}y", "$t"},
      {"x←3 5⍴0.5+⍳15 ⋄ y←0.25×⍳5 ⋄ (x+.×y)≡x{⍺+⍵}.{⍺×⍵}y", "$t"},
      {"x←0.5+⍳40 ⋄ (x+.×x)≡x{⍺+⍵}.{⍺×⍵}x", "$t"},
  });
}

TEST(InnerProduct, Keys) {
  check({
      // Keys of the contraction are matched by key, not by position.
      {"x←[\"a\":1 \"b\":2 \"c\":3] ⋄ y←[\"c\" \"a\" \"b\"]:3 2⍴10 20 30 40 50 60 ⋄ x+.×y", "<160 220>"},
      {"x←[\"a\":1 \"b\":2] ⋄ y←[\"a\":1 \"d\":2] ⋄ x+.×y",
       "LENGTH product contraction keys must agree @45-46"},
  });
}

TEST(InnerProduct, Errors) {
  check({
      {"+.×1 2", "SYNTAX inner product needs a left argument @0-1"},
      {"(3 1⍴1 2 3)+.×(2 3⍴⍳6)", "LENGTH product contraction lengths must agree @13-14"},
      {"(2 0⍴0){⍺+⍵}.×(0 3⍴0)", "DOMAIN this function has no reduction identity @9-18"},
  });
}

}  // namespace
}  // namespace kavrel
