// Descriptor and file I/O on POSIX: whole writes and reads, each retried when a
// signal interrupts it, so that no caller writes the EINTR loop again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/core.hpp"

namespace kavrel {

// The whole text to a descriptor, unbuffered, so that each line reaches its
// reader as it is produced.
std::error_code write_all(int fd, std::string_view text);

// How much a whole-file read may hold: bytes, or with `characters` the
// characters of UTF-8 text; one more ends the read with
// std::errc::file_too_large before the rest is read.
struct ReadBound {
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  bool characters = false;
  // Asked after every block with all the bytes so far: true ends the read
  // there, with them, for a reader whose answer they already decide.
  std::function<bool(std::span<const uint8_t>)> decided = {};
};

// Whether UTF-8 text read so far, growing at its end, holds more than `limit`
// characters. They are never more than its bytes, so they are counted only
// once the bytes pass the limit, and each byte once.
class TextLimit {
 public:
  explicit TextLimit(uint64_t limit) : limit_(limit) {}
  bool passed(std::string_view text);
  // For a text that lost its front: counted again from its start.
  void restart() noexcept { characters_ = counted_ = 0; }

 private:
  uint64_t limit_, characters_ = 0;
  size_t counted_ = 0;
};

// The whole file. The open never waits (a FIFO with no
// writer opens at once), a pipe or a terminal is waited on in slices, and
// `stop` is asked before every block: true ends the read with
// std::errc::operation_canceled.
std::expected<Buf<uint8_t>, std::error_code> read_file_bounded(const std::string& path, const ReadBound& bound,
                                                               const std::function<bool()>& stop);
// The same from a descriptor that stays open: standard input, say.
std::expected<Buf<uint8_t>, std::error_code> read_descriptor_bounded(int fd, const ReadBound& bound,
                                                                     const std::function<bool()>& stop);

// open(2) with O_CLOEXEC added, retried when interrupted; -1 and errno as open.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// read(2) retried when interrupted.
ssize_t read_retrying(int fd, void* buffer, size_t size);

}  // namespace kavrel
