/*
 * Turns the bytes of a JSON connection record into a ConnectionInfo and builds bind addresses from
 * it. read_connection_file loads the bytes and hands them to deserialize_connection_info, which
 * runs one Reading over them. The object form finds a member's index by name and the array form
 * uses the element's position; both then go through field(i), which checks the type and stores the
 * value. A failing step returns false, the error text stays in the reader, and run() picks it up.
 * Transport and signature scheme are plain strings to the parser; connection_endpoint is what
 * refuses unsupported ones.
 */
#include "gantrel/src/connection.hpp"

#include <array>
#include <optional>

#include "base/posix_io.hpp"

namespace gantrel {

namespace json = kavrel::json;

namespace {

constexpr std::size_t FIELD_COUNT = 9;
// The order is that of the array form's elements. KEY_FIELD, is_port_field, port() and text()
// hard-code positions in it, so a moved or inserted name means changing them too.
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "transport", "ip", "shell_port", "iopub_port", "stdin_port", "control_port", "hb_port", "key", "signature_scheme",
};
constexpr std::size_t KEY_FIELD = 7;

bool is_port_field(std::size_t i) { return i >= 2 && i <= 6; }

// What a type error says was found; numbers as integers or floating point, as written.
std::string found(const json::Value& v) {
  if (!v.is_number()) return json::describe(v);
  // Goes by the spelling, not the value: `1e3` is floating point although it is whole.
  bool integer = v.text.find_first_of(".eE") == std::string::npos;
  return (integer ? "integer `" : "floating point `") + v.text + "`";
}

std::string kind_only(const json::Value& v) {
  switch (v.kind) {
  case json::Kind::Bool: return "boolean";
  case json::Kind::Number: return v.text.find_first_of(".eE") == std::string::npos ? "integer" : "floating point";
  default: return json::describe(v);
  }
}

class Reading {
 public:
  explicit Reading(std::string_view bytes) : r_(bytes) {}

  std::expected<ConnectionInfo, json::ParseError> run() {
    if (!top()) return std::unexpected(r_.error());
    if (!r_.finish()) return std::unexpected(r_.error());
    return std::move(info_);
  }

 private:
  bool top() {
    auto c = r_.peek();
    if (c == '{') return object();
    if (c == '[') return array();
    json::Value v;
    // The whole value is parsed before it is refused, so malformed JSON is reported as such and
    // not as a wrong type.
    if (!r_.value(v)) return false;
    return r_.fail_after("invalid type: " + found(v) + ", expected struct ConnectionInfo");
  }

  bool field(std::size_t i) {
    json::Value v;
    if (!r_.value(v)) return false;
    if (is_port_field(i)) {
      if (!v.is_number()) return r_.fail_after("invalid type: " + found(v) + ", expected u16");
      if (v.text.find_first_of(".eE") != std::string::npos)
        return r_.fail_after("invalid type: " + found(v) + ", expected u16");
      // Both failures share one message: 65535 is stored, while 65536 gives "invalid value:
      // integer `65536`, expected u16". Past this check the cast below cannot truncate.
      auto n = json::number_as_u64(v);
      if (!n || *n > 65535) return r_.fail_after("invalid value: integer `" + v.text + "`, expected u16");
      port(i) = static_cast<std::uint16_t>(*n);
    } else {
      // A key of the wrong type is still a secret: its kind is named, never its value.
      if (!v.is_string())
        return r_.fail_after("invalid type: " + (i == KEY_FIELD ? kind_only(v) : found(v)) + ", expected a string");
      text(i) = std::move(v.text);
    }
    // Set only once the value is stored; object() relies on it to find repeated and missing
    // members.
    seen_[i] = true;
    return true;
  }

  bool object() {
    bool empty = false;
    if (!r_.open_object(empty)) return false;
    for (bool more = !empty; more;) {
      std::string key;
      if (!r_.key(key)) return false;
      std::size_t i = 0;
      while (i < FIELD_COUNT && FIELD_NAMES[i] != key) ++i;
      if (i == FIELD_COUNT) {
        // The value of an unknown member still has to be consumed, or next_in_object would not
        // stand behind it.
        json::Value ignored;
        if (!r_.value(ignored)) return false;
      } else {
        if (seen_[i]) return r_.fail_after("duplicate field `" + key + "`");
        if (!field(i)) return false;
      }
      if (!r_.next_in_object(more)) return false;
    }
    // Reports the first absent name in table order, whatever the order in the input. An absent key
    // is let through and leaves info_.key empty.
    for (std::size_t i = 0; i < FIELD_COUNT; ++i)
      if (!seen_[i] && i != KEY_FIELD) return r_.fail_after("missing field `" + std::string(FIELD_NAMES[i]) + "`");
    return true;
  }

  bool array() {
    bool empty = false;
    if (!r_.open_array(empty)) return false;
    // Both the number of elements read and the index of the next one. An array of 3 is reported as
    // length 3, while 7 and 8 elements are both reported as 8, since only the scheme is then still
    // required.
    std::size_t count = 0;
    for (bool more = !empty; more;) {
      // Nine elements are stored and another follows: it is refused before being read.
      if (count == FIELD_COUNT) return r_.fail_at("trailing characters");
      if (!field(count)) return false;
      ++count;
      if (!r_.next_in_array(more)) return false;
    }
    // A missing key takes its default, so an array that stops there is short by the scheme.
    if (count < FIELD_COUNT)
      return r_.fail_after("invalid length " + std::to_string(count < KEY_FIELD ? count : 8) +
                           ", expected struct ConnectionInfo with 9 elements");
    return true;
  }

  // The default stands for index 6; field() calls this only when is_port_field(i) holds. text()
  // likewise covers index 8 by its default.
  std::uint16_t& port(std::size_t i) {
    switch (i) {
    case 2: return info_.shell_port;
    case 3: return info_.iopub_port;
    case 4: return info_.stdin_port;
    case 5: return info_.control_port;
    default: return info_.hb_port;
    }
  }
  std::string& text(std::size_t i) {
    switch (i) {
    case 0: return info_.transport;
    case 1: return info_.ip;
    case 7: return info_.key;
    default: return info_.signature_scheme;
    }
  }

  json::PullReader r_;
  ConnectionInfo info_;
  std::array<bool, FIELD_COUNT> seen_{};
};

}  // namespace

std::expected<ConnectionInfo, json::ParseError> deserialize_connection_info(std::string_view bytes) {
  return Reading(bytes).run();
}

EngineResult<std::string> connection_endpoint(const ConnectionInfo& info, std::uint16_t port) {
  if (info.transport != "tcp")
    return std::unexpected(EngineError{EngineErrorKind::Unavailable, "only TCP connection files are supported", nullptr});
  if (info.signature_scheme != "hmac-sha256")
    return std::unexpected(
        EngineError{EngineErrorKind::Unavailable, "unsupported signature scheme " + info.signature_scheme, nullptr});
  return info.ip + ":" + std::to_string(port);
}

EngineResult<ConnectionInfo> read_connection_file(const std::string& path, const std::function<bool()>& stop) {
  auto bytes = kavrel::read_file_bounded(path, kavrel::ReadBound{CONNECTION_FILE_LIMIT}, stop);
  if (!bytes) return std::unexpected(error_with_context("reading " + path, io_error(bytes.error())));
  auto info = deserialize_connection_info(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!info) return std::unexpected(error_with_context("parsing " + path, json_error(std::move(info).error())));
  return std::move(*info);
}

}  // namespace gantrel
