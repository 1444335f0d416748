#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <chrono>
#include <string>

#include "eval/session.hpp"

namespace kavrel {
namespace {

using namespace std::chrono_literals;

// A clock a millisecond further on at every reading: a run meets a deadline
// of 5 ms at its fifth real look for one, however fast the machine. One look
// in 64 is real, so a loop that looks once per block of its elements meets it
// within a few million elements, and a loop that never looks does not.
Instant ticks{};
Instant ticking_now() { return ticks += 1ms; }

struct Timed {
  const char* setup;  // run first, without a deadline
  const char* program;
};

TEST(EvalDeadlines, LongLoopsMeetTheDeadline) {
  const Timed cases[] = {
      {"", "≢⍳1e7"},                                  // float counting
      {"", "≢⍳10000000ₓ"},                            // exact counting
      {"", "≢⍳400 400"},                              // coordinate vectors
      {"", "≢1e7⍴\"ab\""},                            // cyclic reshape
      {"", "≢1e7⍴⊂1 2"},                              // cyclic reshape of items
      {"", "≢1e7#1ₓ"},                                // replicate
      {"c←1e7⍴1ₓ 2ₓ ⋄ d←1e7⍴7ₓ", "≢c#d"},            // replicate by a count each
      {"x←2 5e6⍴1ₓ", "≢⍉x"},                          // transpose
      {"x←5e6⍴1.5", "≢x,x"},                          // catenate along one long run
      {"m←5e6 1⍴1.5", "≢m,m"},                        // catenate of many short runs
      {"x←1e7⍴⍳6", "≢1⊆x"},                           // partition's passes over the marks
      {"x←6e6⍴1.5", "≢x+x"},                          // a typed float kernel
      {"x←6e6⍴1.5", "≢x|x"},                          // the float residue kernel
      {"x←2e5⍴1.5", "≢x!x"},                          // the item road
      {"e←2e5⍴50ₓ", "≢!e"},                           // exact factorial on the item road
      {"b←1e7⍴(1ₓ 0ₓ)=1ₓ", "≢b∧b"},                   // a typed dyadic kernel
      {"b←1e7⍴(1ₓ 0ₓ)=1ₓ", "≢b=1"},                   // comparison with a scalar
      {"x←6e6⍴1.5", "≢-x"},                           // a typed monadic kernel
      {"x←6e6⍴1.5", "≢×x"},                           // its retry after the first kernel
      {"x←1e7⍴1.5", "+/x"},                           // float fold
      {"x←6e6⍴1.5", "⌈/x"},                           // float extremum
      {"m←3000 3000⍴1.5", "+⌿m"},                     // float fold along the first axis
      {"u←1e7⍴0ₓ 1ₓ 2ₓ", "+/u"},                      // byte fold
      {"u←1e7⍴0ₓ 1ₓ 2ₓ", "≢+\\u"},                    // integer scan
      {"x←2e5⍴1.5", "≢{⍺+⍵}\\x"},                     // scan item by item
      {"x←2e6⍴\"ab\" ⋄ r←•r \"a\"", "≢r.position x"},  // a regex looks once per match
      {"p←•prefs [\"box\":$t] ⋄ x←⍳⍳11", "]help x"},   // a name's description is its display
  };
  for (const Timed& c : cases) {
    auto s = session_new();
    if (*c.setup) {
      ASSERT_EQ(run_source(*s, c.setup, RunOptions{}).error, std::nullopt) << c.setup;
    }
    s->control.now = &ticking_now;
    RunOptions o;
    o.time_limit = 5ms;
    const std::string got = run(*s, c.program, std::move(o));
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << c.program << ": " << got;
  }
}

}  // namespace
}  // namespace kavrel
