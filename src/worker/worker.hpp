// The JSON-lines worker: one request per line of standard input, one answer
// per line of standard output, in order; interrupt lines stop a request by id.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "base/posix_io.hpp"
#include "eval/session.hpp"
#include "execution/control.hpp"
#include "json/json.hpp"

namespace kavrel {

// Request id to the flag of the request registered under it; shared by the
// reader thread (which sets flags) and the main thread.
class InterruptRegistry {
 public:
  // Replaces a flag registered earlier under the same id.
  void register_flag(uint64_t id, InterruptFlag flag);
  // False when no flag is registered under the id.
  bool interrupt(uint64_t id);
  void remove(uint64_t id);

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, InterruptFlag> flags_;
};

// A parsed request, or the text of a line that could not be one.
struct WorkerMessage {
  std::optional<json::Value> request;
  std::string error;
  InterruptFlag flag;
};

// First in, first out; one sender, one receiver; either side may close.
class RequestChannel {
 public:
  // False once the receiver has gone.
  bool send(WorkerMessage m);
  // None once the sender has ended and every message has been taken.
  std::optional<WorkerMessage> receive();
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WorkerMessage> queue_;
  bool sender_done_ = false;
  bool receiver_done_ = false;
};

// Runs the worker on standard input and output until the input ends.
std::expected<void, std::error_code> worker_loop();
// The same on any pair of descriptors.
std::expected<void, std::error_code> worker_loop_on(int in_fd, int out_fd);

// The reader thread's body: reads in_fd to its end.
void worker_reader_loop(int in_fd, std::shared_ptr<RequestChannel> channel,
                        std::shared_ptr<InterruptRegistry> registry);

// The result R of one request as `serve` gives it. A fault thrown while it
// serves (exhausted memory, a broken invariant, any exception) gives the
// result of a failed request instead, with the output made so far; the
// session's evaluation state (frames, depth, module) goes back to where the
// request found it, names the fault left without a value are dropped, and
// what the request bound before the fault stays.
json::Value serve_guarded(Session& s, const std::function<json::Value()>& serve);

// The message one line of input (its line end included or not) carries, its id registered; none
// for an interrupt line, which has been acted on.
std::optional<WorkerMessage> worker_message(std::string line, InterruptRegistry& registry);

// The answer object {"id": I, "result": R} for one message; unregisters its id.
json::Value worker_answer(Session& s, const WorkerMessage& message, InterruptRegistry& registry);
// The same as the line written for it, line end included.
std::string worker_answer_line(Session& s, const WorkerMessage& message, InterruptRegistry& registry);

}  // namespace kavrel
