#pragma once
// Jupyter messages on the wire: the record, the per-kernel context every message is built and
// checked with, fresh headers, and the frames of a signed multipart message in both directions.

#include <cstdint>
#include <ctime>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/random.hpp"
#include "gantrel/src/wire/signing.hpp"
#include "json/json.hpp"
#include "sornet/src/socket/bytes.hpp"

namespace gantrel {

using sornet::Bytes;

struct JupyterMessage {
  std::vector<Bytes> identities;
  kavrel::json::Value header = kavrel::json::Value::object();
  kavrel::json::Value parent_header = kavrel::json::Value::object();
  kavrel::json::Value metadata = kavrel::json::Value::object();
  kavrel::json::Value content = kavrel::json::Value::object();
  std::vector<Bytes> buffers;
};

// Built once per kernel start and shared by its endpoints and services.
struct WireContext {
  Signer signer;
  ReplayGuard seen_signatures;
  std::string session;
  std::string username;

  WireContext(std::string_view key, std::string username);
};

using Wire = std::shared_ptr<WireContext>;

Wire wire_context_new(std::string_view key, std::string username);

struct WireError {
  enum class Kind : std::uint8_t { MissingDelimiter, MissingParts, BadSignature, DuplicateSignature, Json };
  Kind kind = Kind::MissingDelimiter;
  kavrel::json::ParseError json; // for Json

  std::string display() const;
  std::string debug() const;
};

// A random version-4 UUID in its 36-character form.
using kavrel::uuid_v4;
// RFC 3339 in UTC with +00:00, the fraction in the fewest of 3, 6 or 9 digits, none for zero.
std::string date_text(std::int64_t seconds, std::uint32_t nanos);
std::string date_now();

JupyterMessage message_new(const WireContext& ctx, std::string_view msg_type, kavrel::json::Value content,
                           const JupyterMessage* parent = nullptr);
inline JupyterMessage message_new_for(const WireContext& ctx, const JupyterMessage& parent, std::string_view msg_type,
                                      kavrel::json::Value content) {
  return message_new(ctx, msg_type, std::move(content), &parent);
}

// Identities, the delimiter, the signature, the four compact JSON parts, the buffers.
std::vector<Bytes> encode_message(const WireContext& ctx, const JupyterMessage& msg);
// Checks the signature (recording it when accepted) before any JSON is read.
std::expected<JupyterMessage, WireError> decode_message(WireContext& ctx, std::vector<Bytes> frames);

// The member when it is a JSON string, else empty.
std::string_view header_msg_id(const JupyterMessage& msg);
std::string_view header_msg_type(const JupyterMessage& msg);

}  // namespace gantrel
