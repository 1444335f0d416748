/*
 * Builds Jupyter messages and converts them to and from signed multipart frames. message_new fills
 * in a fresh header from the WireContext. encode_message writes the four JSON parts, signs them
 * and lays out the frames, and decode_message finds the delimiter, checks the signature and only
 * then parses. Encoding leaves the shared context unchanged, while decoding adds to its record of
 * seen signatures.
 */
#include "gantrel/src/wire/message.hpp"

#include <cstdio>
#include <ctime>

#include "base/core.hpp"

namespace gantrel {

namespace json = kavrel::json;

namespace {

constexpr std::string_view DELIMITER = "<IDS|MSG>";
const Bytes delimiter_frame(nullptr, DELIMITER.data(), DELIMITER.size());

// The view points into the header's own text, so it holds only while that message lives unchanged.
std::string_view string_member(const json::Value& header, std::string_view key) {
  const json::Value* v = header.find(key);
  return v && v->is_string() ? std::string_view(v->text) : std::string_view();
}

// One JSON part: an object when `object`, else any value; white space around it only.
std::expected<json::Value, WireError> read_part(const Bytes& frame, bool object) {
  auto v = json::parse(frame.view());
  if (!v) return std::unexpected(WireError{WireError::Kind::Json, std::move(v).error()});
  if (object && !v->is_object()) {
    // Where the value ends: the whole frame was read.
    std::size_t line = 1, column = 0;
    for (char c : frame.view()) {
      if (c == '\n') ++line, column = 0;
      else ++column;
    }
    return std::unexpected(WireError{WireError::Kind::Json, {json::type_mismatch(*v, "a map"), line, column}});
  }
  return std::move(*v);
}

}  // namespace

// The session id is drawn once here, so messages built with one context share a session while each
// gets its own msg_id.
WireContext::WireContext(std::string_view key, std::string user)
    : signer(key), session(uuid_v4()), username(std::move(user)) {}

Wire wire_context_new(std::string_view key, std::string username) {
  return std::make_shared<WireContext>(key, std::move(username));
}

std::string WireError::display() const {
  switch (kind) {
  case Kind::MissingDelimiter: return "missing <IDS|MSG> delimiter";
  case Kind::MissingParts: return "insufficient Jupyter message parts";
  case Kind::BadSignature: return "invalid message signature";
  case Kind::DuplicateSignature: return "duplicate message signature";
  case Kind::Json: return "invalid message JSON: " + json.text();
  }
  return {};
}

std::string WireError::debug() const {
  switch (kind) {
  case Kind::MissingDelimiter: return "MissingDelimiter";
  case Kind::MissingParts: return "MissingParts";
  case Kind::BadSignature: return "BadSignature";
  case Kind::DuplicateSignature: return "DuplicateSignature";
  case Kind::Json: return "Json(" + json.text() + ")";
  }
  return {};
}

std::string date_text(std::int64_t seconds, std::uint32_t nanos) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (nanos) {
    // Picks the shortest of the three widths that loses nothing: 120000000 gives ".120", 1500000
    // gives ".001500" and 5 gives ".000000005". The value must be below one billion, or the first
    // form would print more than three digits.
    if (nanos % 1'000'000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", nanos / 1'000);
    else n = std::snprintf(buf, sizeof buf, ".%09u", nanos);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string date_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return date_text(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

JupyterMessage message_new(const WireContext& ctx, std::string_view msg_type, json::Value content,
                           const JupyterMessage* parent) {
  JupyterMessage m;
  m.header = json::Value::object({
      {"msg_id", json::Value::string(uuid_v4())},
      {"session", json::Value::string(ctx.session)},
      {"username", json::Value::string(ctx.username)},
      {"date", json::Value::string(date_now())},
      {"msg_type", json::Value::string(std::string(msg_type))},
      {"version", json::Value::string("5.3")},
  });
  // Only the parent's header is taken over, not its identities, which the caller has to add for
  // routing. Without a parent this stays an empty object.
  if (parent) m.parent_header = parent->header;
  m.content = std::move(content);
  return m;
}

std::vector<Bytes> encode_message(const WireContext& ctx, const JupyterMessage& msg) {
  // The four parts in one chunk, each frame a slice of it.
  std::string text;
  text.reserve(512);
  // End offsets are kept rather than views, because text may move in memory as it grows. Parts of
  // 100, 2, 2 and 50 bytes give ends 100, 102, 104 and 154, so the last slice starts at 104 and is
  // 50 long.
  std::size_t ends[4];
  const json::Value* parts[4] = {&msg.header, &msg.parent_header, &msg.metadata, &msg.content};
  for (int i = 0; i < 4; ++i) {
    json::write_to(text, *parts[i]);
    ends[i] = text.size();
  }
  Bytes all = Bytes::copy(text);
  Bytes json_frames[4];
  std::size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    json_frames[i] = all.slice(start, ends[i] - start);
    start = ends[i];
  }
  // Signs the very slices that are sent. Writing the JSON a second time for either purpose could
  // produce other bytes and break the match.
  std::string signature = ctx.signer.sign(json_frames[0].view(), json_frames[1].view(), json_frames[2].view(),
                                          json_frames[3].view());

  std::vector<Bytes> frames;
  // The 6 are the delimiter, the signature and the four JSON parts.
  frames.reserve(msg.identities.size() + 6 + msg.buffers.size());
  frames.insert(frames.end(), msg.identities.begin(), msg.identities.end());
  frames.push_back(delimiter_frame);
  frames.push_back(Bytes::copy(signature));
  for (auto& f : json_frames) frames.push_back(std::move(f));
  frames.insert(frames.end(), msg.buffers.begin(), msg.buffers.end());
  return frames;
}

std::expected<JupyterMessage, WireError> decode_message(WireContext& ctx, std::vector<Bytes> frames) {
  std::size_t d = 0;
  while (d < frames.size() && frames[d].view() != DELIMITER) ++d;
  if (d == frames.size()) return std::unexpected(WireError{WireError::Kind::MissingDelimiter, {}});
  // The signature and four parts must follow the delimiter. With one identity d is 1, so at least
  // 7 frames are needed: 7 - 1 - 1 = 5. The check above ensures d is below the size, so the
  // subtraction cannot wrap.
  if (frames.size() - d - 1 < 5) return std::unexpected(WireError{WireError::Kind::MissingParts, {}});
  // The check runs on the raw frames. An accepted signature is recorded even if the JSON then
  // fails to parse, so the same message sent again is reported as a duplicate, not as a JSON
  // error.
  switch (verify_signature(ctx.signer, ctx.seen_signatures, frames[d + 1].view(), frames[d + 2].view(),
                           frames[d + 3].view(), frames[d + 4].view(), frames[d + 5].view())) {
  case Verdict::Accepted: break;
  case Verdict::Mismatch: return std::unexpected(WireError{WireError::Kind::BadSignature, {}});
  case Verdict::Replayed: return std::unexpected(WireError{WireError::Kind::DuplicateSignature, {}});
  }
  JupyterMessage m;
  // Moves out only the frames before the delimiter, so the indexes from d + 1 on still hold their
  // parts.
  m.identities.assign(std::make_move_iterator(frames.begin()), std::make_move_iterator(frames.begin() + d));
  m.header = TRY(read_part(frames[d + 2], true));
  m.parent_header = TRY(read_part(frames[d + 3], true));
  m.metadata = TRY(read_part(frames[d + 4], true));
  m.content = TRY(read_part(frames[d + 5], false));
  // The length check guarantees at least d + 6 frames; with exactly that many, the range is empty
  // and there are no buffers.
  m.buffers.assign(std::make_move_iterator(frames.begin() + d + 6), std::make_move_iterator(frames.end()));
  return m;
}

std::string_view header_msg_id(const JupyterMessage& msg) { return string_member(msg.header, "msg_id"); }
std::string_view header_msg_type(const JupyterMessage& msg) { return string_member(msg.header, "msg_type"); }

}  // namespace gantrel
