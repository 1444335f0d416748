/*
 * Pins down what ⁻¹ gives for primitives and derived functions by running one-line programs and
 * comparing their printed outcome with a string. Each case pairs a program with its rendered value
 * or with an error and its source span. The tests go from primitives, with and without a bound
 * left argument, to composed, powered, scanned and outer-product forms, then to round trips.
 * Successes and refusals sit in separate tests, so a newly supported inverse usually moves a case
 * from one to the other.
 */
#include <gtest/gtest.h>

#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check;

// The left argument stays fixed and the right one is solved for, so 3-⁻¹ 10 solves 3-y=10 and
// gives ¯7. With ⍨ the unknown is the left argument instead: y-3=7 gives 10.
TEST(InversePrimitive, Bound) {
  check({
      {"3+⁻¹ 10", "7"},
      {"3-⁻¹ 10", "¯7"},
      {"3 -⍨⁻¹ 7", "10"},
      {"2×⍣¯1(10)", "5"},
      {"2÷⁻¹ 8", "0.25"},
      {"2*⁻¹ 8", "3"},
      {"2⍟⁻¹ 3", "8"},
      {"(1○⁻¹1)=0.5×π1", "$t"},
      {"1 0 1≠⁻¹ 0 0 1", "<$t $f $f>"},
      {"3⊢⁻¹ 4", "4"},
      {"1 2,⁻¹ 1 2 3 4", "<3 4>"},
      {"3 4 ,⍨⁻¹ 1 2 3 4", "<1 2>"},
      {"(2 2⍴⍳4) ⍪⁻¹ 4 2⍴⍳8", "2,2,:<4 5 6 7>"},
      {"0 1 (,⍠0)⁻¹ 2 2⍴⍳4", "1,2,:<2 3>"},
      {"1 0 1#⁻¹10 20", "<10 0 20>"},
      {"2⌽⁻¹ 3 4 5 1 2", "<1 2 3 4 5>"},
      {"m←2 3⍴⍳6 ⋄ (1 0⍉⁻¹ 1 0⍉m)≡m", "$t"},
      {"2 2⊤⁻¹ 1 1", "3"},
  });
}

// Where the forward function loses structure, the inverse picks one form: ⍸⁻¹ 0 2 2 counts how
// often each index occurs, giving 1 0 2.
TEST(InversePrimitive, Monadic) {
  check({
      {"-⁻¹ 3", "¯3"},
      {"*⁻¹ 1", "0"},
      {"×⁻¹ ¯1 0 1", "<¯1 0 1>"},
      {"√⁻¹ 3", "9"},
      {"⍳⁻¹ ⍳5", "<5ₓ>"},
      {"⍳⁻¹ ⍳2 3", "<2ₓ 3ₓ>"},
      {"⊂⁻¹ ⊂1 2", "<1 2>"},
      {"⊃⁻¹ 2 2⍴⍳4", "<<0 1> <2 3>>"},
      {"⊆⁻¹ (1 2)(3 4)", "<<1 2> <3 4>>"},
      {"⍸⁻¹ 0 2 2", "<1ₓ 0ₓ 2ₓ>"},
      {"(⌽⍠0)⁻¹ 2 2⍴⍳4", "2,2,:<2 3 0 1>"},
      {"1 0 1 (#⍠¯1)⁻¹ 2 2⍴⍳4", "2,3,:<0 0 1 2 0 3>"},
  });
}

// Direction supplies the sign: 2 1 0 descends, so it gives ¯3. A lone item has no direction and
// counts as 1, and the equal items 7 7 give a positive 2.
TEST(InversePrimitive, IotaOfNegativeCounts) {
  // ⍳'s own results come back to their counts, signs included.
  check({
      {"⍳⁻¹ ⍳¯3", "<¯3ₓ>"},
      {"⍳⁻¹ 2 1 0", "<¯3ₓ>"},
      {"⍳⁻¹ ⍳2 ¯2", "<2ₓ ¯2ₓ>"},
      {"⍳⁻¹ ⍳¯2 3", "<¯2ₓ 3ₓ>"},
      {"⍳⁻¹ ⍳1", "<1ₓ>"},
      {"⍳⁻¹ 7 7", "<2ₓ>"},
  });
}

TEST(InversePrimitive, Errors) {
  // Spans are half-open UTF-8 byte offsets over the function and its ⁻¹, without the argument:
  // 0×⁻¹ takes 1+2+3+2 bytes, hence @0-8.
  check({
      {"0×⁻¹ 5", "DOMAIN zero multiplier/divisor has no inverse @0-8"},
      {"1 0 2×⁻¹ 4 5 6", "DOMAIN zero multiplier/divisor has no inverse @0-12"},
      {"×⁻¹ 2", "DOMAIN × gives only ¯1, 0, 1 and unit complex numbers @0-7"},
      {"1 9,⁻¹ 1 2 3 4", "DOMAIN no argument catenates with the fixed one to give this result @0-9"},
      // A scalar result has no axis to split.
      {"1,⁻¹ 5", "DOMAIN no argument catenates with the fixed one to give this result @0-7"},
      {"1 2≠⁻¹ 1 1", "DOMAIN this bound function has no known inverse @0-11"},
      {"3⊣⁻¹ 4", "DOMAIN the result must match the fixed argument @0-9"},
      {"0⍉⁻¹ 2 2⍴⍳4", "LENGTH inverse transpose needs an axis permutation @0-9"},
      {"⌊⁻¹ 3", "DOMAIN this primitive has no known inverse @0-8"},
      {"!⁻¹ 6", "DOMAIN this primitive has no known inverse @0-6"},
      {"(+⍠0)⁻¹ 3", "DOMAIN this axis-qualified primitive has no known inverse @0-12"},
  });
}

// Compositions are undone from the outside in: for -∘(2×), 6 is negated to ¯6, then halved to ¯3.
// A seeded scan is undone step by step from the seed: 10-9, 9-7 and 7-4 give 1 2 3.
TEST(InverseFunction, Forms) {
  check({
      {"f←{⍵+1}⇄{⍵-1} ⋄ f⁻² 5", "3"},
      {"f←{⍺+⍵}⇄{⍵-⍺} ⋄ (3 f⁻¹ 8),(3↣f)⁻¹ 8", "<5 5>"},
      {"+⍨⁻¹ 10", "5"},
      {"×⍨⁻¹ 9", "3"},
      {"⌈⍨⁻¹ 7", "7"},
      {"42⍨⁻¹ 42", "42"},
      {"(-∘(2×))⁻¹ 6", "¯3"},
      {"(1+)⍣3⍣¯1(10)", "7"},
      {"(2×)¨⁻¹ 2 4 6", "<1 2 3>"},
      {"((2×)⌾⌽)⁻¹ 2 4 6", "<1 2 3>"},
      // Solving for the left argument swaps the ranks of the left and right cells.
      {"3 (-⍤0)⍨⁻¹ 7 8", "<10 11>"},
      {"(-⍥(2×))⁻¹ 6", "¯3"},
      {"(1+)⊘(×)⁻¹ 5", "4"},
      {"2 (1+)⊘(×)⁻¹ 6", "3"},
      {"(×↢*)⁻¹ 1×*1", "1"},
      {"10 -\\⍣¯1 [9 7 4]", "<1 2 3>"},
      {"+\\⁻¹ 1 3 6 10", "<1 2 3 4>"},
      {"≠\\⁻¹ $t $f $f $t", "<$t $t $f $t>"},
      {"+⍀⁻¹ 2 2⍴1 2 4 6", "2,2,:<1 2 3 4>"},
      {"(1 2 3 +⊗⁻¹ 1 2 3 +⊗ 10 20)", "<10 20>"},
      {"(10 20 +⊗⍨⁻¹ 1 2 3 +⊗ 10 20)", "<1 2 3>"},
  });
}

TEST(InverseFunction, RoundTrips) {
  // f⁻¹ f Y gives Y back for every invertible form.
  check({
      {"y←2 3 5 7 ⋄ y≡(3+)⁻¹ (3+) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(3-)⁻¹ (3-) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(2×)⁻¹ (2×) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(4÷)⁻¹ (4÷) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(2*)⁻¹ (2*) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(10⍟)⁻¹ (10⍟) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡-⁻¹ - y", "$t"},
      {"y←2 3 5 7 ⋄ y≡÷⁻¹ ÷ y", "$t"},
      {"y←2 3 5 7 ⋄ y≡⌽⁻¹ ⌽ y", "$t"},
      {"y←2 3 5 7 ⋄ y≡⍉⁻¹ ⍉ y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(2⌽)⁻¹ (2⌽) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(1 2,)⁻¹ (1 2,) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(,↢3 4)⁻¹ (,↢3 4) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(2×)¨⁻¹ (2×)¨ y", "$t"},
      {"y←2 3 5 7 ⋄ y≡((1+)⍣3)⁻¹ ((1+)⍣3) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡+\\⁻¹ +\\ y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(10-\\)⁻¹ (10-\\) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(1+)∘(2×)⁻¹ (1+)∘(2×) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(3+)⍥(2×)⁻¹ (3+)⍥(2×) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡⊂⁻¹ ⊂ y", "$t"},
      {"y←2 3 5 7 ⋄ y≡↓⁻¹ ↓ y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(⊂⍠0)⁻¹ (⊂⍠0) y", "$t"},
      {"y←2 3 5 7 ⋄ y≡(⌽⍤1)⁻¹ (⌽⍤1) y", "$t"},
      {"m←2 3⍴⍳6 ⋄ m≡(⍉⍤2)⁻¹ (⍉⍤2) m", "$t"},
      {"m←2 3⍴⍳6 ⋄ m≡(⊂⍠1)⁻¹ (⊂⍠1) m", "$t"},
  });
}

TEST(InverseFunction, Errors) {
  // An outer-product inverse must get the same answer from every cell of the bound side: removing
  // 1 from 11 12 leaves 10 11, but removing 2 from 13 99 leaves 11 97. A plain dfn such as {⍵×2}
  // is refused even though its arithmetic could be reversed; ⇄ is how a dfn gets an inverse.
  check({
      {"∨⍨⁻¹ ¯4", "DOMAIN no argument gives this result @0-11"},
      {"-⍨⁻¹ 3", "DOMAIN this commute has no known inverse @0-9"},
      {"42⍨⁻¹ 5", "DOMAIN a constant function gives only its own value @0-10"},
      {"{⍵×2}⁻¹ 4", "DOMAIN this function has no known inverse @0-13"},
      {"(1+⍣{⍺>4})⁻¹ 4", "DOMAIN this function has no known inverse @0-19"},
      {"((1+)⍣(1 2))⁻¹ 5", "DOMAIN this function has no known inverse @0-19"},
      {"+/⁻¹ 4", "DOMAIN this function has no known inverse @0-7"},
      {"+⊗⁻¹ 4", "DOMAIN outer-product inverse needs a bound argument @0-9"},
      {"1 2 +⊗⁻¹ 2 2⍴11 12 13 99", "DOMAIN outer-product cells do not have a consistent inverse @4-13"},
      {"1 2 +⊗⁻¹ 3⍴1", "DOMAIN outer-product inverse needs a matching bound frame @4-13"},
      {"⍬ +⊗⁻¹ 3⍴1", "DOMAIN outer-product inverse needs a nonempty matching bound frame @4-13"},
      {"∧\\⁻¹ 1 0", "DOMAIN this bound function has no known inverse @0-9"},
  });
}

}  // namespace
}  // namespace kavrel
