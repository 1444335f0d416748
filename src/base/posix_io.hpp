// Descriptor and file I/O on POSIX: whole writes and reads, each retried when a
// signal interrupts it, so that no caller writes the EINTR loop again.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace kavrel {

// The whole text to a descriptor, unbuffered, so that each line reaches its
// reader as it is produced.
std::error_code write_all(int fd, std::string_view text);

// Everything up to the end of the descriptor. An interrupted read is retried,
// unless `stop` is given and answers true: then the read ends with
// std::errc::interrupted.
std::expected<std::string, std::error_code> read_all(int fd, const std::function<bool()>& stop = {});

// The whole file (bytes, unchecked).
std::expected<std::string, std::error_code> read_file(const std::string& path);

// open(2) with O_CLOEXEC added, retried when interrupted; -1 and errno as open.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// read(2) retried when interrupted.
ssize_t read_retrying(int fd, void* buffer, size_t size);

}  // namespace kavrel
