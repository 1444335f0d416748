#pragma once
// The kernel's endpoints on the runtime: one accept loop per listener, one task per connection.
// ROUTER connections (shell, control, stdin) carry verified messages to the engine's queues and
// write back whatever is sent through the handle that travelled with a request.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "base/posix_io.hpp"
#include "gantrel/src/error.hpp"
#include "gantrel/src/runtime/listener.hpp"
#include "gantrel/src/runtime/runtime.hpp"
#include "gantrel/src/wire/message.hpp"
#include "sornet/src/socket/connection.hpp"

namespace gantrel {

using TaskResult = EngineResult<void>;
using EngineTask = rt::Async<TaskResult>;
using TaskSet = rt::TaskSet<TaskResult>;

struct OutboundMessage {
  std::vector<Bytes> frames;
  rt::OneshotSender<TaskResult> ack;
  std::optional<Bytes> pong; // a PONG with this context in place of the frames
};

// Shared by the connection task and everyone holding a message from it.
struct PeerHandle {
  rt::Sender<OutboundMessage> outbox;
  rt::WatchReceiver<EngineError> ended;
  Bytes identity;
};

struct ClientMessage {
  JupyterMessage message;
  PeerHandle peer;
};

using StdinRoutes = rt::AsyncLocked<std::unordered_map<std::string, PeerHandle>>;

// What the stdin endpoint's connections register in.
struct StdinParts {
  std::shared_ptr<StdinRoutes> routes;
  std::shared_ptr<rt::NotifyAll> connected;
};

// The first READY property named "Identity", ASCII case ignored.
std::optional<Bytes> peer_identity(const std::vector<sornet::Property>& properties);

// A finished connection task: nothing to do, a line on standard error, or (for a task that did
// not complete) the error that ends the accept loop.
std::optional<EngineError> handle_peer_exit(rt::TaskOutcome<TaskResult> outcome, std::string_view label);

// Accepts until accepting fails, one peer task per connection; ending drops them all.
template <class MakePeer>
EngineTask accept_loop(rt::Listener listener, std::string label, MakePeer make_peer) {
  TaskSet peers(co_await asio::this_coro::executor);
  for (;;) {
    std::size_t i = co_await rt::select_fair(listener, peers);
    if (i == 0) {
      auto stream = listener.take();
      if (!stream) co_return std::unexpected(io_error(stream.error()));
      peers.spawn(make_peer(std::move(*stream)));
    } else if (auto out = peers.try_next()) {
      if (auto end = handle_peer_exit(std::move(*out), label)) co_return std::unexpected(std::move(*end));
    }
  }
}

// Runs two loops of one connection until the first ends and drops the other where it stands.
rt::Async<TaskResult> run_until_first(EngineTask a, EngineTask b);

EngineTask router_peer_task(asio::ip::tcp::socket stream, Wire wire, rt::Sender<ClientMessage> queue,
                            std::optional<StdinParts> stdin_parts);
EngineTask router_accept_task(rt::Listener listener, Wire wire, rt::Sender<ClientMessage> queue,
                              std::optional<StdinParts> stdin_parts);

// Puts one message on the connection's outbox and waits until it is written; the connection's
// end is looked at before the delivery.
rt::Async<TaskResult> send_to_peer(const PeerHandle& handle, std::vector<Bytes> frames);
// Waits until the connection has ended and gives its end error.
rt::Async<EngineError> peer_ended(const PeerHandle& handle);
// The end error when the connection has ended already.
std::optional<EngineError> peer_end_error(const PeerHandle& handle);

}  // namespace gantrel
