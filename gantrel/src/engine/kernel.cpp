/*
 * Starts a kernel from its connection file and runs it until something ends it. kernel_start binds
 * the five ports, spawns the transport tasks, fills the shared Engine and spawns the main shell
 * service. kernel_service_loop then takes one event at a time: shell requests are queued to the
 * service, while control requests are handled in the loop and reach the service only as signals.
 * LoopState is passed by reference through the handlers, each awaited before the next event is
 * taken. When the loop returns, kernel_start stops the service first and the transport tasks after
 * it.
 */
#include "gantrel/src/engine/kernel.hpp"

#include <csignal>
#include <optional>
#include <utility>

#include "base/posix_io.hpp"
#include "gantrel/src/connection.hpp"
#include "gantrel/src/engine/replies.hpp"
#include "gantrel/src/engine/shell_service.hpp"
#include "gantrel/src/runtime/listener.hpp"
#include "gantrel/src/runtime/parent.hpp"

namespace gantrel {

using namespace engine;

namespace {

// The services loop: routes shell requests, answers control requests and subshell commands,
// interrupts on SIGINT and decides when the kernel stops.

struct LoopState {
  EngineRef engine;
  Backend backend;
  // Empty once the loop has taken the outcome of the ended service; kernel_start then has nothing
  // left to stop.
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
    // A command without an id gets a fresh one, so it is refused as unsupported; only an
    // explicitly empty id is refused as invalid input.
    refused = open_subshell_service(command.subshell_id ? *command.subshell_id : uuid_v4());
  } else {
    refused = EngineError{EngineErrorKind::InvalidInput, "subshell route is not active", {}};
  }
  command.reply.send(std::unexpected(std::move(refused)));
}

rt::Async<EngineResult<void>> route_shell_message(LoopState& s, ClientMessage request) {
  const Value* id = request.message.header.find("subshell_id");
  // An id that is absent, empty or not a string means the main shell.
  if (id && id->is_string() && !id->text.empty()) {
    EngineError refused = open_subshell_service(id->text);
    co_return co_await reply_with_error(*s.engine, request, "SubshellCreationError", engine_error_fmt(refused));
  }
  // Only the main shell exists; a request it can no longer take names the header's (empty) id.
  if (s.main_shell) {
    // Waits for room instead of refusing, and the loop takes no other event, control requests
    // included, while this lasts. The request is not moved into try_send, because the error reply
    // below needs it when the send is refused.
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
  // The reply end travels inside the signal and the answer end stays here. If no answer comes,
  // recv yields nothing and that is reported as a closed service.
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
    // Replied to before Stop is returned, because Stop leads to the transport tasks being aborted.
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
    // An execution that was not held still gets status ok; only found tells the two apart.
    Value content = Value::object({{"status", str("ok")}, {"found", Value::boolean(*found)}});
    CO_TRY(co_await send_reply(e, request, "release_reply", std::move(content)));
    co_return ControlEnd::Continue;
  }
  if (type == "debug_request") {
    CO_TRY(co_await publish_status(e, request.message, "busy"));
    Value content = c;
    auto answer = co_await s.backend->debug(std::move(content));
    Value response;
    // A back end failure becomes a reply with success false and does not end the loop, unlike
    // errors from sending or publishing. An answer without a "response" member is sent as an empty
    // object.
    if (answer) {
      const Value* r = answer->find("response");
      response = r ? *r : Value::object();
    } else {
      // Hands back the request's own seq and command so the client can match the reply; an absent
      // one becomes null.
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
    // Events follow the reply and come before idle. If the answer failed or its "events" is not an
    // array, none are published.
    if (answer)
      if (const Value* events = answer->find("events"); events && events->is_array())
        for (const Value& event : events->items) CO_TRY(co_await publish_iopub(e, request.message, "debug_event", event));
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
    // The list is empty to match the refusals above: no subshell can have been created.
    Value content = Value::object({{"status", str("ok")}, {"subshell_id", Value::array()}});
    CO_TRY(co_await send_reply(e, request, "list_subshell_reply", std::move(content)));
    co_return ControlEnd::Continue;
  }
  // Other request types get a bare ok; a message that is not a request is dropped without a reply.
  if (is_request_type(type)) CO_TRY(co_await send_reply(e, request, reply_type_for(type), status_ok()));
  co_return ControlEnd::Continue;
}

rt::Async<EngineResult<void>> kernel_service_loop(LoopState& s, TaskSet& transport, rt::Receiver<EngineError>& output,
                                                  rt::SignalWatch& signals, const rt::ParentWatch& front_end) {
  bool sigterm_armed = false;
  for (;;) {
    // Done once, on the first turn, before anything is waited for; a failure to install ends the
    // loop.
    if (!sigterm_armed) {
      auto installed = rt::install_signal_handler(SIGTERM);
      if (!installed) co_return std::unexpected(error_with_context("install SIGTERM handler", installed.error()));
      sigterm_armed = true;
    }
    // The result is the position of the ready source in this list, and the case labels depend on
    // it: transport is 0, shell_rx 5, control_rx 6 (the default branch), front_end 8. A source
    // inserted in the middle shifts every label after it. main_shell must be set here; the only
    // branch that empties it returns at once.
    std::size_t i = co_await rt::select_fair(transport, output, s.main_shell->task, signals.terminations(), signals.interrupts(),
                                             s.shell_rx, s.control_rx, s.subshell_rx, front_end);
    switch (i) {
      case 0: {
        // The end of any transport task ends the kernel. An abnormal end and a returned error are
        // passed on, and even a task that finished without error is reported as a closed service.
        // The kind of end is checked before the value is read.
        auto ended = transport.try_next();
        if (ended->end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(ended->failure));
        if (!*ended->value) co_return std::unexpected(ended->value->error());
        co_return std::unexpected(closed_error("kernel service"));
      }
      case 1: {
        // Brings an error sent through engine->kernel_output; an empty receive means that channel
        // has closed.
        auto err = output.try_recv();
        co_return std::unexpected(err ? std::move(*err) : closed_error("kernel output"));
      }
      case 2: {
        // The outcome is taken out before the handle is destroyed. Emptying main_shell keeps
        // kernel_start from signalling and joining a task that is already over.
        auto ended = s.main_shell->task.take_outcome();
        s.main_shell.reset();
        if (ended.end != rt::TaskEnd::Finished) co_return std::unexpected(task_closed_error(ended.failure));
        // The service's own result becomes the loop's, so a service that ended without error stops
        // the kernel without one.
        co_return *ended.value;
      }
      case 3:
      case 8: // SIGTERM, or the front end has gone
        // Counts as success, so kernel_start goes on to the ordinary stop.
        co_return EngineResult<void>{};
      case 4:
        // Consumes the pending interrupt, which would otherwise be reported again on the next
        // turn.
        signals.interrupts().try_take();
        CO_TRY(co_await interrupt_all_services(s));
        break;
      case 5: {
        auto request = s.shell_rx.try_recv();
        // The source was reported ready, so an empty receive means the channel has closed, not
        // that nothing has arrived yet. The other receivers are read the same way.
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
        // Awaited in the loop itself: while a debug request waits for the back end, no other
        // source is looked at.
        auto end = co_await handle_control_request(s, std::move(*request));
        if (!end) co_return std::unexpected(end.error());
        if (*end == ControlEnd::Stop) co_return EngineResult<void>{};
      }
    }
  }
}

}  // namespace

rt::Async<EngineResult<void>> kernel_start(Backend backend, std::string connection_file, rt::SignalWatch& signals) {
  auto ex = co_await asio::this_coro::executor;
  // Before anything that may wait: the front end is watched from the start.
  const rt::ParentWatch front_end = rt::ParentWatch::open(ex, rt::front_end_pid());
  EngineSettings settings = read_engine_settings();
  // No service takes a Ctrl-C yet: one caught while the file is read (a FIFO
  // that waits for its writer, say) ends the read.
  const std::uint64_t caught = rt::signals_caught();
  // Compares with the count taken just before, so only a new signal ends the read: if 1 had been
  // caught already, it takes a second one.
  auto info = read_connection_file(connection_file, [caught] { return rt::signals_caught() != caught; });
  if (!info) co_return std::unexpected(info.error());
  Value ports = Value::object({{"shell_port", Value::unsigned_integer(info->shell_port)},
                               {"iopub_port", Value::unsigned_integer(info->iopub_port)},
                               {"stdin_port", Value::unsigned_integer(info->stdin_port)},
                               {"control_port", Value::unsigned_integer(info->control_port)},
                               {"hb_port", Value::unsigned_integer(info->hb_port)}});
  Wire wire = wire_context_new(info->key, "kernel");
  std::vector<rt::Listener> listeners;
  // This order fixes the indexes used below: 0 shell, 1 control, 2 iopub, 3 heartbeat, 4 stdin.
  // All five are bound before any task is spawned, so a port that cannot be bound returns with no
  // task started. An unsupported transport or scheme fails on the first pass, before the first
  // bind.
  for (std::uint16_t port : {info->shell_port, info->control_port, info->iopub_port, info->hb_port, info->stdin_port}) {
    auto address = connection_endpoint(*info, port);
    if (!address) co_return std::unexpected(address.error());
    auto l = rt::Listener::bind(ex, *address);
    if (!l) co_return std::unexpected(l.error());
    listeners.push_back(std::move(*l));
  }
  // Bounded queues: at most 256 shell and 64 control requests wait for the loop.
  auto [shell_tx, shell_rx] = rt::channel<ClientMessage>(256);
  auto [control_tx, control_rx] = rt::channel<ClientMessage>(64);
  TaskSet transport(ex);
  transport.spawn(router_accept_task(std::move(listeners[0]), wire, std::move(shell_tx), std::nullopt));
  transport.spawn(router_accept_task(std::move(listeners[1]), wire, std::move(control_tx), std::nullopt));
  StdinRouting stdin_routing = spawn_transport_tasks(std::move(listeners[4]), wire, transport);
  Publisher publisher = iopub_publisher_new(wire, settings.iopub_qmax);
  transport.spawn(iopub_accept_task(std::move(listeners[2]), publisher));
  transport.spawn(heartbeat_accept_task(std::move(listeners[3])));
  // Unbounded, so a task that reports an error or sends a command need not wait for room.
  auto [output_tx, output_rx] = rt::unbounded_channel<EngineError>();
  auto [subshell_tx, subshell_rx] = rt::unbounded_channel<SubshellCommand>();

  auto engine = std::make_shared<Engine>();
  engine->wire = wire;
  // Copied, because the publisher is needed again at the very end by iopub_say_losses.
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
  // Comes after the Engine is completely filled in, since the service shares it from here on.
  ShellServiceHandle main_shell = spawn_shell_service(ex, engine, backend);
  s.main_shell.emplace(std::move(main_shell));
  s.shell_rx = std::move(shell_rx);
  s.control_rx = std::move(control_rx);
  s.subshell_rx = std::move(subshell_rx);
  EngineResult<void> result = co_await kernel_service_loop(s, transport, output_rx, signals, front_end);

  if (s.main_shell) {
    // Interrupt first, so a cell that never ends cannot hold up the stop.
    ShellSignal interrupt(ShellSignal::Kind::Interrupt);
    ShellSignal stop(ShellSignal::Kind::Stop);
    (void)co_await signal_service(*s.main_shell, std::move(interrupt));
    (void)co_await signal_service(*s.main_shell, std::move(stop));
    // Waits for the service to end while the transport tasks are still running. The results of
    // both signals are dropped, because this join tells how the service ended.
    auto ended = co_await s.main_shell->task.join();
    EngineResult<void> stopped = ended.end != rt::TaskEnd::Finished ? std::unexpected(task_closed_error(ended.failure)) : *ended.value;
    if (!stopped) {
      // The loop's own error comes first. A failed stop becomes the result only when the loop
      // succeeded; otherwise it is written to standard error, so that neither is lost.
      if (result) result = stopped;
      else (void)kavrel::write_all(2, "kernel shutdown failed: " + engine_error_fmt(stopped.error()) + "\n");
    }
  }
  // Aborts the tasks, then collects them until none is left, ignoring how each one ended. The
  // report on losses follows this, when the transport tasks no longer run.
  transport.abort_all();
  while (auto t = co_await transport.next()) {
  }
  co_await iopub_say_losses(publisher);
  co_return result;
}

}  // namespace gantrel
