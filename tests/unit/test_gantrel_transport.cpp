/*
 * Checks how published messages reach several peers and how router peers are found by identity.
 * The first two iopub tests put bounded channels straight into the publisher's peer list and take
 * from them in place of a connection; the other two tests speak the protocol by hand over loopback
 * TCP against spawned transport tasks. In both kinds, turn() gives spawned tasks the chance to run
 * before a check. The peer list sits behind an asynchronous lock, so even reading its size is an
 * awaited step.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "gantrel/src/runtime/listener.hpp"
#include "gantrel/src/transport/iopub.hpp"
#include "gantrel/src/transport/stdin.hpp"
#include "loopback_harness.hpp"

namespace gantrel {
namespace {

namespace json = kavrel::json;
using namespace rt::testing;

using Frames = std::vector<Bytes>;

// A message without identities: the delimiter, the signature, then header, parent, metadata, content.
std::string content_of(const Frames& frames) { return frames.size() > 5 ? frames[5].str() : "?"; }

// The counters are shared between the peer's entry and the caller, so a test can still read them
// after the publisher has removed the entry. The order of calls is the order in the peer list,
// which decides who waits behind whom.
rt::Async<std::shared_ptr<PeerLosses>> add_peer(const Publisher& publisher, rt::Sender<Frames> queue) {
  auto losses = std::make_shared<PeerLosses>();
  IopubPeer peer{std::move(queue), losses};
  (co_await publisher->peers.lock())->push_back(std::move(peer));
  co_return losses;
}

std::vector<JupyterMessage> numbered(const Publisher& publisher, int n) {
  std::vector<JupyterMessage> messages;
  for (int i = 0; i < n; ++i)
    messages.push_back(message_new(*publisher->wire, "stream", json::Value::object({{"n", json::Value::integer(i)}})));
  return messages;
}

std::vector<std::string> contents(rt::Receiver<Frames>& queue) {
  std::vector<std::string> got;
  while (auto f = queue.try_recv()) got.push_back(content_of(*f));
  return got;
}

TEST(IopubSend, WaitsOnAFullPeerQueueWhileThatPeerTakesAndGoesOnWhenItEnds) {
  run_bounded([]() -> rt::Async<int> {
    auto ex = co_await asio::this_coro::executor;
    Publisher publisher = iopub_publisher_new(wire_context_new("key", "kernel"), 2);
    auto [slow_tx, slow_rx] = rt::channel<Frames>(2);
    auto [fast_tx, fast_rx] = rt::channel<Frames>(100);
    auto slow = co_await add_peer(publisher, std::move(slow_tx));
    co_await add_peer(publisher, std::move(fast_tx));
    std::vector<JupyterMessage> messages = numbered(publisher, 4);

    for (int i = 0; i < 2; ++i) EXPECT_TRUE(co_await iopub_send(publisher, messages[i]));
    // Spawned, not awaited: this coroutine must stay free to take from the full queue, since that
    // is what lets the send go on.
    auto third = rt::spawn(ex, iopub_send(publisher, messages[2]));
    co_await turn();
    EXPECT_FALSE(third.done()) << "the slow peer's queue is full";
    EXPECT_EQ(fast_rx.size(), 2u) << "peers after the full one wait too";

    // Taking one item drops the slow queue from 2 to 1; the waiting send then refills it to 2 and
    // goes on to the fast queue, which grows from 2 to 3.
    auto first = slow_rx.try_recv();
    co_await turn();
    EXPECT_TRUE(third.done());
    EXPECT_EQ(slow_rx.size(), 2u);
    EXPECT_EQ(fast_rx.size(), 3u);

    auto fourth = rt::spawn(ex, iopub_send(publisher, messages[3]));
    co_await turn();
    EXPECT_FALSE(fourth.done());
    slow_rx.reset(); // that peer's task has ended
    auto out = co_await fourth.join();
    EXPECT_TRUE(out.value && *out.value);
    EXPECT_EQ((co_await publisher->peers.lock())->size(), 1u) << "the ended peer's entry is gone";
    EXPECT_EQ(slow->lost, 0u);

    std::vector<Frames> fast;
    while (auto f = fast_rx.try_recv()) fast.push_back(std::move(*f));
    EXPECT_EQ(fast.size(), 4u);
    if (fast.size() != 4) co_return 1;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(content_of(fast[size_t(i)]), "{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(first->size(), fast[0].size());
    // Compares addresses, since equal bytes would also be seen if each peer had its own encoding.
    // first and fast keep their buffers alive, so an address cannot have been reused.
    for (std::size_t i = 0; i < first->size(); ++i)
      EXPECT_EQ((*first)[i].data(), fast[0][i].data()) << "the peers share one encoding";
    co_return 0;
  }());
}

// A peer that takes nothing for the stall wait holds up one publication that long; from then on
// it gets what its queue has room for, loses the rest and holds up nobody, until it has read its
// queue down to half.
TEST(IopubSend, APeerThatTakesNothingLosesWhatItsQueueCannotHold) {
  run_bounded([]() -> rt::Async<int> {
    Publisher publisher = iopub_publisher_new(wire_context_new("key", "kernel"), 4);
    publisher->stall_wait = std::chrono::milliseconds(50);
    auto [stuck_tx, stuck_rx] = rt::channel<Frames>(4);
    auto [fast_tx, fast_rx] = rt::channel<Frames>(100);
    auto stuck = co_await add_peer(publisher, std::move(stuck_tx));
    auto fast = co_await add_peer(publisher, std::move(fast_tx));
    std::vector<JupyterMessage> messages = numbered(publisher, 12);

    const auto start = rt::Clock::now();
    // Messages 0 to 3 fill the queue of four. Message 4 waits the full 50 ms and is lost, then 5,
    // 6 and 7 are lost at once: four losses for one wait. A second wait would bring the total to
    // at least 100 ms.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(co_await iopub_send(publisher, messages[size_t(i)]));
    const auto waited = rt::Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::milliseconds(100)) << "only the first loss waits";
    EXPECT_EQ(stuck->lost, 4u);
    EXPECT_TRUE(stuck->stalled);

    // Taking one is not enough to be waited for again: it gets the one that fits.
    stuck_rx.try_recv();
    // With 0 taken the queue holds 1, 2 and 3: message 8 fits, and message 9 becomes the fifth
    // loss.
    EXPECT_TRUE(co_await iopub_send(publisher, messages[8]));
    EXPECT_TRUE(co_await iopub_send(publisher, messages[9]));
    EXPECT_EQ(stuck->lost, 5u);
    // Read down to half, it is waited for again while it takes.
    stuck_rx.try_recv();
    stuck_rx.try_recv();
    // Messages 1 and 2 are gone, which leaves 3 and 8, half of four. That ends the stall, and 10
    // and 11 fill the two free places.
    EXPECT_TRUE(co_await iopub_send(publisher, messages[10]));
    EXPECT_TRUE(co_await iopub_send(publisher, messages[11]));
    EXPECT_FALSE(stuck->stalled);
    EXPECT_EQ(stuck->lost, 5u);

    EXPECT_EQ(contents(stuck_rx), (std::vector<std::string>{R"({"n":3})", R"({"n":8})", R"({"n":10})", R"({"n":11})"}));
    EXPECT_EQ(contents(fast_rx).size(), 12u) << "the other peer loses nothing";
    EXPECT_EQ(fast->lost, 0u);
    co_return 0;
  }());
}

// The next n frames the kernel sends, decoded with our own codec; a command reads "!" and its body.
rt::Async<std::vector<std::string>> read_frames(asio::ip::tcp::socket& s, sornet::ReadBuffer& buffer, std::size_t n) {
  std::vector<std::string> out;
  while (out.size() < n) {
    // Decodes before it reads, because one read can bring several frames. Bytes beyond the n-th
    // frame stay in the caller's buffer, so successive calls must pass the same one. A frame error
    // or a failed read returns fewer than n frames.
    auto d = sornet::decode_frame(buffer, sornet::FRAME_SIZE_CAP);
    if (auto* f = std::get_if<sornet::Frame>(&d)) {
      out.push_back((f->command ? "!" : "") + f->body.str());
      continue;
    }
    if (std::holds_alternative<sornet::FrameError>(d)) co_return out;
    auto room = buffer.room(64);
    auto [ec, got] = co_await s.async_read_some(asio::buffer(room.data(), room.size()), rt::use_result);
    if (ec) co_return out;
    buffer.commit(got);
  }
  co_return out;
}

TEST(IopubPeers, PublicationsFromTheHandshakeOnAndWelcomesToTheOneThatSubscribed) {
  run_bounded([]() -> rt::Async<int> {
    auto ex = co_await asio::this_coro::executor;
    Publisher publisher = iopub_publisher_new(wire_context_new("", "kernel"), 10);
    auto listener = rt::Listener::bind(ex, "127.0.0.1:0");
    std::uint16_t port = listener->port();
    TaskSet tasks(ex);
    tasks.spawn(iopub_accept_task(std::move(*listener), publisher));
    // A coroutine lambda with captures reaches them through its closure, so it has to be a named
    // local that outlives each call.
    auto peer_count = [&]() -> rt::Async<std::size_t> { co_return (co_await publisher->peers.lock())->size(); };

    auto client = co_await connect_to(port);
    co_await write_bytes(client, peer_greeting() + ready("SUB"));
    // Consumes exactly the kernel's 64-byte greeting and its READY, so the frame buffer starts at
    // the first message. The loop then waits until the peer is listed, because a publication sent
    // before that would not reach it.
    co_await read_bytes(client, 64 + ready("XPUB").size());
    while (co_await peer_count() == 0) co_await turn();
    sornet::ReadBuffer buffer;

    JupyterMessage before = message_new(*publisher->wire, "stream", json::Value::object({{"n", json::Value::integer(0)}}));
    EXPECT_TRUE(co_await iopub_send(publisher, before));
    auto published = co_await read_frames(client, buffer, 6);
    EXPECT_EQ(published.front(), "<IDS|MSG>");
    EXPECT_EQ(published.back(), R"({"n":0})") << "delivered before any SUBSCRIBE";

    co_await write_bytes(client, command_frame("SUBSCRIBE") + ping("p") + command_frame("CANCEL") +
                                     command_frame("SUBSCRIBE", "status"));
    // The first welcome has 6 frames, the ping's answer is 1 command, and the status welcome has 7
    // because its topic comes first. CANCEL gets no answer, or the indices below would shift.
    auto answers = co_await read_frames(client, buffer, 6 + 1 + 7);
    EXPECT_EQ(answers.size(), 14u);
    if (answers.size() == 14) {
      EXPECT_EQ(answers[0], "<IDS|MSG>");
      EXPECT_EQ(answers[5], R"({"subscription":""})");
      EXPECT_EQ(answers[6], "!" + sornet::pong_command("p"));
      EXPECT_EQ(answers[7], "status") << "a topic is the welcome's routing frame";
      EXPECT_EQ(answers[8], "<IDS|MSG>");
      EXPECT_EQ(answers[13], R"({"subscription":"status"})");
    }

    client.close();
    for (int i = 0; i < 5; ++i) co_await turn();
    EXPECT_TRUE(co_await iopub_send(publisher, before)) << "a peer that left holds up nothing";
    EXPECT_EQ(co_await peer_count(), 0u);
    co_return 0;
  }());
}

// Waits until the stdin routes hold `identity` on a connection other than `not_this`.
rt::Async<PeerHandle> routed(const StdinRouting& r, std::string identity, const PeerHandle* not_this) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // Registers before looking: a notification stores nothing for those not yet registered, so one
    // that came between the lookup and the wait would otherwise be lost. The inner block drops the
    // routes lock before the wait, so that the task adding the entry can take it.
    auto registration = r.stdin_connected->register_wait(ex);
    {
      auto routes = co_await r.stdin_routes->lock();
      auto it = routes->find(identity);
      if (it != routes->end() && !(not_this && it->second.outbox.same_channel(not_this->outbox))) co_return it->second;
    }
    co_await registration.wait();
  }
}

// Compares channels, not just names, since a newer connection can own the same identity.
rt::Async<bool> has_route(const StdinRouting& r, std::string identity, const PeerHandle& handle) {
  auto routes = co_await r.stdin_routes->lock();
  auto it = routes->find(identity);
  co_return it != routes->end() && it->second.outbox.same_channel(handle.outbox);
}

TEST(RouterPeers, StdinIdentityReplacedAndEndsSeenThroughHandles) {
  auto delivered = run_bounded([]() -> rt::Async<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto listener = rt::Listener::bind(ex, "127.0.0.1:0");
    std::uint16_t port = listener->port();
    TaskSet tasks(ex);
    StdinRouting routing = spawn_transport_tasks(std::move(*listener), wire_context_new("key", "kernel"), tasks);
    const std::string hello = peer_greeting() + ready("DEALER", "same");
    const std::size_t kernel_hello = 64 + ready("ROUTER").size();

    auto earlier = co_await connect_to(port);
    co_await write_bytes(earlier, hello);
    co_await read_bytes(earlier, kernel_hello);
    PeerHandle a = co_await routed(routing, "same", nullptr);

    auto later = co_await connect_to(port);
    co_await write_bytes(later, hello);
    co_await read_bytes(later, kernel_hello);
    // Passing a makes the wait skip the earlier connection's entry, which stays in the map until
    // the second handshake replaces it under the same identity.
    PeerHandle b = co_await routed(routing, "same", &a);
    EXPECT_TRUE(co_await has_route(routing, "same", b));

    earlier.close();
    EngineError end = co_await peer_ended(a);
    EXPECT_EQ(engine_error_fmt(end), "ZMTP connection failed: connection closed by peer");
    co_await turn();
    EXPECT_TRUE(co_await has_route(routing, "same", b)) << "the earlier one's end leaves the later one's entry";
    // A handle outlives its connection: sending through it now gives the same error that
    // peer_ended reported.
    Frames too_late{Bytes::copy("late")};
    auto refused = co_await send_to_peer(a, std::move(too_late));
    EXPECT_EQ(refused ? "sent" : engine_error_fmt(refused.error()), engine_error_fmt(end));

    Frames frames{Bytes::copy("hi")};
    EXPECT_TRUE(co_await send_to_peer(b, std::move(frames)));
    std::string got = co_await read_bytes(later, frame("hi").size());

    later.close();
    co_await peer_ended(b);
    co_await turn();
    EXPECT_FALSE(co_await has_route(routing, "same", b)) << "its own end removes it";

    auto other = co_await connect_to(port);
    co_await write_bytes(other, peer_greeting() + ready("DEALER", "other"));
    co_await read_bytes(other, kernel_hello);
    PeerHandle c = co_await routed(routing, "other", nullptr);
    tasks.abort_all(); // the kernel's shutdown: a cancelled connection publishes no end of its own
    EXPECT_EQ(engine_error_fmt(co_await peer_ended(c)), "router peer closed");
    co_return got;
  }());
  EXPECT_EQ(delivered, frame("hi"));
}

}  // namespace
}  // namespace gantrel
