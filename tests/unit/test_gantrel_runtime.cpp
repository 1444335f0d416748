/*
 * Drives the coroutine runtime's channels, selects, tasks, locks, notifications, timers, thread
 * queues, signals and listener, with a fresh io_context in each test. run_main runs one coroutine
 * and gives back what it returns. Helper tasks are spawned on the same executor, so a test sets
 * the interleaving by where it awaits: yield_once lets a spawned task reach its waiting point
 * before shared state is checked. Inside the coroutines checks use EXPECT, because a fatal gtest
 * ASSERT expands to a plain return, which a coroutine may not contain.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/src/runtime/listener.hpp"
#include "gantrel/src/runtime/runtime.hpp"
#include "gantrel/src/runtime/signals.hpp"
#include "gantrel/src/runtime/thread_queue.hpp"
#include "runtime_harness.hpp"

namespace gantrel::rt {
namespace {

using testing::run_main;

// The deadline has already passed when the wait starts, but asio never completes an async_wait
// inline: the resumption goes through the executor, so work that is already queued gets its chance
// to run.
Async<void> yield_once() {
  asio::steady_timer t(co_await asio::this_coro::executor, Clock::now());
  co_await t.async_wait(use_result);
}

TEST(RuntimeChannels, BoundedSenderWaitsForRoomAndOrderHolds) {
  asio::io_context io;
  auto got = run_main(io, []() -> Async<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = channel<int>(2);
    // The sender goes in as a parameter, which is moved into the coroutine frame. A capture would
    // live in the temporary lambda, which is destroyed at the end of this statement while the
    // coroutine still runs.
    auto producer = spawn(ex, [](Sender<int> tx) -> Async<int> {
      int sent = 0;
      for (int i = 0; i < 5; ++i)
        if (co_await tx.send(i)) ++sent;
      co_return sent;
    }(tx));
    // The producer's copy is now the last sender, so the receive loop below ends when the producer
    // finishes; with this one alive it would wait forever.
    tx.reset();
    co_await yield_once();
    EXPECT_EQ(rx.size(), 2u) << "the producer waits on a full queue";
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    auto done = co_await producer.join();
    EXPECT_EQ(*done.value, 5);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RuntimeChannels, ReceiverGoneClosesSendersAndDropsItems) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto [tx, rx] = channel<std::string>(1);
    EXPECT_TRUE(co_await tx.send("kept"));
    rx.reset();
    EXPECT_TRUE(tx.closed());
    EXPECT_FALSE(co_await tx.send("dropped"));
    co_return 0;
  }());
}

TEST(RuntimeSelect, ChoosesOnlyReadySourcesAndTakesNothing) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto [atx, arx] = unbounded_channel<int>();
    auto [btx, brx] = unbounded_channel<int>();
    atx.try_send(*std::make_unique<int>(1));
    int seen[2] = {0, 0};
    // The item in arx is never taken and brx gets a new one before each select, so both are ready
    // in every round. Only a round that picks index 1 takes from brx: after 90 picks of index 0 it
    // holds 90 items.
    for (int round = 0; round < 200; ++round) {
      int b = 2;
      btx.try_send(b);
      std::size_t i = co_await select_fair(arx, brx);
      ++seen[i];
      if (i == 1) brx.try_recv();
    }
    EXPECT_GT(seen[0], 20) << "both ready sources are chosen";
    EXPECT_GT(seen[1], 20);
    EXPECT_EQ(arx.size(), 1u) << "the first source kept its item";
    std::size_t first = co_await select_ordered(arx, brx);
    EXPECT_EQ(first, 0u);
    co_return 0;
  }());
}

TEST(RuntimeSelect, SleepsUntilASourceTurnsReady) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto ex = co_await asio::this_coro::executor;
    auto [atx, arx] = unbounded_channel<int>();
    auto [btx, brx] = unbounded_channel<int>();
    auto later = spawn(ex, [](Sender<int> tx) -> Async<int> {
      co_await yield_once();
      co_await tx.send(7);
      co_return 0;
    }(btx));
    std::size_t i = co_await select_fair(arx, brx);
    EXPECT_EQ(i, 1u);
    EXPECT_EQ(brx.try_recv(), 7);
    co_return 0;
  }());
}

TEST(RuntimeTasks, JoinTellsFinishFaultAndCancellationApart) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto ex = co_await asio::this_coro::executor;
    auto fine = spawn(ex, []() -> Async<int> { co_return 3; }());
    auto faulty = spawn(ex, []() -> Async<int> {
      throw std::runtime_error("broken");
      // Unreachable, yet needed: without a co_return the lambda would be an ordinary function and
      // would throw at the call, before spawn had a task to fault.
      co_return 0;
    }());
    auto [tx, rx] = channel<int>(1);
    auto stuck = spawn(ex, [](Receiver<int> rx) -> Async<int> {
      co_await rx.recv();
      co_return 1;
    }(std::move(rx)));
    // Lets the third task get as far as its recv before the abort. tx is still alive, so nothing
    // but the abort can end that wait.
    co_await yield_once();
    stuck.abort();
    auto a = co_await fine.join();
    auto b = co_await faulty.join();
    auto c = co_await stuck.join();
    EXPECT_EQ(a.end, TaskEnd::Finished);
    EXPECT_EQ(*a.value, 3);
    EXPECT_EQ(b.end, TaskEnd::Faulted);
    EXPECT_NE(b.failure.find("broken"), std::string::npos);
    EXPECT_EQ(c.end, TaskEnd::Cancelled);
    EXPECT_TRUE(tx.closed()) << "the aborted task's receiver went with its frame";
    co_return 0;
  }());
}

TEST(RuntimeTasks, TaskSetYieldsEachFinishedTaskAndAbortsTheRestWhenDropped) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = channel<int>(1);
    {
      TaskSet<int> set(ex);
      set.spawn([]() -> Async<int> { co_return 1; }());
      set.spawn([](Receiver<int> rx) -> Async<int> {
        co_await rx.recv();
        co_return 2;
      }(std::move(rx)));
      auto first = co_await set.next();
      EXPECT_EQ(*first->value, 1);
      // The second child is still waiting on a channel whose sender lives outside the block, so
      // only the end of the set can stop it.
      EXPECT_EQ(set.size(), 1u);
    }
    co_await yield_once();
    EXPECT_TRUE(tx.closed());
    co_return 0;
  }());
}

TEST(RuntimeSync, MutexIsFifoAndSurvivesACancelledWaiter) {
  asio::io_context io;
  auto order = run_main(io, []() -> Async<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex m;
    std::vector<int> order;
    auto held = co_await m.lock();
    std::vector<Task<int>> tasks;
    for (int i = 0; i < 4; ++i)
      tasks.push_back(spawn(ex, [](AsyncMutex& m, std::vector<int>& order, int i) -> Async<int> {
        auto g = co_await m.lock();
        order.push_back(i);
        co_await yield_once();
        co_return i;
      }(m, order, i)));
    // All four tasks are now queued behind held as 0, 1, 2, 3. Aborting the second and yielding
    // again takes it out of the middle of the queue before the release, so the lock must pass from
    // 0 to 2 to 3.
    co_await yield_once();
    tasks[1].abort();
    co_await yield_once();
    held.release();
    for (auto& t : tasks) co_await t.join();
    EXPECT_FALSE(m.locked());
    co_return order;
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3}));
}

TEST(RuntimeSync, NotifyOneKeepsOnePermitAndNotifyAllKeepsNone) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto ex = co_await asio::this_coro::executor;
    NotifyOne one;
    one.notify();
    one.notify();
    co_await one.wait();
    EXPECT_FALSE(one.ready()) << "two notifications while nobody waited count as one";

    NotifyAll all;
    all.notify_all();
    // Registering, not waiting, fixes the point from which a wake-up counts, which lets a caller
    // check a condition in between without missing one.
    auto reg = all.register_wait(ex);
    EXPECT_FALSE(reg.notified()) << "a notification before the registration is not stored";
    all.notify_all();
    EXPECT_TRUE(reg.notified()) << "registered before the wake-up, seen before sleeping";
    co_await reg.wait();
    co_return 0;
  }());
}

TEST(RuntimeSync, OneshotAndWatchTellAValueFromASenderGone) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    {
      auto [tx, rx] = oneshot<int>();
      tx.send(4);
      EXPECT_EQ(co_await rx.recv(), 4);
    }
    {
      auto [tx, rx] = oneshot<int>();
      tx.reset();
      EXPECT_EQ(co_await rx.recv(), std::nullopt);
    }
    auto [wtx, wrx] = watch<std::string>();
    EXPECT_FALSE(wrx.ready());
    wtx.set("a");
    wtx.set("b");
    EXPECT_TRUE(wrx.ready());
    EXPECT_EQ(*wrx.borrow_and_mark(), "b");
    EXPECT_FALSE(wrx.ready());
    // The copy is made after b was marked as read, so it is the sender's end, not a new value,
    // that turns it ready.
    auto late = wrx;
    wtx.reset();
    EXPECT_TRUE(late.ready());
    EXPECT_TRUE(late.sender_gone());
    EXPECT_EQ(*late.current(), "b") << "a late reader still sees the stored value";
    co_return 0;
  }());
}

TEST(RuntimeTime, DeadlinesSaturateAndFire) {
  // Adding the largest duration to the current time would overflow the clock's signed count; the
  // result is clamped to the latest time point instead.
  EXPECT_EQ(saturating_deadline(std::chrono::nanoseconds::max()), Clock::time_point::max());
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto ex = co_await asio::this_coro::executor;
    Deadline soon(ex, saturating_deadline(std::chrono::milliseconds(5)));
    Deadline never(ex, Clock::time_point::max());
    std::size_t i = co_await select_fair(never, soon);
    EXPECT_EQ(i, 1u);
    co_return 0;
  }());
}

TEST(RuntimeThreads, BlockingSenderWaitsForRoomAndWakesTheRuntime) {
  asio::io_context io;
  auto got = run_main(io, []() -> Async<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = thread_queue<int>(ex, 1);
    auto [reply_tx, reply_rx] = blocking_reply<int>();
    // Both ends are moved into the closure, which is destroyed when the thread finishes; that
    // drops the last sender and lets the final recv below report nullopt even before join.
    std::thread worker([tx = std::move(tx), reply_rx = std::move(reply_rx)]() mutable {
      for (int i = 0; i < 5; ++i) tx.send(i);
      auto r = reply_rx.recv();
      tx.send(r ? *r : -1);
    });
    std::vector<int> out;
    for (int i = 0; i < 5; ++i) out.push_back(*co_await rx.recv());
    reply_tx.send(40);
    out.push_back(*co_await rx.recv());
    EXPECT_EQ(co_await rx.recv(), std::nullopt) << "the worker's sender went with it";
    worker.join();
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 40}));
}

TEST(RuntimeSignals, EachInterruptReachesTheWatchAndTheHandlerStays) {
  // Must come before any raise: the default action of SIGINT ends the process.
  ASSERT_TRUE(install_signal_handler(SIGINT));
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto ex = co_await asio::this_coro::executor;
    for (int round = 0; round < 2; ++round) {
      auto watch = SignalWatch::open(ex);
      EXPECT_TRUE(watch);
      ::raise(SIGINT);
      ::raise(SIGINT);
      co_await watch->interrupts().wait();
      // Both arrived before anyone looked: they count once.
      co_await sleep_until(Clock::now() + std::chrono::milliseconds(20));
      EXPECT_FALSE(watch->interrupts().ready());
    }
    co_return 0;
  }());
}

TEST(RuntimeListener, BindsAcceptsAndRefusesABadAddress) {
  asio::io_context io;
  run_main(io, []() -> Async<int> {
    auto ex = co_await asio::this_coro::executor;
    auto l = Listener::bind(ex, "127.0.0.1:0");
    EXPECT_TRUE(l);
    // The system finishes the handshake from the listen backlog, so connecting before accept is
    // called does not hang. Port 0 above asks the system for a free port.
    auto client = co_await testing::connect_to(l->port());
    auto accepted = co_await l->accept();
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(Listener::bind(ex, "no-colon"));
    EXPECT_FALSE(Listener::bind(ex, "127.0.0.1:notaport"));
    co_return 0;
  }());
  std::error_code aborted = std::make_error_code(std::errc::connection_aborted);
  EXPECT_TRUE(accept_error_is_transient(aborted));
  // An aborted connection concerns one client, while a lack of descriptors lasts until some are
  // closed, so retrying at once would not help.
  EXPECT_FALSE(accept_error_is_transient(std::make_error_code(std::errc::too_many_files_open)));
}

}  // namespace
}  // namespace gantrel::rt
