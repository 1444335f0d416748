/*
 * Carries output, input requests and interrupts between code running an execution and the kernel's
 * runtime. Each ExecutionContext counts as a sender on a shared bounded queue, and the
 * OutputReceiver takes messages from it in batches. One mutex guards the items, the sender count
 * and the receiver flag; each side changes them under the lock and then wakes the other. A call
 * that needs an answer sends a reply slot along and waits on its other end, so a dropped slot
 * comes back as a closed error. The LanguageBackend methods at the end give plain default replies.
 */
#include "gantrel/src/language/backend.hpp"

#include <cstdio>
#include <cstdlib>

#include <asio/post.hpp>

namespace gantrel {

namespace {

EngineError unavailable_error(std::string message) {
  return EngineError{EngineErrorKind::Unavailable, std::move(message), {}};
}

// A blocking call on the runtime's thread would stop the very task that drains the queue.
void check_off_runtime(const OutputQueue& q, const char* what) {
  if (!q.on_runtime()) return;
  std::fprintf(stderr, "internal fault: %s called on the kernel runtime's thread\n", what);
  std::abort();
}

}  // namespace

// Takes one handler per execution. If the interrupt came first, the handler is not stored but run
// at once on the caller's thread, and its result is returned.
EngineResult<void> ExecutionInterrupt::register_handler(InterruptHandler handler) {
  {
    std::lock_guard lock(mutex_);
    if (handler_ || called_)
      return std::unexpected(EngineError{EngineErrorKind::InvalidInput, "execution interrupt handler already registered", {}});
    if (!interrupted_) {
      handler_ = std::move(handler);
      return {};
    }
    called_ = true;
  }
  // Runs after the lock is released, so the handler may call is_interrupted() without deadlock.
  return handler();
}

// Sets the flag, wakes the watchers, then runs the handler if one is registered. A repeated
// trigger wakes the watchers again but does not run the handler a second time.
EngineResult<void> ExecutionInterrupt::trigger() {
  InterruptHandler run;
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  watchers_.wake_all();
  {
    std::lock_guard lock(mutex_);
    // The lock was free since the flag was set, so register_handler may have seen the flag and run
    // its handler already; called_ then prevents a second run.
    if (!handler_ || called_) return {};
    called_ = true;
    run = std::move(handler_);
  }
  return run();
}

bool ExecutionInterrupt::is_interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

// self must be the pointer that owns this queue. Off the runtime's thread the wake is posted, and
// the captured copy keeps the queue alive until it has run.
void OutputQueue::wake_readers(const std::shared_ptr<OutputQueue>& self) {
  if (on_runtime()) readers.wake_all();
  else asio::post(ex, [self] { self->readers.wake_all(); });
}

OutputReceiver::~OutputReceiver() {
  if (!q_) return;
  // Declared outside the lock so that the messages are destroyed after it is released. Reply slots
  // among them are dropped too, which ends the wait of whoever asked.
  std::deque<ServiceMessage> dropped;
  {
    std::lock_guard lock(q_->mutex);
    q_->receiver = false;
    dropped.swap(q_->items);
  }
  // Threads wait on room and coroutines on writers, so both must be woken to find the receiver
  // gone.
  q_->room.notify_all();
  q_->writers.wake_all();
}

// Also true once the last sender has gone, or a reader would wait forever on a queue that stays
// empty.
bool OutputReceiver::ready() const {
  std::lock_guard lock(q_->mutex);
  return !q_->items.empty() || q_->senders == 0;
}

// Messages left by departed senders still count as open, so a reader drains them before it sees
// the end.
bool OutputReceiver::closed() const {
  std::lock_guard lock(q_->mutex);
  return q_->items.empty() && q_->senders == 0;
}

// Does not wait: an empty result means that nothing was queued, or that max was zero.
std::vector<ServiceMessage> OutputReceiver::take_batch(std::size_t max) {
  std::vector<ServiceMessage> out;
  {
    std::lock_guard lock(q_->mutex);
    while (!q_->items.empty() && out.size() < max) {
      out.push_back(std::move(q_->items.front()));
      q_->items.pop_front();
    }
  }
  if (!out.empty()) {
    // A batch can free several places, so all senders are woken and each checks the capacity
    // again.
    q_->room.notify_all();
    q_->writers.wake_all();
  }
  return out;
}

ExecutionContext::ExecutionContext(std::shared_ptr<OutputQueue> q, std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin,
                                   std::shared_ptr<const SessionRoute> route)
    : q_(std::move(q)), interrupt_(std::move(interrupt)), allow_stdin_(allow_stdin), route_(std::move(route)) {
  std::lock_guard lock(q_->mutex);
  ++q_->senders;
}

// Delegates so that the copy is counted as well. Sharing q_ without raising senders would let two
// destructors take away one count, and the reader would see the end too early.
ExecutionContext::ExecutionContext(const ExecutionContext& o) : ExecutionContext(o.q_, o.interrupt_, o.allow_stdin_, o.route_) {}

ExecutionContext::~ExecutionContext() {
  if (!q_) return;
  bool last;
  {
    std::lock_guard lock(q_->mutex);
    last = --q_->senders == 0;
  }
  // Only the last sender's departure changes what ready() and closed() report. The wake comes
  // after the lock is released because both take the same mutex.
  if (last) q_->wake_readers(q_);
}

// Waits for room without blocking the thread. msg is moved only when it is pushed, so it stays
// whole through every retry.
rt::Async<EngineResult<void>> ExecutionContext::send_output(ServiceMessage msg) const {
  for (;;) {
    {
      std::lock_guard lock(q_->mutex);
      if (!q_->receiver) co_return std::unexpected(closed_error("kernel service"));
      if (q_->items.size() < q_->capacity) {
        q_->items.push_back(std::move(msg));
        break;
      }
    }
    auto waker = std::make_unique<rt::Waker>(q_->ex);
    // Registered before the second look at the queue: room made between the first check and this
    // line would otherwise be missed and the coroutine could sleep on.
    q_->writers.add(waker.get());
    bool full;
    {
      std::lock_guard lock(q_->mutex);
      full = q_->receiver && q_->items.size() >= q_->capacity;
    }
    // Being woken does not promise room, as another sender may take it first, so the loop starts
    // over. A departed receiver also leads back to the top, where the closed error is returned.
    if (full) co_await waker->wait();
    q_->writers.remove(waker.get());
  }
  q_->readers.wake_all();
  co_return EngineResult<void>{};
}

EngineResult<void> ExecutionContext::send_output_blocking(ServiceMessage msg) const {
  check_off_runtime(*q_, "send_output_blocking");
  {
    std::unique_lock lock(q_->mutex);
    // The missing receiver is part of the condition; without it a thread waiting on a full queue
    // would never learn that nobody will empty it.
    q_->room.wait(lock, [&] { return !q_->receiver || q_->items.size() < q_->capacity; });
    if (!q_->receiver) return std::unexpected(closed_error("kernel service"));
    q_->items.push_back(std::move(msg));
  }
  q_->wake_readers(q_);
  return {};
}

// Refuses before any prompt is sent if input is not allowed or the execution is already
// interrupted. The prompt takes its turn in the queue, behind output sent earlier.
EngineResult<std::string> ExecutionContext::read_input_blocking(std::string prompt, bool password) const {
  check_off_runtime(*q_, "read_input_blocking");
  if (!allow_stdin_) return std::unexpected(unavailable_error("input is unavailable in this execution"));
  if (is_interrupted()) return std::unexpected(interrupted_error());
  auto [reply, answer] = rt::blocking_reply<EngineResult<std::string>>();
  InputItem item{std::move(prompt), password, std::move(reply)};
  TRY(send_output_blocking(ServiceMessage(std::move(item))));
  auto value = answer.recv();
  // No value means that the slot was dropped; a value may still hold an error of its own, which is
  // passed on unchanged.
  if (!value) return std::unexpected(blocking_service_closed_error());
  return std::move(*value);
}

// Off the runtime's thread the command sender is moved into a posted empty function, so it is
// destroyed there and not on this thread.
SessionRoute::~SessionRoute() {
  if (std::this_thread::get_id() != runtime_thread) asio::post(ex, [c = std::move(commands)] {});
}

// Fills in the session and reply slot, so callers set only the command's own fields. A missing
// route, a refused command and a dropped reply each give a different error; otherwise the
// service's own result is returned.
rt::Async<EngineResult<std::string>> ExecutionContext::route_command(SubshellCommand command) const {
  if (!route_) co_return std::unexpected(unavailable_error("no client session to route"));
  auto [reply, answer] = rt::oneshot<EngineResult<std::string>>();
  command.session = route_->session;
  command.reply = std::move(reply);
  // The queue is unbounded: only a loop that has ended refuses the command.
  rt::Sender<SubshellCommand> to = route_->commands;
  if (!to.try_send(command)) co_return std::unexpected(closed_error("subshell command service"));
  auto got = co_await answer.recv();
  if (!got) co_return std::unexpected(reply_lost_error("subshell command service"));
  co_return std::move(*got);
}

rt::Async<EngineResult<std::string>> ExecutionContext::open_session_route(std::optional<std::string> subshell_id) const {
  SubshellCommand command;
  command.kind = SubshellCommand::Kind::OpenRoute;
  command.subshell_id = std::move(subshell_id);
  co_return co_await route_command(std::move(command));
}

rt::Async<EngineResult<void>> ExecutionContext::close_session_route(std::string subshell_id, bool delete_service) const {
  SubshellCommand command;
  command.kind = SubshellCommand::Kind::CloseRoute;
  command.subshell_id = std::move(subshell_id);
  command.delete_service = delete_service;
  // Only success or failure matters here; the text of a successful reply is discarded.
  auto closed = co_await route_command(std::move(command));
  if (!closed) co_return std::unexpected(std::move(closed.error()));
  co_return EngineResult<void>{};
}

// Queues a flush item behind everything sent before and waits for its slot to be answered. The
// value received is not looked at, only whether one came.
rt::Async<EngineResult<void>> language_call(const ExecutionContext& ctx) {
  auto [ack, done] = rt::oneshot<bool>();
  FlushItem flush{std::move(ack)};
  auto sent = co_await ctx.send_output(ServiceMessage(std::move(flush)));
  if (!sent) co_return sent;
  auto got = co_await done.recv();
  if (!got) co_return std::unexpected(service_closed_error());
  co_return EngineResult<void>{};
}

// Start and end are both the cursor, so the range to replace is empty: at position 7 both are 7
// and no text would change.
json::Value default_complete_content(std::uint64_t cursor_pos) {
  return json::Value::object({{"status", json::Value::string("ok")},
                              {"matches", json::Value::array()},
                              {"cursor_start", json::Value::unsigned_integer(cursor_pos)},
                              {"cursor_end", json::Value::unsigned_integer(cursor_pos)},
                              {"metadata", json::Value::object()}});
}

// Finding nothing is a successful reply with found false, not an engine error.
rt::Async<EngineResult<json::Value>> LanguageBackend::inspect(std::string, std::uint64_t, std::uint64_t) {
  co_return json::Value::object({{"status", json::Value::string("ok")},
                                 {"found", json::Value::boolean(false)},
                                 {"data", json::Value::object()},
                                 {"metadata", json::Value::object()}});
}

rt::Async<EngineResult<json::Value>> LanguageBackend::complete(std::string, std::uint64_t cursor_pos) {
  co_return default_complete_content(cursor_pos);
}

rt::Async<EngineResult<json::Value>> LanguageBackend::is_complete(std::string) {
  co_return json::Value::object({{"status", json::Value::string("unknown")}});
}

// The refusal sits inside the response, so the call itself succeeds and the caller gets a reply to
// pass on.
rt::Async<EngineResult<json::Value>> LanguageBackend::debug(json::Value) {
  json::Value response = json::Value::object(
      {{"success", json::Value::boolean(false)}, {"message", json::Value::string("debugger not supported")}});
  co_return json::Value::object({{"response", std::move(response)}, {"events", json::Value::array()}});
}

rt::Async<EngineResult<json::Value>> LanguageBackend::history(json::Value) {
  co_return json::Value::object({{"status", json::Value::string("ok")}, {"history", json::Value::array()}});
}

rt::Async<EngineResult<json::Value>> LanguageBackend::comm_info(json::Value) {
  co_return json::Value::object({{"status", json::Value::string("ok")}, {"comms", json::Value::object()}});
}

rt::Async<EngineResult<void>> LanguageBackend::ignore(std::string, json::Value, std::vector<sornet::Bytes>, ExecutionContext) {
  co_return EngineResult<void>{};
}

}  // namespace gantrel
