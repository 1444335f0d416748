#include "base/platform.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/utf8.hpp"

namespace kavrel {

namespace {

// The bytes a well-formed sequence may continue with after its lead byte:
// the second byte's range, and the sequence's length (0: the lead is invalid).
struct LeadRule {
  uint8_t length, low, high;
};

constexpr LeadRule lead_rule(uint8_t b) noexcept {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string decode_system_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto b = uint8_t(bytes[i]);
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    const LeadRule rule = lead_rule(b);
    size_t k = 1;
    while (k < rule.length && i + k < bytes.size()) {
      const auto c = uint8_t(bytes[i + k]);
      const uint8_t low = k == 1 ? rule.low : 0x80, high = k == 1 ? rule.high : 0xBF;
      if (c < low || c > high) break;
      ++k;
    }
    if (rule.length != 0 && k == rule.length) out.append(bytes.substr(i, k));
    else append_utf8(out, 0xFFFD);
    i += k;
  }
  return out;
}

std::string temp_directory() {
  const char* t = std::getenv("TMPDIR");
  return decode_system_text(t && *t ? std::string_view(t) : std::string_view("/tmp"));
}

std::expected<std::string, std::error_code> current_directory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return decode_system_text(buf.data());
    if (errno != ERANGE) return std::unexpected(std::error_code(errno, std::system_category()));
    buf.resize(buf.size() * 2);
  }
}

std::optional<TerminalSize> terminal_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

}  // namespace kavrel
