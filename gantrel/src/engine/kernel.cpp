#include "gantrel/src/engine/kernel.hpp"

#include <csignal>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

#include <asio/detached.hpp>

#include "base/posix_io.hpp"
#include "gantrel/src/connection.hpp"
#include "gantrel/src/engine/pending.hpp"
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
  rt::Sender<SubshellCommand> subshell_commands;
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
    auto batch = join_stream_runs(rx.take_batch(rx.capacity()));
    for (auto& item : batch) {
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
  std::shared_ptr<SessionRoute> route;
  if (!request.peer.identity.empty()) {
    const Value* session = request.message.header.find("session");
    route = std::make_shared<SessionRoute>(session && session->is_string() ? session->text : std::string(), e->subshell_commands, ex);
  } else {
    allow_stdin = false;
  }
  ExecutionContext ctx(q, interrupt, allow_stdin, std::move(route));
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
// they come, also while an execution runs; holds, releases and interrupts between requests.

// Not an aggregate: g++ 12 destroys an aggregate temporary given to a coroutine twice.
struct ShellSignal {
  enum class Kind : std::uint8_t { Release, Interrupt, Stop };
  ShellSignal() = default;
  explicit ShellSignal(Kind k) : kind(k) {}
  Kind kind = Kind::Interrupt;
  std::string msg_id;                // Release
  std::string status;                // Release
  rt::OneshotSender<bool> reply;     // Release: whether a held execution was released
};

struct ShellServiceHandle {
  rt::Sender<ClientMessage> requests;
  rt::Sender<ShellSignal> control;
  rt::Task<TaskResult> task;
};

using PendingRequests = PendingQueue<ClientMessage>;
using PendingEntry = PendingRequests::Entry;

struct Held {
  PendingEntry entry;
  std::unique_ptr<rt::Deadline> deadline;
};

struct Running {
  rt::Task<EngineResult<ExecutionReport>> task;
  std::shared_ptr<ExecutionInterrupt> interrupt;
};

struct ShellService {
  EngineRef e;
  Backend be;
  rt::Receiver<ClientMessage> requests;
  rt::Receiver<ShellSignal> control;
  PendingRequests pending;
  std::optional<Held> held;
  std::optional<Running> running;
  bool interrupted = false;
  bool stop_requested = false;
};

void enqueue(ShellService& s, ClientMessage request) {
  bool execute = header_msg_type(request.message) == "execute_request";
  double priority = priority_of(request.message);
  s.pending.push(std::move(request), priority, execute);
}

void take_waiting_requests(ShellService& s) {
  while (auto request = s.requests.try_recv()) enqueue(s, std::move(*request));
}

rt::Async<EngineResult<void>> abort_queued_executes(ShellService& s) {
  take_waiting_requests(s);
  auto executions = s.pending.take_executions();
  for (auto& entry : executions) CO_TRY(co_await reply_aborted(*s.e, entry.request, s.be->execution_count()));
  co_return EngineResult<void>{};
}

bool is_hold(const JupyterMessage& msg) {
  const Value* v = msg.metadata.find("hold");
  return v && v->is_bool() && v->flag;
}

// Busy, then execute_input unless silent: a hold's acknowledgement.
rt::Async<EngineResult<void>> publish_execute_input(const Engine& e, const ClientMessage& request, std::uint64_t count) {
  CO_TRY(co_await publish_status(e, request.message, "busy"));
  const Value& c = request.message.content;
  if (flag_of(c, "silent", false)) co_return EngineResult<void>{};
  Value input = Value::object({{"code", str(code_of(c))}, {"execution_count", Value::unsigned_integer(count)}});
  co_return co_await publish_iopub(e, request.message, "execute_input", std::move(input));
}

struct HoldOutcome {
  const char* ename;
  const char* evalue;
};

// By exact status text; anything else releases with success.
std::optional<HoldOutcome> hold_outcome(std::string_view status) {
  if (status == "error") return HoldOutcome{"HoldError", "released with status error"};
  if (status == "timeout") return HoldOutcome{"HoldTimeout", "held execution timed out"};
  if (status == "interrupt") return HoldOutcome{"KeyboardInterrupt", ""};
  return std::nullopt;
}

// Finishes a held execution; true for an error outcome.
rt::Async<EngineResult<bool>> release_held_execution(const Engine& e, const ClientMessage& request, std::string status,
                                                     std::uint64_t count) {
  auto outcome = hold_outcome(status);
  Value content;
  if (outcome) {
    Value published = Value::object({{"ename", str(outcome->ename)}, {"evalue", str(outcome->evalue)}, {"traceback", Value::array()}});
    CO_TRY(co_await publish_iopub(e, request.message, "error", published));
    content = error_reply_content("execute_request", count, outcome->ename, outcome->evalue);
  } else {
    content = Value::object({{"status", str("ok")},
                             {"execution_count", Value::unsigned_integer(count)},
                             {"user_expressions", Value::object()},
                             {"payload", Value::array()}});
  }
  CO_TRY(co_await send_reply(e, request, "execute_reply", std::move(content)));
  CO_TRY(co_await publish_status(e, request.message, "idle"));
  co_return outcome.has_value();
}

rt::Async<EngineResult<void>> release_held(ShellService& s, std::string status) {
  Held held = std::move(*s.held);
  s.held.reset();
  std::string with = status; // a local, not the parameter itself (see signal_service)
  auto failed = co_await release_held_execution(*s.e, held.entry.request, std::move(with), s.be->execution_count());
  if (!failed) co_return std::unexpected(failed.error());
  if (*failed) CO_TRY(co_await abort_queued_executes(s));
  co_return EngineResult<void>{};
}

bool holds(const ShellService& s, std::string_view msg_id) {
  return s.held && header_msg_id(s.held->entry.request.message) == msg_id;
}

// The failure of an interrupt handler ends the service.
EngineResult<void> fire_interrupt(ShellService& s) {
  if (!s.running) return {};
  return s.running->interrupt->trigger();
}

// `answered`: a Release whose reply went out already, with that answer.
rt::Async<EngineResult<void>> handle_shell_signal(ShellService& s, ShellSignal signal, std::optional<bool> answered = std::nullopt) {
  switch (signal.kind) {
    case ShellSignal::Kind::Release: {
      bool found = answered ? *answered : holds(s, signal.msg_id);
      std::string status = signal.status;
      if (found) CO_TRY(co_await release_held(s, std::move(status)));
      if (!answered) signal.reply.send(found);
      break;
    }
    case ShellSignal::Kind::Interrupt:
      s.interrupted = true;
      CO_TRY(fire_interrupt(s));
      if (s.held) CO_TRY(co_await release_held(s, "interrupt"));
      CO_TRY(co_await abort_queued_executes(s));
      break;
    case ShellSignal::Kind::Stop:
      s.stop_requested = true;
      break;
  }
  co_return EngineResult<void>{};
}

rt::Async<EngineResult<void>> end_execution(ShellService& s) {
  auto outcome = s.running->task.take_outcome();
  s.running.reset();
  if (outcome.end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(outcome.failure));
  if (!*outcome.value) co_return std::unexpected(outcome.value->error());
  const ExecutionReport& report = **outcome.value;
  if (report.failed && report.stop_on_error && !s.interrupted) CO_TRY(co_await abort_queued_executes(s));
  co_return EngineResult<void>{};
}

// A request answered apart from executions. While its handler waits (perhaps behind the
// running cell on the worker) the control queue is still read: an Interrupt reaches the running
// execution at once, a Release is answered at once (no hold changes while a handler runs), and
// the rest of every signal is done afterwards, in arrival order. True once a shutdown_request
// was answered.
rt::Async<EngineResult<bool>> dispatch_beside_signals(ShellService& s, ClientMessage request) {
  auto ex = co_await asio::this_coro::executor;
  ClientMessage copy = request;
  auto dispatch = rt::spawn(ex, dispatch_shell_request(s.e, s.be, std::move(copy)));
  struct Deferred {
    ShellSignal signal;
    std::optional<bool> answered;
  };
  std::vector<Deferred> deferred;
  bool held_claimed = false; // by a Release or Interrupt taken meanwhile
  EngineResult<void> interrupt_failure;
  while (!dispatch.done()) {
    if (s.control.closed()) {
      co_await rt::wait_ready(dispatch.source());
      break;
    }
    if (co_await rt::select_fair(dispatch, s.control) == 0) continue;
    auto signal = s.control.try_recv();
    if (!signal) continue;
    Deferred d;
    if (signal->kind == ShellSignal::Kind::Interrupt) {
      if (auto fired = fire_interrupt(s); !fired && interrupt_failure) interrupt_failure = fired;
      held_claimed = held_claimed || s.held.has_value();
    } else if (signal->kind == ShellSignal::Kind::Release) {
      bool found = !held_claimed && holds(s, signal->msg_id);
      held_claimed = held_claimed || found;
      signal->reply.send(found);
      d.answered = found;
    }
    d.signal = std::move(*signal);
    deferred.push_back(std::move(d));
  }
  auto out = dispatch.take_outcome();
  if (out.end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(out.failure));
  if (!interrupt_failure) co_return std::unexpected(interrupt_failure.error());
  auto& answered = *out.value;
  if (!answered) {
    CO_TRY(co_await execute_error_reply(*s.e, request, s.be->execution_count(), answered.error()));
    if (answered.error().kind == EngineErrorKind::Closed) co_return std::unexpected(answered.error());
  } else if (*answered) {
    co_return true;
  }
  for (auto& d : deferred) CO_TRY(co_await handle_shell_signal(s, std::move(d.signal), d.answered));
  co_return false;
}

// True once a shutdown_request was answered.
rt::Async<EngineResult<bool>> handle_runnable(ShellService& s, PendingEntry entry) {
  if (!entry.execute) co_return co_await dispatch_beside_signals(s, std::move(entry.request));
  const ClientMessage& request = entry.request;
  auto missing = required_fields_for("execute_request", request.message.content);
  if (!missing.empty()) {
    CO_TRY(co_await check_required_fields(*s.e, request, s.be->execution_count(), missing));
    CO_TRY(co_await abort_queued_executes(s));
    co_return false;
  }
  if (is_hold(request.message)) {
    CO_TRY(co_await publish_execute_input(*s.e, request, s.be->execution_count()));
    if (s.held) {
      // Replaced by a hold of greater priority: its busy is out, so it gets its answer.
      Held replaced = std::move(*s.held);
      s.held.reset();
      ClientMessage old = std::move(replaced.entry.request);
      Value content = Value::object({{"status", str("aborted")},
                                     {"execution_count", Value::unsigned_integer(s.be->execution_count())},
                                     {"user_expressions", Value::object()},
                                     {"payload", Value::array()}});
      CO_TRY(co_await send_reply(*s.e, old, "execute_reply", std::move(content)));
      CO_TRY(co_await publish_status(*s.e, old.message, "idle"));
    }
    auto ex = co_await asio::this_coro::executor;
    Held held;
    held.deadline = std::make_unique<rt::Deadline>(ex, rt::saturating_deadline(s.e->settings.hold_timeout.saturated()));
    held.entry = std::move(entry);
    s.held.emplace(std::move(held));
    co_return false;
  }
  auto ex = co_await asio::this_coro::executor;
  auto interrupt = std::make_shared<ExecutionInterrupt>();
  Running started;
  started.task = rt::spawn(ex, handle_execute_request(s.e, s.be, std::move(entry.request), interrupt));
  started.interrupt = std::move(interrupt);
  s.running.emplace(std::move(started));
  co_return false;
}

// After a shutdown_request was answered: interrupt what runs, wait for it, then stop the back end.
rt::Async<TaskResult> stop_after_shutdown_request(ShellService& s) {
  if (s.running) {
    if (auto fired = s.running->interrupt->trigger(); !fired)
      (void)kavrel::write_all(2, "interrupt failed: " + engine_error_fmt(fired.error()) + "\n");
    (void)co_await s.running->task.join();
    s.running.reset();
  }
  co_return co_await s.be->shutdown();
}

EngineTask run_shell_service(EngineRef e, Backend be, rt::Receiver<ClientMessage> requests, rt::Receiver<ShellSignal> control) {
  ShellService s;
  s.e = std::move(e);
  s.be = std::move(be);
  s.requests = std::move(requests);
  s.control = std::move(control);
  for (;;) {
    take_waiting_requests(s);
    while (auto signal = s.control.try_recv()) CO_TRY(co_await handle_shell_signal(s, std::move(*signal)));
    if (s.running && s.running->task.done()) {
      CO_TRY(co_await end_execution(s));
      continue;
    }
    if (s.interrupted && !s.running) s.interrupted = false;
    if (s.stop_requested && s.pending.empty() && !s.running && !s.held) co_return co_await s.be->shutdown();
    std::optional<double> held_priority;
    if (s.held) held_priority = s.held->entry.priority;
    if (auto next = s.pending.take_runnable(s.running.has_value(), held_priority)) {
      auto answered = co_await handle_runnable(s, std::move(*next));
      if (!answered) co_return std::unexpected(answered.error());
      if (*answered) co_return co_await stop_after_shutdown_request(s);
      continue;
    }
    std::vector<rt::Source> sources{s.requests.source(), s.control.source()};
    std::size_t task_at = SIZE_MAX, deadline_at = SIZE_MAX;
    if (s.running) {
      task_at = sources.size();
      sources.push_back(s.running->task.source());
    }
    if (s.held) {
      deadline_at = sources.size();
      sources.push_back(s.held->deadline->source());
    }
    std::size_t i = co_await rt::select_sources(std::move(sources), rt::SelectOrder::Fair);
    if (i == 0) {
      if (s.requests.closed()) co_return std::unexpected(closed_error("shell service"));
    } else if (i == 1) {
      auto signal = s.control.try_recv();
      if (!signal) co_return std::unexpected(closed_error("shell control"));
      CO_TRY(co_await handle_shell_signal(s, std::move(*signal)));
    } else if (i == deadline_at) {
      CO_TRY(co_await release_held(s, "timeout"));
    }
    (void)task_at; // reaped at the top of the next pass
  }
}

ShellServiceHandle spawn_shell_service(const rt::Executor& ex, EngineRef e, Backend be) {
  auto [req_tx, req_rx] = rt::channel<ClientMessage>(256);
  auto [ctl_tx, ctl_rx] = rt::channel<ShellSignal>(64);
  auto task = rt::spawn(ex, run_shell_service(std::move(e), std::move(be), std::move(req_rx), std::move(ctl_rx)));
  return {std::move(req_tx), std::move(ctl_tx), std::move(task)};
}

// Waits for room in the service's control queue. The wait is written out: g++ 12 resumed the
// frame of `Sender::send` after it had finished when this coroutine handed its own parameter
// straight to it inside `if (!co_await ...)`, and the kernel crashed.
rt::Async<EngineResult<void>> signal_service(ShellServiceHandle& h, ShellSignal signal) {
  auto& to = h.control;
  while (!to.ready()) co_await rt::wait_ready(to.source());
  if (!to.try_send(signal)) co_return std::unexpected(closed_error("kernel service"));
  co_return EngineResult<void>{};
}

// ---------------------------------------------------------------------------
// The services loop.

struct LoopState {
  EngineRef engine;
  Backend backend;
  std::optional<ShellServiceHandle> main_shell;
  rt::Receiver<ClientMessage> shell_rx;
  rt::Receiver<ClientMessage> control_rx;
  rt::Receiver<SubshellCommand> subshell_rx;
};

// Subshells are switched off: no service is ever opened.
EngineError open_subshell_service(std::string_view id) {
  if (id.empty()) return EngineError{EngineErrorKind::InvalidInput, "subshell_id cannot be empty", {}};
  return EngineError{EngineErrorKind::Unavailable, "subshells are not supported", {}};
}

// No session is ever routed, so a route can only be refused; the requester may have gone.
void answer_subshell_command(SubshellCommand& command) {
  EngineError refused;
  if (command.kind == SubshellCommand::Kind::OpenRoute) {
    refused = open_subshell_service(command.subshell_id ? *command.subshell_id : uuid_v4());
  } else {
    refused = EngineError{EngineErrorKind::InvalidInput, "subshell route is not active", {}};
  }
  command.reply.send(std::unexpected(std::move(refused)));
}

rt::Async<EngineResult<void>> route_shell_message(LoopState& s, ClientMessage request) {
  const Value* id = request.message.header.find("subshell_id");
  if (id && id->is_string() && !id->text.empty()) {
    EngineError refused = open_subshell_service(id->text);
    co_return co_await reply_with_error(*s.engine, request, "SubshellCreationError", engine_error_fmt(refused));
  }
  // Only the main shell exists; a request it can no longer take names the header's (empty) id.
  if (s.main_shell) {
    auto& to = s.main_shell->requests;
    while (!to.ready()) co_await rt::wait_ready(to.source());
    if (to.try_send(request)) co_return EngineResult<void>{};
  }
  co_return co_await reply_with_error(*s.engine, request, "SubshellNotFound", "Unknown subshell_id ");
}

// So that what was sent before a control request reaches the service first.
rt::Async<EngineResult<void>> route_waiting_shell_messages(LoopState& s) {
  while (auto request = s.shell_rx.try_recv()) CO_TRY(co_await route_shell_message(s, std::move(*request)));
  co_return EngineResult<void>{};
}

enum class ControlEnd : std::uint8_t { Continue, Stop };

// A string member of the content, else `otherwise`.
std::string string_of(const Value& content, std::string_view key, std::string_view otherwise) {
  const Value* v = content.find(key);
  return v && v->is_string() ? v->text : std::string(otherwise);
}

Value subshell_error(std::string_view ename, std::string evalue) {
  return Value::object({{"status", str("error")}, {"ename", str(ename)}, {"evalue", Value::string(std::move(evalue))},
                        {"traceback", Value::array()}});
}

rt::Async<EngineResult<void>> interrupt_all_services(LoopState& s) {
  if (!s.main_shell) co_return std::unexpected(closed_error("kernel service"));
  ShellSignal interrupt(ShellSignal::Kind::Interrupt);
  co_return co_await signal_service(*s.main_shell, std::move(interrupt));
}

// Asks every service whether it held the execution, and has it released.
rt::Async<EngineResult<bool>> release_in_services(LoopState& s, std::string msg_id, std::string status) {
  if (!s.main_shell) co_return std::unexpected(closed_error("kernel service"));
  auto [reply, answer] = rt::oneshot<bool>();
  ShellSignal release;
  release.kind = ShellSignal::Kind::Release;
  release.msg_id = std::move(msg_id);
  release.status = std::move(status);
  release.reply = std::move(reply);
  CO_TRY(co_await signal_service(*s.main_shell, std::move(release)));
  auto found = co_await answer.recv();
  if (!found) co_return std::unexpected(service_closed_error());
  co_return *found;
}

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
    CO_TRY(co_await interrupt_all_services(s));
    CO_TRY(co_await send_reply(e, request, "interrupt_reply", status_ok()));
    co_return ControlEnd::Continue;
  }
  if (type == "release_request") {
    CO_TRY(co_await route_waiting_shell_messages(s));
    auto found = co_await release_in_services(s, string_of(c, "msg_id", ""), string_of(c, "status", "ok"));
    if (!found) co_return std::unexpected(found.error());
    Value content = Value::object({{"status", str("ok")}, {"found", Value::boolean(*found)}});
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
  if (type == "create_subshell_request") {
    Value content = subshell_error("SubshellsNotSupported", "kernel subshells are not supported");
    CO_TRY(co_await send_reply(e, request, "create_subshell_reply", std::move(content)));
    co_return ControlEnd::Continue;
  }
  if (type == "delete_subshell_request") {
    // No subshell is ever registered; an absent or empty id is refused alike and never reaches
    // the main shell.
    Value content = subshell_error("SubshellNotFound", "Unknown subshell_id " + string_of(c, "subshell_id", ""));
    CO_TRY(co_await send_reply(e, request, "delete_subshell_reply", std::move(content)));
    co_return ControlEnd::Continue;
  }
  if (type == "list_subshell_request") {
    Value content = Value::object({{"status", str("ok")}, {"subshell_id", Value::array()}});
    CO_TRY(co_await send_reply(e, request, "list_subshell_reply", std::move(content)));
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
                                             s.shell_rx, s.control_rx, s.subshell_rx);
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
        CO_TRY(co_await interrupt_all_services(s));
        break;
      case 5: {
        auto request = s.shell_rx.try_recv();
        if (!request) co_return std::unexpected(closed_error("shell service"));
        CO_TRY(co_await route_shell_message(s, std::move(*request)));
        break;
      }
      case 7: {
        auto command = s.subshell_rx.try_recv();
        if (!command) co_return std::unexpected(closed_error("subshell command service"));
        answer_subshell_command(*command);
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

std::vector<ServiceMessage> join_stream_runs(std::vector<ServiceMessage> batch) {
  std::vector<ServiceMessage> out;
  out.reserve(batch.size());
  for (auto& item : batch) {
    auto* s = std::get_if<StreamItem>(&item);
    auto* last = out.empty() ? nullptr : std::get_if<StreamItem>(&out.back());
    if (s && last && last->name == s->name) last->text += s->text;
    else out.push_back(std::move(item));
  }
  return out;
}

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
  auto [subshell_tx, subshell_rx] = rt::unbounded_channel<SubshellCommand>();

  auto engine = std::make_shared<Engine>();
  engine->wire = wire;
  engine->publisher = publisher;
  engine->stdin_routing = std::move(stdin_routing);
  engine->ports = std::move(ports);
  engine->settings = settings;
  engine->kernel_output = std::move(output_tx);
  engine->subshell_commands = std::move(subshell_tx);

  // Built member by member: g++ 12 mishandles aggregate temporaries in coroutines.
  LoopState s;
  s.engine = engine;
  s.backend = backend;
  ShellServiceHandle main_shell = spawn_shell_service(ex, engine, backend);
  s.main_shell.emplace(std::move(main_shell));
  s.shell_rx = std::move(shell_rx);
  s.control_rx = std::move(control_rx);
  s.subshell_rx = std::move(subshell_rx);
  EngineResult<void> result = co_await kernel_service_loop(s, transport, output_rx, signals);

  if (s.main_shell) {
    // Interrupt first, so a cell that never ends cannot hold up the stop.
    ShellSignal interrupt(ShellSignal::Kind::Interrupt);
    ShellSignal stop(ShellSignal::Kind::Stop);
    (void)co_await signal_service(*s.main_shell, std::move(interrupt));
    (void)co_await signal_service(*s.main_shell, std::move(stop));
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
