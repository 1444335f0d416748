/*
 * Answers JSON requests, one per line, against a single session. A detached reader thread splits
 * the input into lines and queues the parsed messages, while the calling thread takes them one at
 * a time, runs each and writes its answer before taking the next. Interrupt lines skip the queue:
 * the reader sets the flag found in the registry, so they reach a request that is running or still
 * waiting. The end of input closes the sending side and lets the queue drain; a failed write
 * closes the receiving side, which ends the reader at its next send.
 */
#include "worker/worker.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/core.hpp"
#include "base/utf8.hpp"
#include "eval/outside.hpp"
#include "execution/control.hpp"
#include "execution/output_events.hpp"
#include "protocol/run_json.hpp"
#include "protocol/value_json.hpp"
#include "reference/reference.hpp"

namespace kavrel {

void InterruptRegistry::register_flag(uint64_t id, InterruptFlag flag) {
  std::lock_guard lock(mutex_);
  flags_[id] = std::move(flag);
}

bool InterruptRegistry::interrupt(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(id);
  if (it == flags_.end()) return false;
  // The flag is shared with the message, so a request still in the queue carries the interrupt
  // with it when its turn comes.
  it->second->store(true);
  return true;
}

void InterruptRegistry::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  flags_.erase(id);
}

bool RequestChannel::send(WorkerMessage m) {
  {
    std::lock_guard lock(mutex_);
    // The message is dropped here, and the false result tells the reader loop to stop.
    if (receiver_done_) return false;
    queue_.push_back(std::move(m));
  }
  // Notified after the lock is released, so the woken receiver does not at once wait for the
  // mutex.
  ready_.notify_one();
  return true;
}

std::optional<WorkerMessage> RequestChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || sender_done_; });
  // The wait ended with nothing queued, so the sender has closed. Messages queued before the close
  // are still handed out first.
  if (queue_.empty()) return std::nullopt;
  WorkerMessage m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void RequestChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_done_ = true;
  }
  ready_.notify_all();
}

void RequestChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_done_ = true;
  // Requests still waiting are dropped without an answer.
  queue_.clear();
}

namespace {

using json::Value;

// An error without a place in the source: {"kind": K, "message": M}.
Value short_error(const char* kind, std::string message) {
  Value error = Value::object();
  error.members.emplace_back("kind", Value::string(kind));
  error.members.emplace_back("message", Value::string(std::move(message)));
  return error;
}

Value failed_result(Value error, Value output = Value::array()) {
  Value r = Value::object();
  r.members.emplace_back("value", Value::null());
  r.members.emplace_back("output", std::move(output));
  r.members.emplace_back("error", std::move(error));
  return r;
}

Value request_error(std::string message) { return failed_result(short_error("REQUEST", std::move(message))); }

// The error of the exception being handled: exhausted memory, or an internal
// fault (a broken invariant) with its text.
Value current_fault() {
  // The bare throw raises the current exception again to sort it by type. It must run inside a
  // catch handler; with no exception being handled it would end the process.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return short_error("LIMIT", "out of memory");
  } catch (const std::exception& e) {
    const std::string_view what = e.what();
    return short_error("INTERNAL", what.empty() ? "internal fault" : "internal fault: " + std::string(what));
  } catch (...) {
    return short_error("INTERNAL", "internal fault");
  }
}

// A case request's result is the case's verdict record.
Value case_request_result(const Value& record, const RunOptions& options) {
  return run_reference_case(record, options);
}

// Beyond this many milliseconds a deadline cannot be represented; it could
// never pass anyway, so the run goes without one.
constexpr uint64_t TIMEOUT_MS_LIMIT = 1'000'000'000'000ULL;  // about 31 years

std::optional<uint64_t> member_u64(const Value* v) { return v ? json::number_as_u64(*v) : std::nullopt; }

// The result R of a request, checked member by member in a fixed order.
Value serve_request(Session& s, const Value& req, const InterruptFlag& flag) {
  const Value* id = req.find("id");
  // worker_answer finds no number in such an id either, so this refusal goes out with a null id.
  if (id && !json::number_as_u64(*id)) return request_error("id must be a nonnegative integer");

  RunOptions options;
  options.interrupt = flag;
  options.echo = true;
  if (const Value* t = req.find("timeout_ms")) {
    auto ms = json::number_as_u64(*t);
    if (!ms) return request_error("timeout_ms must be a nonnegative integer");
    if (*ms <= TIMEOUT_MS_LIMIT) options.time_limit = std::chrono::milliseconds(*ms);
  }
  if (const Value* e = req.find("echo")) {
    if (!e->is_bool()) return request_error("echo must be a boolean");
    options.echo = e->flag;
  }
  // A case is taken before the members below are looked at, so code, call, args and bindings
  // beside it have no effect.
  if (const Value* c = req.find("case")) return case_request_result(*c, options);

  const Value* code = req.find("code");
  const Value* call = req.find("call");
  const Value* args = req.find("args");
  const Value* bindings = req.find("bindings");
  if (code && !code->is_string()) return request_error("code must be a string");
  if (call && !call->is_string()) return request_error("call must be a function expression string");
  if (code && call) return request_error("choose code or call, not both");
  if (args && !call) return request_error("args requires call");
  // Bindings alone are a full request: nothing is run, and the answer is made from a default
  // RunResult.
  if (!code && !call && !bindings) return request_error("expected code, call or bindings");

  std::vector<Item> arguments;
  if (call) {
    if (!args || !args->is_array()) return request_error("call requires an args array");
    // Arguments are decoded before any binding is assigned, so a malformed one leaves the
    // session's names as they were.
    for (const Value& a : args->items) {
      auto item = array_from_json(a, false);
      if (!item) return request_error(std::move(item.error()));
      arguments.push_back(std::move(*item));
    }
  }
  if (bindings) {
    if (!bindings->is_object()) return request_error("bindings must be an object");
    // All values are decoded before the first is assigned; a malformed second value therefore
    // leaves the first name unbound too.
    std::vector<Item> values;
    for (const json::Member& m : bindings->members) {
      auto item = array_from_json(m.second, false);
      if (!item) return request_error(std::move(item.error()));
      values.push_back(std::move(*item));
    }
    // Names are checked as they are assigned, so a refused name ends the request with the earlier
    // ones already bound.
    for (size_t i = 0; i < values.size(); ++i)
      if (!session_assign_name(s, bindings->members[i].first, std::move(values[i])))
        return request_error("binding requires an ordinary KVR name");
  }

  RunResult outcome;
  if (code)
    outcome = run_source(s, code->text, std::move(options));
  else if (call)
    outcome = call_function_text(s, call->text, std::move(arguments), std::move(options));
  return worker_result_json(outcome);
}

Value answer_object(std::optional<uint64_t> id, Value result) {
  Value answer = Value::object();
  answer.members.emplace_back("id", id ? Value::unsigned_integer(*id) : Value::null());
  answer.members.emplace_back("result", std::move(result));
  return answer;
}

// The answer's text and line feed; an answer that cannot be written out is
// answered with the fault that stopped it.
std::string answer_line(const Value& answer) {
  std::string line;
  try {
    line = json::write(answer);
  } catch (...) {
    // The id is taken back from the answer so that the client can still match the fault to its
    // request.
    const Value* id = answer.find("id");
    line = json::write(answer_object(id ? json::number_as_u64(*id) : std::nullopt, failed_result(current_fault())));
  }
  line.push_back('\n');
  return line;
}

}  // namespace

std::optional<WorkerMessage> worker_message(std::string line, InterruptRegistry& registry) {
  WorkerMessage m;
  if (!utf8_valid(line)) {
    m.error = "stream did not contain valid UTF-8";
  } else {
    // The line feed goes first, then the carriage return, so that both "\n" and "\r\n" endings
    // come off.
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    auto parsed = json::parse(line);
    if (!parsed) {
      m.error = "malformed JSON: " + parsed.error().text();
    } else {
      if (parsed->is_object())
        if (auto target = member_u64(parsed->find("interrupt"))) {
          registry.interrupt(*target);
          return std::nullopt;
        }
      m.request = std::move(*parsed);
    }
  }
  m.flag = make_interrupt_flag();
  // Registered on the reader thread before the message is queued, so an interrupt line that
  // follows directly already finds the flag.
  if (m.request)
    if (auto id = member_u64(m.request->find("id"))) registry.register_flag(*id, m.flag);
  return m;
}

namespace {

// One line of input; false once the line was sent to nobody.
bool handle_line(std::string line, RequestChannel& channel, InterruptRegistry& registry) {
  std::optional<WorkerMessage> m = worker_message(std::move(line), registry);
  // An interrupt line gives no message and counts as handled, which keeps the reader going.
  return !m || channel.send(std::move(*m));
}

}  // namespace

void worker_reader_loop(int in_fd, std::shared_ptr<RequestChannel> channel,
                        std::shared_ptr<InterruptRegistry> registry) {
  std::string pending;
  size_t scanned = 0;  // bytes of `pending` that hold no line feed: a long line is searched once
  char buf[65536];
  bool open = true;
  while (open) {
    const ssize_t n = read_retrying(in_fd, buf, sizeof buf);
    if (n <= 0) {
      // A last line without a line feed is still served at the end of input; after a read error
      // the leftover bytes are dropped.
      if (n == 0 && !pending.empty()) handle_line(std::move(pending), *channel, *registry);
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    // With "ab" pending and "c\nd" read, the search starts at 2 and finds the feed at 3. "abc\n"
    // is handed on, start becomes 4, and "d" stays pending with scanned at 1.
    for (size_t nl; open && (nl = pending.find('\n', std::max(start, scanned))) != std::string::npos; start = nl + 1)
      open = handle_line(pending.substr(start, nl + 1 - start), *channel, *registry);
    pending.erase(0, start);
    scanned = pending.size();
  }
  // Reached however the loop ends; without it the receiver would wait forever on an empty queue.
  channel->close_sender();
}

Value serve_guarded(Session& s, const std::function<Value()>& serve) {
  // Taken before serving, since recovery needs the state the request started from.
  const EvaluationMark mark = evaluation_mark(s);
  Value error;
  try {
    return serve();
  } catch (...) {
    // The fault must be described inside the handler; recovery runs after it, once the exception
    // has been let go.
    error = current_fault();
  }
  Value output = Value::array();
  for (const OutputEvent& e : recover_from_fault(s, mark)) output.push(output_event_json(e));
  return failed_result(std::move(error), std::move(output));
}

Value worker_answer(Session& s, const WorkerMessage& message, InterruptRegistry& registry) {
  std::optional<uint64_t> id;
  Value result;
  if (!message.request) {
    result = request_error(message.error);
  } else {
    id = member_u64(message.request->find("id"));
    result = serve_guarded(s, [&] { return serve_request(s, *message.request, message.flag); });
    // Removed once the request has been served, whether it succeeded or failed, so that finished
    // ids do not pile up.
    if (id) registry.remove(*id);
  }
  return answer_object(id, std::move(result));
}

std::string worker_answer_line(Session& s, const WorkerMessage& message, InterruptRegistry& registry) {
  return answer_line(worker_answer(s, message, registry));
}

std::expected<void, std::error_code> worker_loop_on(int in_fd, int out_fd) {
  // Shared ownership, because the detached reader may outlive this function and still use both
  // objects.
  auto registry = std::make_shared<InterruptRegistry>();
  auto channel = std::make_shared<RequestChannel>();
  try {
    // Detached rather than joined: after a failed write the reader may still be blocked in a read
    // that nothing here can end.
    std::thread(worker_reader_loop, in_fd, channel, registry).detach();
  } catch (const std::system_error&) {
    internal_fault("failed to spawn thread");
  }
  // One session serves the whole loop, so names bound by one request are there for the next.
  std::unique_ptr<Session> session = session_new();
  while (std::optional<WorkerMessage> m = channel->receive()) {
    if (std::error_code ec = write_all(out_fd, worker_answer_line(*session, *m, *registry))) {
      channel->close_receiver();
      return std::unexpected(ec);
    }
  }
  return {};
}

std::expected<void, std::error_code> worker_loop() { return worker_loop_on(STDIN_FILENO, STDOUT_FILENO); }

}  // namespace kavrel
