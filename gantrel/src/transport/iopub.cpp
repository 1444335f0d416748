/*
 * Fans each published message out to the registered subscribers through one bounded queue per
 * connection, and echoes heartbeat frames. iopub_send encodes a message once and offers the frames
 * to each peer's queue. That peer's writer drains the queue, while its reader passes welcomes and
 * PONGs through a second channel, so a single coroutine does the writing on a socket. The peer
 * list is shared under an async lock held for a whole publication. iopub_peer_task adds a peer
 * after the handshake, and iopub_send removes it once its queue turns out to be closed.
 */
#include "gantrel/src/transport/iopub.hpp"

#include <string>
#include <utility>
#include <variant>

#include "base/posix_io.hpp"
#include "sornet/src/socket/codec.hpp"

namespace gantrel {

namespace json = kavrel::json;
namespace incoming = sornet::incoming;

namespace {

// What the reading side of an IOPub connection hands its writer: a welcome or a PONG.
struct Direct {
  std::vector<Bytes> frames;
  std::optional<Bytes> pong;
};

// Input of a kind that none of the three branches names is dropped and the loop reads on. The
// topic serves only the welcome and is not kept as a filter. A failed send means the writer's end
// of the channel is gone, so the reader ends without an error.
EngineTask iopub_reader(sornet::ReadSide reader, Publisher publisher, rt::Sender<Direct> direct) {
  for (;;) {
    auto in = co_await sornet::read_multipart(reader);
    if (!in) co_return std::unexpected(socket_error(in.error()));
    if (auto* sub = std::get_if<incoming::Subscribe>(&*in)) {
      auto welcome = message_new(
          *publisher->wire, "iopub_welcome",
          json::Value::object({{"subscription", json::Value::string(sornet::lossy_utf8(sub->topic.view()))}}));
      // The topic becomes the leading frame, which is what a SUB socket matches its subscriptions
      // against. An empty topic matches anything, so then the message starts at the delimiter.
      if (!sub->topic.empty()) welcome.identities.push_back(sub->topic);
      Direct d{encode_message(*publisher->wire, welcome), std::nullopt};
      if (!co_await direct.send(std::move(d))) co_return TaskResult{};
    } else if (auto* ping = std::get_if<incoming::Ping>(&*in)) {
      Direct d{{}, std::move(ping->context)};
      if (!co_await direct.send(std::move(d))) co_return TaskResult{};
    } else if (std::holds_alternative<incoming::Message>(*in)) {
      co_return std::unexpected(EngineError{EngineErrorKind::Protocol, "unexpected message on IOPub peer", nullptr});
    }
  }
}

// Whole messages one after the other, whichever source they come from.
EngineTask iopub_writer(sornet::WriteSide writer, rt::Receiver<Direct> direct,
                        rt::Receiver<std::vector<Bytes>> queue) {
  for (;;) {
    // The index follows the argument order: 0 is the direct channel. A source that wakes this wait
    // and then yields nothing has closed, which ends the writer.
    std::size_t i = co_await rt::select_fair(direct, queue);
    sornet::SocketResult<void> written;
    if (i == 0) {
      auto d = direct.try_recv();
      if (!d) co_return TaskResult{};
      if (d->pong) written = co_await sornet::send_pong(writer, std::move(*d->pong));
      else written = co_await sornet::send_multipart(writer, std::move(d->frames));
    } else {
      auto frames = queue.try_recv();
      if (!frames) co_return TaskResult{}; // no publisher is left
      written = co_await sornet::send_multipart(writer, std::move(*frames));
    }
    if (!written) co_return std::unexpected(socket_error(written.error()));
  }
}

// Said when the peer's task ends, however it ends.
struct LossReport {
  std::shared_ptr<PeerLosses> losses;
  ~LossReport() { say_losses(*losses); }
};

// Answers to a peer's own commands waiting to be written: a peer that sends them and reads
// nothing waits for room, which stops its reading.
constexpr std::size_t DIRECT_ROOM = 64;

}  // namespace

void say_losses(PeerLosses& losses) {
  // The test for zero comes first, so a call made before any loss leaves the flag clear and a
  // later one can still report. With 3 lost, the first call prints and sets the flag, and the
  // second returns.
  if (losses.lost == 0 || std::exchange(losses.counted, true)) return;
  (void)kavrel::write_all(2, "iopub peer lost " + std::to_string(losses.lost) + " messages it did not read\n");
}

rt::Async<void> iopub_say_losses(const Publisher& publisher) {
  auto peers = co_await publisher->peers.lock();
  for (IopubPeer& peer : *peers) say_losses(*peer.losses);
}

Publisher iopub_publisher_new(Wire wire, std::uint64_t queue_limit) {
  auto p = std::make_shared<IopubPublisher>();
  p->wire = std::move(wire);
  // A limit of 0 becomes 1, so that a queue has room for at least one message.
  p->queue_limit = queue_limit < 1 ? 1 : queue_limit;
  return p;
}

// The peer joins the list before its reader starts, so whatever is published after a subscriber
// sees its welcome already has a queue to go to.
EngineTask iopub_peer_task(asio::ip::tcp::socket stream, Publisher publisher) {
  auto hs = co_await sornet::socket_handshake(std::move(stream), "XPUB");
  if (!hs) co_return std::unexpected(socket_error(hs.error()));
  sornet::ReadSide reader = std::move(hs->reader);
  sornet::WriteSide writer = std::move(hs->writer);
  hs->properties.clear();

  std::size_t limit = publisher->queue_limit > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(publisher->queue_limit);
  auto [queue_tx, queue_rx] = rt::channel<std::vector<Bytes>>(limit);
  LossReport report{std::make_shared<PeerLosses>()};
  {
    // The inner scope gives the lock back before the loops run; held any longer, it would block
    // publications for the life of the connection.
    auto peers = co_await publisher->peers.lock();
    // The counters are shared with the list entry, which can outlive this task until a later
    // iopub_send finds the queue closed.
    IopubPeer peer{std::move(queue_tx), report.losses};
    peers->push_back(std::move(peer));
  }
  auto [direct_tx, direct_rx] = rt::channel<Direct>(DIRECT_ROOM);
  EngineTask reading = iopub_reader(std::move(reader), publisher, std::move(direct_tx));
  EngineTask writing = iopub_writer(std::move(writer), std::move(direct_rx), std::move(queue_rx));
  co_return co_await run_until_first(std::move(reading), std::move(writing));
}

EngineTask iopub_accept_task(rt::Listener listener, Publisher publisher) {
  return accept_loop(std::move(listener), "iopub",
                     [publisher](asio::ip::tcp::socket s) { return iopub_peer_task(std::move(s), publisher); });
}

// Frames go back exactly as they were read, so any envelope a requester put in front returns with
// them. One loop is enough here, since the next read starts only after the answer is written.
EngineTask heartbeat_peer_task(asio::ip::tcp::socket stream) {
  auto hs = co_await sornet::socket_handshake(std::move(stream), "REP");
  if (!hs) co_return std::unexpected(socket_error(hs.error()));
  sornet::ReadSide reader = std::move(hs->reader);
  sornet::WriteSide writer = std::move(hs->writer);
  hs->properties.clear();
  for (;;) {
    auto in = co_await sornet::read_multipart(reader);
    if (!in) co_return std::unexpected(socket_error(in.error()));
    sornet::SocketResult<void> written;
    if (auto* m = std::get_if<incoming::Message>(&*in)) {
      written = co_await sornet::send_multipart(writer, std::move(m->frames));
    } else if (auto* ping = std::get_if<incoming::Ping>(&*in)) {
      written = co_await sornet::send_pong(writer, std::move(ping->context));
    } else {
      co_return std::unexpected(
          EngineError{EngineErrorKind::Protocol, "subscription command on heartbeat peer", nullptr});
    }
    if (!written) co_return std::unexpected(socket_error(written.error()));
  }
}

EngineTask heartbeat_accept_task(rt::Listener listener) {
  return accept_loop(std::move(listener), "heartbeat",
                     [](asio::ip::tcp::socket s) { return heartbeat_peer_task(std::move(s)); });
}

// A wait for one full queue happens under the lock, so it also delays other publications and the
// registering of new peers.
rt::Async<TaskResult> iopub_send(const Publisher& publisher, const JupyterMessage& message) {
  std::vector<Bytes> frames = encode_message(*publisher->wire, message);
  auto peers = co_await publisher->peers.lock();
  const std::uint64_t limit = publisher->queue_limit;
  for (std::size_t i = 0; i < peers->size();) {
    IopubPeer& peer = (*peers)[i];
    PeerLosses& losses = *peer.losses;
    // A stalled peer gets its waits back only at half the limit, not at the first free place. With
    // a limit of 10 it must be down to 5 queued messages; with a limit of 1, to none.
    if (losses.stalled && peer.queue.queued() <= limit / 2) losses.stalled = false;
    if (!losses.stalled && !peer.queue.ready()) {
      auto ex = co_await asio::this_coro::executor;
      // The deadline is new for each publication and peer. If a full queue frees a place after 900
      // ms of a 1000 ms wait, this message goes in and the next one may wait the full 1000 ms
      // again.
      rt::Deadline give_up(ex, rt::saturating_deadline(publisher->stall_wait));
      while (!peer.queue.ready() && !give_up.ready()) co_await rt::select_fair(peer.queue, give_up);
      if (!peer.queue.ready()) {
        losses.stalled = true;
        // This flag is not cleared when the stall ends, so the notice appears at most once per
        // connection.
        if (!std::exchange(losses.said, true))
          (void)kavrel::write_all(2, "iopub peer is not reading: what its queue of " + std::to_string(limit) +
                                         " messages cannot hold is dropped\n");
      }
    }
    // Each peer gets a vector of its own, so nothing try_send does to its argument can touch the
    // frames kept for the next peer.
    std::vector<Bytes> copy = frames;
    if (peer.queue.try_send(copy)) {
      ++i;
    } else if (peer.queue.closed()) {
      // That peer's task has ended.
      (*peers)[i] = std::move(peers->back());
      // The last entry has taken slot i, and i stays put so that it is served too: if B of A, B, C
      // has ended, C moves to slot 1 and comes next.
      peers->pop_back();
    } else {
      ++losses.lost;
      ++i;
    }
  }
  // Losses are not passed to the caller: the result is success even when no peer took the message.
  co_return TaskResult{};
}

}  // namespace gantrel
