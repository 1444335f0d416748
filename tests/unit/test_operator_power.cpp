#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "operator_cases.hpp"

namespace kavrel {
namespace {

using operator_tests::check;

TEST(Power, Counts) {
  check({
      {"2×⍣3(1)", "8"},
      {"2+⍣3(1)", "7"},
      {"{÷'a'}⍣0(5)", "5"},
      {"2×⍣¯1(10)", "5"},
      {"2×⍣(⍳5) 1", "<1 2 4 8 16>"},
      {"1+⍣(-⍳3) 5", "<5 4 3>"},
      {"1+⍣3 ¯2 0 3(10)", "<13 8 10 13>"},
      {"{⍵,1}⍣(⍳3) ,2", "<<2> <2 1> <2 1 1>>"},
      {"⍴{÷'a'}⍣(0 2⍴0) 1", "<0ₓ 2ₓ>"},
      {"2×⍣[2 [4 ¯2 1]] 1", "<4 <16 0.25 2>>"},
      {"⍴2×⍣(⊂3) 1", "<>"},
      {"3 (+⍣2) 1", "7"},
  });
}

TEST(Power, CountsRunIncrementally) {
  check({
      // Positive counts ascending, each from the one before, then the
      // negative counts with the inverse, again from Y.
      {"f←{⎕←⍵+1}⇄{⎕←⍵-1} ⋄ f⍣(3 ¯1 1 ¯2) 0", "<3 ¯1 1 ¯2>|1|2|3|¯1|¯2"},
      {"n←0 ⋄ {n+←1 ⋄ ⍵}⍣(⍳10) 0 ⋄ n", "9"},
  });
}

TEST(Power, UntilAndFixedPoint) {
  check({
      {"1+⍣{⍺>4}0", "5"},
      {"1+⍣[{⍺=3}]0", "<0 1 2 3>"},
      {"⊢⍣[≡]4", "<4 4>"},
      {"⌊0.5×⍣∞(100)", "0ₓ"},
      {"n←{0.5×⍵+2÷⍵} ⋄ ((n⍣∞)1)=2*0.5", "$t"},
      {"n←{0.5×⍵+2÷⍵} ⋄ ≢n⍣[0 ∞]1", "2ₓ"},
      // The predicate sees only the states, never X.
      {"10 +⍣{⎕←⍺ ⍵ ⋄ ⍺>25} 1", "31|11 1|21 11|31 21"},
  });
}

// Each reading a millisecond on: a deadline of 5 ms falls within a few
// hundred applications.
Instant ticks{};
Instant ticking_now() { return ticks += std::chrono::milliseconds(1); }

TEST(Power, EndlessRunsMeetTheDeadline) {
  // No step limit: a fixed point that never settles, a predicate that never
  // holds and a history that never ends stop at the deadline.
  for (const char* program : {"-⍣∞(1)", "-⍣{0} 1", "≢-⍣[{0}] 1"}) {
    auto s = session_new();
    s->control.now = &ticking_now;
    RunOptions o;
    o.time_limit = std::chrono::milliseconds(5);
    const std::string got = run(*s, program, std::move(o));
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << program << ": " << got;
  }
}

TEST(Power, Errors) {
  check({
      {"1+⍣{2}0", "DOMAIN power predicate must return a Boolean singleton @1-2"},
      {"1+⍣{1 1}0", "LENGTH power predicate must return a Boolean singleton @1-2"},
      {"1+⍣2.5(0)", "DOMAIN power counts must be integral or infinite @1-2"},
      {"1+⍣'a'(0)", "DOMAIN power counts must be numeric @1-2"},
      {"1+⍣1e30(0)", "DOMAIN power counts must be integral or infinite @1-2"},
      {"{⍵}⍣¯1(0)", "DOMAIN this function has no known inverse @0-5"},
  });
}

TEST(Agenda, Chooses) {
  check({
      {"cases←[- ⊢] ⋄ ((0≤)⍚cases ¯3),(0≤)⍚cases 3", "<3 3>"},
      {"mul←1⍚[+ ×] ⋄ 2 mul 3", "6"},
      {"2 (¯1⍚[+ ×]) 3", "6"},
      {"12 >⍚[- ÷] 3", "4"},
      {"(0≤)⍚[0 ⊢]¨¯3 4", "<0 4>"},
      {"{⎕←⍵ ⋄ 0}⍚[{⎕←\"a\" ⋄ ⍵} {⎕←\"b\" ⋄ ⍵}] 7", "7|7|a"},
  });
}

TEST(Agenda, Errors) {
  check({
      {"{,0}⍚[- ⊢] 3", "RANK agenda index must be a unit @0-14"},
      {"{'a'}⍚[- ⊢] 3", "DOMAIN agenda index must be numeric @0-15"},
      {"{0.5}⍚[- ⊢] 3", "DOMAIN index must be an integer @0-15"},
      {"{2}⍚[- ⊢] 3", "INDEX index is outside the array @0-13"},
      {"{¯3}⍚[- ⊢] 3", "INDEX index is outside the array @0-15"},
  });
}

}  // namespace
}  // namespace kavrel
