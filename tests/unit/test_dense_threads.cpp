#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "eval/session.hpp"
#include "execution/dense_library.hpp"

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

}  // namespace
}  // namespace kavrel
