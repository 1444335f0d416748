#pragma once
// The Jupyter connection file: the record, its typed reading with exact error texts, and the
// address each endpoint binds to.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "gantrel/src/error.hpp"
#include "json/json.hpp"

namespace gantrel {

struct ConnectionInfo {
  std::string transport;
  std::string ip;
  std::uint16_t shell_port = 0;
  std::uint16_t iopub_port = 0;
  std::uint16_t stdin_port = 0;
  std::uint16_t control_port = 0;
  std::uint16_t hb_port = 0;
  std::string key; // empty when absent
  std::string signature_scheme;
};

// The object form (members in any order, unknown ones skipped) or the array form (by position).
std::expected<ConnectionInfo, kavrel::json::ParseError> deserialize_connection_info(std::string_view bytes);

// "IP:PORT", after checking the transport and the signature scheme (Unavailable otherwise).
EngineResult<std::string> connection_endpoint(const ConnectionInfo& info, std::uint16_t port);

// The whole file as bytes, read and parsed; failures name the path. A file
// is a few hundred bytes: one past CONNECTION_FILE_LIMIT (a device without an
// end, say) fails as too large. `stop` is asked while the read waits (on a
// FIFO, say) and between its blocks: true ends it as cancelled.
inline constexpr std::uint64_t CONNECTION_FILE_LIMIT = std::uint64_t(1) << 20;
EngineResult<ConnectionInfo> read_connection_file(const std::string& path, const std::function<bool()>& stop = {});

}  // namespace gantrel
