/*
 * Implements the waits for coroutines on the runtime's thread, with the lock, failure texts and
 * deadlines that go with them. select_sources and wait_ready put a Waker in the Watchers of each
 * source; a change there wakes the whole list, and each coroutine tests again before going on. A
 * wake is therefore only a hint. Nothing here takes a thread lock, so the order of test,
 * registration and wait holds only on one thread.
 */
#include "gantrel/src/runtime/runtime.hpp"

#include <algorithm>
#include <random>
#include <system_error>

#include <asio/system_error.hpp>

namespace gantrel::rt {

// The expiry is out of reach, so it is cancelling the timer that resumes the waiter.
Waker::Waker(const Executor& ex) : timer_(ex, Clock::time_point::max()) {}

void Waker::wake() {
  if (woken_) return;
  woken_ = true;
  timer_.cancel();
}

Async<void> Waker::wait() {
  // A cancelled task leaves this loop at its next wait, which throws.
  while (!woken_) {
    timer_.expires_at(Clock::time_point::max());
    // The cancellation that marks a wake comes back as an error code, not an exception.
    co_await timer_.async_wait(use_result);
  }
  woken_ = false;
}

void Watchers::remove(Waker* w) {
  auto it = std::find(list_.begin(), list_.end(), w);
  if (it != list_.end()) {
    *it = list_.back();
    list_.pop_back();
  }
}

void Watchers::wake_all() {
  // Waking only cancels timers, whose waiters resume later from the event loop, so no waiter
  // changes the list during this walk.
  for (Waker* w : list_) w->wake();
}

namespace {

std::minstd_rand& select_random() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return gen;
}

// Joins the waker to each source's watchers for one wait.
class Watching {
 public:
  Watching(const std::vector<Source>& sources, Waker& w) : sources_(sources), w_(w) {
    for (const Source& s : sources_) s.watchers->add(&w_);
  }
  ~Watching() {
    for (const Source& s : sources_) s.watchers->remove(&w_);
  }

 private:
  const std::vector<Source>& sources_;
  Waker& w_;
};

}  // namespace

Async<std::size_t> select_sources(std::vector<Source> sources, SelectOrder order) {
  const std::size_t n = sources.size();
  std::optional<Waker> waker;
  for (;;) {
    // With three sources and a start of 2 the test order is 2, 0, 1; an empty list is never ready
    // and waits until cancelled.
    std::size_t start = order == SelectOrder::Fair && n > 1 ? select_random()() % n : 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = (start + k) % n;
      if (sources[i].ready(sources[i].object)) co_return i;
    }
    if (!waker) waker.emplace(co_await asio::this_coro::executor);
    // No suspension lies between the failed tests and this registration, so a change cannot slip
    // in unseen; the destructor leaves the lists on a wake and on a cancellation alike.
    Watching watching(sources, *waker);
    co_await waker->wait();
  }
}

Async<void> wait_ready(Source s) {
  if (s.ready(s.object)) co_return;
  Waker waker(co_await asio::this_coro::executor);
  std::vector<Source> one{s};
  Watching watching(one, waker);
  while (!s.ready(s.object)) co_await waker.wait();
}

void NotifyOne::notify() {
  permit_ = true;
  watchers_.wake_all();
}

Async<void> NotifyOne::wait() {
  while (!try_take()) co_await wait_ready(source());
}

// Lives in lock's coroutine frame while the queue holds only its address, so it must be out of the
// queue before the frame ends.
struct AsyncMutex::Waiter {
  Waker waker;
  bool granted = false;
  explicit Waiter(const Executor& ex) : waker(ex) {}
};

Async<AsyncMutex::Guard> AsyncMutex::lock() {
  if (!locked_) {
    locked_ = true;
    co_return Guard(this);
  }
  Waiter w(co_await asio::this_coro::executor);
  queue_.push_back(&w);
  // Cancelled while queued: leave the queue, or pass on a lock already handed over.
  struct Leave {
    AsyncMutex* m;
    Waiter* w;
    bool done = false;
    ~Leave() {
      if (done) return;
      if (w->granted) m->unlock();
      else m->queue_.erase(std::find(m->queue_.begin(), m->queue_.end(), w));
    }
  } leave{this, &w};
  while (!w.granted) co_await w.waker.wait();
  leave.done = true;
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  if (queue_.empty()) {
    locked_ = false;
    return;
  }
  Waiter* next = queue_.front();
  queue_.pop_front();
  // locked_ stays true during the handover, so a newcomer calling lock before this waiter resumes
  // queues instead of overtaking it.
  next->granted = true;
  next->waker.wake();
}

std::pair<TaskEnd, std::string> classify_failure(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const asio::system_error& err) {
    if (err.code() == asio::error::operation_aborted) return {TaskEnd::Cancelled, "task was cancelled"};
    return {TaskEnd::Faulted, std::string("task panicked: ") + err.what()};
  } catch (const std::exception& err) {
    return {TaskEnd::Faulted, std::string("task panicked: ") + err.what()};
  } catch (...) {
    return {TaskEnd::Faulted, "task panicked"};
  }
}

Clock::time_point saturating_deadline(std::chrono::nanoseconds d) {
  auto now = Clock::now();
  if (d <= Clock::duration::zero()) return now;
  auto room = Clock::time_point::max() - now;
  // Compared before adding, since now + d could overflow: with the clock at 100, a d of max - 100
  // or more gives max.
  if (std::chrono::duration_cast<Clock::duration>(d) >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(d);
}

struct Deadline::State {
  asio::steady_timer timer;
  bool fired = false;
  Watchers watchers;
  State(const Executor& ex, Clock::time_point at) : timer(ex, at) {}
  bool ready() const { return fired; }
};

Deadline::Deadline(const Executor& ex, Clock::time_point at) : s_(std::make_shared<State>(ex, at)) {
  if (at == Clock::time_point::max()) return; // never
  s_->timer.async_wait([s = s_](const std::error_code& ec) {
    if (ec) return;
    s->fired = true;
    s->watchers.wake_all();
  });
}

Deadline::~Deadline() { s_->timer.cancel(); }

bool Deadline::ready() const { return s_->fired; }

Source Deadline::source() const { return source_of(*s_, s_->watchers); }

Async<void> sleep_until(Clock::time_point at) {
  asio::steady_timer t(co_await asio::this_coro::executor, at);
  auto [ec] = co_await t.async_wait(use_result);
  // Thrown so that an aborted task unwinds and classify_failure reports it as Cancelled.
  if (ec == asio::error::operation_aborted) throw asio::system_error(ec);
}

}  // namespace gantrel::rt
