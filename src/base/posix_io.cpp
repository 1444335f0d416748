#include "base/posix_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kavrel {

namespace {

// Reads of at most a block, so that `stop` is asked between them.
constexpr size_t READ_BLOCK = size_t(1) << 20;
constexpr int WAIT_SLICE_MS = 50;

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

std::expected<Buf<uint8_t>, std::error_code> read_file_bounded(const std::string& path, const ReadBound& bound,
                                                               const std::function<bool()>& stop) {
  // Without O_NONBLOCK a FIFO with no writer would hold the open for ever.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_code());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return read_descriptor_bounded(fd, bound, stop);
}

std::expected<Buf<uint8_t>, std::error_code> read_descriptor_bounded(int fd, const ReadBound& bound,
                                                                     const std::function<bool()>& stop) {
  const auto too_large = std::make_error_code(std::errc::file_too_large);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_code());
  // A regular file says its size; others (pipes, devices, /proc) are read until they end.
  const bool regular = S_ISREG(st.st_mode);
  const uint64_t size = regular ? uint64_t(st.st_size) : 0;
  // A character takes at most four bytes.
  if (size / (bound.characters ? 4 : 1) > bound.limit) return std::unexpected(too_large);
  Buf<uint8_t> out(size_t(size) + 1);
  TextLimit characters(bound.limit);
  for (;;) {
    if (stop && stop()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    if (!regular) {
      // Waits for data in slices, so that `stop` is asked while nothing comes.
      struct pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, WAIT_SLICE_MS);
      if (ready < 0 && errno != EINTR) return std::unexpected(errno_code());
      if (ready <= 0) continue;
    }
    if (out.size() == out.capacity()) out.reserve_more(READ_BLOCK);
    const size_t room = std::min(out.capacity() - out.size(), READ_BLOCK);
    uint8_t* at = out.data() + out.size();
    const ssize_t n = read_retrying(fd, at, room);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return std::unexpected(errno_code());
    if (n == 0) break;
    out.grow(size_t(n));
    const std::string_view so_far(reinterpret_cast<const char*>(out.data()), out.size());
    if (bound.characters ? characters.passed(so_far) : out.size() > bound.limit)
      return std::unexpected(too_large);
    if (bound.decided && bound.decided(out.span())) break;
  }
  return out;
}

bool TextLimit::passed(std::string_view text) {
  if (text.size() <= limit_) return false;
  // A local count over unsigned bytes, which the compiler turns into vector code.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  uint64_t leads = 0;
  for (size_t i = counted_; i < text.size(); ++i) leads += (bytes[i] & 0xC0) != 0x80;
  characters_ += leads;
  counted_ = text.size();
  return characters_ > limit_;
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
