#pragma once
// What the kernel engine knows of a language: the back end's operations, the records they take
// and give, and the execution context through which a running execution sends its output, asks
// for input and learns of interrupts. The context is the one thing a back end may hand to its
// worker thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/core.hpp"
#include "gantrel/src/error.hpp"
#include "gantrel/src/runtime/runtime.hpp"
#include "gantrel/src/runtime/thread_queue.hpp"
#include "gantrel/src/thread_worker/unique_function.hpp"
#include "json/json.hpp"
#include "sornet/src/socket/bytes.hpp"

// TRY for coroutines, as a statement: ends the coroutine with the error of a failed result.
#define CO_TRY(...)                                                             \
  do {                                                                          \
    auto&& co_try_r_ = (__VA_ARGS__);                                           \
    if (!co_try_r_) co_return ::std::unexpected(std::move(co_try_r_).error()); \
  } while (0)

namespace gantrel {

namespace json = kavrel::json;

struct ExecuteRequest {
  std::string code;
  json::Value user_expressions = json::Value::object();
  bool silent = false;
  bool store_history = true;
  bool allow_stdin = true;
};

struct ExecuteError {
  std::string ename;
  std::string evalue;
  std::vector<std::string> traceback;
};

struct ExecuteOutcome {
  std::optional<ExecuteError> error;
  json::Value metadata = json::Value::object();
  json::Value user_expressions = json::Value::object();
  json::Value payload = json::Value::array();
  std::optional<json::Value> data; // a MIME bundle published as execute_result
  std::uint64_t execution_count = 0;
};

struct LanguageInfo {
  std::string implementation;
  std::string implementation_version;
  std::string banner;
  json::Value language_info = json::Value::object();
};

// The output queue's items.
struct PublishItem {
  std::string msg_type;
  json::Value content = json::Value::object();
  json::Value metadata = json::Value::object();
  std::vector<sornet::Bytes> buffers;
};
struct StreamItem {
  std::string name;
  std::string text;
};
struct DisplayItem {
  json::Value display;
};
struct FlushItem {
  rt::OneshotSender<bool> ack;
};
struct InputItem {
  std::string prompt;
  bool password = false;
  rt::ReplySender<EngineResult<std::string>> reply;
};
using ServiceMessage = std::variant<PublishItem, StreamItem, DisplayItem, FlushItem, InputItem>;

using InterruptHandler = UniqueFunction<EngineResult<void>()>;

// A request to the services loop to route a client session's executions to a subshell, or to
// stop doing so. Opening answers the subshell id now routed; closing answers an empty text.
struct SubshellCommand {
  enum class Kind : std::uint8_t { OpenRoute, CloseRoute };
  Kind kind = Kind::OpenRoute;
  std::string session;
  std::optional<std::string> subshell_id; // always present for a close
  bool delete_service = false;            // a close also stops the subshell's service
  rt::OneshotSender<EngineResult<std::string>> reply;
};

// The client's session and the way to the services loop, for executions asked by a client. The
// contexts holding it may go on a worker thread; the sender still goes on the runtime's.
struct SessionRoute {
  SessionRoute(std::string s, rt::Sender<SubshellCommand> c, rt::Executor e)
      : session(std::move(s)), commands(std::move(c)), ex(std::move(e)), runtime_thread(std::this_thread::get_id()) {}
  SessionRoute(const SessionRoute&) = delete;
  SessionRoute& operator=(const SessionRoute&) = delete;
  ~SessionRoute();

  std::string session;
  rt::Sender<SubshellCommand> commands;
  rt::Executor ex;
  std::thread::id runtime_thread;
};

// One execution's interrupt: a flag and at most one handler, called at most once, outside the
// lock, and at once when it is registered after the interrupt.
class ExecutionInterrupt {
 public:
  EngineResult<void> register_handler(InterruptHandler handler);
  // Sets the flag and runs the handler if one waits; its failure is returned.
  EngineResult<void> trigger();
  bool is_interrupted() const;
  // For waits on the runtime's thread, where the trigger runs.
  bool ready() const { return is_interrupted(); }
  rt::Source source() const { return rt::source_of(*this, const_cast<rt::Watchers&>(watchers_)); }

 private:
  rt::Watchers watchers_;
  mutable std::mutex mutex_;
  bool interrupted_ = false;
  bool called_ = false;
  InterruptHandler handler_;
};

// A bounded queue between the back end (either thread) and the request's service task on the
// runtime. Readers and writers on the runtime wait through watchers; threads block on a
// condition. Watchers are touched on the runtime's thread only.
struct OutputQueue {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<ServiceMessage> items;
  std::size_t capacity = 1;
  std::size_t senders = 0;
  bool receiver = true;
  rt::Executor ex;
  std::thread::id runtime_thread;
  rt::Watchers readers;
  rt::Watchers writers;

  OutputQueue(rt::Executor e, std::size_t cap) : capacity(cap < 1 ? 1 : cap), ex(std::move(e)), runtime_thread(std::this_thread::get_id()) {}
  bool on_runtime() const { return std::this_thread::get_id() == runtime_thread; }
  // From any thread.
  void wake_readers(const std::shared_ptr<OutputQueue>& self);
};

// The receiving end, owned by the request's service task.
class OutputReceiver {
 public:
  explicit OutputReceiver(std::shared_ptr<OutputQueue> q) : q_(std::move(q)) {}
  OutputReceiver(OutputReceiver&&) noexcept = default;
  ~OutputReceiver();
  bool ready() const;
  rt::Source source() const { return rt::source_of(*this, q_->readers); }
  // Up to `max` waiting items in queue order; empty once closed.
  std::vector<ServiceMessage> take_batch(std::size_t max);
  bool closed() const;
  std::size_t capacity() const { return q_->capacity; }

 private:
  std::shared_ptr<OutputQueue> q_;
};

class ExecutionContext {
 public:
  ExecutionContext(std::shared_ptr<OutputQueue> q, std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin,
                   std::shared_ptr<const SessionRoute> route = nullptr);
  ExecutionContext(const ExecutionContext& o);
  ExecutionContext(ExecutionContext&& o) noexcept = default;
  ExecutionContext& operator=(const ExecutionContext&) = delete;
  ~ExecutionContext();

  bool allow_stdin() const { return allow_stdin_; }
  // On the runtime's thread: waits for room.
  rt::Async<EngineResult<void>> send_output(ServiceMessage msg) const;
  // On a worker thread: blocks while the queue is full.
  EngineResult<void> send_output_blocking(ServiceMessage msg) const;
  EngineResult<std::string> read_input_blocking(std::string prompt, bool password) const;
  EngineResult<void> register_interrupt_handler(InterruptHandler handler) const { return interrupt_->register_handler(std::move(handler)); }
  bool is_interrupted() const { return interrupt_->is_interrupted(); }
  // On the runtime's thread: asks the services loop, for this client's session, to route its
  // executions to a subshell (a new id when none is given), or to end such a route.
  rt::Async<EngineResult<std::string>> open_session_route(std::optional<std::string> subshell_id) const;
  rt::Async<EngineResult<void>> close_session_route(std::string subshell_id, bool delete_service) const;

 private:
  rt::Async<EngineResult<std::string>> route_command(SubshellCommand command) const;

  std::shared_ptr<OutputQueue> q_;
  std::shared_ptr<ExecutionInterrupt> interrupt_;
  bool allow_stdin_;
  std::shared_ptr<const SessionRoute> route_;
};

// Returns once everything queued on the context before it has been published.
rt::Async<EngineResult<void>> language_call(const ExecutionContext& ctx);

// A language as the engine drives it. Operations run on the runtime's thread and must not block
// it; the defaults answer as a language without the feature does.
class LanguageBackend : public kavrel::RefCounted {
 public:
  virtual ~LanguageBackend() = default;

  virtual rt::Async<EngineResult<ExecuteOutcome>> execute(ExecuteRequest request, ExecutionContext ctx) = 0;
  virtual rt::Async<EngineResult<json::Value>> inspect(std::string code, std::uint64_t cursor_pos, std::uint64_t detail_level);
  virtual rt::Async<EngineResult<json::Value>> complete(std::string code, std::uint64_t cursor_pos);
  virtual rt::Async<EngineResult<json::Value>> is_complete(std::string code);
  virtual rt::Async<EngineResult<void>> shutdown() = 0;
  virtual EngineResult<LanguageInfo> language_info() = 0;
  virtual rt::Async<EngineResult<json::Value>> debug(json::Value content);
  virtual rt::Async<EngineResult<json::Value>> history(json::Value content);
  virtual rt::Async<EngineResult<json::Value>> comm_info(json::Value content);
  virtual rt::Async<EngineResult<void>> ignore(std::string msg_type, json::Value content, std::vector<sornet::Bytes> buffers,
                                               ExecutionContext ctx);

  // Raised only by execute; read by the engine for the counts it reports itself.
  std::uint64_t execution_count() const { return counter_->load(std::memory_order_acquire); }
  // The next count for an execution that stores history, else the current one.
  std::uint64_t take_execution_count(bool counted) {
    return counted ? counter_->fetch_add(1, std::memory_order_acq_rel) + 1 : execution_count();
  }

 protected:
  LanguageBackend() : counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
  LanguageBackend(const LanguageBackend&) = default;

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> counter_; // shared by clones
};

inline void ref_destroy(LanguageBackend* p) noexcept { delete p; }

using Backend = kavrel::Ref<LanguageBackend>;

// The default contents, for back ends that answer part of a request themselves.
json::Value default_complete_content(std::uint64_t cursor_pos);

}  // namespace gantrel
