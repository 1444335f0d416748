#pragma once
// ZMTP 3.1 connections over an accepted TCP stream: the NULL handshake, multipart messages,
// PINGs and subscriptions. The kernel is always the accepting side.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "sornet/src/socket/bytes.hpp"
#include "sornet/src/socket/codec.hpp"
#include "sornet/src/socket/error.hpp"

namespace sornet {

template <class T>
using SocketResult = std::expected<T, SocketError>;

// One TCP stream, shared by the reading and the writing side, so that the two may wait at once.
using Stream = std::shared_ptr<asio::ip::tcp::socket>;

// All progress of a read lives here, so a read abandoned while it waits loses nothing.
struct ReadSide {
  Stream stream;
  std::vector<Bytes> frames; // the message in progress
  std::size_t frames_bytes = 0;
  ReadBuffer buffer;
  std::size_t cap = FRAME_SIZE_CAP;
};

struct WriteSide {
  Stream stream;
  std::string buffer;
};

struct Socket {
  ReadSide reader;
  WriteSide writer;
  std::vector<Property> properties; // the peer's READY, as received
};

namespace incoming {
struct Message {
  std::vector<Bytes> frames;
};
struct Subscribe {
  Bytes topic;
};
struct Cancel {
  Bytes topic;
};
struct Ping {
  Bytes context;
};
}  // namespace incoming

using Incoming = std::variant<incoming::Message, incoming::Subscribe, incoming::Cancel, incoming::Ping>;

asio::awaitable<SocketResult<Socket>> socket_handshake(asio::ip::tcp::socket stream, std::string our_type);
asio::awaitable<SocketResult<Incoming>> read_multipart(ReadSide& socket);
// MORE on every frame but the last; the whole message goes out in one pass.
asio::awaitable<SocketResult<void>> send_multipart(WriteSide& socket, std::vector<Bytes> frames);
asio::awaitable<SocketResult<void>> send_pong(WriteSide& socket, Bytes context);

}  // namespace sornet
