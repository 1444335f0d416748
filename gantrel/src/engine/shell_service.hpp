#pragma once
// The shell service: one execution at a time, queued by priority; other requests answered as
// they come, also while an execution runs; holds, releases and interrupts between requests.

#include <cstdint>
#include <string>

#include "gantrel/src/engine/engine.hpp"

namespace gantrel::engine {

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

ShellServiceHandle spawn_shell_service(const rt::Executor& ex, EngineRef e, Backend be);
// Waits for room in the service's control queue. The wait is written out: g++ 12 resumed the
// frame of `Sender::send` after it had finished when this coroutine handed its own parameter
// straight to it inside `if (!co_await ...)`, and the kernel crashed.
rt::Async<EngineResult<void>> signal_service(ShellServiceHandle& h, ShellSignal signal);

}  // namespace gantrel::engine
