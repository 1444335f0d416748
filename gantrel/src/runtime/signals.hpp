#pragma once
// SIGINT and SIGTERM for the runtime. One process-wide handler writes each signal to a pipe that
// the current runtime reads; the handler stays installed for the rest of the process.

#include <cstdint>
#include <memory>

#include "gantrel/src/error.hpp"
#include "gantrel/src/runtime/runtime.hpp"

namespace gantrel::rt {

// Installs the handler for signo once per process; later calls only succeed.
EngineResult<void> install_signal_handler(int signo);

// How many signals the handler has caught in this process: a blocking step
// before the runtime reads them (the connection file's read) compares counts.
std::uint64_t signals_caught() noexcept;

// The runtime's reader of the pipe: each SIGINT and SIGTERM becomes a notification with one
// stored permit, so several arriving while nobody waits count as one.
class SignalWatch {
 public:
  static EngineResult<SignalWatch> open(const Executor& ex);
  SignalWatch(SignalWatch&&) noexcept = default;
  ~SignalWatch();

  NotifyOne& interrupts();
  NotifyOne& terminations();

 private:
  struct State;
  explicit SignalWatch(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace gantrel::rt
