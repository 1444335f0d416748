#pragma once
// The IOPub endpoint, which gives every connected front end every published message, and the
// heartbeat, which echoes.

#include <cstdint>
#include <memory>
#include <vector>

#include "gantrel/src/transport/router.hpp"

namespace gantrel {

using PeerQueue = rt::Sender<std::vector<Bytes>>;

struct IopubPublisher {
  // Held across a whole publication, waits for room included: a full peer queue holds up the
  // others, which is the back-pressure; nothing is dropped.
  rt::AsyncLocked<std::vector<PeerQueue>> peers;
  Wire wire;
  std::uint64_t queue_limit = 10000;
};

using Publisher = std::shared_ptr<IopubPublisher>;

Publisher iopub_publisher_new(Wire wire, std::uint64_t queue_limit);

EngineTask iopub_peer_task(asio::ip::tcp::socket stream, Publisher publisher);
EngineTask iopub_accept_task(rt::Listener listener, Publisher publisher);
EngineTask heartbeat_peer_task(asio::ip::tcp::socket stream);
EngineTask heartbeat_accept_task(rt::Listener listener);

// Encoded and signed once; each peer's queue gets the same frame bodies.
rt::Async<TaskResult> iopub_send(const Publisher& publisher, const JupyterMessage& message);

}  // namespace gantrel
