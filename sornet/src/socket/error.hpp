#pragma once
// The error of every ZMTP connection operation.

#include <cstdint>
#include <string>

namespace sornet {

struct SocketError {
  enum class Kind : std::uint8_t { Io, Closed, Protocol };
  Kind kind = Kind::Io;
  std::string text; // Io: the I/O error's own text; Protocol: the reason

  static SocketError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static SocketError closed() { return {Kind::Closed, {}}; }
  static SocketError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }

  // "io error: …", "connection closed by peer", "protocol error: …"
  std::string display() const;
};

}  // namespace sornet
