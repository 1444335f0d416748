/*
 * Checks ZMTP 3.1 at the byte level with literal strings and no sockets: the 64-byte greeting,
 * framing, command bodies, the socket type table and lossy text. Framing cases go through a
 * ReadBuffer, from which decode_frame takes one frame, asks for more bytes or reports an error.
 * Command cases pass a bare body without its frame header. Literals holding zero bytes carry the s
 * suffix, as a plain char pointer would end at the first zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "sornet/src/socket/codec.hpp"

namespace sornet {
namespace {

using namespace std::string_literals;

std::string greeting_text(const Greeting& g) { return std::string(reinterpret_cast<const char*>(g.data()), g.size()); }

// Patches a greeting of ours: version in bytes 10 and 11, mechanism in bytes 12 to 31. The name is
// first padded with zeros or cut to 20 bytes, so the replacement never shifts what follows it.
std::string peer_greeting(unsigned char major, unsigned char minor, std::string mechanism = "NULL") {
  std::string g = greeting_text(null_greeting(0));
  g[10] = static_cast<char>(major);
  g[11] = static_cast<char>(minor);
  mechanism.resize(20, '\0');
  g.replace(12, 20, mechanism);
  return g;
}

TEST(ZmtpGreeting, OursIsTheNullGreetingAsServer) {
  std::string g = greeting_text(null_greeting(1));
  // Bytes 0 to 9 are the signature, 10 and 11 the version, 12 to 31 the zero-padded mechanism, 32
  // the server flag and 33 to 63 filler.
  EXPECT_EQ(g.substr(0, 16), "\xFF\0\0\0\0\0\0\0\0\x7F\x03\x01NULL"s);
  EXPECT_EQ(g.substr(16, 16), std::string(16, '\0'));
  EXPECT_EQ(g[32], '\x01');
  EXPECT_EQ(g.substr(33), std::string(31, '\0'));
}

TEST(ZmtpGreeting, PeerChecks) {
  // Byte 9 may be 0x01 as well as 0x7F, while 0x7E, with its lowest bit clear, is refused; byte 4,
  // inside the signature, may be nonzero.
  std::string odd_signature = peer_greeting(3, 1);
  odd_signature[9] = '\x01';
  odd_signature[4] = '\x55';
  std::string bad_start = peer_greeting(3, 1);
  bad_start[0] = '\x00';
  std::string bad_end = peer_greeting(3, 1);
  bad_end[9] = '\x7E';
  // Byte 20 lies past the zeros after NULL but still in the mechanism field, so the padding counts
  // too. The message prints the name up to its first zero, hence its odd wording.
  std::string null_then_junk = peer_greeting(3, 1);
  null_then_junk[20] = 'x';
  struct Case {
    std::string greeting;
    const char* error; // null: accepted
  };
  // A later minor version passes, while 3.0 and major version 4 do not. Twenty Cs fill the field
  // with no zero to end the name.
  const Case cases[] = {
      {peer_greeting(3, 1), nullptr},
      {peer_greeting(3, 2), nullptr},
      {peer_greeting(3, 255), nullptr},
      {odd_signature, nullptr},
      {bad_start, "not a ZMTP peer (bad signature)"},
      {bad_end, "not a ZMTP peer (bad signature)"},
      {peer_greeting(3, 0), "peer speaks ZMTP 3.0; sornet requires 3.1"},
      {peer_greeting(4, 0), "peer speaks ZMTP 4.0; sornet requires 3.1"},
      {peer_greeting(3, 1, "PLAIN"), "peer requires security mechanism PLAIN; only NULL is supported"},
      {peer_greeting(3, 1, ""), "peer requires security mechanism ; only NULL is supported"},
      {null_then_junk, "peer requires security mechanism NULL; only NULL is supported"},
      {peer_greeting(3, 1, std::string(20, 'C')),
       "peer requires security mechanism CCCCCCCCCCCCCCCCCCCC; only NULL is supported"},
  };
  for (const auto& c : cases) {
    auto r = check_greeting(c.greeting);
    if (c.error) {
      ASSERT_TRUE(r.has_value()) << c.error;
      EXPECT_EQ(*r, c.error);
    } else {
      EXPECT_FALSE(r.has_value()) << *r;
    }
  }
}

ReadBuffer buffer_of(std::string_view bytes) {
  ReadBuffer b;
  b.append(bytes);
  return b;
}

TEST(ZmtpFrames, DecodeOutcomes) {
  struct Case {
    std::string bytes;
    const char* outcome; // "more", "frame" or the error text
  };
  // Flag 0x02 announces an eight-byte big-endian size: 0x04000000 is 67108864, the cap itself, and
  // the second string is one over. Neither has a body, so the refusal comes from the header.
  std::string long_cap = "\x02\x00\x00\x00\x00\x04\x00\x00\x00"s;
  std::string long_over = "\x02\x00\x00\x00\x00\x04\x00\x00\x01"s;
  // Some literals are split because a hex escape swallows every hex digit after it: \x05abcd would
  // be read as one escape.
  const Case cases[] = {
      {"", "more"},
      {"\x01", "more"},
      {"\x02\x05"s, "more"},
      {"\x00\x05" "abcd"s, "more"},
      {"\x00\x05" "abcde"s, "frame"},
      {"\x02\x00\x00\x00\x00"s, "more"},
      {"\x08\x00"s, "reserved frame flag bits set"},
      {"\x80\x01x"s, "reserved frame flag bits set"},
      {long_cap, "more"},
      {long_over, "frame of 67108865 bytes exceeds cap of 67108864"},
  };
  for (const auto& c : cases) {
    ReadBuffer b = buffer_of(c.bytes);
    FrameDecode d = decode_frame(b, FRAME_SIZE_CAP);
    std::string got = std::holds_alternative<NeedMore>(d) ? "more"
                      : std::holds_alternative<Frame>(d) ? "frame"
                                                         : std::get<FrameError>(d).text;
    EXPECT_EQ(got, c.outcome) << testing::PrintToString(c.bytes);
    if (got != "frame") {
      EXPECT_EQ(b.view(), c.bytes) << "an undecoded frame is left in the buffer";
    }
  }
}

TEST(ZmtpFrames, HeaderAloneTellsTheBodySize) {
  ReadBuffer b = buffer_of("\x02\x00\x00\x00\x00\x00\x10\x00\x00"s);
  auto more = std::get<NeedMore>(decode_frame(b, FRAME_SIZE_CAP));
  EXPECT_EQ(more.body_size, 1u << 20);
  EXPECT_FALSE(more.command);
}

TEST(ZmtpFrames, DecodedFramesShareTheBufferAndLeaveTheRest) {
  // Flags 0x05 are command (0x04) and more (0x01) together. The last two bytes announce a one-byte
  // body that is absent, so they stay in the buffer.
  ReadBuffer b = buffer_of("\x05\x04PING\x01\x03" "abc\x00\x01"s);
  auto first = std::get<Frame>(decode_frame(b, FRAME_SIZE_CAP));
  EXPECT_TRUE(first.command);
  EXPECT_TRUE(first.more);
  EXPECT_EQ(first.body, "PING");
  auto second = std::get<Frame>(decode_frame(b, FRAME_SIZE_CAP));
  EXPECT_FALSE(second.command);
  EXPECT_TRUE(second.more);
  EXPECT_EQ(second.body, "abc");
  EXPECT_EQ(b.view(), "\x00\x01"s);
  // Growing the buffer while frames hold its bytes leaves their bytes as they were.
  b.append(std::string(5000, 'z'));
  EXPECT_EQ(first.body, "PING");
  EXPECT_EQ(second.body, "abc");
}

TEST(ZmtpFrames, EncodeShortAndLongForms) {
  struct Case {
    std::size_t size;
    bool more, command;
    std::string header;
  };
  // 255 is the largest size in the one-byte form; 256 switches to flag 0x02 and eight size bytes.
  // For 300 the size ends in 0x01 0x2C and the flags are 0x02 + 0x04.
  const Case cases[] = {
      {0, false, false, "\x00\x00"s},
      {255, true, false, "\x01\xFF"s},
      {256, false, false, "\x02\x00\x00\x00\x00\x00\x00\x01\x00"s},
      {5, true, true, "\x05\x05"s},
      {300, false, true, "\x06\x00\x00\x00\x00\x00\x00\x01\x2C"s},
  };
  for (const auto& c : cases) {
    // Text already in the output shows that encode_frame appends; its six bytes are cut off before
    // the round trip.
    std::string out = "prefix";
    std::string body(c.size, 'b');
    encode_frame(body, c.more, c.command, out);
    EXPECT_EQ(out, "prefix" + c.header + body) << c.size;
    ReadBuffer b = buffer_of(out.substr(6));
    auto f = std::get<Frame>(decode_frame(b, FRAME_SIZE_CAP));
    EXPECT_EQ(f.body, body);
    EXPECT_EQ(f.more, c.more);
    EXPECT_EQ(f.command, c.command);
  }
}

std::variant<Command, std::string> decode(std::string body) { return decode_command(Bytes::copy(body)); }

std::string error_of(std::string body) {
  auto r = decode(std::move(body));
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "(decoded)";
}

TEST(ZmtpCommands, MalformedBodies) {
  // Each length must be covered by the bytes left: a value size of 5 followed by the four bytes
  // DEAL is truncated, and so is a PING with one of its two TTL bytes.
  const std::pair<std::string, const char*> cases[] = {
      {"", "truncated command name"},
      {"\x04"s, "truncated command name"},
      {"\x04PIN"s, "truncated command name"},
      {"\x04PING\x01"s, "truncated PING"},
      {"\x05READY\x0BSocket-Type\x00\x00\x00\x05" "DEAL"s, "truncated metadata value"},
      {"\x05READY\x0BSocket-Type\x00\x00"s, "truncated metadata value"},
      {"\x05READY\x0BSocket"s, "truncated metadata name"},
      {"\x05" "ERROR"s, "truncated error reason"},
      {"\x05" "ERROR\x05" "ab"s, "truncated error reason"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(error_of(body), text) << testing::PrintToString(body);
}

TEST(ZmtpCommands, DecodedVariants) {
  auto ping = std::get<command::Ping>(std::get<Command>(decode("\x04PING\x01\x02"s)));
  EXPECT_EQ(ping.ttl, 0x0102);
  EXPECT_TRUE(ping.context.empty());
  ping = std::get<command::Ping>(std::get<Command>(decode("\x04PING\x00\x00" "ctx"s)));
  EXPECT_EQ(ping.context, "ctx");

  auto ready = std::get<command::Ready>(std::get<Command>(decode("\x05READY"s)));
  EXPECT_TRUE(ready.properties.empty());
  // Names have a one-byte length, values a four-byte one. The empty Identity is kept as a
  // property, so three come out.
  ready = std::get<command::Ready>(std::get<Command>(
      decode("\x05READY\x0BSocket-Type\x00\x00\x00\x06" "DEALER\x08Identity\x00\x00\x00\x00\x01x\x00\x00\x00\x01y"s)));
  ASSERT_EQ(ready.properties.size(), 3u);
  EXPECT_EQ(ready.properties[0].name, "Socket-Type");
  EXPECT_EQ(ready.properties[0].value, "DEALER");
  EXPECT_EQ(ready.properties[1].name, "Identity");
  EXPECT_TRUE(ready.properties[1].value.empty());
  EXPECT_EQ(ready.properties[2].value, "y");

  // The reason is cut at its length byte, 2, and the bytes after it are ignored; a topic has no
  // length and runs to the end of the body.
  EXPECT_EQ(std::get<command::Error>(std::get<Command>(decode("\x05" "ERROR\x02no trailing"s))).reason, "no");
  EXPECT_EQ(std::get<command::Subscribe>(std::get<Command>(decode("\x09SUBSCRIBEstatus"s))).topic, "status");
  EXPECT_TRUE(std::get<command::Cancel>(std::get<Command>(decode("\x06" "CANCEL"s))).topic.empty());
  // Names are matched with their case, so ping is not PING; an unrecognised name is no error.
  for (std::string other : {"\x04PONGx"s, "\x04ping\x00\x00"s, "\x04JOIN"s})
    EXPECT_TRUE(std::holds_alternative<command::Other>(std::get<Command>(decode(other))));
}

TEST(ZmtpCommands, BuiltBodies) {
  // Without an identity the property is left out; an empty identity is written with size zero.
  EXPECT_EQ(ready_command("ROUTER", std::nullopt), "\x05READY\x0BSocket-Type\x00\x00\x00\x06ROUTER"s);
  EXPECT_EQ(ready_command("REP", ""), "\x05READY\x0BSocket-Type\x00\x00\x00\x03REP\x08Identity\x00\x00\x00\x00"s);
  EXPECT_EQ(pong_command("ctx"), "\x04PONGctx");
  EXPECT_EQ(pong_command(""), "\x04PONG");
}

TEST(ZmtpSocketTypes, CompatibilityIsTheTableAndSymmetric) {
  // XSUB, PAIR and the lower-case router stand in no compatible pair, so they are refused even
  // against themselves.
  const char* types[] = {"REQ", "REP", "DEALER", "ROUTER", "PUB", "SUB", "XPUB", "XSUB", "PAIR", "router"};
  const std::pair<const char*, const char*> compatible[] = {
      {"REQ", "REP"}, {"REQ", "ROUTER"}, {"REP", "DEALER"}, {"DEALER", "DEALER"}, {"DEALER", "ROUTER"},
      {"ROUTER", "ROUTER"}, {"PUB", "SUB"}, {"SUB", "XPUB"},
  };
  for (const char* a : types)
    for (const char* b : types) {
      bool want = false;
      for (auto [x, y] : compatible)
        if ((std::string_view(a) == x && std::string_view(b) == y) || (std::string_view(a) == y && std::string_view(b) == x))
          want = true;
      EXPECT_EQ(socket_types_compatible(a, b), want) << a << " " << b;
    }
}

TEST(ZmtpText, LossyUtf8) {
  // A well-formed sequence passes unchanged; the stray 0xFF becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace sornet
