#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <time.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "eval/session.hpp"
#include "execution/dense_library.hpp"
#include "matrix/dense.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// Sessions on several threads at once call the dense library together: each
// result is the one the same call gave alone.
TEST(DenseThreads, SessionsOnManyThreadsAgreeWithOneAlone) {
  const char* const names[] = {"m", "p", "i", "s"};
  const char* const sources[] = {"0.001×(•rand 5).roll 300 300⍴1000", "m+.×m", "⌹m", "(\"svd\" •decompose m).s"};
  std::vector<Item> alone;
  {
    auto s = session_new();
    for (size_t k = 0; k < std::size(names); ++k) {
      RunResult r = run_source(*s, std::string(names[k]) + "←" + sources[k], RunOptions{});
      ASSERT_TRUE(r.value) << sources[k];
      alone.push_back(*r.value);
    }
  }
  constexpr int THREADS = 4, ROUNDS = 6;
  std::vector<std::string> seen(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      auto s = session_new();
      for (size_t k = 0; k < std::size(names); ++k) session_assign_name(*s, names[k], alone[k]);
      for (int r = 0; r < ROUNDS; ++r) seen[size_t(t)] += run(*s, "(p≡m+.×m),(i≡⌹m),s≡(\"svd\" •decompose m).s");
    });
  for (std::thread& t : threads) t.join();
  const std::string matched = run(*session_new(), "3⍴1=1");
  std::string want;
  for (int r = 0; r < ROUNDS; ++r) want += matched;
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(seen[size_t(t)], want) << "thread " << t;
}

// The facility's kept thread through its life: a call an interrupt leaves
// runs on while the next calls are served beside it, and once it ends the
// calls after it answer as before, each the same as alone.
TEST(DenseThreads, CallsAfterAnAbandonedOneAnswerWhileItRunsOnAndAfter) {
  using namespace std::chrono_literals;
  auto s = session_new();
  ASSERT_TRUE(run_source(*s, "m←(•rand 3).roll 1200 1200⍴1000 ⋄ e←(•rand 4).roll 300 300⍴1000", RunOptions{}).value);
  const std::string values = "(\"eigen\" •decompose e).values";
  const std::string alone = run(*s, values);
  RunOptions o;
  o.interrupt = make_interrupt_flag();
  std::thread raiser([flag = o.interrupt] {
    std::this_thread::sleep_for(30ms);
    flag->store(true);
  });
  const std::string left = run(*s, "≢⌹m", std::move(o));
  raiser.join();
  ASSERT_TRUE(left.starts_with("INTERRUPT")) << left;
  EXPECT_EQ(run(*s, values), alone);  // beside the call left running, or after it
  for (int i = 0; i < 400; ++i) {
    if (DenseLibraryLock(std::try_to_lock).owns()) break;
    std::this_thread::sleep_for(10ms);
  }
  for (int round = 0; round < 3; ++round) EXPECT_EQ(run(*s, values), alone) << round;
}

std::chrono::nanoseconds thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

void busy_for(std::chrono::microseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Jobs handed over one right after another, as a loop makes them, where
// both sides stay awake for the hand-over: each answers its own call, a
// job's exception reaches its own caller, and a job far slower than its
// kind's pace is waited for mostly asleep.
TEST(DenseThreads, JobsHandedOverInQuickSuccessionAnswerTheirOwnCalls) {
  using namespace std::chrono_literals;
  EvalControl control;
  const SourceSpan span{source_new("<test>", "x"), 0, 1};
  DensePace pace;
  constexpr uint64_t STEPS = uint64_t(1) << 20;
  for (int i = 0; i < 300; ++i) {
    int answer = -1;
    auto job = [&answer, i] {
      busy_for(std::chrono::microseconds(50 * (i % 4)));
      if (i % 7 == 3) throw std::runtime_error("job " + std::to_string(i));
      answer = i;
    };
    if (i % 7 == 3) {
      try {
        (void)run_on_dense_thread(control, span, job, STEPS, &pace);
        ADD_FAILURE() << "job " << i << " threw nothing";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "job " + std::to_string(i));
      }
    } else {
      ASSERT_TRUE(run_on_dense_thread(control, span, job, STEPS, &pace).has_value()) << i;
      EXPECT_EQ(answer, i);
    }
  }
  const auto before = thread_cpu();
  bool ran = false;
  ASSERT_TRUE(run_on_dense_thread(control, span, [&ran] { std::this_thread::sleep_for(300ms); ran = true; }, STEPS, &pace)
                  .has_value());
  EXPECT_TRUE(ran);
  EXPECT_LT(thread_cpu() - before, 60ms);
}

}  // namespace
}  // namespace kavrel
