#pragma once
// ZMTP 3.1 connections over an accepted TCP stream: the NULL handshake, multipart messages,
// PINGs and subscriptions. The kernel is always the accepting side.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "sornet/src/socket/bytes.hpp"
#include "sornet/src/socket/codec.hpp"
#include "sornet/src/socket/error.hpp"

namespace sornet {

template <class T>
using SocketResult = std::expected<T, SocketError>;

// One TCP stream, shared by the reading and the writing side, so that the two may wait at once.
using Stream = std::shared_ptr<asio::ip::tcp::socket>;

// ZMTP proves nothing about a peer, so until its owner vouches for a connection (a ROUTER peer
// once it has sent a signed message) what the connection buffers beyond a small allowance counts
// against one budget shared by all such connections, and a partial frame of it may not stall.
// Anyone who can connect could otherwise make the kernel hold a whole capped frame per connection.
// The allowance, of the order of what a connection costs anyway, lets a client's first small
// message through while others fill the budget.
class BufferBudget {
 public:
  explicit BufferBudget(std::size_t limit, std::size_t allowance = 16 * 1024) : limit_(limit), allowance_(allowance) {}
  std::size_t limit() const { return limit_; }
  std::size_t allowance() const { return allowance_; }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  // False, taking nothing, when the budget has no room for n more. Kernels on several runtimes
  // of one process share the budget.
  bool take(std::size_t n) {
    std::size_t now = held_.load(std::memory_order_relaxed);
    do {
      if (n > limit_ - now) return false;
    } while (!held_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
    return true;
  }
  void give(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }

 private:
  std::size_t limit_;
  std::size_t allowance_;
  std::atomic<std::size_t> held_ = 0;
};

// One frame's worth for all unvouched connections together.
inline constexpr std::size_t UNVOUCHED_BUFFER_LIMIT = FRAME_SIZE_CAP;
inline constexpr std::chrono::milliseconds PARTIAL_FRAME_STALL{10'000};

// The budget of every connection made without one of its own.
const std::shared_ptr<BufferBudget>& shared_unvouched_budget();

// What one connection holds of a budget, given back when it goes.
class BudgetShare {
 public:
  BudgetShare() = default;
  explicit BudgetShare(std::shared_ptr<BufferBudget> budget) : budget_(std::move(budget)) {}
  BudgetShare(BudgetShare&& o) noexcept : budget_(std::move(o.budget_)), held_(std::exchange(o.held_, 0)) {}
  BudgetShare& operator=(BudgetShare&& o) noexcept {
    if (this != &o) {
      leave();
      budget_ = std::move(o.budget_);
      held_ = std::exchange(o.held_, 0);
    }
    return *this;
  }
  ~BudgetShare() { leave(); }

  bool active() const { return budget_ != nullptr; }
  std::size_t limit() const { return budget_ ? budget_->limit() : SIZE_MAX; }
  // Holds `bytes` in all; false, holding what it held, when the budget has no room.
  bool hold(std::size_t bytes) {
    if (!budget_) return true;
    bytes = bytes > budget_->allowance() ? bytes - budget_->allowance() : 0;
    if (bytes > held_ && !budget_->take(bytes - held_)) return false;
    if (bytes < held_) budget_->give(held_ - bytes);
    held_ = bytes;
    return true;
  }
  // Gives everything back; nothing counts afterwards.
  void leave() {
    if (budget_) budget_->give(held_);
    budget_.reset();
    held_ = 0;
  }

 private:
  std::shared_ptr<BufferBudget> budget_;
  std::size_t held_ = 0;
};

// All progress of a read lives here, so a read abandoned while it waits loses nothing.
struct ReadSide {
  Stream stream;
  std::vector<Bytes> frames; // the message in progress
  std::size_t frames_bytes = 0;
  ReadBuffer buffer;
  std::size_t cap = FRAME_SIZE_CAP;
  BudgetShare unvouched;     // active until the owner vouches for the peer
  std::chrono::milliseconds stall = PARTIAL_FRAME_STALL;
};

// The peer has proven itself: its buffers no longer count and its frames may take their time.
inline void vouch(ReadSide& r) { r.unvouched.leave(); }

struct WriteSide {
  Stream stream;
  std::string buffer;
};

struct Socket {
  ReadSide reader;
  WriteSide writer;
  std::vector<Property> properties; // the peer's READY, as received
};

namespace incoming {
struct Message {
  std::vector<Bytes> frames;
};
struct Subscribe {
  Bytes topic;
};
struct Cancel {
  Bytes topic;
};
struct Ping {
  Bytes context;
};
}  // namespace incoming

using Incoming = std::variant<incoming::Message, incoming::Subscribe, incoming::Cancel, incoming::Ping>;

asio::awaitable<SocketResult<Socket>> socket_handshake(asio::ip::tcp::socket stream, std::string our_type,
                                                      std::shared_ptr<BufferBudget> budget = shared_unvouched_budget());
asio::awaitable<SocketResult<Incoming>> read_multipart(ReadSide& socket);
// MORE on every frame but the last; the whole message goes out in one pass.
asio::awaitable<SocketResult<void>> send_multipart(WriteSide& socket, std::vector<Bytes> frames);
asio::awaitable<SocketResult<void>> send_pong(WriteSide& socket, Bytes context);

}  // namespace sornet
