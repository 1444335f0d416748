/*
 * Accepts TCP connections in the background and queues them until a consumer takes them. bind
 * resolves the address, listens on the first endpoint that works and starts a chain of accepts, in
 * which each completion wakes the watchers and starts the next. A failure not tied to one
 * connection ends the chain and is kept. The pending accept shares ownership of the State, so it
 * can outlive its Listener.
 */
#include "gantrel/src/runtime/listener.hpp"

#include <cerrno>
#include <charconv>
#include <optional>

#include <asio/ip/tcp.hpp>

namespace gantrel::rt {

using asio::ip::tcp;

struct Listener::State : std::enable_shared_from_this<State> {
  tcp::acceptor acceptor;
  std::deque<tcp::socket> accepted;
  std::optional<std::error_code> failure;
  bool closing = false;
  Watchers watchers;

  explicit State(const Executor& ex) : acceptor(ex) {}
  bool ready() const { return !accepted.empty() || failure.has_value(); }

  void accept_next() {
    acceptor.async_accept([self = shared_from_this()](const std::error_code& ec, tcp::socket s) {
      // Closing the acceptor completes the pending accept with an error; leaving here keeps that
      // from being recorded as a failure.
      if (self->closing) return;
      if (!ec) {
        std::error_code ignored;
        s.set_option(tcp::no_delay(true), ignored);
        self->accepted.push_back(std::move(s));
      } else if (!accept_error_is_transient(ec)) {
        self->failure = ec;
        self->watchers.wake_all();
        return;
      }
      self->watchers.wake_all();
      self->accept_next();
    });
  }
};

bool accept_error_is_transient(const std::error_code& ec) {
  // The errno numbers below have their meaning only in these two categories; another category may
  // use the same value for something else.
  if (ec.category() != std::system_category() && ec.category() != std::generic_category()) return false;
  switch (ec.value()) {
  case ECONNABORTED:
  case EPROTO:
  case ENETDOWN:
  case ENOPROTOOPT:
  case EHOSTDOWN:
  case ENONET:
  case EHOSTUNREACH:
  case EOPNOTSUPP:
  case ENETUNREACH:
  case EINTR: return true;
  default: return false;
  }
}

EngineResult<Listener> Listener::bind(const Executor& ex, std::string_view address) {
  // Splitting at the last colon turns "::1:8888" into host "::1" and port "8888".
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(io_error(std::make_error_code(std::errc::invalid_argument)));
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  tcp::resolver resolver(ex);
  std::error_code ec;
  auto results = resolver.resolve(host, port, tcp::resolver::numeric_service | tcp::resolver::passive, ec);
  if (ec) return std::unexpected(io_error(ec));
  std::error_code last = std::make_error_code(std::errc::address_not_available);
  for (const auto& entry : results) {
    auto s = std::make_shared<State>(ex);
    auto& a = s->acceptor;
    a.open(entry.endpoint().protocol(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(entry.endpoint(), ec);
    if (!ec) a.listen(128, ec);
    if (ec) {
      last = ec;
      continue;
    }
    // Must follow make_shared, because the handler takes shared_from_this.
    s->accept_next();
    return Listener(std::move(s));
  }
  return std::unexpected(io_error(last));
}

Listener::~Listener() {
  if (!s_) return;
  s_->closing = true;
  std::error_code ignored;
  s_->acceptor.close(ignored);
}

std::uint16_t Listener::port() const {
  std::error_code ec;
  return s_->acceptor.local_endpoint(ec).port();
}

bool Listener::ready() const { return s_->ready(); }

Source Listener::source() const { return source_of(*s_, s_->watchers); }

std::expected<tcp::socket, std::error_code> Listener::take() {
  // Connections queued before a failure are handed out first; the failure is not cleared, so later
  // calls return it again.
  if (!s_->accepted.empty()) {
    tcp::socket s = std::move(s_->accepted.front());
    s_->accepted.pop_front();
    return s;
  }
  return std::unexpected(*s_->failure);
}

Async<std::expected<tcp::socket, std::error_code>> Listener::accept() {
  while (!ready()) co_await wait_ready(source());
  co_return take();
}

}  // namespace gantrel::rt
