// The kernel's transport with a trivial consumer, for tests that talk to it over TCP. It serves
// the five endpoints of the connection file given as its argument, prints the bound ports as one
// JSON line, and answers each shell or control request ending in "_request" with its reply type
// and {"status":"ok"}; shell requests get busy and idle on IOPub, and "probe_input_request" asks
// the sender for a line on stdin and answers with it as "value".

#include <cstdio>
#include <string>

#include "base/posix_io.hpp"
#include "gantrel/src/connection.hpp"
#include "gantrel/src/error.hpp"
#include "gantrel/src/runtime/listener.hpp"
#include "gantrel/src/transport/iopub.hpp"
#include "gantrel/src/transport/router.hpp"
#include "gantrel/src/transport/stdin.hpp"
#include "gantrel/src/wire/message.hpp"

namespace gantrel {
namespace {

namespace json = kavrel::json;

// State shared by the accept tasks and the request handlers. The handlers take it by const
// reference and hold it across suspensions, so it must outlive each of them.
struct Kernel {
  Wire wire;
  Publisher publisher;
  StdinRouting stdin_routing;
};

json::Value status(std::string_view state) {
  return json::Value::object({{"execution_state", json::Value::string(std::string(state))}});
}

// Waits until the requester's stdin connection has a route, sends it an input_request, then
// suspends until the matching reply comes through a oneshot. There is no timeout here.
rt::Async<EngineResult<std::string>> ask_input(const Kernel& k, const ClientMessage& request) {
  auto ex = co_await asio::this_coro::executor;
  const StdinRouting& s = k.stdin_routing;
  PeerHandle stdin_peer;
  for (;;) {
    // Registered before the lookup: a peer that connects between the lookup and the wait still
    // wakes this round, where registering afterwards could miss it.
    auto registration = s.stdin_connected->register_wait(ex);
    {
      // The lock is held for the lookup alone. It is released before the wait below, so the route
      // being waited for can be added meanwhile.
      auto routes = co_await s.stdin_routes->lock();
      auto it = routes->find(request.peer.identity.str());
      if (it != routes->end()) {
        stdin_peer = it->second;
        break;
      }
    }
    co_await registration.wait();
  }
  auto ask = message_new(*k.wire, "input_request",
                         json::Value::object({{"prompt", json::Value::string("? ")}, {"password", json::Value::boolean(false)}}),
                         &request.message);
  auto [reply, reply_rx] = rt::oneshot<EngineResult<std::string>>();
  {
    // Filed under the request's message id before the request is sent, so even an immediate answer
    // finds its entry.
    auto pending = co_await s.pending_inputs->lock();
    (*pending)[std::string(header_msg_id(ask))] = PendingInput{stdin_peer.identity, std::move(reply)};
  }
  std::vector<Bytes> frames = encode_message(*k.wire, ask);
  auto sent = co_await send_to_peer(stdin_peer, std::move(frames));
  if (!sent) co_return std::unexpected(sent.error());
  auto line = co_await reply_rx.recv();
  if (!line) co_return std::unexpected(service_closed_error());
  // Two layers: the check above covers a oneshot closed without a value, while the result passed
  // on here may itself hold an error.
  co_return std::move(*line);
}

// The request is taken by value because the coroutine keeps using it after the caller's loop has
// moved on.
EngineTask serve(const Kernel& k, ClientMessage request, bool shell) {
  std::string type(header_msg_type(request.message));
  constexpr std::string_view suffix = "_request";
  if (!type.ends_with(suffix)) co_return TaskResult{};
  if (shell) {
    JupyterMessage busy = message_new(*k.wire, "status", status("busy"), &request.message);
    co_await iopub_send(k.publisher, busy);
  }
  json::Value content = json::Value::object({{"status", json::Value::string("ok")}});
  if (shell && type == "probe_input_request") {
    auto line = co_await ask_input(k, request);
    // A failed read still gives an "ok" reply, with the error's text as the value.
    content.set("value", json::Value::string(line ? *line : engine_error_fmt(line.error())));
  }
  // "probe_input_request" has 19 characters; dropping the 8 of the suffix leaves "probe_input",
  // which becomes "probe_input_reply".
  std::string reply_type = type.substr(0, type.size() - suffix.size()) + "_reply";
  auto reply = message_new_for(*k.wire, request.message, reply_type, std::move(content));
  std::vector<Bytes> frames = encode_message(*k.wire, reply);
  auto sent = co_await send_to_peer(request.peer, std::move(frames));
  // A peer that has already closed is expected and passes silently. Other send failures are only
  // logged, so idle still follows busy.
  if (!sent && sent.error().kind != EngineErrorKind::Closed)
    (void)kavrel::write_all(2, "reply to disconnected client failed: " + engine_error_fmt(sent.error()) + "\n");
  if (shell) {
    JupyterMessage idle = message_new(*k.wire, "status", status("idle"), &request.message);
    co_await iopub_send(k.publisher, idle);
  }
  co_return TaskResult{};
}

EngineTask probe_main(std::string path) {
  auto ex = co_await asio::this_coro::executor;
  EngineSettings settings = read_engine_settings();
  auto info = read_connection_file(path);
  if (!info) co_return std::unexpected(info.error());

  // The order fixes the indices used below: listeners[0] is shell, 1 control, 2 iopub, 3 heartbeat
  // and 4 stdin.
  const std::pair<const char*, std::uint16_t> order[] = {
      {"shell", info->shell_port}, {"control", info->control_port}, {"iopub", info->iopub_port},
      {"hb", info->hb_port},       {"stdin", info->stdin_port},
  };
  std::vector<rt::Listener> listeners;
  std::string ports = "{";
  for (auto [name, port] : order) {
    auto address = connection_endpoint(*info, port);
    if (!address) co_return std::unexpected(address.error());
    auto l = rt::Listener::bind(ex, *address);
    if (!l) co_return std::unexpected(l.error());
    // The text is just "{" before the first entry, so its size of 1 means no comma yet.
    if (ports.size() > 1) ports += ",";
    ports += "\"" + std::string(name) + "\":" + std::to_string(l->port());
    listeners.push_back(std::move(*l));
  }
  (void)kavrel::write_all(1, ports + "}\n");

  Kernel k;
  k.wire = wire_context_new(info->key, "kernel");
  k.publisher = iopub_publisher_new(k.wire, settings.iopub_qmax);
  TaskSet transport(ex);
  auto [shell_tx, shell_rx] = rt::channel<ClientMessage>(256);
  auto [control_tx, control_rx] = rt::channel<ClientMessage>(64);
  transport.spawn(router_accept_task(std::move(listeners[0]), k.wire, std::move(shell_tx), std::nullopt));
  transport.spawn(router_accept_task(std::move(listeners[1]), k.wire, std::move(control_tx), std::nullopt));
  transport.spawn(iopub_accept_task(std::move(listeners[2]), k.publisher));
  transport.spawn(heartbeat_accept_task(std::move(listeners[3])));
  k.stdin_routing = spawn_transport_tasks(std::move(listeners[4]), k.wire, transport);

  TaskSet handlers(ex);
  for (;;) {
    // The index follows the argument order: 0 shell, 1 control, 2 transport, 3 handlers.
    std::size_t i = co_await rt::select_fair(shell_rx, control_rx, transport, handlers);
    if (i == 0 || i == 1) {
      auto request = (i == 0 ? shell_rx : control_rx).try_recv();
      if (!request) co_return std::unexpected(closed_error(i == 0 ? "shell queue" : "control queue"));
      // Spawned rather than awaited, so a handler waiting for stdin does not hold up later
      // requests; replies may therefore leave in a different order from their requests.
      handlers.spawn(serve(k, std::move(*request), i == 0));
    } else if (i == 2) {
      // The first transport task to end stops the probe, even if it ended without error.
      auto ended = transport.try_next();
      if (ended->end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(ended->failure));
      if (!*ended->value) co_return std::unexpected(ended->value->error());
      co_return TaskResult{};
    } else {
      // Takes the finished handler out of the set; its result is not used.
      handlers.try_next();
    }
  }
}

}  // namespace
}  // namespace gantrel

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kernel_probe CONNECTION_FILE\n", stderr);
    return 2;
  }
  asio::io_context io;
  auto out = gantrel::rt::block_on(io, gantrel::probe_main(argv[1]));
  // A task that did not finish has only a failure text; the value is read once this check has
  // passed.
  if (out.end != gantrel::rt::TaskEnd::Finished) {
    std::fprintf(stderr, "Kernel error: %s\n", out.failure.c_str());
    return 1;
  }
  if (!*out.value) {
    std::fprintf(stderr, "Kernel error: %s\n", gantrel::engine_error_fmt(out.value->error()).c_str());
    return 1;
  }
  return 0;
}
