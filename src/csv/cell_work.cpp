/*
 * Spreads numbered tasks over helper threads that draw indices from one shared counter, while the
 * calling thread waits and polls for interrupts. Without helpers the tasks run inline and
 * block_done polls by itself; with them block_done only adds to a count that the calling thread
 * drains. A failed poll or a task's exception sets one stop flag, which stays set for later runs
 * of the same object.
 */
#include "csv/cell_work.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include "base/platform.hpp"

namespace kavrel {

namespace {

constexpr size_t MAX_HELPERS = 6;

}  // namespace

CellWork::CellWork(const CallContext& ctx, size_t cells, size_t parallel_from) : ctx_(ctx) {
  // The cores this process may run on, not the machine's: under a mask of one, helpers would
  // only take turns with the calling thread.
  const size_t cores = usable_cores();
  if (cells >= parallel_from && cores > 1) helpers_ = std::min(MAX_HELPERS, cores);
}

bool CellWork::block_done() {
  if (helpers_ == 0) {
    if (!failed_) {
      Result<void> polled = call_poll(ctx_);
      if (!polled) {
        failed_ = std::move(polled.error());
        stop_.store(true, std::memory_order_relaxed);
      }
    }
  } else {
    done_.fetch_add(1, std::memory_order_relaxed);
  }
  return stop_.load(std::memory_order_relaxed);
}

Result<void> CellWork::run(size_t count, const std::function<void(size_t)>& task) {
  if (failed_) return std::unexpected(*failed_);
  if (helpers_ == 0) {
    for (size_t t = 0; t < count && !stop_.load(std::memory_order_relaxed); ++t) task(t);
    if (failed_) return std::unexpected(*failed_);
    return {};
  }
  // The first index restarts for each run; m guards only running, while mutex_ guards thrown_.
  next_.store(0);
  std::mutex m;
  std::condition_variable finished;
  const size_t wanted = std::min(helpers_, count);
  size_t running = wanted;
  auto helper = [&] {
    try {
      for (size_t t; !stop_.load(std::memory_order_relaxed) && (t = next_.fetch_add(1)) < count;) task(t);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!thrown_) thrown_ = std::current_exception();
      stop_.store(true, std::memory_order_relaxed);
    }
    std::lock_guard lock(m);
    if (--running == 0) finished.notify_one();
  };
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  try {
    for (size_t i = 0; i < wanted; ++i) threads.emplace_back(helper);
  } catch (const std::system_error&) {
    // The helpers that did start take every task; with none, the calling thread does.
  }
  {
    std::unique_lock lock(m);
    // Takes off the helpers that never started, or the wait below would not end: with 6 wanted and
    // 4 started, running drops by 2. The lock is needed because started helpers may already be
    // counting down.
    running -= wanted - threads.size();
  }
  if (threads.empty()) {
    helpers_ = 0;
    return run(count, task);
  }
  {
    std::unique_lock lock(m);
    while (running > 0) {
      finished.wait_for(lock, std::chrono::milliseconds(1));
      if (failed_) continue;
      // At least 1, so a wake by the timer with no block done still polls.
      const size_t blocks = std::clamp<size_t>(done_.exchange(0, std::memory_order_relaxed), 1, UINT32_MAX);
      // Unlocked during the poll so that helpers can finish meanwhile.
      lock.unlock();
      Result<void> polled = ctx_.session.control.check_interrupts(ctx_.span, uint32_t(blocks));
      lock.lock();
      if (!polled) {
        failed_ = std::move(polled.error());
        stop_.store(true, std::memory_order_relaxed);
      }
    }
  }
  // Joined before m and finished go out of scope, and before thrown_ is read without its lock.
  for (std::thread& t : threads) t.join();
  if (thrown_) std::rethrow_exception(thrown_);
  if (failed_) return std::unexpected(*failed_);
  return {};
}

}  // namespace kavrel
