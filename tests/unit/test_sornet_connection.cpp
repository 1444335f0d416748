/*
 * Drives the connection layer over loopback TCP with peers written by hand as raw bytes. The table
 * test runs serve_one as a task, which reads until the first failure, while the client writes its
 * pieces, closes its sending half and reads to the end; the events in words and the bytes answered
 * are then compared. The other two tests hold the reader themselves, to abandon a read midway and
 * to run several connections against one BufferBudget. Tasks that borrow a reader or socket are
 * joined before it goes out of scope.
 */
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

// More than four frames are told by their number, a single frame over 100 bytes by its length. The
// last line takes what is left to be a Cancel; std::get throws for another alternative.
std::string describe(const Incoming& in) {
  if (auto* m = std::get_if<incoming::Message>(&in)) {
    if (m->frames.size() > 4) return "message of " + std::to_string(m->frames.size()) + " frames";
    if (m->frames.size() == 1 && m->frames[0].size() > 100) return "message of " + std::to_string(m->frames[0].size()) + " bytes";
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
  // A close by the peer comes as an error too, so the loop has one way out, and a list that got
  // past the handshake finishes with an "end:" entry.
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

// An answers value of "" demands that nothing follow the greeting and READY, while nullopt leaves
// the rest unchecked.
struct ConnectionCase {
  const char* name;
  const char* our_type;
  std::vector<std::string> pieces; // written one by one, the runtime turning in between
  std::vector<std::string> seen;
  // What the kernel writes after its greeting and READY; checked where the peer is read whole.
  std::optional<std::string> answers;
};

// All but the last frame carry the more flag, so this is one message of n frames; n = 0 still
// gives one frame.
std::string frames(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i < n; ++i) out += frame("x", true);
  return out + frame("x");
}

// Nine bytes: flags 0x02 for the long form, plus 0x01 for more, then the size with its highest
// byte first. A size of 100 gives seven zeros and 0x64.
std::string long_header(std::uint64_t size, bool more) {
  std::string out(1, static_cast<char>(more ? 0x03 : 0x02));
  for (int i = 7; i >= 0; --i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
  return out;
}

// These strings must stand above the table: within one source file such objects are initialised in
// the order they are defined, and the table copies from them.
const std::string G = peer_greeting();
const std::string CLOSED = "end: connection closed by peer";
// Ending in the middle of a frame counts as inside a message, even when no whole frame came before
// it.
const std::string CLOSED_INSIDE = "end: protocol error: connection closed during a multipart message";

// A PING before READY is answered during the handshake, so it shows in the answers and not among
// the deliveries. Commands amid a message are delivered ahead of it: ping x precedes a|b|c, though
// a was sent first. Unknown commands and a second READY leave no trace. In the last case the frame
// alone equals the cap, and the one byte already gathered takes the message over it.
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
      // Closing the sending half ends the server's input and leaves the client able to read the
      // answers. The error is dropped because the server may already have closed after a refusal.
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
    // The second frame announces three bytes and only one, b, is sent, so the read must stop
    // halfway through a body with frame a already gathered.
    co_await write_bytes(client, G + ready("DEALER") + frame("a", true) + "\x00\x03"s + "b");
    auto stream = co_await listener->accept();
    auto hs = co_await socket_handshake(std::move(*stream), "ROUTER");
    EXPECT_TRUE(hs);
    ReadSide& reader = hs->reader;
    // The reader comes as a parameter: the lambda object dies at the end of this statement while
    // its coroutine runs on, and a capture would dangle.
    auto first = rt::spawn(ex, [](ReadSide& r) -> rt::Async<int> {
      co_await read_multipart(r);
      co_return 0;
    }(reader));
    co_await turn();
    EXPECT_FALSE(first.done()) << "the message is not complete yet";
    first.abort();
    auto ended = co_await first.join();
    EXPECT_EQ(ended.end, rt::TaskEnd::Cancelled);
    // Completes the body: the b from before the abort and these two bytes make bbc.
    co_await write_bytes(client, "bc");
    auto in = co_await read_multipart(reader);
    co_return in ? describe(*in) : in.error().display();
  }());
  EXPECT_EQ(got, "message a|bbc");
}

// A peer nobody has vouched for buffers against one budget shared with every other such peer; a
// partial frame of it that stops arriving ends the connection; a vouched peer has the cap only.
TEST(ZmtpConnections, UnvouchedPeersShareOneBudgetAndMayNotStall) {
  struct Seen {
    std::string second, small, stalled, vouched;
    std::size_t held_at_the_end = 1;
  };
  auto seen = run_bounded([]() -> rt::Async<Seen> {
    Seen out;
    auto ex = co_await asio::this_coro::executor;
    auto budget = std::make_shared<BufferBudget>(std::size_t(1) << 20);
    auto listener = rt::Listener::bind(ex, "127.0.0.1:0");
    auto end = [](const SocketResult<Incoming>& in) { return in ? describe(*in) : in.error().display(); };
    {
      auto a = co_await connect_to(listener->port());
      // 16 MiB are announced, under the 64 MiB frame cap, but 300 KiB sent, so this read stays
      // pending and keeps its bytes charged to the budget.
      co_await write_bytes(a, G + ready("DEALER") + long_header(std::size_t(1) << 24, false) + std::string(300 << 10, 'a'));
      auto sa = co_await listener->accept();
      auto ha = co_await socket_handshake(std::move(*sa), "ROUTER", budget);
      auto reading = rt::spawn(ex, [](ReadSide& r) -> rt::Async<int> {
        co_await read_multipart(r);
        co_return 0;
      }(ha->reader));
      // Waits until the budget shows the 300 KiB held, since the next peer's refusal depends on
      // them; 200 turns bound the wait.
      for (int i = 0; i < 200 && budget->held() < (300u << 10); ++i) co_await turn();
      auto b = co_await connect_to(listener->port());
      // 900 KiB would fit in the 1024 KiB budget alone; with the 300 KiB already held they come to
      // 1200.
      co_await write_bytes(b, G + ready("DEALER") + long_header(std::size_t(1) << 24, false) + std::string(900 << 10, 'b'));
      auto sb = co_await listener->accept();
      auto hb = co_await socket_handshake(std::move(*sb), "ROUTER", budget);
      out.second = end(co_await read_multipart(hb->reader));
      // A small message fits in what every connection may hold, however full the budget.
      auto c = co_await connect_to(listener->port());
      co_await write_bytes(c, G + ready("DEALER") + frame(std::string(1000, 'c')));
      auto sc = co_await listener->accept();
      auto hc = co_await socket_handshake(std::move(*sc), "ROUTER", budget);
      out.small = end(co_await read_multipart(hc->reader));
      // The task holds a reference to ha's reader, so it is ended and joined before ha is
      // destroyed at the end of the block.
      reading.abort();
      co_await reading.join();
    }
    {
      auto c = co_await connect_to(listener->port());
      // One whole frame, then 4 of 100 announced bytes: the first read returns the message, the
      // second waits for the rest and runs into the stall limit of 50 ms.
      co_await write_bytes(c, G + ready("DEALER") + frame("whole") + long_header(100, false) + "part");
      auto sc = co_await listener->accept();
      auto hc = co_await socket_handshake(std::move(*sc), "ROUTER", budget);
      hc->reader.stall = std::chrono::milliseconds(50);
      out.stalled = end(co_await read_multipart(hc->reader));
      out.stalled += "; " + end(co_await read_multipart(hc->reader));
    }
    {
      auto d = co_await connect_to(listener->port());
      co_await write_bytes(d, G + ready("DEALER"));
      auto sd = co_await listener->accept();
      auto hd = co_await socket_handshake(std::move(*sd), "ROUTER", budget);
      // Once vouched, the reader is held neither to the budget, with 3 MiB against 1 MiB, nor to
      // the stall limit: the writer pauses 20 ms in mid-frame where 1 ms is set.
      vouch(hd->reader);
      hd->reader.stall = std::chrono::milliseconds(1);
      // Writing runs as its own task, because the reader has to drain the socket while 3 MiB are
      // sent.
      auto writing = rt::spawn(ex, [](asio::ip::tcp::socket& d) -> rt::Async<int> {
        co_await write_bytes(d, long_header(std::size_t(3) << 20, false) + std::string(std::size_t(1) << 20, 'd'));
        co_await turn(std::chrono::milliseconds(20));
        co_await write_bytes(d, std::string(std::size_t(2) << 20, 'd'));
        co_return 0;
      }(d));
      auto in = co_await read_multipart(hd->reader);
      out.vouched = end(in);
      co_await writing.join();
    }
    // Taken after the blocks have closed, when their connections are gone.
    out.held_at_the_end = budget->held();
    co_return out;
  }());
  EXPECT_EQ(seen.second, "protocol error: unauthenticated peers buffer more than 1048576 bytes");
  EXPECT_EQ(seen.small, "message of 1000 bytes");
  EXPECT_EQ(seen.stalled, "message whole; protocol error: partial frame stalled for 50 ms");
  EXPECT_EQ(seen.vouched, "message of 3145728 bytes");
  EXPECT_EQ(seen.held_at_the_end, 0u) << "every connection gave back what it held";
}

}  // namespace
}  // namespace sornet
