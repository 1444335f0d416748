#pragma once
// The crossing between the runtime and a worker thread: a bounded queue whose sender blocks its
// own thread and wakes the runtime through its executor, and a one-slot reply the worker waits on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/post.hpp>

#include "gantrel/src/runtime/runtime.hpp"

namespace gantrel::rt {

template <class T>
struct ThreadQueueState {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<T> items;
  std::size_t capacity = 1;
  std::size_t senders = 0;
  bool receiver = true;
  Executor ex;
  Watchers readers; // touched on the runtime's thread only

  // From any thread: the runtime's readers look again.
  void wake_readers(const std::shared_ptr<ThreadQueueState>& self) {
    asio::post(ex, [self] { self->readers.wake_all(); });
  }
};

// Used off the runtime's thread.
template <class T>
class BlockingSender {
 public:
  explicit BlockingSender(std::shared_ptr<ThreadQueueState<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  BlockingSender(const BlockingSender& o) : BlockingSender(o.s_) {}
  BlockingSender(BlockingSender&& o) noexcept : s_(std::move(o.s_)) {}
  BlockingSender& operator=(const BlockingSender&) = delete;
  ~BlockingSender() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->mutex);
      last = --s_->senders == 0;
    }
    if (last) s_->wake_readers(s_);
  }

  // Blocks while the queue is full; false when the receiver is gone (the item is dropped).
  bool send(T item) {
    {
      std::unique_lock lock(s_->mutex);
      s_->room.wait(lock, [&] { return !s_->receiver || s_->items.size() < s_->capacity; });
      if (!s_->receiver) return false;
      s_->items.push_back(std::move(item));
    }
    s_->wake_readers(s_);
    return true;
  }

 private:
  std::shared_ptr<ThreadQueueState<T>> s_;
};

// Used on the runtime's thread.
template <class T>
class ThreadReceiver {
 public:
  explicit ThreadReceiver(std::shared_ptr<ThreadQueueState<T>> s) : s_(std::move(s)) {}
  ThreadReceiver(ThreadReceiver&&) noexcept = default;
  ~ThreadReceiver() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver = false;
      dropped.swap(s_->items);
    }
    s_->room.notify_all();
  }

  bool ready() const {
    std::lock_guard lock(s_->mutex);
    return !s_->items.empty() || s_->senders == 0;
  }
  Source source() const { return source_of(*this, s_->readers); }

  std::optional<T> try_recv() {
    std::optional<T> out;
    {
      std::lock_guard lock(s_->mutex);
      if (s_->items.empty()) return std::nullopt;
      out.emplace(std::move(s_->items.front()));
      s_->items.pop_front();
    }
    s_->room.notify_one();
    return out;
  }
  // Nothing once every sender is gone and the queue is empty.
  Async<std::optional<T>> recv() {
    while (!ready()) co_await wait_ready(source());
    co_return try_recv();
  }

 private:
  std::shared_ptr<ThreadQueueState<T>> s_;
};

template <class T>
std::pair<BlockingSender<T>, ThreadReceiver<T>> thread_queue(const Executor& ex, std::size_t capacity) {
  auto s = std::make_shared<ThreadQueueState<T>>();
  s->capacity = capacity < 1 ? 1 : capacity;
  s->ex = ex;
  return {BlockingSender<T>(s), ThreadReceiver<T>(s)};
}

template <class T>
struct BlockingReplyState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender = true;
};

// The runtime's side: one value, once.
template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<BlockingReplyState<T>> s) : s_(std::move(s)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ~ReplySender() { finish(std::nullopt); }
  void send(T value) { finish(std::move(value)); }

 private:
  void finish(std::optional<T> value) {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      if (value) s_->value = std::move(value);
      s_->sender = false;
    }
    s_->changed.notify_all();
    s_.reset();
  }
  std::shared_ptr<BlockingReplyState<T>> s_;
};

// The worker's side: blocks until the value comes or the sender goes without one.
template <class T>
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<BlockingReplyState<T>> s) : s_(std::move(s)) {}
  std::optional<T> recv() {
    std::unique_lock lock(s_->mutex);
    s_->changed.wait(lock, [&] { return !s_->sender; });
    return std::exchange(s_->value, std::nullopt);
  }

 private:
  std::shared_ptr<BlockingReplyState<T>> s_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> blocking_reply() {
  auto s = std::make_shared<BlockingReplyState<T>>();
  return {ReplySender<T>(s), ReplyReceiver<T>(s)};
}

}  // namespace gantrel::rt
