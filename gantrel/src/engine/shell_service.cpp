/*
 * Serves a shell's requests from one loop. A pass takes in arrivals and control signals, reaps a
 * finished execution, then starts the next request allowed to run or sleeps until something is
 * ready. Executions run one at a time as spawned tasks, so the loop can serve other requests
 * beside them. A hold is an execution that runs no code and blocks others of equal or lower
 * priority until a Release, an interrupt, its deadline or a greater hold ends it. Other code talks
 * to the loop through the two channels in the handle that spawn_shell_service returns.
 */
#include "gantrel/src/engine/shell_service.hpp"

#include <optional>
#include <utility>

#include "base/posix_io.hpp"
#include "gantrel/src/engine/dispatch.hpp"
#include "gantrel/src/engine/execute.hpp"
#include "gantrel/src/engine/pending.hpp"
#include "gantrel/src/engine/replies.hpp"

namespace gantrel::engine {

namespace {

using PendingRequests = PendingQueue<ClientMessage>;
using PendingEntry = PendingRequests::Entry;

// An execution whose busy is already out and whose reply is still owed. The entry stays whole
// because its priority gates the queue, its message id matches a Release, and its request is the
// parent of the final messages.
struct Held {
  PendingEntry entry;
  std::unique_ptr<rt::Deadline> deadline;
};

// The interrupt is shared with the task, so triggering it here reaches the code being run.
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
  // Set by an Interrupt and cleared once nothing runs; it tells end_execution that the queue was
  // aborted already.
  bool interrupted = false;
  // Only a wish to stop: the loop first works off the pending, running and held requests.
  bool stop_requested = false;
};

void enqueue(ShellService& s, ClientMessage request) {
  // Type and priority are read before the request is moved into the queue.
  bool execute = header_msg_type(request.message) == "execute_request";
  double priority = priority_of(request.message);
  s.pending.push(std::move(request), priority, execute);
}

// Empties the channel without waiting, so that priority decides among everything that has arrived
// and not just the oldest request.
void take_waiting_requests(ShellService& s) {
  while (auto request = s.requests.try_recv()) enqueue(s, std::move(*request));
}

// Drains the channel first, so executions already sent but not yet queued are aborted with the
// rest. Requests of other types stay in the queue and are still answered.
rt::Async<EngineResult<void>> abort_queued_executes(ShellService& s) {
  take_waiting_requests(s);
  auto executions = s.pending.take_executions();
  for (auto& entry : executions) CO_TRY(co_await reply_aborted(*s.e, entry.request, s.be->execution_count()));
  co_return EngineResult<void>{};
}

// Only the boolean true makes a hold; a number or a string in that member does not.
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
    // Published as a copy, since its members are reused for the reply below.
    CO_TRY(co_await publish_iopub(e, request.message, "error", published));
    // Unlike an engine failure's reply, the count comes before the error's members here.
    content = Value::object({{"status", str("error")}, {"execution_count", Value::unsigned_integer(count)}});
    for (auto& m : published.members) content.set(m.first, m.second);
    content.set("user_expressions", Value::object());
    content.set("payload", Value::array());
  } else {
    content = Value::object({{"status", str("ok")},
                             {"execution_count", Value::unsigned_integer(count)},
                             {"user_expressions", Value::object()},
                             {"payload", Value::array()}});
  }
  CO_TRY(co_await send_reply(e, request, "execute_reply", std::move(content)));
  // Closes the busy that was published when the hold was taken.
  CO_TRY(co_await publish_status(e, request.message, "idle"));
  co_return outcome.has_value();
}

// Requires s.held to be set. The slot is emptied before the first wait, so the hold cannot be
// released twice. An error outcome also aborts the queued executions, as a failed cell can; a
// success leaves them to run.
rt::Async<EngineResult<void>> release_held(ShellService& s, std::string status) {
  Held held = std::move(*s.held);
  s.held.reset();
  std::string with = status; // a local, not the parameter itself (see signal_service)
  auto failed = co_await release_held_execution(*s.e, held.entry.request, std::move(with), s.be->execution_count());
  if (!failed) co_return std::unexpected(failed.error());
  if (*failed) CO_TRY(co_await abort_queued_executes(s));
  co_return EngineResult<void>{};
}

// Matches the current hold only, so a Release that names a replaced or expired one finds nothing.
bool holds(const ShellService& s, std::string_view msg_id) {
  return s.held && header_msg_id(s.held->entry.request.message) == msg_id;
}

// The failure of an interrupt handler ends the service.
EngineResult<void> fire_interrupt(ShellService& s) {
  // With nothing running there is nothing to interrupt, which counts as success.
  if (!s.running) return {};
  return s.running->interrupt->trigger();
}

// `answered`: a Release whose reply went out already, with that answer.
rt::Async<EngineResult<void>> handle_shell_signal(ShellService& s, ShellSignal signal, std::optional<bool> answered = std::nullopt) {
  switch (signal.kind) {
    case ShellSignal::Kind::Release: {
      // A given answer is used as it stands: the reply was already sent by dispatch_beside_signals
      // and must not be sent again.
      bool found = answered ? *answered : holds(s, signal.msg_id);
      std::string status = signal.status;
      if (found) CO_TRY(co_await release_held(s, std::move(status)));
      // Sent after the release, so a sender that reads true knows the held execution has been
      // finished.
      if (!answered) signal.reply.send(found);
      break;
    }
    case ShellSignal::Kind::Interrupt:
      s.interrupted = true;
      // The running execution is interrupted first, since the steps below wait for sends and would
      // delay it.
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

// Call only when the running task is done. A cell that raised an error is an ordinary report and
// the service goes on; a task that did not finish, or an engine error as its result, ends the
// service.
rt::Async<EngineResult<void>> end_execution(ShellService& s) {
  auto outcome = s.running->task.take_outcome();
  s.running.reset();
  if (outcome.end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(outcome.failure));
  if (!*outcome.value) co_return std::unexpected(outcome.value->error());
  const ExecutionReport& report = **outcome.value;
  // After an interrupt the queue was aborted at once. Aborting again here would also hit
  // executions that the client sent after the interrupt.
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
  // The handler's task owns the copy; the original is kept for the error reply below.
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
    // With the control queue closed, a select on it could return at once each time and spin, so
    // only the handler is waited for.
    if (s.control.closed()) {
      co_await rt::wait_ready(dispatch.source());
      break;
    }
    // Index 0 is the handler; the loop condition then sees that it is done.
    if (co_await rt::select_fair(dispatch, s.control) == 0) continue;
    auto signal = s.control.try_recv();
    if (!signal) continue;
    Deferred d;
    if (signal->kind == ShellSignal::Kind::Interrupt) {
      // Keeps the first failure only, and reports it after the handler has ended.
      if (auto fired = fire_interrupt(s); !fired && interrupt_failure) interrupt_failure = fired;
      held_claimed = held_claimed || s.held.has_value();
    } else if (signal->kind == ShellSignal::Kind::Release) {
      // The hold itself is released later, so held_claimed stands in for that change. Of two
      // Releases for the held id the first is told true and the second false, and a Release that
      // follows an Interrupt is told false.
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
    // A failed handler costs its client an error reply and the service continues, except for a
    // Closed error, which ends it after the reply.
    CO_TRY(co_await execute_error_reply(*s.e, request, s.be->execution_count(), answered.error()));
    if (answered.error().kind == EngineErrorKind::Closed) co_return std::unexpected(answered.error());
  } else if (*answered) {
    co_return true;
  }
  // Deferred signals run in arrival order, and each Release brings the answer it was given above.
  for (auto& d : deferred) CO_TRY(co_await handle_shell_signal(s, std::move(d.signal), d.answered));
  co_return false;
}

// True once a shutdown_request was answered.
rt::Async<EngineResult<bool>> handle_runnable(ShellService& s, PendingEntry entry) {
  // Everything that is no execution is awaited right here, so two such handlers never overlap
  // within this service.
  if (!entry.execute) co_return co_await dispatch_beside_signals(s, std::move(entry.request));
  const ClientMessage& request = entry.request;
  auto missing = required_fields_for("execute_request", request.message.content);
  if (!missing.empty()) {
    CO_TRY(co_await check_required_fields(*s.e, request, s.be->execution_count(), missing));
    // An execution without code counts as a failed one, so those queued behind it are aborted as
    // well.
    CO_TRY(co_await abort_queued_executes(s));
    co_return false;
  }
  // Tested after the required fields, so a hold without code is refused like any other execution.
  if (is_hold(request.message)) {
    CO_TRY(co_await publish_execute_input(*s.e, request, s.be->execution_count()));
    // take_runnable lets an execution pass a hold only with a strictly greater priority. With a
    // hold at 0, a new hold at 5 gets here, while another at 0 stays queued.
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
    // The timeout counts from the moment the hold is taken, not from the request's arrival.
    held.deadline = std::make_unique<rt::Deadline>(ex, rt::saturating_deadline(s.e->settings.hold_timeout.saturated()));
    // From here on the reference request points into a moved-from entry and must not be read.
    held.entry = std::move(entry);
    s.held.emplace(std::move(held));
    co_return false;
  }
  auto ex = co_await asio::this_coro::executor;
  auto interrupt = std::make_shared<ExecutionInterrupt>();
  Running started;
  // Spawned and not awaited, so the loop keeps reading requests and signals while the code runs.
  // The task gets a copy of the interrupt, and the line below moves the original into the slot.
  started.task = rt::spawn(ex, handle_execute_request(s.e, s.be, std::move(entry.request), interrupt));
  started.interrupt = std::move(interrupt);
  s.running.emplace(std::move(started));
  co_return false;
}

// After a shutdown_request was answered: interrupt what runs, wait for it, then stop the back end.
rt::Async<TaskResult> stop_after_shutdown_request(ShellService& s) {
  // The back end is shut down only after the running task has ended. A failed interrupt is just
  // logged, and the task's own outcome is dropped, because the service is ending anyway.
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
    // Requests are taken in before signals, so an Interrupt also aborts the executions that have
    // reached the channel by then.
    take_waiting_requests(s);
    while (auto signal = s.control.try_recv()) CO_TRY(co_await handle_shell_signal(s, std::move(*signal)));
    if (s.running && s.running->task.done()) {
      CO_TRY(co_await end_execution(s));
      // A new pass takes in whatever arrived meanwhile before the next request is chosen.
      continue;
    }
    // Placed after the reaping above, so the flag lasts exactly until the interrupted execution
    // has been dealt with.
    if (s.interrupted && !s.running) s.interrupted = false;
    // All four conditions are needed; a hold, for example, delays the stop until it is released or
    // times out.
    if (s.stop_requested && s.pending.empty() && !s.running && !s.held) co_return co_await s.be->shutdown();
    std::optional<double> held_priority;
    if (s.held) held_priority = s.held->entry.priority;
    if (auto next = s.pending.take_runnable(s.running.has_value(), held_priority)) {
      auto answered = co_await handle_runnable(s, std::move(*next));
      if (!answered) co_return std::unexpected(answered.error());
      if (*answered) co_return co_await stop_after_shutdown_request(s);
      // Only one request is started per pass, so a newcomer of greater priority can overtake those
      // still waiting.
      continue;
    }
    std::vector<rt::Source> sources{s.requests.source(), s.control.source()};
    // Requests are index 0 and control is 1; the others depend on what exists. With a running task
    // and a hold they are 2 and 3, with a hold alone the deadline is 2. SIZE_MAX matches no index,
    // so an absent deadline is never taken for ready.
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
      // An open channel needs nothing more here, as the next pass reads the request.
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

}  // namespace

// Both channels are bounded, to 256 requests and 64 signals. The receiving ends move into the
// task, and the caller gets the sending ends together with the task itself.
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
  // Room was seen just above, so a refusal here is reported as a closed service.
  if (!to.try_send(signal)) co_return std::unexpected(closed_error("kernel service"));
  co_return EngineResult<void>{};
}

}  // namespace gantrel::engine
