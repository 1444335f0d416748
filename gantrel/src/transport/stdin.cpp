/*
 * Sets up the stdin endpoint and settles waiting input requests with the replies that arrive on
 * it. spawn_transport_tasks starts two tasks joined by a channel of 64 messages: the accept loop,
 * whose connections fill it, and stdin_router_task, which hands the value of each matching
 * input_reply to a pending request. The returned StdinRouting shares its maps with these tasks.
 */
#include "gantrel/src/transport/stdin.hpp"

namespace gantrel {

namespace json = kavrel::json;

namespace {

std::string string_or_empty(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? v->text : std::string();
}

}  // namespace

StdinRouting spawn_transport_tasks(rt::Listener stdin_listener, Wire wire, TaskSet& tasks) {
  StdinRouting r;
  r.stdin_routes = std::make_shared<StdinRoutes>();
  r.stdin_connected = std::make_shared<rt::NotifyAll>();
  r.pending_inputs = std::make_shared<PendingInputs>();
  r.wire = wire;
  auto [queue, queue_rx] = rt::channel<ClientMessage>(64);
  tasks.spawn(router_accept_task(std::move(stdin_listener), std::move(wire), std::move(queue),
                                 StdinParts{r.stdin_routes, r.stdin_connected}));
  tasks.spawn(stdin_router_task(std::move(queue_rx), r.pending_inputs));
  return r;
}

EngineTask stdin_router_task(rt::Receiver<ClientMessage> queue, std::shared_ptr<PendingInputs> pending) {
  for (;;) {
    auto item = co_await queue.recv();
    if (!item) co_return std::unexpected(closed_error("stdin router"));
    if (header_msg_type(item->message) != "input_reply") continue;
    std::string parent_id = string_or_empty(item->message.parent_header, "msg_id");
    std::string value = string_or_empty(item->message.content, "value");
    auto inputs = co_await pending->lock();
    auto it = inputs->find(parent_id);
    // Without an entry for the parent's msg_id, one with the sender's identity is settled instead.
    // The map is unordered, so among several it may be any of them.
    if (it == inputs->end())
      for (it = inputs->begin(); it != inputs->end(); ++it)
        if (it->second.identity == item->peer.identity) break;
    if (it == inputs->end()) continue;
    PendingInput settled = std::move(it->second);
    inputs->erase(it);
    settled.reply.send(std::move(value));
  }
}

}  // namespace gantrel
