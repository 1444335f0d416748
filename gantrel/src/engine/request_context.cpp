/*
 * Carries what a back end emits for one request to the clients, through a bounded queue and a
 * detached task that reads it. open_request_context creates both and returns the context that
 * holds the sending side. The task handles items strictly one after another, so a flush is
 * acknowledged after the output before it, and an input request holds back the output behind it
 * until it is answered or fails. When publishing fails, the task ends and passes the error to the
 * engine's kernel_output.
 */
#include "gantrel/src/engine/request_context.hpp"

#include <asio/detached.hpp>

#include "gantrel/src/engine/replies.hpp"

namespace gantrel {

namespace engine {

namespace {

EngineError unavailable_error(std::string message) {
  return EngineError{EngineErrorKind::Unavailable, std::move(message), {}};
}

// Handles stream, publish and display items; flush and input items must be taken out by the
// caller, since the std::get below throws for them. Silent requests lose their output here, while
// their flushes and input requests still work.
rt::Async<EngineResult<void>> publish_output(const Engine& e, const JupyterMessage& parent, ServiceMessage& item, bool silent) {
  if (silent) co_return EngineResult<void>{};
  if (auto* s = std::get_if<StreamItem>(&item)) {
    Value content = Value::object({{"name", str(s->name)}, {"text", str(s->text)}});
    co_return co_await publish_iopub(e, parent, "stream", std::move(content));
  }
  if (auto* p = std::get_if<PublishItem>(&item)) {
    JupyterMessage msg = message_new(*e.wire, p->msg_type, std::move(p->content), &parent);
    msg.metadata = std::move(p->metadata);
    msg.buffers = std::move(p->buffers);
    co_return co_await iopub_send(e.publisher, msg);
  }
  auto& d = std::get<DisplayItem>(item).display;
  // A missing member becomes an empty object, so the published content has data, metadata and
  // transient in each case.
  auto member = [&](std::string_view k) {
    const Value* v = d.find(k);
    return v ? *v : Value::object();
  };
  const Value* type = d.find("type");
  if (type && type->is_string() && type->text == "clear_output") {
    const Value* wait = d.find("wait");
    // Only the boolean true asks for waiting; a missing wait or a number such as 1 gives false.
    Value content = Value::object({{"wait", Value::boolean(wait && wait->is_bool() && wait->flag)}});
    co_return co_await publish_iopub(e, parent, "clear_output", std::move(content));
  }
  const Value* update = d.find("update");
  bool is_update = update && update->is_bool() && update->flag;
  Value content = Value::object({{"data", member("data")}, {"metadata", member("metadata")}, {"transient", member("transient")}});
  co_return co_await publish_iopub(e, parent, is_update ? "update_display_data" : "display_data", std::move(content));
}

// Asks the requesting client for a line on its stdin connection (waiting for that connection to
// come), and waits for the answer, the execution's interrupt or the end of that connection.
rt::Async<EngineResult<std::string>> request_input(EngineRef e, JupyterMessage parent, Bytes identity, std::string prompt,
                                                   bool password, std::shared_ptr<ExecutionInterrupt> interrupt) {
  auto ex = co_await asio::this_coro::executor;
  const StdinRouting& s = e->stdin_routing;
  PeerHandle peer;
  for (;;) {
    // Tested on each pass, because the select below does not say whether the interrupt or a new
    // connection woke it.
    if (interrupt->is_interrupted()) co_return std::unexpected(interrupted_error());
    // Registered before the lookup. A connection that arrives between the lookup and the wait then
    // still wakes this pass; with the order reversed it could be missed.
    auto registration = std::make_shared<rt::NotifyAll::Registration>(s.stdin_connected->register_wait(ex));
    {
      // The lock is held just for the lookup and released before waiting, so that the connection
      // being waited for can be entered in the map.
      auto routes = co_await s.stdin_routes->lock();
      auto it = routes->find(identity.str());
      if (it != routes->end()) {
        peer = it->second;
        break;
      }
    }
    auto wait = [](std::shared_ptr<rt::NotifyAll::Registration> r) -> rt::Async<int> {
      co_await r->wait();
      co_return 0;
    };
    auto connected = rt::spawn(ex, wait(registration));
    co_await rt::select_fair(connected, *interrupt);
    // Ends the helper task when the interrupt won, so that no waiter is left behind.
    connected.abort();
  }
  Value content = Value::object({{"prompt", Value::string(std::move(prompt))}, {"password", Value::boolean(password)}});
  JupyterMessage ask = message_new(*e->wire, "input_request", std::move(content), &parent);
  std::string ask_id(header_msg_id(ask));
  auto [reply, answer] = rt::oneshot<EngineResult<std::string>>();
  {
    // Entered before the question is sent, so even an immediate answer finds its entry under the
    // question's message id.
    auto pending = co_await s.pending_inputs->lock();
    PendingInput waiting;
    waiting.identity = peer.identity;
    waiting.reply = std::move(reply);
    (*pending)[ask_id] = std::move(waiting);
  }
  std::vector<Bytes> frames = encode_message(*e->wire, ask);
  // A client whose stdin connection has ended will never answer: its end ends the wait.
  auto gone = rt::spawn(ex, peer_ended(peer));
  TaskResult sent;
  // The peer's end is checked before sending and again before waiting; a failed send skips the
  // wait, as no answer could follow.
  if (!peer_end_error(peer)) sent = co_await send_to_peer(peer, std::move(frames));
  if (sent && !peer_end_error(peer)) co_await rt::select_fair(answer, *interrupt, gone);
  gone.abort();
  // An answer that is already there wins over an interrupt or a disconnect that came at the same
  // time. Otherwise the entry is removed, and the cause is reported in the order interrupt, ended
  // connection, failed send.
  if (!answer.ready()) {
    {
      auto pending = co_await s.pending_inputs->lock();
      pending->erase(ask_id);
    }
    if (interrupt->is_interrupted()) co_return std::unexpected(interrupted_error());
    if (std::optional<EngineError> end = peer_end_error(peer))
      co_return std::unexpected(error_with_context("waiting for stdin", std::move(*end)));
    co_return std::unexpected(sent ? interrupted_error() : sent.error());
  }
  auto line = answer.try_take();
  // The answer's slot is ready but empty when its sender went away without sending a line.
  if (!line) co_return std::unexpected(service_closed_error());
  co_return std::move(*line);
}

EngineTask request_service_loop(EngineRef e, OutputReceiver rx, JupyterMessage parent, bool silent, Bytes identity,
                                std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin) {
  for (;;) {
    while (!rx.ready()) co_await rt::wait_ready(rx.source());
    // A closed queue is the normal end of a request and counts as success.
    if (rx.closed()) co_return TaskResult{};
    auto batch = join_stream_runs(rx.take_batch(rx.capacity()));
    for (auto& item : batch) {
      if (auto* f = std::get_if<FlushItem>(&item)) {
        // Everything earlier in the batch has been published by now, which is what the sender of a
        // flush waits to learn.
        f->ack.send(true);
      } else if (auto* in = std::get_if<InputItem>(&item)) {
        if (!allow_stdin) {
          EngineError refused = unavailable_error("input is unavailable outside execution");
          in->reply.send(std::unexpected(std::move(refused)));
        } else {
          in->reply.send(co_await request_input(e, parent, identity, std::move(in->prompt), in->password, interrupt));
        }
      } else {
        CO_TRY(co_await publish_output(*e, parent, item, silent));
      }
    }
  }
}

}  // namespace

// Input needs a client that can be addressed: without an identity there is no session route, and
// allow_stdin is forced to false whatever the caller passed. A missing or non-string session
// becomes an empty name.
ExecutionContext open_request_context(const EngineRef& e, const rt::Executor& ex, const ClientMessage& request, bool silent,
                                      std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin) {
  auto q = std::make_shared<OutputQueue>(ex, static_cast<std::size_t>(e->settings.iopub_qmax));
  std::shared_ptr<SessionRoute> route;
  if (!request.peer.identity.empty()) {
    const Value* session = request.message.header.find("session");
    route = std::make_shared<SessionRoute>(session && session->is_string() ? session->text : std::string(), e->subshell_commands, ex);
  } else {
    allow_stdin = false;
  }
  // The context copies the interrupt here, before the co_spawn below moves it away; in the other
  // order the context would get a null pointer.
  ExecutionContext ctx(q, interrupt, allow_stdin, std::move(route));
  // Captures nothing and takes everything as parameters: the lambda object dies when this function
  // returns, while the detached coroutine runs on and would read dead captures.
  auto body = [](EngineRef e, OutputReceiver rx, JupyterMessage parent, bool silent, Bytes identity,
                 std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin) -> rt::Async<int> {
    auto done = co_await request_service_loop(e, std::move(rx), std::move(parent), silent, std::move(identity),
                                              std::move(interrupt), allow_stdin);
    if (!done) {
      EngineError err = done.error();
      e->kernel_output.try_send(err);
    }
    co_return 0;
  };
  asio::co_spawn(ex, body(e, OutputReceiver(q), request.message, silent, request.peer.identity, std::move(interrupt), allow_stdin),
                 asio::detached);
  return ctx;
}

}  // namespace engine

// Text "a" and "b" on stdout, "c" on stderr and "d" on stdout become "ab", "c", "d". Any other
// item also ends a run, so text never moves across a flush or an input request.
std::vector<ServiceMessage> join_stream_runs(std::vector<ServiceMessage> batch) {
  std::vector<ServiceMessage> out;
  out.reserve(batch.size());
  for (auto& item : batch) {
    auto* s = std::get_if<StreamItem>(&item);
    // Looked up afresh for each item, because a push_back changes which element is last.
    auto* last = out.empty() ? nullptr : std::get_if<StreamItem>(&out.back());
    if (s && last && last->name == s->name) last->text += s->text;
    else out.push_back(std::move(item));
  }
  return out;
}

}  // namespace gantrel
