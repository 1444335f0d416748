/*
 * Each delivery of a handled signal is counted and sent as one byte, its signal number, through a
 * process-wide non-blocking pipe. A SignalWatch reads that pipe with asio and turns SIGINT and
 * SIGTERM bytes into notifications, dropping other values. Installing a handler and opening a
 * watch share the pipe under install_mutex, and whichever comes first creates it.
 */
#include "gantrel/src/runtime/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <asio/posix/stream_descriptor.hpp>

namespace gantrel::rt {

namespace {

int pipe_fds[2] = {-1, -1};
std::mutex install_mutex;
bool installed[NSIG] = {};
std::atomic<std::uint64_t> caught{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counted in a signal handler");

extern "C" void on_signal(int signo) {
  // The handler can interrupt code that is about to read errno, and write() may overwrite it.
  int saved = errno;
  caught.fetch_add(1, std::memory_order_relaxed);
  unsigned char b = static_cast<unsigned char>(signo);
  // A full pipe already holds a wake-up; the signal then counts with it.
  [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &b, 1);
  errno = saved;
}

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// Under install_mutex.
EngineResult<void> ensure_pipe() {
  if (pipe_fds[0] >= 0) return {};
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(io_error(last_error()));
  return {};
}

}  // namespace

std::uint64_t signals_caught() noexcept { return caught.load(std::memory_order_relaxed); }

EngineResult<void> install_signal_handler(int signo) {
  std::lock_guard lock(install_mutex);
  if (signo <= 0 || signo >= NSIG) return std::unexpected(io_error(EINVAL));
  if (installed[signo]) return {};
  // The pipe must exist before sigaction, since on_signal may run at once and writes to
  // pipe_fds[1].
  TRY(ensure_pipe());
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(signo, &sa, nullptr) != 0) return std::unexpected(io_error(last_error()));
  installed[signo] = true;
  return {};
}

struct SignalWatch::State : std::enable_shared_from_this<State> {
  asio::posix::stream_descriptor pipe;
  std::array<unsigned char, 64> buffer{};
  NotifyOne interrupts;
  NotifyOne terminations;
  bool closing = false;

  State(const Executor& ex, int fd) : pipe(ex, fd) {}

  void read_next() {
    // Capturing self keeps State and its buffer alive until the read completes, even if the
    // SignalWatch is gone by then.
    pipe.async_read_some(asio::buffer(buffer), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
      if (self->closing || ec) return;
      for (std::size_t i = 0; i < n; ++i) {
        if (self->buffer[i] == SIGINT) self->interrupts.notify();
        else if (self->buffer[i] == SIGTERM) self->terminations.notify();
      }
      self->read_next();
    });
  }
};

EngineResult<SignalWatch> SignalWatch::open(const Executor& ex) {
  int fd;
  {
    std::lock_guard lock(install_mutex);
    TRY(ensure_pipe());
    // The watch owns a duplicate, so closing it leaves pipe_fds[0] open for a later watch.
    fd = ::fcntl(pipe_fds[0], F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) return std::unexpected(io_error(last_error()));
  auto s = std::make_shared<State>(ex, fd);
  s->read_next();
  return SignalWatch(std::move(s));
}

SignalWatch::~SignalWatch() {
  if (!s_) return;
  // A read that already succeeded may still have its handler queued; the flag stops it from
  // notifying or reading again.
  s_->closing = true;
  std::error_code ignored;
  s_->pipe.close(ignored);
}

NotifyOne& SignalWatch::interrupts() { return s_->interrupts; }
NotifyOne& SignalWatch::terminations() { return s_->terminations; }

}  // namespace gantrel::rt
