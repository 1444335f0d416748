#include "base/posix_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kavrel {

namespace {

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

}  // namespace

std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<std::string, std::error_code> read_all(int fd, const std::function<bool()>& stop) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno != EINTR) return std::unexpected(errno_code());
      if (stop && stop()) return std::unexpected(std::make_error_code(std::errc::interrupted));
      continue;
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

std::expected<std::string, std::error_code> read_file(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY);
  if (fd < 0) return std::unexpected(errno_code());
  auto text = read_all(fd);
  ::close(fd);
  return text;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t read_retrying(int fd, void* buffer, size_t size) {
  ssize_t n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace kavrel
