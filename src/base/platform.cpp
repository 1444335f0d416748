#include "base/platform.hpp"

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return size_t(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace kavrel
