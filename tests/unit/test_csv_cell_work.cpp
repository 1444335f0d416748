#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "csv/cell_work.hpp"
#include "eval_harness.hpp"

namespace kavrel {
namespace {

struct Fixture {
  std::unique_ptr<Session> s = session_new();
  CallContext ctx{*s, SourceSpan{}};
};

// Both roads: the calling thread alone (too few cells) and helper threads.
constexpr size_t ALONE = SIZE_MAX, HELPED = 0;

TEST(CsvCellWork, EveryTaskRunsOnce) {
  for (size_t parallel_from : {ALONE, HELPED}) {
    Fixture f;
    CellWork work(f.ctx, 1000, parallel_from);
    std::vector<std::atomic<int>> runs(500);
    for (int round = 0; round < 3; ++round)
      ASSERT_TRUE(work.run(runs.size(), [&](size_t t) {
        runs[t].fetch_add(1);
        EXPECT_FALSE(work.block_done());
      }));
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 3);
  }
}

// An interrupt raised while the tasks run stops them at their next block,
// and every later run of the same work gives the same error at once.
TEST(CsvCellWork, AnInterruptStopsTheTasks) {
  for (size_t parallel_from : {ALONE, HELPED}) {
    Fixture f;
    CellWork work(f.ctx, 1000, parallel_from);
    constexpr size_t BLOCKS = size_t(1) << 26;
    std::atomic<size_t> blocks{0};
    const Result<void> r = work.run(8, [&](size_t t) {
      for (size_t b = 0; b < BLOCKS; ++b) {
        if (t == 0 && b == 1000) {
          f.s->control.interrupt->store(true);
          f.s->control.countdown = 0;
        }
        blocks.fetch_add(1, std::memory_order_relaxed);
        if (work.block_done()) return;
      }
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind.code(), ErrorCode::Interrupt);
    EXPECT_LT(blocks.load(), BLOCKS);
    bool ran = false;
    const Result<void> again = work.run(1, [&](size_t) { ran = true; });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind.code(), ErrorCode::Interrupt);
    EXPECT_FALSE(ran);
  }
}

// What a task throws on a helper comes out of the run on the calling thread.
TEST(CsvCellWork, AThrownErrorReachesTheCaller) {
  Fixture f;
  CellWork work(f.ctx, 1000, HELPED);
  EXPECT_THROW((void)work.run(64,
                              [&](size_t t) {
                                if (t == 5) throw std::bad_alloc();
                              }),
               std::bad_alloc);
}

}  // namespace
}  // namespace kavrel
