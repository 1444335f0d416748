#include "gantrel/src/engine/kernel.hpp"

#include <csignal>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

#include <asio/detached.hpp>

#include "base/posix_io.hpp"
#include "gantrel/src/connection.hpp"
#include "gantrel/src/runtime/listener.hpp"

namespace gantrel {

namespace {

using json::Value;

Value str(std::string_view s) { return Value::string(std::string(s)); }
Value status_ok() { return Value::object({{"status", str("ok")}}); }

// What every task of one kernel shares.
struct Engine {
  Wire wire;
  Publisher publisher;
  StdinRouting stdin_routing;
  Value ports;
  EngineSettings settings;
  rt::Sender<EngineError> kernel_output; // errors that end request service tasks
  bool subshells_enabled = false;
};
using EngineRef = std::shared_ptr<Engine>;

// ---------------------------------------------------------------------------
// Replies and publications.

// The builders below are plain functions that hand named values to the coroutines: g++ 12
// destroys an aggregate temporary given to a coroutine inside co_await twice.
rt::Async<EngineResult<void>> publish_message(Publisher publisher, JupyterMessage msg) {
  co_return co_await iopub_send(publisher, msg);
}

rt::Async<EngineResult<void>> publish_iopub(const Engine& e, const JupyterMessage& parent, std::string_view msg_type,
                                            Value content) {
  JupyterMessage msg = message_new(*e.wire, msg_type, std::move(content), &parent);
  return publish_message(e.publisher, std::move(msg));
}

rt::Async<EngineResult<void>> publish_status(const Engine& e, const JupyterMessage& parent, std::string_view state) {
  Value content = Value::object({{"execution_state", str(state)}});
  return publish_iopub(e, parent, "status", std::move(content));
}

// A reply that cannot be delivered never fails the caller: a closed route is dropped, any other
// failure is one line on standard error.
rt::Async<EngineResult<void>> deliver_reply(PeerHandle peer, std::vector<Bytes> frames) {
  auto sent = co_await send_to_peer(peer, std::move(frames));
  if (!sent && sent.error().kind != EngineErrorKind::Closed)
    (void)kavrel::write_all(2, "reply to disconnected client failed: " + engine_error_fmt(sent.error()) + "\n");
  co_return EngineResult<void>{};
}

rt::Async<EngineResult<void>> send_reply(const Engine& e, const ClientMessage& request, std::string_view msg_type, Value content) {
  JupyterMessage reply = message_new_for(*e.wire, request.message, msg_type, std::move(content));
  std::vector<Bytes> frames = encode_message(*e.wire, reply);
  PeerHandle peer = request.peer;
  return deliver_reply(std::move(peer), std::move(frames));
}

EngineError unavailable_error(std::string message) {
  return EngineError{EngineErrorKind::Unavailable, std::move(message), {}};
}

bool is_request_type(std::string_view t) { return t.size() >= 8 && t.ends_with("_request"); }

// The error answer of a request: busy and IOPub error only for an execute_request, and only when
// the caller has not published busy already.
rt::Async<EngineResult<void>> error_answer(const Engine& e, const ClientMessage& request, std::uint64_t count, std::string ename,
                                           std::string evalue, bool with_busy) {
  std::string type(header_msg_type(request.message));
  bool execute = type == "execute_request";
  Value content = error_reply_content(type, count, std::move(ename), std::move(evalue));
  if (execute && with_busy) CO_TRY(co_await publish_status(e, request.message, "busy"));
  if (execute) CO_TRY(co_await publish_iopub(e, request.message, "error", content));
  if (is_request_type(type)) {
    CO_TRY(co_await send_reply(e, request, reply_type_for(type), std::move(content)));
  } else {
    (void)kavrel::write_all(2, type + " failed: " + content.find("evalue")->text + "\n");
  }
  co_return EngineResult<void>{};
}

// A request that failed before any shell service took it.
rt::Async<EngineResult<void>> reply_with_error(const Engine& e, const ClientMessage& request, std::string ename, std::string evalue) {
  if (!is_request_type(header_msg_type(request.message))) co_return EngineResult<void>{};
  CO_TRY(co_await error_answer(e, request, 0, std::move(ename), std::move(evalue), true));
  if (header_msg_type(request.message) == "execute_request") CO_TRY(co_await publish_status(e, request.message, "idle"));
  co_return EngineResult<void>{};
}

// An engine failure after busy was published.
rt::Async<EngineResult<void>> execute_error_reply(const Engine& e, const ClientMessage& request, std::uint64_t count,
                                                  const EngineError& error) {
  std::string ename = error.kind == EngineErrorKind::Interrupted ? "KeyboardInterrupt" : "KernelError";
  CO_TRY(co_await error_answer(e, request, count, std::move(ename), engine_error_fmt(error), false));
  co_return co_await publish_status(e, request.message, "idle");
}

rt::Async<EngineResult<void>> check_required_fields(const Engine& e, const ClientMessage& request, std::uint64_t count,
                                                    const std::vector<std::string>& missing) {
  std::string evalue = "missing required fields: ";
  for (std::size_t i = 0; i < missing.size(); ++i) evalue += (i ? ", " : "") + missing[i];
  CO_TRY(co_await error_answer(e, request, count, "MissingField", std::move(evalue), true));
  if (header_msg_type(request.message) == "execute_request") CO_TRY(co_await publish_status(e, request.message, "idle"));
  co_return EngineResult<void>{};
}

rt::Async<EngineResult<void>> reply_aborted(const Engine& e, const ClientMessage& request, std::uint64_t count) {
  CO_TRY(co_await publish_status(e, request.message, "busy"));
  Value content = Value::object({{"status", str("aborted")},
                                 {"execution_count", Value::unsigned_integer(count)},
                                 {"user_expressions", Value::object()},
                                 {"payload", Value::array()}});
  CO_TRY(co_await send_reply(e, request, "execute_reply", std::move(content)));
  co_return co_await publish_status(e, request.message, "idle");
}

// ---------------------------------------------------------------------------
// A request's output: its service task publishes what the back end queues, in order.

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
  auto member = [&](std::string_view k) {
    const Value* v = d.find(k);
    return v ? *v : Value::object();
  };
  const Value* type = d.find("type");
  if (type && type->is_string() && type->text == "clear_output") {
    const Value* wait = d.find("wait");
    Value content = Value::object({{"wait", Value::boolean(wait && wait->is_bool() && wait->flag)}});
    co_return co_await publish_iopub(e, parent, "clear_output", std::move(content));
  }
  const Value* update = d.find("update");
  bool is_update = update && update->is_bool() && update->flag;
  Value content = Value::object({{"data", member("data")}, {"metadata", member("metadata")}, {"transient", member("transient")}});
  co_return co_await publish_iopub(e, parent, is_update ? "update_display_data" : "display_data", std::move(content));
}

// Asks the requesting client for a line on its stdin connection (waiting for that connection to
// come), and waits for the answer or the execution's interrupt.
rt::Async<EngineResult<std::string>> request_input(EngineRef e, JupyterMessage parent, Bytes identity, std::string prompt,
                                                   bool password, std::shared_ptr<ExecutionInterrupt> interrupt) {
  auto ex = co_await asio::this_coro::executor;
  const StdinRouting& s = e->stdin_routing;
  PeerHandle peer;
  for (;;) {
    if (interrupt->is_interrupted()) co_return std::unexpected(interrupted_error());
    auto registration = std::make_shared<rt::NotifyAll::Registration>(s.stdin_connected->register_wait(ex));
    {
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
    connected.abort();
  }
  Value content = Value::object({{"prompt", Value::string(std::move(prompt))}, {"password", Value::boolean(password)}});
  JupyterMessage ask = message_new(*e->wire, "input_request", std::move(content), &parent);
  std::string ask_id(header_msg_id(ask));
  auto [reply, answer] = rt::oneshot<EngineResult<std::string>>();
  {
    auto pending = co_await s.pending_inputs->lock();
    PendingInput waiting;
    waiting.identity = peer.identity;
    waiting.reply = std::move(reply);
    (*pending)[ask_id] = std::move(waiting);
  }
  std::vector<Bytes> frames = encode_message(*e->wire, ask);
  auto sent = co_await send_to_peer(peer, std::move(frames));
  if (sent) co_await rt::select_fair(answer, *interrupt);
  if (!sent || !answer.ready()) {
    auto pending = co_await s.pending_inputs->lock();
    pending->erase(ask_id);
    co_return std::unexpected(sent ? interrupted_error() : sent.error());
  }
  auto line = answer.try_take();
  if (!line) co_return std::unexpected(service_closed_error());
  co_return std::move(*line);
}

EngineTask request_service_loop(EngineRef e, OutputReceiver rx, JupyterMessage parent, bool silent, Bytes identity,
                                std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin) {
  for (;;) {
    while (!rx.ready()) co_await rt::wait_ready(rx.source());
    if (rx.closed()) co_return TaskResult{};
    auto batch = rx.take_batch(rx.capacity());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& item = batch[i];
      if (auto* s = std::get_if<StreamItem>(&item)) {
        // Runs of one stream within a batch go out as one message.
        while (i + 1 < batch.size()) {
          auto* next = std::get_if<StreamItem>(&batch[i + 1]);
          if (!next || next->name != s->name) break;
          s->text += next->text;
          ++i;
        }
      }
      if (auto* f = std::get_if<FlushItem>(&item)) {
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

// Opens a request's context and starts the task that publishes its output; an error that ends
// that task goes to the services loop.
// Input can be asked only of a client with an identity, and only when it did not refuse.
ExecutionContext open_request_context(const EngineRef& e, const rt::Executor& ex, const ClientMessage& request, bool silent,
                                      std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin) {
  auto q = std::make_shared<OutputQueue>(ex, static_cast<std::size_t>(e->settings.iopub_qmax));
  allow_stdin = allow_stdin && !request.peer.identity.empty();
  ExecutionContext ctx(q, interrupt, allow_stdin);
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

// ---------------------------------------------------------------------------
// Content fields.

std::string code_of(const Value& content) {
  const Value* v = content.find("code");
  return v && v->is_string() ? v->text : std::string();
}

std::uint64_t u64_of(const Value& content, std::string_view key) {
  const Value* v = content.find(key);
  if (!v) return 0;
  return json::number_as_u64(*v).value_or(0);
}

bool flag_of(const Value& content, std::string_view key, bool otherwise) {
  const Value* v = content.find(key);
  return v && v->is_bool() ? v->flag : otherwise;
}

// A finite JSON number; anything else counts as 0.
double priority_of(const JupyterMessage& msg) {
  const Value* v = msg.metadata.find("priority");
  if (!v || !v->is_number()) return 0;
  double d = std::strtod(v->text.c_str(), nullptr);
  return std::isfinite(d) ? d : 0;
}

// ---------------------------------------------------------------------------
// Execute requests.

struct ExecutionReport {
  bool failed = false;
  bool stop_on_error = true;
};

rt::Async<EngineResult<ExecutionReport>> handle_execute_request(EngineRef e, Backend be, ClientMessage request,
                                                                std::shared_ptr<ExecutionInterrupt> interrupt) {
  auto ex = co_await asio::this_coro::executor;
  const Value& c = request.message.content;
  ExecuteRequest req;
  req.code = code_of(c);
  if (const Value* u = c.find("user_expressions"); u && u->is_object()) req.user_expressions = *u;
  req.silent = flag_of(c, "silent", false);
  req.store_history = flag_of(c, "store_history", true);
  req.allow_stdin = flag_of(c, "allow_stdin", true);
  ExecutionReport report;
  report.stop_on_error = flag_of(c, "stop_on_error", true);

  auto run = [&]() -> rt::Async<EngineResult<void>> {
    CO_TRY(co_await publish_status(*e, request.message, "busy"));
    if (!req.silent) {
      std::uint64_t n = be->execution_count() + (req.store_history ? 1 : 0);
      Value input = Value::object({{"code", str(req.code)}, {"execution_count", Value::unsigned_integer(n)}});
      CO_TRY(co_await publish_iopub(*e, request.message, "execute_input", std::move(input)));
    }
    std::optional<ExecutionContext> ctx;
    ctx.emplace(open_request_context(e, ex, request, req.silent, interrupt, req.allow_stdin));
    ExecutionContext for_backend(*ctx);
    ExecuteRequest args = req;
    auto outcome = co_await be->execute(std::move(args), std::move(for_backend));
    auto flushed = co_await language_call(*ctx);
    ctx.reset();
    if (!outcome) co_return std::unexpected(outcome.error());
    if (!flushed) co_return std::unexpected(flushed.error());
    Value content;
    if (outcome->error) {
      Value tb = Value::array();
      for (auto& line : outcome->error->traceback) tb.push(str(line));
      Value err = Value::object({{"ename", str(outcome->error->ename)}, {"evalue", str(outcome->error->evalue)}, {"traceback", tb}});
      CO_TRY(co_await publish_iopub(*e, request.message, "error", err));
      content = Value::object({{"status", str("error")}, {"execution_count", Value::unsigned_integer(outcome->execution_count)}});
      for (auto& m : err.members) content.set(m.first, m.second);
      report.failed = true;
    } else {
      if (!req.silent && outcome->data) {
        Value result = Value::object({{"execution_count", Value::unsigned_integer(outcome->execution_count)},
                                      {"data", std::move(*outcome->data)},
                                      {"metadata", std::move(outcome->metadata)}});
        CO_TRY(co_await publish_iopub(*e, request.message, "execute_result", std::move(result)));
      }
      content = Value::object({{"status", str("ok")},
                               {"execution_count", Value::unsigned_integer(outcome->execution_count)},
                               {"user_expressions", std::move(outcome->user_expressions)},
                               {"payload", std::move(outcome->payload)}});
    }
    CO_TRY(co_await send_reply(*e, request, "execute_reply", std::move(content)));
    co_return co_await publish_status(*e, request.message, "idle");
  };
  auto done = co_await run();
  if (done) co_return report;
  CO_TRY(co_await execute_error_reply(*e, request, be->execution_count(), done.error()));
  if (done.error().kind == EngineErrorKind::Closed) co_return std::unexpected(done.error());
  report.failed = true;
  co_return report;
}

// ---------------------------------------------------------------------------
// Other shell requests. True once a shutdown_request has been answered.

rt::Async<EngineResult<bool>> dispatch_shell_request(EngineRef e, Backend be, ClientMessage request) {
  auto ex = co_await asio::this_coro::executor;
  std::string type(header_msg_type(request.message));
  const Value& c = request.message.content;
  auto missing = required_fields_for(type, c);
  if (!missing.empty()) {
    CO_TRY(co_await check_required_fields(*e, request, be->execution_count(), missing));
    co_return false;
  }
  if (type == "comm_open" || type == "comm_msg" || type == "comm_close") {
    ExecutionContext ctx = open_request_context(e, ex, request, false, std::make_shared<ExecutionInterrupt>(), false);
    ExecutionContext for_backend(ctx);
    Value content = c;
    CO_TRY(co_await be->ignore(type, std::move(content), request.message.buffers, std::move(for_backend)));
    CO_TRY(co_await language_call(ctx));
    co_return false;
  }
  if (!is_request_type(type)) co_return false;

  // The requests that do work in the back end, between busy and idle.
  auto work = [&]() -> rt::Async<EngineResult<Value>> {
    if (type == "kernel_info_request") {
      auto info = be->language_info();
      if (!info) co_return std::unexpected(info.error());
      Value features = Value::array();
      if (e->subshells_enabled) features.push(str("kernel subshells"));
      co_return Value::object({{"status", str("ok")},
                               {"protocol_version", str("5.3")},
                               {"implementation", str(info->implementation)},
                               {"implementation_version", str(info->implementation_version)},
                               {"banner", str(info->banner)},
                               {"language_info", info->language_info},
                               {"help_links", Value::array()},
                               {"debugger", Value::boolean(false)},
                               {"supported_features", std::move(features)}});
    }
    if (type == "complete_request") co_return co_await be->complete(code_of(c), u64_of(c, "cursor_pos"));
    if (type == "inspect_request") co_return co_await be->inspect(code_of(c), u64_of(c, "cursor_pos"), u64_of(c, "detail_level"));
    if (type == "is_complete_request") co_return co_await be->is_complete(code_of(c));
    Value content = c;
    co_return co_await be->history(std::move(content));
  };
  if (type == "kernel_info_request" || type == "complete_request" || type == "inspect_request" || type == "is_complete_request" ||
      type == "history_request") {
    CO_TRY(co_await publish_status(*e, request.message, "busy"));
    auto content = co_await work();
    if (!content) co_return std::unexpected(content.error());
    CO_TRY(co_await send_reply(*e, request, reply_type_for(type), std::move(*content)));
    CO_TRY(co_await publish_status(*e, request.message, "idle"));
    co_return false;
  }
  if (type == "comm_info_request") {
    Value content = c;
    auto info = co_await be->comm_info(std::move(content));
    if (!info) co_return std::unexpected(info.error());
    CO_TRY(co_await send_reply(*e, request, "comm_info_reply", std::move(*info)));
    co_return false;
  }
  if (type == "connect_request") {
    CO_TRY(co_await send_reply(*e, request, "connect_reply", e->ports));
    co_return false;
  }
  if (type == "shutdown_request") {
    Value content = Value::object({{"status", str("ok")}, {"restart", Value::boolean(flag_of(c, "restart", false))}});
    CO_TRY(co_await send_reply(*e, request, "shutdown_reply", std::move(content)));
    co_return true;
  }
  CO_TRY(co_await send_reply(*e, request, reply_type_for(type), status_ok()));
  co_return false;
}

// ---------------------------------------------------------------------------
// The shell service: one execution at a time, queued by priority; other requests answered as
// they come, also while an execution runs.

enum class ShellSignal : std::uint8_t { Interrupt, Stop };

struct ShellServiceHandle {
  rt::Sender<ClientMessage> requests;
  rt::Sender<ShellSignal> control;
  rt::Task<TaskResult> task;
};

struct Pending {
  ClientMessage request;
  double priority = 0;
};

struct Running {
  rt::Task<EngineResult<ExecutionReport>> task;
  std::shared_ptr<ExecutionInterrupt> interrupt;
};

rt::Async<EngineResult<void>> abort_pending(const EngineRef& e, const Backend& be, std::deque<Pending>& pending) {
  while (!pending.empty()) {
    Pending p = std::move(pending.front());
    pending.pop_front();
    CO_TRY(co_await reply_aborted(*e, p.request, be->execution_count()));
  }
  co_return EngineResult<void>{};
}

void trigger_interrupt(ExecutionInterrupt& interrupt) {
  if (auto r = interrupt.trigger(); !r)
    (void)kavrel::write_all(2, "interrupt failed: " + engine_error_fmt(r.error()) + "\n");
}

// Interrupts what runs, waits for it, then stops the back end.
rt::Async<TaskResult> stop_shell_service(Backend be, std::optional<Running>& running) {
  if (running) {
    trigger_interrupt(*running->interrupt);
    (void)co_await running->task.join();
    running.reset();
  }
  co_return co_await be->shutdown();
}

EngineTask run_shell_service(EngineRef e, Backend be, rt::Receiver<ClientMessage> requests, rt::Receiver<ShellSignal> control) {
  auto ex = co_await asio::this_coro::executor;
  std::deque<Pending> pending;
  std::optional<Running> running;
  for (;;) {
    if (!running && !pending.empty()) {
      Pending next = std::move(pending.front());
      pending.pop_front();
      auto interrupt = std::make_shared<ExecutionInterrupt>();
      Running started;
      started.task = rt::spawn(ex, handle_execute_request(e, be, std::move(next.request), interrupt));
      started.interrupt = std::move(interrupt);
      running.emplace(std::move(started));
    }
    std::vector<rt::Source> sources{requests.source(), control.source()};
    if (running) sources.push_back(running->task.source());
    std::size_t i = co_await rt::select_sources(std::move(sources), rt::SelectOrder::Fair);
    if (i == 0) {
      auto request = requests.try_recv();
      if (!request) co_return co_await stop_shell_service(be, running);
      if (header_msg_type(request->message) == "execute_request" &&
          required_fields_for("execute_request", request->message.content).empty()) {
        double p = priority_of(request->message);
        auto at = pending.begin();
        while (at != pending.end() && at->priority >= p) ++at;
        Pending queued;
        queued.request = std::move(*request);
        queued.priority = p;
        pending.insert(at, std::move(queued));
        continue;
      }
      // While the handler waits (perhaps behind the running cell on the worker), interrupts
      // still reach the running execution; the rest of each signal waits for the handler.
      auto dispatch = rt::spawn(ex, dispatch_shell_request(e, be, *request));
      std::deque<std::optional<ShellSignal>> deferred;
      bool control_open = true;
      while (!dispatch.done()) {
        std::size_t j = control_open ? co_await rt::select_fair(dispatch, control) : 0;
        if (j == 0) {
          co_await rt::wait_ready(dispatch.source());
          continue;
        }
        auto signal = control.try_recv();
        if (!signal) control_open = false;
        else if (*signal == ShellSignal::Interrupt && running) trigger_interrupt(*running->interrupt);
        deferred.push_back(signal);
      }
      auto out = dispatch.take_outcome();
      if (out.end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(out.failure));
      auto& answered = *out.value;
      if (!answered) {
        CO_TRY(co_await execute_error_reply(*e, *request, be->execution_count(), answered.error()));
      } else if (*answered) {
        co_return co_await stop_shell_service(be, running);
      } else if (header_msg_type(request->message) == "execute_request") {
        // Refused for missing fields: what waits behind it goes too.
        CO_TRY(co_await abort_pending(e, be, pending));
      }
      for (auto& signal : deferred) {
        if (!signal || *signal == ShellSignal::Stop) co_return co_await stop_shell_service(be, running);
        CO_TRY(co_await abort_pending(e, be, pending));
      }
    } else if (i == 1) {
      auto signal = control.try_recv();
      if (!signal || *signal == ShellSignal::Stop) co_return co_await stop_shell_service(be, running);
      if (running) trigger_interrupt(*running->interrupt);
      CO_TRY(co_await abort_pending(e, be, pending));
    } else {
      auto outcome = running->task.take_outcome();
      running.reset();
      if (outcome.end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(outcome.failure));
      if (!*outcome.value) co_return std::unexpected(outcome.value->error());
      if ((*outcome.value)->failed && (*outcome.value)->stop_on_error) CO_TRY(co_await abort_pending(e, be, pending));
    }
  }
}

ShellServiceHandle spawn_shell_service(const rt::Executor& ex, EngineRef e, Backend be) {
  auto [req_tx, req_rx] = rt::channel<ClientMessage>(256);
  auto [ctl_tx, ctl_rx] = rt::channel<ShellSignal>(64);
  auto task = rt::spawn(ex, run_shell_service(std::move(e), std::move(be), std::move(req_rx), std::move(ctl_rx)));
  return {std::move(req_tx), std::move(ctl_tx), std::move(task)};
}

// Signals never wait: a full control queue already holds interrupts enough, and a stop comes once.
EngineResult<void> signal_service(ShellServiceHandle& h, ShellSignal signal) {
  if (h.control.closed()) return std::unexpected(closed_error("kernel service"));
  (void)h.control.try_send(signal);
  return {};
}

// ---------------------------------------------------------------------------
// The services loop.

struct LoopState {
  EngineRef engine;
  Backend backend;
  std::optional<ShellServiceHandle> main_shell;
  rt::Receiver<ClientMessage> shell_rx;
  rt::Receiver<ClientMessage> control_rx;
};

rt::Async<EngineResult<void>> route_shell_message(LoopState& s, ClientMessage request) {
  const Value* id = request.message.header.find("subshell_id");
  if (id && id->is_string() && !id->text.empty())
    co_return co_await reply_with_error(*s.engine, request, "SubshellNotFound", "Unknown subshell_id " + id->text);
  if (!co_await s.main_shell->requests.send(std::move(request))) co_return std::unexpected(closed_error("kernel service"));
  co_return EngineResult<void>{};
}

// So that what was sent before a control request reaches the service first.
rt::Async<EngineResult<void>> route_waiting_shell_messages(LoopState& s) {
  while (auto request = s.shell_rx.try_recv()) CO_TRY(co_await route_shell_message(s, std::move(*request)));
  co_return EngineResult<void>{};
}

enum class ControlEnd : std::uint8_t { Continue, Stop };

rt::Async<EngineResult<ControlEnd>> handle_control_request(LoopState& s, ClientMessage request) {
  const Engine& e = *s.engine;
  std::string type(header_msg_type(request.message));
  const Value& c = request.message.content;
  if (type == "shutdown_request") {
    Value content = Value::object({{"status", str("ok")}, {"restart", Value::boolean(flag_of(c, "restart", false))}});
    CO_TRY(co_await send_reply(e, request, "shutdown_reply", std::move(content)));
    co_return ControlEnd::Stop;
  }
  if (type == "interrupt_request") {
    CO_TRY(co_await route_waiting_shell_messages(s));
    if (s.main_shell) CO_TRY(signal_service(*s.main_shell, ShellSignal::Interrupt));
    CO_TRY(co_await send_reply(e, request, "interrupt_reply", status_ok()));
    co_return ControlEnd::Continue;
  }
  if (type == "release_request") {
    // Nothing is ever held yet, so no service can find the id.
    CO_TRY(co_await route_waiting_shell_messages(s));
    Value content = Value::object({{"status", str("ok")}, {"found", Value::boolean(false)}});
    CO_TRY(co_await send_reply(e, request, "release_reply", std::move(content)));
    co_return ControlEnd::Continue;
  }
  if (type == "debug_request") {
    CO_TRY(co_await publish_status(e, request.message, "busy"));
    Value content = c;
    auto answer = co_await s.backend->debug(std::move(content));
    Value response;
    if (answer) {
      const Value* r = answer->find("response");
      response = r ? *r : Value::object();
    } else {
      auto copy = [&](std::string_view k) {
        const Value* v = c.find(k);
        return v ? *v : Value::null();
      };
      response = Value::object({{"type", str("response")},
                                {"request_seq", copy("seq")},
                                {"command", copy("command")},
                                {"success", Value::boolean(false)},
                                {"message", str(engine_error_fmt(answer.error()))}});
    }
    CO_TRY(co_await send_reply(e, request, "debug_reply", std::move(response)));
    CO_TRY(co_await publish_status(e, request.message, "idle"));
    co_return ControlEnd::Continue;
  }
  if (is_request_type(type)) CO_TRY(co_await send_reply(e, request, reply_type_for(type), status_ok()));
  co_return ControlEnd::Continue;
}

rt::Async<EngineResult<void>> kernel_service_loop(LoopState& s, TaskSet& transport, rt::Receiver<EngineError>& output,
                                                  rt::SignalWatch& signals) {
  bool sigterm_armed = false;
  for (;;) {
    if (!sigterm_armed) {
      auto installed = rt::install_signal_handler(SIGTERM);
      if (!installed) co_return std::unexpected(error_with_context("install SIGTERM handler", installed.error()));
      sigterm_armed = true;
    }
    std::size_t i = co_await rt::select_fair(transport, output, s.main_shell->task, signals.terminations(), signals.interrupts(),
                                             s.shell_rx, s.control_rx);
    switch (i) {
      case 0: {
        auto ended = transport.try_next();
        if (ended->end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(ended->failure));
        if (!*ended->value) co_return std::unexpected(ended->value->error());
        co_return std::unexpected(closed_error("kernel service"));
      }
      case 1: {
        auto err = output.try_recv();
        co_return std::unexpected(err ? std::move(*err) : closed_error("kernel output"));
      }
      case 2: {
        auto ended = s.main_shell->task.take_outcome();
        s.main_shell.reset();
        if (ended.end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(ended.failure));
        co_return *ended.value;
      }
      case 3:
        co_return EngineResult<void>{};
      case 4:
        signals.interrupts().try_take();
        CO_TRY(signal_service(*s.main_shell, ShellSignal::Interrupt));
        break;
      case 5: {
        auto request = s.shell_rx.try_recv();
        if (!request) co_return std::unexpected(closed_error("shell service"));
        CO_TRY(co_await route_shell_message(s, std::move(*request)));
        break;
      }
      default: {
        auto request = s.control_rx.try_recv();
        if (!request) co_return std::unexpected(closed_error("control service"));
        auto end = co_await handle_control_request(s, std::move(*request));
        if (!end) co_return std::unexpected(end.error());
        if (*end == ControlEnd::Stop) co_return EngineResult<void>{};
      }
    }
  }
}

}  // namespace

std::string reply_type_for(std::string_view msg_type) {
  constexpr std::string_view from = "_request";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t hit = msg_type.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(msg_type.substr(at, hit - at)).append("_reply");
    at = hit + from.size();
  }
  return out.append(msg_type.substr(at));
}

std::vector<std::string> required_fields_for(std::string_view msg_type, const json::Value& content) {
  std::vector<std::string_view> wanted;
  if (msg_type == "execute_request" || msg_type == "is_complete_request") wanted = {"code"};
  else if (msg_type == "complete_request" || msg_type == "inspect_request") wanted = {"code", "cursor_pos"};
  else if (msg_type == "history_request") wanted = {"hist_access_type"};
  std::vector<std::string> missing;
  for (auto name : wanted)
    if (!content.find(name)) missing.emplace_back(name);
  return missing;
}

json::Value error_reply_content(std::string_view msg_type, std::uint64_t execution_count, std::string ename, std::string evalue) {
  Value c = Value::object({{"status", str("error")},
                           {"ename", Value::string(std::move(ename))},
                           {"evalue", Value::string(std::move(evalue))},
                           {"traceback", Value::array()}});
  if (msg_type == "execute_request") {
    c.set("execution_count", Value::unsigned_integer(execution_count));
    c.set("user_expressions", Value::object());
    c.set("payload", Value::array());
  } else if (msg_type == "complete_request") {
    c.set("matches", Value::array());
    c.set("cursor_start", Value::unsigned_integer(0));
    c.set("cursor_end", Value::unsigned_integer(0));
    c.set("metadata", Value::object());
  } else if (msg_type == "inspect_request") {
    c.set("found", Value::boolean(false));
    c.set("data", Value::object());
    c.set("metadata", Value::object());
  } else if (msg_type == "history_request") {
    c.set("history", Value::array());
  } else if (msg_type == "is_complete_request") {
    c.set("indent", str(""));
  }
  return c;
}

rt::Async<EngineResult<void>> kernel_start(Backend backend, std::string connection_file, rt::SignalWatch& signals) {
  auto ex = co_await asio::this_coro::executor;
  EngineSettings settings = read_engine_settings();
  auto info = read_connection_file(connection_file);
  if (!info) co_return std::unexpected(info.error());
  Value ports = Value::object({{"shell_port", Value::unsigned_integer(info->shell_port)},
                               {"iopub_port", Value::unsigned_integer(info->iopub_port)},
                               {"stdin_port", Value::unsigned_integer(info->stdin_port)},
                               {"control_port", Value::unsigned_integer(info->control_port)},
                               {"hb_port", Value::unsigned_integer(info->hb_port)}});
  Wire wire = wire_context_new(info->key, "kernel");
  std::vector<rt::Listener> listeners;
  for (std::uint16_t port : {info->shell_port, info->control_port, info->iopub_port, info->hb_port, info->stdin_port}) {
    auto address = connection_endpoint(*info, port);
    if (!address) co_return std::unexpected(address.error());
    auto l = rt::Listener::bind(ex, *address);
    if (!l) co_return std::unexpected(l.error());
    listeners.push_back(std::move(*l));
  }
  auto [shell_tx, shell_rx] = rt::channel<ClientMessage>(256);
  auto [control_tx, control_rx] = rt::channel<ClientMessage>(64);
  TaskSet transport(ex);
  transport.spawn(router_accept_task(std::move(listeners[0]), wire, std::move(shell_tx), std::nullopt));
  transport.spawn(router_accept_task(std::move(listeners[1]), wire, std::move(control_tx), std::nullopt));
  StdinRouting stdin_routing = spawn_transport_tasks(std::move(listeners[4]), wire, transport);
  Publisher publisher = iopub_publisher_new(wire, settings.iopub_qmax);
  transport.spawn(iopub_accept_task(std::move(listeners[2]), publisher));
  transport.spawn(heartbeat_accept_task(std::move(listeners[3])));
  auto [output_tx, output_rx] = rt::unbounded_channel<EngineError>();

  auto engine = std::make_shared<Engine>();
  engine->wire = wire;
  engine->publisher = publisher;
  engine->stdin_routing = std::move(stdin_routing);
  engine->ports = std::move(ports);
  engine->settings = settings;
  engine->kernel_output = std::move(output_tx);

  // Built member by member: g++ 12 mishandles aggregate temporaries in coroutines.
  LoopState s;
  s.engine = engine;
  s.backend = backend;
  ShellServiceHandle main_shell = spawn_shell_service(ex, engine, backend);
  s.main_shell.emplace(std::move(main_shell));
  s.shell_rx = std::move(shell_rx);
  s.control_rx = std::move(control_rx);
  EngineResult<void> result = co_await kernel_service_loop(s, transport, output_rx, signals);

  if (s.main_shell) {
    // Interrupt first, so a cell that never ends cannot hold up the stop.
    (void)signal_service(*s.main_shell, ShellSignal::Interrupt);
    (void)signal_service(*s.main_shell, ShellSignal::Stop);
    auto ended = co_await s.main_shell->task.join();
    EngineResult<void> stopped = ended.end != rt::TaskEnd::Finished ? std::unexpected(task_closed_error(ended.failure)) : *ended.value;
    if (!stopped) {
      if (result) result = stopped;
      else (void)kavrel::write_all(2, "kernel shutdown failed: " + engine_error_fmt(stopped.error()) + "\n");
    }
  }
  transport.abort_all();
  while (auto t = co_await transport.next()) {
  }
  co_return result;
}

}  // namespace gantrel
