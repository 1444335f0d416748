#pragma once
// TCP listeners that keep one accept outstanding and queue what it brings, so a wait on a
// listener and on other sources never loses a connection.

#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/ip/tcp.hpp>

#include "gantrel/src/error.hpp"
#include "gantrel/src/runtime/runtime.hpp"

namespace gantrel::rt {

class Listener {
 public:
  // Binds "HOST:PORT" (split at the last colon, no brackets): every resolved address is tried in
  // order; address reuse on, port sharing off, backlog 128.
  static EngineResult<Listener> bind(const Executor& ex, std::string_view address);

  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&&) noexcept = default;
  ~Listener();

  std::uint16_t port() const;
  // A connection or an accept failure is waiting.
  bool ready() const;
  Source source() const;
  // The next accepted stream, or the failure that ended accepting. Only when ready.
  std::expected<asio::ip::tcp::socket, std::error_code> take();
  Async<std::expected<asio::ip::tcp::socket, std::error_code>> accept();

 private:
  struct State;
  explicit Listener(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Failures that belong to one pending connection only: accepting goes on after them.
bool accept_error_is_transient(const std::error_code& ec);

}  // namespace gantrel::rt
