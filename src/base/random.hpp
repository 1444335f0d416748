// Random bytes from the system, and UUIDs written from sixteen bytes: the one
// road for every caller, the kernel libraries among them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace kavrel {

// Fills the bytes from the system's entropy source; an interrupted read is
// retried.
std::expected<void, std::error_code> entropy(std::span<std::byte> out);
// The same, where the caller cannot go on without: a failure is an internal
// fault with `what` as its text.
void entropy_or_fault(std::span<std::byte> out, const char* what);

using UuidBytes = std::array<uint8_t, 16>;

// The version in the high nibble of byte 6, the variant 10 in the high bits of
// byte 8.
UuidBytes uuid_marked(UuidBytes u, unsigned version);
// The hyphenated lower-case form, 8-4-4-4-12 digits.
std::string uuid_text(const UuidBytes& u);
// A random version-4 UUID from the entropy source, as text.
std::string uuid_v4();

}  // namespace kavrel
