#pragma once
// ZMTP 3.1 with the NULL mechanism, in memory: the greeting, frames and the commands the kernel
// meets. No I/O here; every failure is a text that the connection layer reports as a protocol error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sornet/src/socket/bytes.hpp"

namespace sornet {

inline constexpr std::size_t FRAME_SIZE_CAP = std::size_t(1) << 26;
// A message in progress is bounded as a whole too, or frames with MORE set would pile up.
inline constexpr std::size_t MULTIPART_FRAME_CAP = 4096;

using Greeting = std::array<unsigned char, 64>;

Greeting null_greeting(unsigned char as_server);
// Empty on success, else the reason.
std::optional<std::string> check_greeting(std::string_view peer);

struct Frame {
  Bytes body;
  bool command = false;
  bool more = false;
};

struct NeedMore {
  // Known once the header is complete: the body's size and whether the frame is a command.
  std::optional<std::uint64_t> body_size;
  bool command = false;
};
struct FrameError {
  std::string text;
};
using FrameDecode = std::variant<NeedMore, Frame, FrameError>;

// Takes one frame off the front of the buffer; on every other outcome the buffer is unchanged.
FrameDecode decode_frame(ReadBuffer& buffer, std::size_t cap);
void encode_frame(std::string_view body, bool more, bool command, std::string& out);

struct Property {
  std::string name;
  Bytes value;
};

namespace command {
struct Ready {
  std::vector<Property> properties;
};
struct Error {
  std::string reason;
};
struct Ping {
  std::uint16_t ttl = 0;
  Bytes context;
};
struct Subscribe {
  Bytes topic;
};
struct Cancel {
  Bytes topic;
};
struct Other {};
}  // namespace command

using Command = std::variant<command::Ready, command::Error, command::Ping, command::Subscribe, command::Cancel,
                             command::Other>;

// Either the command or the reason it is malformed.
std::variant<Command, std::string> decode_command(const Bytes& body);
std::string ready_command(std::string_view socket_type, std::optional<std::string_view> identity);
std::string pong_command(std::string_view context);

bool socket_types_compatible(std::string_view ours, std::string_view theirs);

// Each invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// ASCII letters compared without regard to case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace sornet
