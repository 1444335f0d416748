/*
 * Translates between ZMTP 3.1 bytes and frames or commands in memory. decode_frame takes a frame
 * off a ReadBuffer, and decode_command parses a command frame's body into a variant whose values
 * are slices of the received chunk. In the other direction, ready_command and pong_command build
 * only a command body, which the caller must still pass through encode_frame. Multi-byte integers
 * are big-endian both ways, and malformed input is returned as a reason text.
 */
#include "sornet/src/socket/codec.hpp"

#include <cstring>

#include "base/utf8.hpp"

namespace sornet {

namespace {

// Bits of a frame's first byte; LONG selects an 8-byte size field in place of a 1-byte one.
constexpr unsigned char MORE = 0x01;
constexpr unsigned char LONG = 0x02;
constexpr unsigned char COMMAND = 0x04;

// Bytes 01 02 give 0x0102, or 258. The caller must have checked that n bytes are there. The cast
// keeps bytes from 0x80 up from being sign-extended into the result.
std::uint64_t read_be(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void write_be(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length has one byte, so s may hold at most 255 bytes; the callers here pass short literals.
void short_string(std::string& out, std::string_view s) {
  out += static_cast<char>(s.size());
  out += s;
}

// Reads a length byte and that many bytes; false when the body is too short.
bool read_short(std::string_view body, std::size_t& at, std::string_view& out) {
  if (at >= body.size()) return false;
  std::size_t n = static_cast<unsigned char>(body[at]);
  // The check above keeps this subtraction from wrapping. On failure both at and out are left as
  // they were.
  if (body.size() - at - 1 < n) return false;
  out = body.substr(at + 1, n);
  at += 1 + n;
  return true;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    kavrel::DecodedChar d = kavrel::utf8_decode_at(bytes, i);
    if (d.valid) out.append(bytes.substr(i, d.length));
    else out += "\xEF\xBF\xBD";
    i += d.length;
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

Greeting null_greeting(unsigned char as_server) {
  // Zeroing all 64 bytes also pads the mechanism name, which occupies bytes 12 to 31.
  Greeting g{};
  g[0] = 0xFF;
  g[9] = 0x7F;
  g[10] = 3;
  g[11] = 1;
  std::memcpy(&g[12], "NULL", 4);
  g[32] = as_server;
  return g;
}

// peer must hold at least 32 bytes, since the fields are read without a length check; the
// handshake passes 64.
std::optional<std::string> check_greeting(std::string_view peer) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(peer[i]); };
  if (byte(0) != 0xFF || (byte(9) & 1) == 0) return "not a ZMTP peer (bad signature)";
  // Major version 3 with any nonzero minor passes: 3.1 and 3.2 do, 3.0 and 2.1 do not.
  if (byte(10) != 3 || byte(11) == 0)
    return "peer speaks ZMTP " + std::to_string(byte(10)) + "." + std::to_string(byte(11)) + "; sornet requires 3.1";
  std::string_view mechanism = peer.substr(12, 20);
  // Only zeros may follow the name, so NULLX is refused although it begins with NULL.
  if (mechanism.substr(0, 4) == "NULL" && mechanism.substr(4).find_first_not_of('\0') == std::string_view::npos)
    return std::nullopt;
  std::string_view name = mechanism.substr(0, mechanism.find('\0'));
  return "peer requires security mechanism " + lossy_utf8(name) + "; only NULL is supported";
}

FrameDecode decode_frame(ReadBuffer& buffer, std::size_t cap) {
  std::string_view in = buffer.view();
  if (in.size() < 2) return NeedMore{};
  auto flags = static_cast<unsigned char>(in[0]);
  // The three known bits add up to 7, so a larger value has some other bit set.
  if (flags > 7) return FrameError{"reserved frame flag bits set"};
  std::size_t header = 2;
  std::uint64_t size;
  if (flags & LONG) {
    if (in.size() < 9) return NeedMore{};
    size = read_be(in.data() + 1, 8);
    header = 9;
  } else {
    size = static_cast<unsigned char>(in[1]);
  }
  // A size within cap also fits std::size_t, which the cast in the take call below relies on.
  if (size > cap)
    return FrameError{"frame of " + std::to_string(size) + " bytes exceeds cap of " + std::to_string(cap)};
  // At least header bytes are present here, so the subtraction cannot wrap. Nothing has been
  // dropped yet, and the next call parses the same header again.
  if (in.size() - header < size) return NeedMore{size, (flags & COMMAND) != 0};
  buffer.drop(header);
  Frame f;
  f.body = buffer.take(static_cast<std::size_t>(size));
  f.command = (flags & COMMAND) != 0;
  f.more = (flags & MORE) != 0;
  return f;
}

void encode_frame(std::string_view body, bool more, bool command, std::string& out) {
  unsigned char flags = (more ? MORE : 0) | (command ? COMMAND : 0);
  // A body of 255 bytes gets a 2-byte header, one of 256 bytes a 9-byte header.
  if (body.size() < 256) {
    out += static_cast<char>(flags);
    out += static_cast<char>(body.size());
  } else {
    out += static_cast<char>(flags | LONG);
    write_be(out, body.size(), 8);
  }
  out += body;
}

std::variant<Command, std::string> decode_command(const Bytes& frame) {
  std::string_view body = frame.view();
  std::size_t at = 0;
  std::string_view name;
  if (!read_short(body, at, name)) return std::string("truncated command name");
  // Captures at by reference, so it yields whatever follows the fields read by the time it is
  // called.
  auto rest = [&] { return frame.slice(at, body.size() - at); };
  if (name == "PING") {
    if (body.size() - at < 2) return std::string("truncated PING");
    command::Ping p;
    p.ttl = static_cast<std::uint16_t>(read_be(body.data() + at, 2));
    at += 2;
    p.context = rest();
    return Command(std::move(p));
  }
  if (name == "READY") {
    command::Ready r;
    while (at < body.size()) {
      std::string_view pname;
      if (!read_short(body, at, pname)) return std::string("truncated metadata name");
      if (body.size() - at < 4) return std::string("truncated metadata value");
      std::uint64_t n = read_be(body.data() + at, 4);
      at += 4;
      // Comparing n with what remains, rather than adding it to at, keeps a huge length from
      // overflowing the sum.
      if (body.size() - at < n) return std::string("truncated metadata value");
      r.properties.push_back({lossy_utf8(pname), frame.slice(at, static_cast<std::size_t>(n))});
      at += static_cast<std::size_t>(n);
    }
    return Command(std::move(r));
  }
  if (name == "ERROR") {
    std::string_view reason;
    if (!read_short(body, at, reason)) return std::string("truncated error reason");
    return Command(command::Error{lossy_utf8(reason)});
  }
  if (name == "SUBSCRIBE") return Command(command::Subscribe{rest()});
  if (name == "CANCEL") return Command(command::Cancel{rest()});
  // An unknown name is no error: both callers pass over Other and read the next frame.
  return Command(command::Other{});
}

// For ROUTER without an identity the body is 6 bytes for READY, 12 for Socket-Type, 4 for the
// length and 6 for the value, 28 in all.
std::string ready_command(std::string_view socket_type, std::optional<std::string_view> identity) {
  std::string out;
  short_string(out, "READY");
  short_string(out, "Socket-Type");
  write_be(out, socket_type.size(), 4);
  out += socket_type;
  if (identity) {
    short_string(out, "Identity");
    write_be(out, identity->size(), 4);
    out += *identity;
  }
  return out;
}

std::string pong_command(std::string_view context) {
  std::string out;
  short_string(out, "PONG");
  out += context;
  return out;
}

bool socket_types_compatible(std::string_view ours, std::string_view theirs) {
  struct Row {
    std::string_view ours;
    // How many peers entries are in use. The others are empty views and must not be compared, or
    // an empty peer type would match them.
    std::size_t count;
    std::string_view peers[3];
  };
  static const Row table[] = {
      {"REQ", 2, {"REP", "ROUTER"}},
      {"REP", 2, {"REQ", "DEALER"}},
      {"DEALER", 3, {"REP", "DEALER", "ROUTER"}},
      {"ROUTER", 3, {"REQ", "DEALER", "ROUTER"}},
      {"PUB", 1, {"SUB"}},
      {"SUB", 2, {"PUB", "XPUB"}},
      {"XPUB", 1, {"SUB"}},
  };
  for (const Row& r : table)
    if (r.ours == ours) {
      for (std::size_t i = 0; i < r.count; ++i)
        if (r.peers[i] == theirs) return true;
      return false;
    }
  return false;
}

}  // namespace sornet
