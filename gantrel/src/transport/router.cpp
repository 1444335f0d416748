/*
 * Runs a ROUTER connection as two coroutines, one reading requests from the socket and one writing
 * what arrives on its outbox, and provides the calls that answer a peer. The reader decodes each
 * message and queues it with a PeerHandle. send_to_peer puts frames on that handle's outbox and
 * waits for the writer's acknowledgement. When either coroutine ends, the other is dropped and the
 * end error is published through a watch that senders and peer_ended wait on. For stdin, the
 * handle is also registered by identity while the connection lasts.
 */
#include "gantrel/src/transport/router.hpp"

#include <stdexcept>

#include "sornet/src/socket/codec.hpp"

namespace gantrel {

using sornet::Incoming;
namespace incoming = sornet::incoming;

std::optional<Bytes> peer_identity(const std::vector<sornet::Property>& properties) {
  for (const auto& p : properties)
    if (sornet::equals_ignoring_ascii_case(p.name, "Identity")) return p.value;
  return std::nullopt;
}

std::optional<EngineError> handle_peer_exit(rt::TaskOutcome<TaskResult> outcome, std::string_view label) {
  if (outcome.end != rt::TaskEnd::Finished) return task_closed_error(std::move(outcome.failure));
  const TaskResult& r = *outcome.value;
  // Returning an error from here would end the accept loop and all its connections, so a peer's
  // own error costs at most a printed line. A Closed end prints nothing.
  if (r || r.error().kind == EngineErrorKind::Closed) return std::nullopt;
  std::string line(label);
  line += " peer ended: ";
  line += engine_error_fmt(r.error());
  line += '\n';
  (void)kavrel::write_all(2, line);
  return std::nullopt;
}

rt::Async<TaskResult> run_until_first(EngineTask a, EngineTask b) {
  TaskSet loops(co_await asio::this_coro::executor);
  loops.spawn(std::move(a));
  loops.spawn(std::move(b));
  // Two tasks were just spawned, so there is an outcome to wait for.
  auto first = co_await loops.next();
  loops.abort_all();
  // A loop that did not finish has no value to hand on, so its failure text is thrown instead.
  if (first->end != rt::TaskEnd::Finished) throw std::runtime_error(first->failure);
  co_return std::move(*first->value);
}

namespace {

EngineError ended_error(const rt::WatchReceiver<EngineError>& ended) {
  if (ended.current()) return *ended.current();
  return closed_error("router peer");
}

// A vanished sender counts as an end too. A connection task dropped before it sets the watch
// leaves no value, and ended_error then falls back to a closed error.
bool has_ended(const rt::WatchReceiver<EngineError>& ended) {
  return ended.current().has_value() || ended.sender_gone();
}

EngineTask router_writer(sornet::WriteSide writer, rt::Receiver<OutboundMessage> outbox) {
  for (;;) {
    auto item = co_await outbox.recv();
    if (!item) co_return TaskResult{};
    // g++ 12 evaluates both arms of a conditional holding co_await: one statement each.
    sornet::SocketResult<void> written;
    if (item->pong) written = co_await sornet::send_pong(writer, std::move(*item->pong));
    else written = co_await sornet::send_multipart(writer, std::move(item->frames));
    if (!written) {
      EngineError e = socket_error(written.error());
      // The waiting sender gets the write error first, because the return below ends the whole
      // connection.
      item->ack.send(std::unexpected(e));
      co_return std::unexpected(std::move(e));
    }
    // For a PONG this ack is a default-made sender with nobody waiting on it.
    item->ack.send(TaskResult{});
  }
}

EngineTask router_reader(sornet::ReadSide reader, Wire wire, rt::Sender<ClientMessage> queue, PeerHandle self) {
  for (;;) {
    auto in = co_await sornet::read_multipart(reader);
    if (!in) co_return std::unexpected(socket_error(in.error()));
    if (auto* m = std::get_if<incoming::Message>(&*in)) {
      auto decoded = decode_message(*wire, std::move(m->frames));
      if (!decoded) {
        // A repeated signature drops just that message and keeps the connection; any other
        // decoding error ends it.
        if (decoded.error().kind == WireError::Kind::DuplicateSignature) continue;
        co_return std::unexpected(invalid_message_error(decoded.error()));
      }
      sornet::vouch(reader); // it holds the key
      ClientMessage item{std::move(*decoded), self};
      // A full queue holds the reader here, so a busy consumer stops the reading of this
      // connection, PINGs included.
      if (!co_await queue.send(std::move(item)))
        co_return std::unexpected(closed_error("kernel service"));
    } else if (auto* ping = std::get_if<incoming::Ping>(&*in)) {
      // ZMTP 3.1 asks for the answer; a client with heartbeats on would be dropped without it.
      OutboundMessage pong{{}, {}, std::move(ping->context)};
      if (!co_await self.outbox.send(std::move(pong))) co_return std::unexpected(closed_error("router peer"));
    } else {
      co_return std::unexpected(EngineError{EngineErrorKind::Protocol, "unexpected command on ROUTER peer", nullptr});
    }
  }
}

}  // namespace

EngineTask router_peer_task(asio::ip::tcp::socket stream, Wire wire, rt::Sender<ClientMessage> queue,
                            std::optional<StdinParts> stdin_parts) {
  auto hs = co_await sornet::socket_handshake(std::move(stream), "ROUTER");
  if (!hs) co_return std::unexpected(socket_error(hs.error()));
  Bytes identity = peer_identity(hs->properties).value_or(Bytes());
  sornet::ReadSide reader = std::move(hs->reader);
  sornet::WriteSide writer = std::move(hs->writer);
  hs->properties.clear();

  auto [outbox, outbox_rx] = rt::channel<OutboundMessage>(128);
  // Handles travel with requests and can outlive this task. The watch tells their holders that the
  // connection has ended, and why.
  auto [ended_tx, ended_rx] = rt::watch<EngineError>();
  PeerHandle self{outbox, ended_rx, identity};
  if (stdin_parts) {
    {
      // A later connection with the same identity replaces the earlier route. Peers that gave no
      // identity share the empty key.
      auto routes = co_await stdin_parts->routes->lock();
      (*routes)[identity.str()] = self;
    }
    // Notified after the route is stored and the lock released, so a woken waiter can find the
    // route at once.
    stdin_parts->connected->notify_all();
  }

  EngineTask writing = router_writer(std::move(writer), std::move(outbox_rx));
  EngineTask reading = router_reader(std::move(reader), wire, queue, self);
  TaskResult end = co_await run_until_first(std::move(writing), std::move(reading));
  EngineError end_value = end ? closed_error("router peer") : end.error();
  // Set before the wait for the routes lock, so that senders learn of the end without waiting for
  // it.
  ended_tx.set(end_value);

  if (stdin_parts) {
    auto routes = co_await stdin_parts->routes->lock();
    auto it = routes->find(identity.str());
    // The entry may belong to a successor by now. If A reconnected as B under the same identity,
    // the route holds B's outbox and must survive A's end.
    if (it != routes->end() && it->second.outbox.same_channel(outbox)) routes->erase(it);
  }
  co_return end;
}

EngineTask router_accept_task(rt::Listener listener, Wire wire, rt::Sender<ClientMessage> queue,
                              std::optional<StdinParts> stdin_parts) {
  return accept_loop(std::move(listener), "router", [wire, queue, stdin_parts](asio::ip::tcp::socket s) {
    return router_peer_task(std::move(s), wire, queue, stdin_parts);
  });
}

rt::Async<TaskResult> send_to_peer(const PeerHandle& handle, std::vector<Bytes> frames) {
  // Copies, because the caller's handle may go away while this coroutine is suspended.
  rt::WatchReceiver<EngineError> ended = handle.ended;
  rt::Sender<OutboundMessage> outbox = handle.outbox;
  auto [ack, ack_rx] = rt::oneshot<TaskResult>();
  OutboundMessage msg{std::move(frames), std::move(ack), std::nullopt};
  for (;;) {
    if (has_ended(ended)) co_return std::unexpected(ended_error(ended));
    if (outbox.closed()) co_return std::unexpected(closed_error("kernel service"));
    // A refused message stays in msg for the next attempt. The wait below only wakes the loop,
    // which then tests everything again.
    if (outbox.try_send(msg)) break;
    co_await rt::select_ordered(ended, outbox);
  }
  for (;;) {
    // The end wins over an acknowledgement that is also ready, so an error from here does not
    // prove that the message was not written.
    if (has_ended(ended)) co_return std::unexpected(ended_error(ended));
    if (ack_rx.ready()) {
      auto result = ack_rx.try_take();
      if (!result) co_return std::unexpected(service_closed_error());
      co_return std::move(*result);
    }
    co_await rt::select_ordered(ended, ack_rx);
  }
}

rt::Async<EngineError> peer_ended(const PeerHandle& handle) {
  rt::WatchReceiver<EngineError> ended = handle.ended;
  while (!has_ended(ended)) {
    // Marks the present state as seen, so the wait below sleeps until the next change instead of
    // returning at once.
    ended.borrow_and_mark();
    co_await rt::wait_ready(ended.source());
  }
  co_return ended_error(ended);
}

std::optional<EngineError> peer_end_error(const PeerHandle& handle) {
  if (!has_ended(handle.ended)) return std::nullopt;
  return ended_error(handle.ended);
}

}  // namespace gantrel
