/*
 * Asks the C library and the kernel about the process's surroundings, each answer with its own way
 * of failing: a default directory, an error code, no value, or a core count that is at least one.
 */
#include "base/platform.hpp"

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/utf8.hpp"

namespace kavrel {

std::string temp_directory() {
  const char* t = std::getenv("TMPDIR");
  return utf8_lossy_subparts(t && *t ? std::string_view(t) : std::string_view("/tmp"));
}

std::expected<std::string, std::error_code> current_directory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return utf8_lossy_subparts(buf.data());
    // ERANGE alone means the buffer was too short, so it is doubled and the call repeated.
    if (errno != ERANGE) return std::unexpected(std::error_code(errno, std::system_category()));
    buf.resize(buf.size() * 2);
  }
}

std::optional<TerminalSize> terminal_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

size_t usable_cores() noexcept {
  // A set of the default size holds 1024 processors; a machine with more needs a wider one.
  for (size_t processors = CPU_SETSIZE; processors <= (size_t(1) << 16); processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(processors);
    const bool read = sched_getaffinity(0, size, set) == 0;
    const size_t count = read ? size_t(CPU_COUNT_S(size, set)) : 0;
    // Saved at once, since CPU_FREE may change errno before it is tested below.
    const int error = errno;
    CPU_FREE(set);
    if (read) return std::max<size_t>(count, 1);
    // EINVAL says the set is narrower than the kernel's mask, so the next round doubles it, from
    // 1024 up to 65536 processors.
    if (error != EINVAL) break;
  }
  // hardware_concurrency may answer 0 when it cannot tell.
  return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

}  // namespace kavrel
