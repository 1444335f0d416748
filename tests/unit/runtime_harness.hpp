#pragma once
// Runs a test's coroutine on a fresh runtime and gives its result; a fault or an abort fails the test.

#include <gtest/gtest.h>

#include <string>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "gantrel/src/runtime/runtime.hpp"

namespace gantrel::rt::testing {

template <class T>
T run_main(asio::io_context& io, Async<T> body) {
  auto out = block_on(io, std::move(body));
  if (out.end != TaskEnd::Finished) {
    ADD_FAILURE() << "main task did not finish: " << out.failure;
    throw std::runtime_error("main task did not finish");
  }
  return std::move(*out.value);
}

// A raw TCP client for byte-exact exchanges.
inline Async<asio::ip::tcp::socket> connect_to(std::uint16_t port) {
  asio::ip::tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
  s.set_option(asio::ip::tcp::no_delay(true));
  co_return s;
}

inline Async<void> write_bytes(asio::ip::tcp::socket& s, std::string bytes) {
  co_await asio::async_write(s, asio::buffer(bytes), asio::use_awaitable);
}

inline Async<std::string> read_bytes(asio::ip::tcp::socket& s, std::size_t n) {
  std::string out(n, '\0');
  auto [ec, got] = co_await asio::async_read(s, asio::buffer(out), use_result);
  out.resize(got);
  co_return out;
}

}  // namespace gantrel::rt::testing
