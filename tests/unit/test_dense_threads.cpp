#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <string>
#include <thread>
#include <vector>

#include "eval/session.hpp"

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

}  // namespace
}  // namespace kavrel
