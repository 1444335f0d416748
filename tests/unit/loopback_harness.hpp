#pragma once
// Loopback exchanges with a hand-made ZMTP peer: frames built byte by byte, and a runtime that
// fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include <asio/steady_timer.hpp>

#include "runtime_harness.hpp"
#include "sornet/src/socket/codec.hpp"

namespace gantrel::rt::testing {

// Runs `body` on a fresh runtime; after `limit` the runtime is stopped and the test fails.
template <class T>
T run_bounded(Async<T> body, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  asio::io_context io;
  bool timed_out = false;
  asio::steady_timer guard(io, limit);
  guard.async_wait([&](std::error_code ec) {
    if (ec) return;
    timed_out = true;
    io.stop();
  });
  auto out = block_on(io, std::move(body));
  guard.cancel();
  EXPECT_FALSE(timed_out) << "timed out after " << limit.count() << " ms";
  if (out.end != TaskEnd::Finished) {
    ADD_FAILURE() << "main task did not finish: " << out.failure;
    return T{};
  }
  return std::move(*out.value);
}

inline Async<void> turn(std::chrono::milliseconds d = std::chrono::milliseconds(2)) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(use_result);
}

inline std::string peer_greeting() {
  auto g = sornet::null_greeting(0);
  return std::string(reinterpret_cast<const char*>(g.data()), g.size());
}

inline std::string frame(std::string_view body, bool more = false) {
  std::string out;
  sornet::encode_frame(body, more, false, out);
  return out;
}

// A command frame: the short name, then the rest of the body as given.
inline std::string command_frame(std::string_view name, std::string_view rest = {}) {
  std::string body(1, static_cast<char>(name.size()));
  body += name;
  body += rest;
  std::string out;
  sornet::encode_frame(body, false, true, out);
  return out;
}

inline std::string ready(std::string_view type, std::string_view identity = {}) {
  std::string out;
  sornet::encode_frame(sornet::ready_command(type, identity.empty() ? std::nullopt : std::optional(identity)), false,
                       true, out);
  return out;
}

inline std::string ping(std::string_view context) { return command_frame("PING", std::string("\0\x05", 2) + std::string(context)); }

inline std::string pong(std::string_view context) {
  std::string out;
  sornet::encode_frame(sornet::pong_command(context), false, true, out);
  return out;
}

// Reads until the stream ends or fails.
inline Async<std::string> read_to_end(asio::ip::tcp::socket& s) {
  std::string out;
  char chunk[4096];
  for (;;) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(chunk), use_result);
    out.append(chunk, n);
    if (ec) co_return out;
  }
}

}  // namespace gantrel::rt::testing
