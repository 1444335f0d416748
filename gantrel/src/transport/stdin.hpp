#pragma once
// The stdin endpoint: its connections registered by identity, so an execution can find its
// client's, and the pending input requests that each input_reply settles.

#include <memory>
#include <string>
#include <unordered_map>

#include "gantrel/src/transport/router.hpp"

namespace gantrel {

struct PendingInput {
  Bytes identity; // of the connection the input_request went to
  rt::OneshotSender<EngineResult<std::string>> reply;
};

using PendingInputs = rt::AsyncLocked<std::unordered_map<std::string, PendingInput>>;

struct StdinRouting {
  std::shared_ptr<StdinRoutes> stdin_routes;
  std::shared_ptr<rt::NotifyAll> stdin_connected;
  std::shared_ptr<PendingInputs> pending_inputs;
  Wire wire;
};

// Starts the stdin accept loop and the router of its replies in `tasks`.
StdinRouting spawn_transport_tasks(rt::Listener stdin_listener, Wire wire, TaskSet& tasks);

EngineTask stdin_router_task(rt::Receiver<ClientMessage> queue, std::shared_ptr<PendingInputs> pending);

}  // namespace gantrel
