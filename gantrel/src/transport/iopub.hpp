#pragma once
// The IOPub endpoint, which gives every connected front end every published message, and the
// heartbeat, which echoes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "gantrel/src/transport/router.hpp"

namespace gantrel {

using PeerQueue = rt::Sender<std::vector<Bytes>>;

// What a peer lost to a full queue; the count is said once, when its task ends or the kernel does.
struct PeerLosses {
  std::uint64_t lost = 0;
  bool stalled = false; // gets only what its queue has room for, without a wait
  bool said = false;    // that it is not reading
  bool counted = false; // how much it lost
};

// "iopub peer lost N messages it did not read" on standard error, once, if it lost any.
void say_losses(PeerLosses& losses);

struct IopubPeer {
  PeerQueue queue;
  std::shared_ptr<PeerLosses> losses;
};

// A publication waits for a peer whose queue is full as long as the peer keeps taking messages
// off it (back-pressure: a slow front end loses nothing). A peer that takes none for this long
// is stalled: from then on it gets only what its queue has room for and loses the rest, so that
// it holds up nobody else, until it has read its queue down to half.
inline constexpr std::chrono::milliseconds IOPUB_STALL_WAIT{1000};

struct IopubPublisher {
  // Held across a whole publication, waits for room included.
  rt::AsyncLocked<std::vector<IopubPeer>> peers;
  Wire wire;
  std::uint64_t queue_limit = 10000;
  std::chrono::nanoseconds stall_wait = IOPUB_STALL_WAIT;
};

using Publisher = std::shared_ptr<IopubPublisher>;

Publisher iopub_publisher_new(Wire wire, std::uint64_t queue_limit);

EngineTask iopub_peer_task(asio::ip::tcp::socket stream, Publisher publisher);
EngineTask iopub_accept_task(rt::Listener listener, Publisher publisher);
EngineTask heartbeat_peer_task(asio::ip::tcp::socket stream);
EngineTask heartbeat_accept_task(rt::Listener listener);

// At the kernel's end: the losses of the peers whose tasks were aborted with it.
rt::Async<void> iopub_say_losses(const Publisher& publisher);

// Encoded and signed once; each peer's queue gets the same frame bodies.
rt::Async<TaskResult> iopub_send(const Publisher& publisher, const JupyterMessage& message);

}  // namespace gantrel
