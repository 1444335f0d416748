#pragma once
// The kernel engine's one error value and its two tunables from the environment.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "base/core.hpp"

namespace kavrel::json {
struct ParseError;
}
namespace sornet {
struct SocketError;
}

namespace gantrel {

enum class EngineErrorKind : std::uint8_t {
  Interrupted = 0,
  Closed = 1,
  TimedOut = 2,
  Unavailable = 3,
  InvalidInput = 4,
  Io = 5,
  Protocol = 6,
  Adapter = 7,
};

// The cause of an error. Errors travel between the runtime's tasks and the interpreter's worker
// thread, so a cause is immutable once made and its count is atomic.
struct ErrorSource : kavrel::RefCounted {
  virtual ~ErrorSource() = default;
  virtual std::string display() const = 0;
};

inline void ref_destroy(const ErrorSource* p) noexcept { delete p; }

using SharedSource = kavrel::Ref<const ErrorSource>;

struct EngineError {
  EngineErrorKind kind = EngineErrorKind::Adapter;
  std::string message;
  SharedSource source; // copies of the error share one cause
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

// The message, then ": " and the cause's own display when there is one; nothing else.
std::string engine_error_fmt(const EngineError& e);

EngineError interrupted_error();
// "{name} closed"
EngineError closed_error(std::string name);
// The cause displays the system's own text for the code.
EngineError io_error(std::error_code code);
EngineError io_error(int errno_value);
// The cause displays the reader's reason with " at line L column C".
EngineError json_error(kavrel::json::ParseError error);
// "ZMTP connection failed", of the socket error's kind.
EngineError socket_error(const sornet::SocketError& error);
struct WireError;
// "invalid Jupyter message", kind Protocol.
EngineError invalid_message_error(const WireError& error);
// "kernel task closed" over the runtime's text for a task that faulted or was cancelled.
EngineError task_closed_error(std::string failure);
// "kernel service closed": an asynchronous reply slot dropped without a value.
EngineError service_closed_error();
// "{name} closed" over "channel closed": a one-shot reply from `name` dropped without a value.
EngineError reply_lost_error(std::string name);
// "kernel service closed": a blocking reply slot dropped without a value.
EngineError blocking_service_closed_error();
// A new message over an error kept whole as its cause; the kind stays the cause's.
EngineError error_with_context(std::string message, EngineError cause);

// Whole seconds over the full unsigned 64-bit range, which no std::chrono duration holds.
struct EngineDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0; // 0 to 999,999,999

  // Clamped to the largest std::chrono::nanoseconds, for timers and deadlines.
  std::chrono::nanoseconds saturated() const;
  friend bool operator==(const EngineDuration&, const EngineDuration&) = default;
};

struct EngineSettings {
  std::uint64_t iopub_qmax = 10000; // at least 1
  EngineDuration hold_timeout{3600, 0};
};

// From GANTREL_IOPUB_QMAX and GANTREL_HOLD_TIMEOUT; an unusable value silently gives the default.
EngineSettings read_engine_settings();

}  // namespace gantrel
