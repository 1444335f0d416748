/*
 * Draws bytes from getrandom and shapes sixteen of them into a UUID. uuid_v4 runs the whole path:
 * fill, mark the version and variant bits, then write the hexadecimal text.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/core.hpp"

namespace kavrel {

std::expected<void, std::error_code> entropy(std::span<std::byte> out) {
  size_t done = 0;
  while (done < out.size()) {
    // The kernel may give fewer bytes than asked, so each round continues after those already
    // filled.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    done += size_t(n);
  }
  return {};
}

void entropy_or_fault(std::span<std::byte> out, const char* what) {
  if (!entropy(out)) internal_fault(what);
}

UuidBytes uuid_marked(UuidBytes u, unsigned version) {
  // With version 4 a byte 0xab becomes 0x4b; below, 0xff becomes 0xbf.
  u[6] = uint8_t((u[6] & 0x0f) | version << 4);
  u[8] = uint8_t((u[8] & 0x3f) | 0x80);
  return u;
}

std::string uuid_text(const UuidBytes& u) {
  static constexpr char HEX[] = "0123456789abcdef";
  // 32 digits and 4 hyphens make the 36 characters reserved.
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < u.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[u[i] >> 4]);
    out.push_back(HEX[u[i] & 15]);
  }
  return out;
}

std::string uuid_v4() {
  UuidBytes u;
  entropy_or_fault(std::as_writable_bytes(std::span(u)), "the system's entropy source failed");
  return uuid_text(uuid_marked(u, 4));
}

}  // namespace kavrel
