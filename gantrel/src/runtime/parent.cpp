#include "gantrel/src/runtime/parent.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <asio/posix/stream_descriptor.hpp>

namespace gantrel::rt {

namespace {

// The parent of a process as /proc tells it; none once it has gone.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  // "pid (name) state ppid …": the name may hold anything, so the fields start after its last ')'.
  const std::string_view stat(buf, std::size_t(n));
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 4 >= stat.size()) return std::nullopt;
  const std::string_view rest = stat.substr(close + 4);  // ") S " then the parent
  pid_t parent = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), parent).ec != std::errc()) return std::nullopt;
  return parent;
}

bool is_ancestor(pid_t pid) {
  pid_t p = ::getppid();
  for (int depth = 0; p > 1 && depth < 256; ++depth) {
    if (p == pid) return true;
    const std::optional<pid_t> up = parent_of(p);
    if (!up) return false;
    p = *up;
  }
  return false;
}

// What a Jupyter front end puts in the kernel's environment: its own process id.
std::optional<pid_t> named_front_end() {
  const char* text = std::getenv("JPY_PARENT_PID");
  if (!text) return std::nullopt;
  const std::string_view v(text);
  long long pid = 0;
  if (std::from_chars(v.data(), v.data() + v.size(), pid).ptr != v.data() + v.size() || pid <= 1 || pid > INT_MAX)
    return std::nullopt;
  return pid_t(pid);
}

constexpr std::chrono::seconds LOOK_INTERVAL{1};

}  // namespace

std::optional<pid_t> front_end_pid() {
  if (const std::optional<pid_t> named = named_front_end(); named && *named != ::getpid() && is_ancestor(*named))
    return named;
  const pid_t parent = ::getppid();
  if (parent <= 1) return std::nullopt;
  return parent;
}

struct ParentWatch::State : std::enable_shared_from_this<State> {
  pid_t pid;
  std::optional<asio::posix::stream_descriptor> pidfd;
  asio::steady_timer timer;
  bool gone = false;
  bool closing = false;
  Watchers watchers;

  State(const Executor& ex, pid_t p) : pid(p), timer(ex) {}
  bool ready() const { return gone; }

  void end() {
    gone = true;
    watchers.wake_all();
  }

  // A process descriptor turns readable when its process ends.
  void wait_for_end() {
    pidfd->async_wait(asio::posix::stream_descriptor::wait_read, [self = shared_from_this()](const std::error_code& ec) {
      if (self->closing || ec) return;
      self->end();
    });
  }

  // Where the system gives no process descriptor: a look every second.
  void look_later() {
    timer.expires_after(LOOK_INTERVAL);
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (self->closing || ec) return;
      if (!is_ancestor(self->pid)) return self->end();
      self->look_later();
    });
  }
};

ParentWatch ParentWatch::open(const Executor& ex, std::optional<pid_t> pid) {
  auto s = std::make_shared<State>(ex, pid.value_or(0));
  if (!pid) return ParentWatch(std::move(s));
  const int fd = int(::syscall(SYS_pidfd_open, *pid, 0));
  if (fd < 0) {
    if (errno == ESRCH) s->end();
    else s->look_later();
    return ParentWatch(std::move(s));
  }
  // The number may have passed to another process since it was read; held by the descriptor
  // now, it is the front end's only while it is still an ancestor.
  if (!is_ancestor(*pid)) {
    ::close(fd);
    s->end();
    return ParentWatch(std::move(s));
  }
  s->pidfd.emplace(ex, fd);
  s->wait_for_end();
  return ParentWatch(std::move(s));
}

ParentWatch::~ParentWatch() {
  if (!s_) return;
  s_->closing = true;
  s_->timer.cancel();
  std::error_code ignored;
  if (s_->pidfd) s_->pidfd->close(ignored);
}

bool ParentWatch::ready() const { return s_->ready(); }

Source ParentWatch::source() const { return source_of(*s_, s_->watchers); }

}  // namespace gantrel::rt
