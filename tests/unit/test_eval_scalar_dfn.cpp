#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/quick_roads.hpp"
#include "eval/session.hpp"
#include "json/json.hpp"
#include "protocol/run_json.hpp"

namespace kavrel {
namespace {

// Scalar recursion runs by the dfn's scalar code where the quick roads are
// on; each program here gives the same record (value, error and its calls,
// output) and leaves the same countdown of looks on both roads, including
// where the code declines part way (an error, a value of another kind, a
// name that no longer holds the dfn, the depth).

struct Ran {
  std::string record;
  uint32_t looks = 0;
};

Ran run_on(const std::string& code, bool quick) {
  const QuickRoads roads(quick);
  auto s = session_new();
  // A scratch run first: its later runs take the scalar code from the start.
  run_source(*s, code, RunOptions{});
  const RunResult r = run_source(*s, code, RunOptions{});
  return Ran{json::write(worker_result_json(r)), s->control.countdown};
}

const char* const DEFINITIONS =
    "fa←{⍵<2 ? ⍵ ; (∇ ⍵-1)+∇ ⍵-2} ⋄ fb←{⍵<2 ? ⍵ ; (∇ ⍵ - 1) + ∇ ⍵ - 2} ⋄ fc←{⍵<2 ? ⍵ ; (fc ⍵-1)+fc ⍵-2}\n"
    "fd←{⍵<2 ? ⍵ ; (∇(⍵-1))+(∇(⍵-2))}\n"
    "aa←{⍺=0?⍵+1;⍵=0?(⍺-1)∇ 1;(⍺-1)∇ ⍺∇ ⍵-1} ⋄ ab←{⍺=0 ? ⍵+1 ; ⍵=0 ? (⍺-1) ∇ 1 ; (⍺-1) ∇ ⍺ ∇ ⍵-1}\n"
    "ac←{⍺=0?⍵+1;⍵=0?(⍺-1)ac 1;(⍺-1)ac ⍺ ac ⍵-1}\n"
    "gcd←{⍵=0?⍺;⍵∇ ⍵|⍺} ⋄ len←{⍺←1 ⋄ ⍵=1?⍺;0=2|⍵?(⍺+1)∇ ⍵÷2;(⍺+1)∇ 1+3×⍵}\n"
    "down←{⍵=0 ? 0 ; 1+∇ ⍵-1} ⋄ fact←{⍵=0 ? 1 ; ⍵×∇ ⍵-1}\n";

TEST(ScalarDfn, EveryRoadGivesTheSameRecordAndLooks) {
  const std::vector<std::string> programs = {
      // Values, in each spelling.
      "fa 18", "fb 18", "fc 18", "fd 18", "2 aa 3", "2 ab 3", "2 ac 3", "(1+⍳40) gcd¨ 7×⍳40", "len¨1+⍳60",
      "(fa¨⍳12),fa 2.5", "down 1000", "0.5 aa 1",
      // Errors deep in a recursion, with the calls that led there.
      "{⍵=0 ? 1÷0 ; 1+∇ ⍵-1} 30", "{⍵=0 ? ⍺ ; ∇ ⍵-1} 5", "gcd 12", "fa 'a'", "{⍵ ? 1 ; 2} 3",
      // Values the code does not hold: past 64 bits, a vector argument on the way.
      "fact 25", "fact 5", "{⍵≤0 ? ⍵ ; ∇ (⍵-1) ⍵} 3", "{⍵+⍵}¨ 4611686018427387904 ¯4611686018427387905 3",
      // The number rules of a plain dfn: signs of a residue, comparisons within tolerance.
      "¯7 7 ¯7 7 0 ¯1 3 {⍺|⍵}¨ 10 ¯10 ¯10 10 5 7 0", "2.5 ¯2.5 {⍺|⍵}¨ ¯7 7",
      "(⌊¯7 7 ¯7 7 3 ¯3) {⍺|⍵}¨ ⌊10 ¯10 ¯10 10 ¯8 8", "(⌊¯12 12 ¯12 0 5) gcd¨ ⌊18 ¯18 ¯18 7 0", "(¯12 12 ¯12 0 5) gcd¨ 18 ¯18 ¯18 7 0", "1 2 3 {(⍺<⍵),(⍺=⍵),⍺≥⍵}¨ 3 2 1",
      "{⍵=1}¨ 1 1.00000000000001 0.5 2", "{⍺×⍵-⍺}/ 1 2 3 4 5",
      // An integer against a float: within tolerance, at 2^53 and past it.
      "fa¨⌊⍳6", "{⍵=1.00000000000001}¨ ⌊1 2", "(⌊3 4) {(⍺<2.5),(⍵≥3.5),⍺≠⍵}¨ 3.5 4",
      "{⍵=9007199254740992.5}¨ 9007199254740992 9007199254740993 ¯9007199254740992 (1=1)",
      // A name that held the dfn holds another; a dfn made inside a dfn.
      "h←{⍵<1 ? 0 ; h ⍵-1} ⋄ k←h ⋄ h←{⍵+100} ⋄ k 5", "{g←{⍵=0 ? 0 ; 1+g ⍵-1} ⋄ g ⍵} 20",
      "{g←{⍵=0 ? ⍺ ; (⍺+1) ∇ ⍵-1} ⋄ 0 g ⍵} 20",
      // Deeper than the code goes, and deeper than the frames allow.
      "down 6000", "down 30000", "{⍵=0 ? 0 ; 1+((∇ ⍵-1))} 6000", "{⍵=0 ? 0 ; 1+(((∇ ⍵-1)))} 6000",
  };
  for (const std::string& p : programs) {
    const std::string code = std::string(DEFINITIONS) + p;
    const Ran quick = run_on(code, true), slow = run_on(code, false);
    EXPECT_EQ(quick.record, slow.record) << p;
    EXPECT_EQ(quick.looks, slow.looks) << p;
  }
}

TEST(ScalarDfn, ADeadlineEndsTheRecursionAndTheSessionGoesOn) {
  for (const bool quick : {true, false}) {
    const QuickRoads roads(quick);
    auto s = session_new();
    EXPECT_FALSE(run_source(*s, std::string(DEFINITIONS) + "fa 12", RunOptions{}).error);
    RunOptions limited;
    limited.time_limit = std::chrono::milliseconds(20);
    const RunResult r = run_source(*s, "fa 40", std::move(limited));
    ASSERT_TRUE(r.error) << quick;
    EXPECT_EQ(r.error->kind, ErrorCode::Timeout) << quick;
    const RunResult after = run_source(*s, "fa 20", RunOptions{});
    EXPECT_FALSE(after.error) << quick;
    EXPECT_NE(json::write(worker_result_json(after)).find("6765"), std::string::npos) << quick;
  }
}

}  // namespace
}  // namespace kavrel
