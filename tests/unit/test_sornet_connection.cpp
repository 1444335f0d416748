#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "gantrel/src/runtime/listener.hpp"
#include "loopback_harness.hpp"
#include "sornet/src/socket/connection.hpp"

namespace sornet {
namespace {

namespace rt = gantrel::rt;
using namespace rt::testing;
using namespace std::string_literals;

std::string describe(const Incoming& in) {
  if (auto* m = std::get_if<incoming::Message>(&in)) {
    if (m->frames.size() > 4) return "message of " + std::to_string(m->frames.size()) + " frames";
    std::string out = "message ";
    for (std::size_t i = 0; i < m->frames.size(); ++i) out += (i ? "|" : "") + m->frames[i].str();
    return out;
  }
  if (auto* p = std::get_if<incoming::Ping>(&in)) return "ping " + p->context.str();
  if (auto* s = std::get_if<incoming::Subscribe>(&in)) return "subscribe " + s->topic.str();
  return "cancel " + std::get<incoming::Cancel>(in).topic.str();
}

// The accepting side: the handshake, then every delivery until the first failure, each PING
// answered. What it saw, in words.
rt::Async<std::vector<std::string>> serve_one(rt::Listener& listener, std::string our_type) {
  std::vector<std::string> seen;
  auto stream = co_await listener.accept();
  auto hs = co_await socket_handshake(std::move(*stream), our_type);
  if (!hs) {
    seen.push_back("handshake: " + hs.error().display());
    co_return seen;
  }
  seen.push_back("ready");
  for (;;) {
    auto in = co_await read_multipart(hs->reader);
    if (!in) {
      seen.push_back("end: " + in.error().display());
      co_return seen;
    }
    seen.push_back(describe(*in));
    if (auto* p = std::get_if<incoming::Ping>(&*in)) {
      auto context = p->context;
      co_await send_pong(hs->writer, std::move(context));
    }
  }
}

struct ConnectionCase {
  const char* name;
  const char* our_type;
  std::vector<std::string> pieces; // written one by one, the runtime turning in between
  std::vector<std::string> seen;
  // What the kernel writes after its greeting and READY; checked where the peer is read whole.
  std::optional<std::string> answers;
};

std::string frames(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i < n; ++i) out += frame("x", true);
  return out + frame("x");
}

std::string long_header(std::uint64_t size, bool more) {
  std::string out(1, static_cast<char>(more ? 0x03 : 0x02));
  for (int i = 7; i >= 0; --i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  return out;
}

const std::string G = peer_greeting();
const std::string CLOSED = "end: connection closed by peer";
const std::string CLOSED_INSIDE = "end: protocol error: connection closed during a multipart message";

const ConnectionCase connection_cases[] = {
    {"greeting in pieces", "ROUTER", {G.substr(0, 1), G.substr(1, 9), G.substr(10), ready("DEALER") + frame("a")},
     {"ready", "message a", CLOSED}, ""},
    {"close after 10 bytes", "ROUTER", {G.substr(0, 10)}, {"handshake: io error: early eof"}, std::nullopt},
    {"PING before READY", "ROUTER", {G, ping("hb"), ready("DEALER")}, {"ready", CLOSED}, pong("hb")},
    {"unknown command before READY", "ROUTER", {G + command_frame("HELLO") + ready("DEALER")}, {"ready", CLOSED}, ""},
    {"commands between a message's frames", "XPUB",
     {G + ready("SUB"), frame("a", true), ping("x"), frame("b", true),
      command_frame("SUBSCRIBE", "t") + command_frame("HELLO") + ready("SUB") + command_frame("CANCEL", "t"), frame("c")},
     {"ready", "ping x", "subscribe t", "cancel t", "message a|b|c", CLOSED}, pong("x")},
    {"close inside a message", "ROUTER", {G + ready("DEALER") + frame("a", true)}, {"ready", CLOSED_INSIDE},
     std::nullopt},
    {"close inside a frame header", "ROUTER", {G + ready("DEALER") + "\x02\x00\x00"s}, {"ready", CLOSED_INSIDE},
     std::nullopt},
    {"close inside a frame body", "ROUTER", {G + ready("DEALER") + "\x00\x05" "ab"s}, {"ready", CLOSED_INSIDE},
     std::nullopt},
    {"ERROR during the handshake", "ROUTER", {G + command_frame("ERROR", "\x04" "boom")},
     {"handshake: protocol error: peer rejected handshake: boom"}, std::nullopt},
    {"ERROR afterwards", "ROUTER", {G + ready("DEALER") + command_frame("ERROR", "\x04" "boom")},
     {"ready", "end: protocol error: peer error: boom"}, std::nullopt},
    {"message frame before READY", "ROUTER", {G + frame("a")},
     {"handshake: protocol error: message frame before handshake completed"}, std::nullopt},
    {"SUBSCRIBE before READY", "XPUB", {G + command_frame("SUBSCRIBE")},
     {"handshake: protocol error: subscription command during handshake"}, std::nullopt},
    {"incompatible socket type", "XPUB", {G + ready("REQ")},
     {"handshake: protocol error: peer socket type REQ is incompatible with XPUB"}, std::nullopt},
    {"socket type property in capitals", "XPUB",
     {G + command_frame("READY", "\x0bSOCKET-TYPE\0\0\0\x03REQ"s)},
     {"handshake: protocol error: peer socket type REQ is incompatible with XPUB"}, std::nullopt},
    {"READY without a socket type", "XPUB", {G + command_frame("READY")}, {"ready", CLOSED}, ""},
    {"4096 frames", "ROUTER", {G + ready("DEALER") + frames(4096)}, {"ready", "message of 4096 frames", CLOSED}, ""},
    {"4097 frames", "ROUTER", {G + ready("DEALER") + frames(4097)},
     {"ready", "end: protocol error: multipart message exceeds 4096 frames"}, std::nullopt},
    {"frames counted afresh for each message", "ROUTER", {G + ready("DEALER") + frames(4096) + frames(4096)},
     {"ready", "message of 4096 frames", "message of 4096 frames", CLOSED}, ""},
    // The bytes of a message in progress are bounded from the header alone: no body follows.
    {"message bytes over the cap", "ROUTER", {G + ready("DEALER") + frame("a", true) + long_header(FRAME_SIZE_CAP, false)},
     {"ready", "end: protocol error: multipart message exceeds cap of 67108864 bytes"}, std::nullopt},
};

TEST(ZmtpConnections, HandMadePeers) {
  for (const ConnectionCase& c : connection_cases) {
    SCOPED_TRACE(c.name);
    auto [seen, answers] = run_bounded([](const ConnectionCase& c) -> rt::Async<std::pair<std::vector<std::string>, std::string>> {
      auto ex = co_await asio::this_coro::executor;
      auto listener = rt::Listener::bind(ex, "127.0.0.1:0");
      auto server = rt::spawn(ex, serve_one(*listener, c.our_type));
      auto client = co_await connect_to(listener->port());
      for (const std::string& piece : c.pieces) {
        co_await asio::async_write(client, asio::buffer(piece), rt::use_result);
        co_await turn();
      }
      std::error_code ignored;
      client.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      std::string got = co_await read_to_end(client);
      auto out = co_await server.join();
      co_return std::pair{out.value.value_or(std::vector<std::string>{"server did not finish"}), got};
    }(c));
    EXPECT_EQ(seen, c.seen);
    auto greeting = null_greeting(1);
    std::string kernel_greeting(reinterpret_cast<const char*>(greeting.data()), greeting.size());
    ASSERT_GE(answers.size(), 64u);
    EXPECT_EQ(answers.substr(0, 64), kernel_greeting) << "the greeting comes first, whatever the peer sends";
    if (c.answers) {
      EXPECT_EQ(answers.substr(64), ready(c.our_type) + *c.answers);
    }
  }
}

// A read abandoned while it waits keeps the frames it gathered; the next read completes them.
TEST(ZmtpConnections, AbandonedReadLosesNothing) {
  auto got = run_bounded([]() -> rt::Async<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto listener = rt::Listener::bind(ex, "127.0.0.1:0");
    auto client = co_await connect_to(listener->port());
    co_await write_bytes(client, G + ready("DEALER") + frame("a", true) + "\x00\x03"s + "b");
    auto stream = co_await listener->accept();
    auto hs = co_await socket_handshake(std::move(*stream), "ROUTER");
    EXPECT_TRUE(hs);
    ReadSide& reader = hs->reader;
    auto first = rt::spawn(ex, [](ReadSide& r) -> rt::Async<int> {
      co_await read_multipart(r);
      co_return 0;
    }(reader));
    co_await turn();
    EXPECT_FALSE(first.done()) << "the message is not complete yet";
    first.abort();
    auto ended = co_await first.join();
    EXPECT_EQ(ended.end, rt::TaskEnd::Cancelled);
    co_await write_bytes(client, "bc");
    auto in = co_await read_multipart(reader);
    co_return in ? describe(*in) : in.error().display();
  }());
  EXPECT_EQ(got, "message a|bbc");
}

}  // namespace
}  // namespace sornet
