// What the system names need of the operating system where Linux does it its
// own way: the temporary and working directories, the terminal size and random
// bytes, and the cores the process may run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "base/random.hpp"  // entropy

namespace kavrel {

// TMPDIR when it is set and not empty, else /tmp; decoded by utf8_lossy_subparts.
std::string temp_directory();

// The working directory, decoded.
std::expected<std::string, std::error_code> current_directory();

struct TerminalSize {
  uint32_t columns = 0, rows = 0;
};
// The window size of the terminal on the descriptor; none when it has none or
// reports a zero size.
std::optional<TerminalSize> terminal_size(int fd);

// The cores this process may run on (its affinity, which a container or
// taskset narrows); helpers beyond them only take turns.
size_t usable_cores() noexcept;

}  // namespace kavrel
