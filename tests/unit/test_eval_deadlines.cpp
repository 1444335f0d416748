#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "eval/session.hpp"
#include "execution/dense_library.hpp"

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
      {"c←1e7⍴1 ⋄ m←1e7 1⍴1.5", "≢c⌽m"},             // a rotation count for each of many short rows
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
      {"b←2e7⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "≢+\\b"},              // Boolean running count
      {"y←2e7⍴3ₓ 100000ₓ 7ₓ", "≢⌈\\y"},              // integer extremum scan
      {"x←2e7⍴1.5 2.5", "≢+\\x"},                      // float scan by the rules' walk
      {"x←2e7⍴1.5 2.5", "≢⌈\\x"},                      // float extremum scan
      {"u←1e7⍴0ₓ 1ₓ 2ₓ", "≢-\\u"},                      // integer scan by the rules' walk
      {"b←2e7⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "≢≠\\b"},              // Boolean scan by the rules' walk
      {"x←2e5⍴1.5", "≢{⍺+⍵}\\x"},                     // scan item by item
      // Every other scan family, and the folds of the same walks.
      {"m←5e6 2⍴1.5", "≢+⍀m"},                       // float scan along the first axis
      {"z←6e6⍴1j2", "≢+\\z"},                        // complex scan
      {"b←2e7⍴(1ₓ 1ₓ)=1ₓ", "≢∧\\b"},                // and-scan by its leading run
      {"b←2e7⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "≢≠\\⁻¹b"},            // pairwise steps
      {"c←1e7 2⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "≢+⍀c"},             // Boolean running count along the first axis
      {"v←1e7⍴1ₓ 2ₓ ∞", "≢⌈\\v"},                    // sentinel scan
      {"x←1e7⍴1.5", "-/x"},                           // float rule fold
      {"b←2e7⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "⍲/b"},                // Boolean rule fold
      {"b←2e7⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "≠/b"},                // Boolean count
      {"c←1e7 2⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "≠⌿c"},              // Boolean counts along the first axis
      {"w←1e7⍴0ₓ 1000ₓ", "⌈/w"},                     // 16-bit extremum
      {"w←1e7⍴0ₓ 1000ₓ", "+/w"},                     // widening sum
      {"w←1e7⍴0ₓ 1000ₓ", "-/w"},                     // alternating sum
      {"w←5e6 2⍴0ₓ 1000ₓ", "-⌿w"},                   // alternating sums along the first axis
      {"q←1e7⍴0ₓ 5000000000ₓ", "+/q"},               // 64-bit split sum
      {"q←1e7⍴0ₓ 5000000000ₓ", "-/q"},               // 64-bit rule fold
      {"v←1e7⍴1ₓ 2ₓ ∞", "+/v"},                       // sentinel sum
      {"v←1e7⍴1ₓ 2ₓ ∞", "⌈/v"},                       // sentinel rule fold
      {"b←2e7⍴(1ₓ 1ₓ)=1ₓ", "∧/b"},                   // a row's search for its first 0
      {"z←2e7⍴(1ₓ 1ₓ)=0ₓ", "∨/z"},                   // and for its first 1
      {"q←1e7⍴6ₓ 4ₓ 5000000000ₓ", "∨/q"},            // the or-pass ahead of a gcd fold
      {"u←1 2e7⍴3ₓ", "≢(1 1⍴2ₓ)×.+u"},               // an inner product of integers, widened first
      {"f←1 1e7⍴1.5", "≢(2 1⍴2.5)×.+f"},             // a left row's table of an inner product
      // A float product of a short contraction into a large result, too long
      // for one call that never looks, in panels.
      {"a←0.5×(•rand 3).roll 4000 2⍴1000 ⋄ b←⍉a", "≢a+.×b"},
      {"x←2e6⍴\"ab\" ⋄ r←•r \"a\"", "≢r.position x"},  // a regex looks once per match
      {"p←•prefs [\"box\":$t] ⋄ x←(1+⍳10)⍴0", "]help x"},  // a name's description is its display
      // Kernels that ran to their end before they looked.
      // A grade is made when read: here by the drop.
      {"y←(•rand 3).roll 4e6⍴1e9", "≢1↓⍋y"},      // radix grade
      {"y←(•rand 3).roll 4e6⍴1e9", "≢1↓⍒y"},
      {"y←4e6⍴⍳100", "≢1↓⍋y"},                    // counting grade
      {"y←(•rand 3).roll 4e6⍴1e9", "≢y⍳y"},       // self-search by first positions
      {"y←(•rand 3).roll 4e6⍴1e9 ⋄ x←⌽y", "≢x⍳y"},  // typed search
      {"y←(•rand 3).roll 4e6⍴1e9 ⋄ x←⌽y", "≢x∊y"},  // membership
      {"y←(•rand 3).roll 4e6⍴1e9", "≢∪y"},        // unique
      {"y←(•rand 3).roll 4e6⍴1e6 ⋄ t←1000↑y", "≢y∊t"},  // membership through a bitmap of the range
      {"y←(•rand 3).roll 4e6⍴1e6 ⋄ t←1000↑y", "≢t⍳y"},  // index of, the bitmap before the map
      {"y←4e6⍴⍳100ₓ", "≢{(⊂⍋⍵)⌷⍵}y"},             // counting sort of values
      {"x←(•rand 3).roll 2e6⍴0 ⋄ y←⌽x", "≢x∊y"},  // floats graded and walked together
      {"x←(•rand 3).roll 2e6⍴0", "≢∪x"},           // floats' self-search by a table of values
      {"x←(•rand 3).roll 1e7⍴0 ⋄ p←2+50↑x", "≢x⍳p"},  // few floats filed, a large table read once
      {"x←(•rand 3).roll 1e7⍴0 ⋄ p←2+50↑x", "≢p∊x"},
      {"k←0.5×2×⌊1000×((•rand 3).roll 4e6⍴0)", "≢∪k"},        // whole floats as integers
      {"k←0.5×2×⌊1000×((•rand 3).roll 4e6⍴0)", "≢k{+/⍵}⌸k"},  // and their groups summed in one pass
      {"", "≢⍸ 4e6 5e6"},                         // where of counts
      {"b←2e7⍴(1ₓ 0ₓ 0ₓ)=1ₓ", "≢⍸b"},            // where of Booleans
      {"b←5e7⍴65 66", "≢•hash b"},                // digest
      {"t←1e6⍴1.7e9", "≢(\"%Y\" •date⁻¹ t)"},    // dates to texts
      {"t←1e7⍴\"a\"", "≢•json⁻¹ t"},             // one long string escaped
      {"x←1e7⍴1.5", "≢•json⁻¹ x"},                // a long vector of numbers written
      {"x←3e6⍴1.5", "≢•json⁻¹ 3 1e6⍴x"},          // digits looked for as often as calls are
      {"", "≢0 1e9⊂\"ab\""},                     // a billion empty partitions
      {"", "≢(1e9 2)⍕1.5"},                        // padding to a width as wide as an array may be
      {"t←•literal⁻¹ 1e5⍴1.5", "≢•literal t"},    // tokens and runs of a long source
      {"t←•literal⁻¹ 1e5⍴1.5", "≢⍎t"},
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

std::chrono::nanoseconds cpu_clock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

Instant poll_clock{};
Instant poll_ticks() { return poll_clock += 10ms; }

// The same loops stop at an interrupt, and the names they read keep their
// values.
TEST(EvalDeadlines, LoopsAheadOfAKernelsOwnStopAtAnInterrupt) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "b←2e7⍴(1ₓ 1ₓ)=1ₓ ⋄ z←~b ⋄ q←1e7⍴6ₓ 4ₓ 5000000000ₓ ⋄ u←1 2e7⍴3ₓ ⋄ f←1 1e7⍴1.5", {}).error, std::nullopt);
  const char* const values = "(+/b)(+/z)(+/q)(+/,u)(+/,f)";
  const std::string before = run(*s, values);
  s->control.now = &poll_ticks;
  for (const char* text : {"∧/b", "∨/z", "∨/q", "∧/q", "≢(1 1⍴2ₓ)×.+u", "≢(2 1⍴2.5)×.+f"}) {
    RunOptions o;
    int looks = 0;
    o.poll = std::make_shared<std::function<bool()>>([&] { return ++looks == 3; });
    EXPECT_TRUE(run(*s, text, std::move(o)).starts_with("INTERRUPT evaluation interrupted")) << text;
  }
  s->control.now = &MonotonicClock::now;
  EXPECT_EQ(run(*s, values), before);
}

// The CPU time of the process's other threads.
std::chrono::nanoseconds others_cpu() {
  return cpu_clock(CLOCK_PROCESS_CPUTIME_ID) - cpu_clock(CLOCK_THREAD_CPUTIME_ID);
}

// The ticking clock, further on by what the other threads spend: a call run
// on a thread of its own meets the deadline once it has spent 5 ms of CPU,
// however late a loaded machine wakes the thread that waits for it.
Instant ticking_with_others_now() {
  return ticking_now() + std::chrono::duration_cast<MonotonicClock::duration>(others_cpu());
}

// Until a call left to finish alone has finished, so that what it spends
// counts against none of the next case.
void until_others_idle() {
  for (int i = 0; i < 500; ++i) {
    const auto before = others_cpu();
    std::this_thread::sleep_for(10ms);
    if (others_cpu() - before < 100us) return;
  }
}

TEST(EvalDeadlines, CallsThatNeverLookAreLeftAtTheDeadline) {
  const Timed cases[] = {
      // The vector sort never looks: it runs where it can be left.
      {"y←(•rand 3).roll 4e6⍴0", "≢{(⊂⍋⍵)⌷⍵}y"},
      {"y←(•rand 3).roll 4e6⍴1e9", "≢{(⊂⍒⍵)⌷⍵}y"},
      // Nor does the dense facility.
      {"m←(•rand 3).roll 800 800⍴1000", "≢⌹m"},
      {"m←(•rand 3).roll 400 400⍴1000", "≢(\"svd\" •decompose m).s"},
      {"m←(•rand 3).roll 300 300⍴1000", "≢(\"eigen\" •decompose m).values"},
      {"p←(•rand 3).roll 300⍴1000", "≢1⊃⌻p"},     // roots by the companion matrix
      {"m←0.5×(•rand 3).roll 1000 1000⍴1000", "≢m+.×m"},  // the float matrix product
      // A row against a matrix larger than the cache, which waits on memory.
      {"m←0.5×(•rand 3).roll 6000 6000⍴1000 ⋄ v←6000⍴0.5", "≢v+.×m"},
      // Nor does the regex engine, on its thread ahead: a slow search without a match
      // gives nothing to look at.
      {"r←•r \"[ab]*a[ab]{20}c\" ⋄ t←(⊂(•rand 3).roll 2e6⍴2)⌷\"ab\"", "≢r.match t"},
      // A short text is slow too where the pattern is large: the cost is their product.
      {"r←•r \".{0,1000}.{0,1000}.{0,1000}x\" ⋄ t←1e4⍴\"a\"", "≢r.match t"},
      {"r←•r \".{0,1000}.{0,1000}.{0,1000}x\" ⋄ t←1e4⍴\"a\"", "≢(\"<>\" r.replace t)"},
  };
  for (const Timed& c : cases) {
    auto s = session_new();
    ASSERT_EQ(run_source(*s, c.setup, RunOptions{}).error, std::nullopt) << c.setup;
    until_others_idle();
    s->control.now = &ticking_with_others_now;
    RunOptions o;
    o.time_limit = 5ms;
    const std::string got = run(*s, c.program, std::move(o));
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << c.program << ": " << got;
  }
  until_others_idle();
}

// The CPU time of the whole process as the session's clock: the thread's own
// and that of the helpers it waits for.
Instant process_cpu_now() {
  return Instant(std::chrono::duration_cast<MonotonicClock::duration>(cpu_clock(CLOCK_PROCESS_CPUTIME_ID)));
}

// A table read by helper threads stops near a deadline of 5 ms of CPU, with
// a small part of the whole read's CPU spent. The reading thread looks when
// the helpers report or a millisecond passes, so the count of its looks is
// the scheduler's: only the CPU spent tells how far the read went.
TEST(EvalDeadlines, ATableReadByHelpersStopsNearTheDeadline) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "t←2e7⍴\"1,x\",•ucs 10", RunOptions{}).error, std::nullopt);
  until_others_idle();
  auto before = cpu_clock(CLOCK_PROCESS_CPUTIME_ID);
  ASSERT_EQ(run(*s, "≢•csv t"), "2ₓ");
  const auto whole = cpu_clock(CLOCK_PROCESS_CPUTIME_ID) - before;
  s->control.now = &process_cpu_now;
  RunOptions o;
  o.time_limit = 5ms;
  before = cpu_clock(CLOCK_PROCESS_CPUTIME_ID);
  const std::string got = run(*s, "≢•csv t", std::move(o));
  const auto spent = cpu_clock(CLOCK_PROCESS_CPUTIME_ID) - before;
  s->control.now = &MonotonicClock::now;
  EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << got;
  EXPECT_LT(spent, whole / 3) << "of " << whole.count() << " ns";
}

// The roots of a polynomial of 31621 roots come from a companion matrix of a
// billion entries: the run stops while they are written, with few of the
// 8 GB written, not after them.
TEST(EvalDeadlines, AHugeCompanionMatrixStopsWhileItIsWritten) {
  auto peak_bytes = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return uint64_t(u.ru_maxrss) * 1024;
  };
  const uint64_t before = peak_bytes();
  auto s = session_new();
  s->control.now = &ticking_now;
  RunOptions o;
  o.time_limit = 5ms;
  const std::string got = run(*s, "≢1⊃⌻31622⍴1", std::move(o));
  EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << got;
  EXPECT_LT(peak_bytes(), before + (uint64_t(1) << 30));
}

// A program's own text is read under its deadline too: a long one stops
// while its tokens and runs are made, before any of it runs.
TEST(EvalDeadlines, AProgramsLongTextMeetsTheDeadline) {
  std::string program = "≢";
  for (int i = 0; i < 100000; ++i) program += " 1.5";
  for (const std::string& text : {program, "(" + program + ")", "{" + program + "}"}) {
    auto s = session_new();
    s->control.now = &ticking_now;
    RunOptions o;
    o.time_limit = 5ms;
    const std::string got = run(*s, text, std::move(o));
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << text.substr(0, 10) << ": " << got.substr(0, 200);
  }
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// An interrupt raised from another thread ends a kernel that never looks
// itself, as soon as the call next looks.
TEST(EvalDeadlines, AnInterruptFromAnotherThreadEndsADenseCall) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "m←(•rand 3).roll 1500 1500⍴1000", RunOptions{}).error, std::nullopt);
  RunOptions o;
  o.interrupt = make_interrupt_flag();
  std::thread raiser([flag = o.interrupt] {
    std::this_thread::sleep_for(50ms);
    flag->store(true);
  });
  const std::string got = run(*s, "≢⌹m", std::move(o));
  raiser.join();
  EXPECT_TRUE(got.starts_with("INTERRUPT evaluation interrupted")) << got;
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// A small dense call that finds the library busy (with a call an interrupt
// left running, say) waits for it where the deadline can end the wait; once
// the library is free the same call answers.
TEST(EvalDeadlines, AWaitForTheBusyLibraryMeetsTheDeadline) {
  std::promise<void> held, release;
  std::thread holder([&, done = release.get_future()] {
    DenseLibraryLock lock;
    held.set_value();
    done.wait_for(5s);  // a wait that cannot be ended fails the cases below instead of hanging
  });
  held.get_future().wait();
  const char* const programs[] = {"⌹2 2⍴1 2 3 4", "(2 2⍴0.5)+.×2 2⍴1.5", "(\"eigen\" •decompose 2 2⍴2 1 1 2).values"};
  for (const char* program : programs) {
    auto s = session_new();
    s->control.now = &ticking_now;
    RunOptions o;
    o.time_limit = 5ms;
    const std::string got = run(*s, program, std::move(o));
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << program << ": " << got;
  }
  release.set_value();
  holder.join();
  auto s = session_new();
  EXPECT_EQ(run(*s, "(2 2⍴0.5)+.×2 2⍴1.5"), run(*s, "2 2⍴1.5"));
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// The user CPU time of this thread: what its loops spend, the kernel's
// paging apart.
double thread_user_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) * 1e-6;
}

// This thread's CPU time as the session's clock: a loaded machine makes the
// run's steps neither more nor fewer between the deadline and its end.
Instant thread_cpu_now() {
  return Instant(std::chrono::duration_cast<MonotonicClock::duration>(cpu_clock(CLOCK_THREAD_CPUTIME_ID)));
}

// A program's display under a deadline of 20 ms of this thread's CPU time,
// and the CPU seconds it took as `seconds` counts them (the user's alone
// unless told).
std::pair<std::string, double> run_on_cpu_clock(Session& s, const char* program,
                                                double (*seconds)() = &thread_user_seconds) {
  s.control.now = &thread_cpu_now;
  RunOptions o;
  o.time_limit = 20ms;
  const double start = seconds();
  std::string got = run(s, program, std::move(o));
  s.control.now = &MonotonicClock::now;
  return {std::move(got), seconds() - start};
}

// Texts graded, searched and grouped stop within half a second of CPU past
// a deadline of 20 ms of it, ten million of them as well as few: every road
// looks as it goes, and a packed list is read without its items made first.
// A run quick enough may answer.
TEST(EvalDeadlines, TextSortsAndSearchesStopNearTheDeadline) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "y←1e7⍴\"pear\" \"fig\" \"plum\" \"kiwi\" \"lime\" \"date\" \"figs\" \"é\"", RunOptions{}).error,
            std::nullopt);
  const char* const programs[] = {"≢⍋y", "≢⍒y", "≢∪y", "≢y∊y", "≢y⍳y", "≢y{≢⍵}⌸y",
                                  "≢⍋c.f", "≢⍒c.f", "≢∪c.f", "≢c.f∊c.f", "≢c.f⍳y", "≢c.f{≢⍵}⌸c.f"};
  for (const char* program : programs) {
    // A fresh table for each: a packed list keeps the items once made.
    ASSERT_EQ(run_source(*s, "c←•csv (\"f\",•ucs 10),2.4e7⍴\"fig\",(•ucs 10),\"kiwi\",•ucs 10", RunOptions{}).error,
              std::nullopt);
    const auto [got, spent] = run_on_cpu_clock(*s, program);
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded") || spent < 0.1) << program << ": " << got;
    EXPECT_LT(spent, 0.52) << program;
  }
}

// Calls of a dfn's scalar code and of a function on each of many cells
// stop near a deadline of 20 ms of CPU, not at their end: a look the scalar
// code fails is met again by the general road it hands the call to, and the
// cells are made and called with looks.
TEST(EvalDeadlines, CallsOnEachItemStopNearTheDeadline) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "x←1e7⍴1.5 ⋄ m←1e6 3⍴1.5", RunOptions{}).error, std::nullopt);
  for (const char* program : {"≢{⍵+1}¨x", "{⍺+⍵}/x", "≢⊂⍤1⊢m", "≢+/⍤1⊢m", "≢m,⍤1⊢m"}) {
    const auto [got, spent] = run_on_cpu_clock(*s, program);
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << program << ": " << got;
    EXPECT_LT(spent, 0.2) << program;
  }
}

}  // namespace
}  // namespace kavrel


namespace kavrel {
namespace {

// This thread's CPU time, the kernel's part with it: a table cleared in one
// fill spends most of its time faulting pages in.
double thread_cpu_seconds() {
  return std::chrono::duration<double>(cpu_clock(CLOCK_THREAD_CPUTIME_ID)).count();
}

// Numbers and rows searched, made unique and grouped stop soon after a
// deadline of 20 ms of CPU, ten million numbers of few values as well as of
// many: no table is cleared for the whole list, no pass over it or its
// rows goes without looks, and no more rows are made than the run reaches.
TEST(EvalDeadlines, NumberAndRowSearchesStopNearTheDeadline) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s,
                       "f←0.5+1e7⍴⍳8 ⋄ j←(•rand 3).roll 1e7⍴1e9 ⋄ m←(•rand 3).roll 1e6 4⍴0 ⋄ n←1e6 3⍴⍳5 ⋄ "
                       "z←1e7⍴1j2 3j4 0.5j1",
                       RunOptions{})
                .error,
            std::nullopt);
  const char* const programs[] = {"≢∪f",  "≢f{≢⍵}⌸f", "≢∪j",  "≢j⍳j",  "≢j∊j",     "≢j{≢⍵}⌸j", "+/≠j",
                                  "≢∪m",  "≢m⍳m",     "≢m∊m", "≢∪n",  "≢n⍳n",     "≢n{≢⍵}⌸n", "≢∪z",
                                  "≢z⍳z"};
  for (const char* program : programs) {
    const auto [got, spent] = run_on_cpu_clock(*s, program, &thread_cpu_seconds);
    EXPECT_TRUE(got.starts_with("TIMEOUT evaluation deadline exceeded")) << program << ": " << got;
    // Rows are made as arrays, a block of 256 between looks: slower under
    // the sanitizer (up to 0.09 s) than numbers are.
    const bool rows = std::string_view(program).find_first_of("mn") != std::string_view::npos;
    EXPECT_LT(spent, rows ? 0.25 : 0.12) << program;
  }
}

}  // namespace
}  // namespace kavrel
