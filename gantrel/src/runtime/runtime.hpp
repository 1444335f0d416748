#pragma once
// The asynchronous runtime the kernel runs on: one io_context on one thread, coroutine tasks that
// can be aborted and joined, and waits on several sources that never take an item from a source
// they did not choose. Everything here but the cross-thread queue runs on the runtime's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace gantrel::rt {

// g++ 12 destroys twice an aggregate or a lambda made inside a co_await expression (whatever
// takes it): build such arguments as named locals and move them in.
template <class T>
using Async = asio::awaitable<T>;
using Executor = asio::any_io_executor;

inline constexpr auto use_result = asio::experimental::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------------------
// Waking a waiting coroutine.

// One waiting coroutine's wake-up point. A wake before the wait is kept.
class Waker {
 public:
  explicit Waker(const Executor& ex);
  void wake();
  bool woken() const { return woken_; }
  // Returns once woken, and clears the wake.
  Async<void> wait();

 private:
  asio::steady_timer timer_;
  bool woken_ = false;
};

// The wakers waiting on one source; a change of the source wakes them all, and each re-checks.
class Watchers {
 public:
  void add(Waker* w) { list_.push_back(w); }
  void remove(Waker* w);
  void wake_all();

 private:
  std::vector<Waker*> list_;
};

// A readiness test and the watchers to join while it fails: what a select waits on.
struct Source {
  const void* object = nullptr;
  bool (*ready)(const void*) = nullptr;
  Watchers* watchers = nullptr;
};

template <class S>
Source source_of(const S& s, Watchers& w) {
  return {&s, [](const void* p) { return static_cast<const S*>(p)->ready(); }, &w};
}

enum class SelectOrder : std::uint8_t { Fair, Fixed };

// The index of a ready source. Fair: polled cyclically from a random start at every wake-up;
// Fixed: the first ready source in the order given. Nothing is taken from any source.
Async<std::size_t> select_sources(std::vector<Source> sources, SelectOrder order);

template <class... S>
Async<std::size_t> select_fair(const S&... s) {
  return select_sources({s.source()...}, SelectOrder::Fair);
}
template <class... S>
Async<std::size_t> select_ordered(const S&... s) {
  return select_sources({s.source()...}, SelectOrder::Fixed);
}

// Waits until one source is ready.
Async<void> wait_ready(Source s);

// ---------------------------------------------------------------------------
// Channels.

template <class T>
struct ChannelState {
  std::deque<T> items;
  std::size_t capacity = SIZE_MAX;
  std::size_t senders = 0;
  bool receiver = true;
  Watchers readers; // wait for an item or the end
  Watchers writers; // wait for room or the receiver's end
};

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { ++s_->senders; }
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) ++s_->senders;
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }
  void reset() {
    if (s_ && --s_->senders == 0) s_->readers.wake_all();
    s_.reset();
  }
  explicit operator bool() const { return s_ != nullptr; }

  // The receiver is gone.
  bool closed() const { return !s_ || !s_->receiver; }
  bool has_room() const { return s_->items.size() < s_->capacity; }
  std::size_t queued() const { return s_->items.size(); }
  // Ready to send: room, or the receiver is gone.
  bool ready() const { return closed() || has_room(); }
  Source source() const { return source_of(*this, s_->writers); }
  bool same_channel(const Sender& o) const { return s_ == o.s_; }

  // False (the item dropped) when the receiver is gone.
  bool try_send(T& item) {
    if (closed() || !has_room()) return false;
    push(std::move(item));
    return true;
  }
  // Waits for room; false when the receiver is gone, and the item is dropped.
  Async<bool> send(T item) {
    while (!ready()) co_await wait_ready(source());
    if (closed()) co_return false;
    push(std::move(item));
    co_return true;
  }

 private:
  void push(T&& item) {
    s_->items.push_back(std::move(item));
    s_->readers.wake_all();
  }
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    reset();
    s_ = std::move(o.s_);
    return *this;
  }
  ~Receiver() { reset(); }
  // Queued items go with the receiver, and waiting senders learn it is gone.
  void reset() {
    if (!s_) return;
    s_->receiver = false;
    auto items = std::move(s_->items);
    s_->items.clear();
    s_->writers.wake_all();
    s_.reset();
  }

  // An item waits, or no sender is left.
  bool ready() const { return !s_->items.empty() || s_->senders == 0; }
  bool closed() const { return s_->items.empty() && s_->senders == 0; }
  std::size_t size() const { return s_->items.size(); }
  Source source() const { return source_of(*this, s_->readers); }

  std::optional<T> try_recv() {
    if (s_->items.empty()) return std::nullopt;
    T item = std::move(s_->items.front());
    s_->items.pop_front();
    s_->writers.wake_all();
    return item;
  }
  // The next item; nothing once every sender is gone and the queue is empty.
  Async<std::optional<T>> recv() {
    while (!ready()) co_await wait_ready(source());
    co_return try_recv();
  }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto s = std::make_shared<ChannelState<T>>();
  s->capacity = capacity < 1 ? 1 : capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return channel<T>(SIZE_MAX);
}

// ---------------------------------------------------------------------------
// One-shot slots.

template <class T>
struct OneshotState {
  std::optional<T> value;
  bool sender = true;
  bool receiver = true;
  Watchers watchers;
};

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    reset();
    s_ = std::move(o.s_);
    return *this;
  }
  ~OneshotSender() { reset(); }
  void reset() {
    if (!s_) return;
    s_->sender = false;
    s_->watchers.wake_all();
    s_.reset();
  }
  // False when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!s_) return false;
    bool delivered = s_->receiver;
    if (delivered) s_->value.emplace(std::move(value));
    reset();
    return delivered;
  }
  bool receiver_gone() const { return !s_ || !s_->receiver; }

 private:
  std::shared_ptr<OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    reset();
    s_ = std::move(o.s_);
    return *this;
  }
  ~OneshotReceiver() { reset(); }
  void reset() {
    if (!s_) return;
    s_->receiver = false;
    s_.reset();
  }
  bool ready() const { return s_->value.has_value() || !s_->sender; }
  Source source() const { return source_of(*this, s_->watchers); }
  // The value, or nothing when the sender went without one.
  std::optional<T> try_take() { return std::exchange(s_->value, std::nullopt); }
  Async<std::optional<T>> recv() {
    while (!ready()) co_await wait_ready(source());
    co_return try_take();
  }

 private:
  std::shared_ptr<OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto s = std::make_shared<OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

// ---------------------------------------------------------------------------
// Latest-value cells with a change counter.

template <class T>
struct WatchState {
  std::optional<T> value;
  std::uint64_t version = 0;
  bool sender = true;
  Watchers watchers;
};

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  explicit WatchSender(std::shared_ptr<WatchState<T>> s) : s_(std::move(s)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& o) noexcept {
    reset();
    s_ = std::move(o.s_);
    return *this;
  }
  ~WatchSender() { reset(); }
  void reset() {
    if (!s_) return;
    s_->sender = false;
    s_->watchers.wake_all();
    s_.reset();
  }
  void set(T value) {
    s_->value.emplace(std::move(value));
    ++s_->version;
    s_->watchers.wake_all();
  }

 private:
  std::shared_ptr<WatchState<T>> s_;
};

// Each copy keeps its own count of what it has seen.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<WatchState<T>> s) : s_(std::move(s)) {}

  // Changed since last seen, or the sender is gone.
  bool ready() const { return s_->version != seen_ || !s_->sender; }
  bool sender_gone() const { return !s_->sender; }
  Source source() const { return source_of(*this, s_->watchers); }
  // The current value, now marked seen.
  const std::optional<T>& borrow_and_mark() {
    seen_ = s_->version;
    return s_->value;
  }
  const std::optional<T>& current() const { return s_->value; }

 private:
  std::shared_ptr<WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch() {
  auto s = std::make_shared<WatchState<T>>();
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

// ---------------------------------------------------------------------------
// Notifiers and the lock.

// Notify-one with one stored permit: several notifications while nobody waits count as one.
class NotifyOne {
 public:
  void notify();
  bool ready() const { return permit_; }
  Source source() const { return source_of(*this, const_cast<Watchers&>(watchers_)); }
  // Takes the permit when there is one.
  bool try_take() { return std::exchange(permit_, false); }
  Async<void> wait();

 private:
  bool permit_ = false;
  Watchers watchers_;
};

// Notify-all that stores nothing: only waits registered before the notification see it.
class NotifyAll {
 public:
  class Registration {
   public:
    Registration(NotifyAll& n, const Executor& ex) : n_(&n), waker_(std::make_unique<Waker>(ex)) {
      n_->watchers_.add(waker_.get());
    }
    Registration(Registration&&) = default;
    ~Registration() {
      if (waker_) n_->watchers_.remove(waker_.get());
    }
    bool notified() const { return waker_->woken(); }
    Async<void> wait() { return waker_->wait(); }

   private:
    NotifyAll* n_;
    std::unique_ptr<Waker> waker_;
  };

  void notify_all() { watchers_.wake_all(); }
  Registration register_wait(const Executor& ex) { return Registration(*this, ex); }

 private:
  Watchers watchers_;
};

// A FIFO asynchronous lock: waiters get it in the order they asked.
class AsyncMutex {
  struct Waiter;

 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  Async<Guard> lock();
  bool locked() const { return locked_; }

 private:
  void unlock();
  bool locked_ = false;
  std::deque<Waiter*> queue_;
};

// A value behind an AsyncMutex.
template <class T>
class AsyncLocked {
 public:
  class Access {
   public:
    Access(AsyncMutex::Guard g, T& v) : guard_(std::move(g)), v_(&v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }

   private:
    AsyncMutex::Guard guard_;
    T* v_;
  };
  Async<Access> lock() {
    auto g = co_await mutex_.lock();
    co_return Access(std::move(g), value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

// ---------------------------------------------------------------------------
// Tasks.

enum class TaskEnd : std::uint8_t { Finished, Faulted, Cancelled };

template <class T>
struct TaskOutcome {
  TaskEnd end = TaskEnd::Finished;
  std::optional<T> value; // when finished
  std::string failure;    // the runtime's text for a fault or a cancellation
};

// The end of a task that did not finish, in the runtime's words.
std::pair<TaskEnd, std::string> classify_failure(const std::exception_ptr& e);

template <class T>
struct TaskState {
  std::optional<TaskOutcome<T>> outcome;
  Watchers watchers;
  std::shared_ptr<Watchers> set_watchers; // the task set it belongs to
  asio::cancellation_signal cancel;
};

template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<TaskState<T>> s) : s_(std::move(s)) {}

  bool done() const { return s_->outcome.has_value(); }
  bool ready() const { return done(); }
  Source source() const { return source_of(*this, s_->watchers); }
  // Unwinds the task at its next wait; a finished task is left as it is.
  void abort() {
    if (!done()) s_->cancel.emit(asio::cancellation_type::terminal);
  }
  TaskOutcome<T> take_outcome() { return std::move(*s_->outcome); }
  Async<TaskOutcome<T>> join() {
    while (!done()) co_await wait_ready(source());
    co_return take_outcome();
  }
  bool same(const Task& o) const { return s_ == o.s_; }

 private:
  std::shared_ptr<TaskState<T>> s_;
};

template <class T>
Task<T> spawn(const Executor& ex, Async<T> body, std::shared_ptr<Watchers> set_watchers = nullptr) {
  auto state = std::make_shared<TaskState<T>>();
  state->set_watchers = std::move(set_watchers);
  asio::co_spawn(ex, std::move(body),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr e, T value) {
                   TaskOutcome<T> out;
                   if (e) {
                     auto [end, text] = classify_failure(e);
                     out.end = end;
                     out.failure = std::move(text);
                   } else {
                     out.value.emplace(std::move(value));
                   }
                   state->outcome.emplace(std::move(out));
                   state->watchers.wake_all();
                   if (state->set_watchers) state->set_watchers->wake_all();
                 }));
  return Task<T>(std::move(state));
}

// Tasks yielding the next finished one; dropping the set aborts those still running.
template <class T>
class TaskSet {
 public:
  explicit TaskSet(Executor ex) : ex_(std::move(ex)), watchers_(std::make_shared<Watchers>()) {}
  TaskSet(TaskSet&&) = default;
  ~TaskSet() { abort_all(); }

  void spawn(Async<T> body) { tasks_.push_back(rt::spawn(ex_, std::move(body), watchers_)); }
  std::size_t size() const { return tasks_.size(); }
  bool empty() const { return tasks_.empty(); }
  void abort_all() {
    for (auto& t : tasks_) t.abort();
  }

  bool ready() const {
    for (const auto& t : tasks_)
      if (t.done()) return true;
    return false;
  }
  Source source() const { return source_of(*this, *watchers_); }

  std::optional<TaskOutcome<T>> try_next() {
    for (std::size_t i = 0; i < tasks_.size(); ++i)
      if (tasks_[i].done()) {
        Task<T> t = std::move(tasks_[i]);
        tasks_[i] = std::move(tasks_.back());
        tasks_.pop_back();
        return t.take_outcome();
      }
    return std::nullopt;
  }
  // The next finished task; nothing while the set is empty.
  Async<std::optional<TaskOutcome<T>>> next() {
    if (tasks_.empty()) co_return std::nullopt;
    while (!ready()) co_await wait_ready(source());
    co_return try_next();
  }

 private:
  Executor ex_;
  std::shared_ptr<Watchers> watchers_;
  std::vector<Task<T>> tasks_;
};

// Runs `body` as the runtime's main task on the calling thread and returns its outcome once it
// ends; tasks still running then are dropped with the runtime.
template <class T>
TaskOutcome<T> block_on(asio::io_context& io, Async<T> body) {
  Task<T> main = spawn(io.get_executor(), std::move(body));
  while (!main.done() && io.run_one() > 0) {
  }
  if (!main.done()) return {TaskEnd::Cancelled, std::nullopt, "runtime stopped"};
  return main.take_outcome();
}

// ---------------------------------------------------------------------------
// Time.

using Clock = std::chrono::steady_clock;

// now + d, held at the clock's maximum instead of overflowing.
Clock::time_point saturating_deadline(std::chrono::nanoseconds d);

// A source that turns ready at its instant.
class Deadline {
 public:
  Deadline(const Executor& ex, Clock::time_point at);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool ready() const;
  Source source() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

Async<void> sleep_until(Clock::time_point at);

}  // namespace gantrel::rt
