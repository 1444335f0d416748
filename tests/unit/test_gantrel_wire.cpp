/*
 * Pins the exact text and bytes of the message format: signatures, the replay window, header
 * dates, decoding, encoding and error messages. Decoding finds the delimiter, checks the signature
 * against the part bytes, records it to refuse repeats, and only then parses JSON; the tests fix
 * that order by which error comes out. Expected values are mostly whole literals, so a change in
 * wording, spacing or key order fails here. The wire context carries the record of signatures
 * seen, so tests with a signing key depend on the order of their decode calls.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "gantrel/src/error.hpp"
#include "gantrel/src/wire/message.hpp"
#include "gantrel/src/wire/signing.hpp"

namespace gantrel {
namespace {

namespace json = kavrel::json;
using namespace std::string_literals;

TEST(WireSigning, HmacSha256KnownAnswersWithTheDataSplitAcrossParts) {
  struct Case {
    std::string key, data, hex;
  };
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
  // Key lengths sit on both sides of the 64-byte block of SHA-256: 64 bytes are used as they are,
  // 65 and 131 are hashed down first.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {std::string(64, 'k'), R"({"a":1}{}{}{})", "81b028997288dfd320667cdecec76aea7a3e823e5bddf4265200f854d4c9c63c"},
      {std::string(65, 'k'), R"({"a":1}{}{}{})", "bb7c2c3284aafad7f6878dab80d7dccdaf81d3b6ae976eca3c20dd2c3a1e3e34"},
  };
  for (const auto& c : cases) {
    std::string_view d = c.data;
    // Splits the data into four parts to show that part boundaries do not enter the signature. For
    // the 8 bytes of "Hi There" q is 2, giving "Hi", " T", "h" and "ere". Data must not be empty,
    // since the last substr would start past its end.
    std::size_t q = d.size() / 4;
    EXPECT_EQ(sign_parts(c.key, d.substr(0, q), d.substr(q, q), d.substr(2 * q, 1), d.substr(2 * q + 1)), c.hex);
    EXPECT_EQ(sign_parts(c.key, d, "", "", ""), c.hex) << "only the joined bytes count";
  }
  EXPECT_EQ(sign_parts("", "a", "b", "c", "d"), "");
}

TEST(WireSigning, VerifyComparesExactlyAndRefusesReplays) {
  Signer signer("secret");
  ReplayGuard guard;
  std::string good = signer.sign("{}", "{}", "{}", "{}");
  std::string upper = good;
  // The inner cast matters: toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Near misses of the good signature: the right length, another case, stray bytes at either end,
  // one digit short. Comparison is exact, so hex in capitals is refused too.
  const std::string mismatches[] = {std::string(64, '0'), upper, good + "\n", " " + good, good.substr(0, 63), ""};
  for (const auto& bad : mismatches) EXPECT_EQ(verify_signature(signer, guard, bad, "{}", "{}", "{}", "{}"), Verdict::Mismatch) << bad;
  EXPECT_EQ(verify_signature(signer, guard, good, "{}", "{}", "{}", "{}"), Verdict::Accepted);
  EXPECT_EQ(verify_signature(signer, guard, good, "{}", "{}", "{}", "{}"), Verdict::Replayed);

  Signer open("");
  EXPECT_EQ(verify_signature(open, guard, "anything", "{}", "{}", "{}", "{}"), Verdict::Accepted);
  EXPECT_EQ(verify_signature(open, guard, "anything", "{}", "{}", "{}", "{}"), Verdict::Accepted);
}

TEST(WireSigning, ReplayWindowForgetsTheOldestFirst) {
  ReplayGuard guard(2);
  EXPECT_TRUE(guard.record("a"));
  EXPECT_TRUE(guard.record("b"));
  // A refused repeat does not renew an entry's age. The window of two holds a and b, c pushes out
  // a, then a pushes out b, which leaves c and a; so the last c is refused.
  EXPECT_FALSE(guard.record("a"));
  EXPECT_TRUE(guard.record("c"));
  EXPECT_TRUE(guard.record("a")) << "the oldest was forgotten";
  EXPECT_FALSE(guard.record("c"));
}

TEST(WireHeaders, DateTextAndMessageId) {
  const std::int64_t t = 1772719629; // 2026-03-05T14:07:09Z
  EXPECT_EQ(date_text(t, 0), "2026-03-05T14:07:09+00:00");
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 120,000,000 ns
  // gives .120, 123,400,000 ns needs six digits, and 1,000 ns gives .000001.
  EXPECT_EQ(date_text(t, 120'000'000), "2026-03-05T14:07:09.120+00:00");
  EXPECT_EQ(date_text(t, 123'400'000), "2026-03-05T14:07:09.123400+00:00");
  EXPECT_EQ(date_text(t, 123'456'789), "2026-03-05T14:07:09.123456789+00:00");
  EXPECT_EQ(date_text(t, 1'000), "2026-03-05T14:07:09.000001+00:00");
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string a = uuid_v4(), b = uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

std::vector<Bytes> frames_of(std::initializer_list<std::string> parts) {
  std::vector<Bytes> out;
  for (const auto& p : parts) out.push_back(Bytes::copy(p));
  return out;
}

// The frames of a message signed with `key`, after `before` routing frames.
std::vector<Bytes> signed_frames(std::string_view key, std::vector<std::string> before, std::string header,
                                 std::string content = "{}") {
  std::vector<Bytes> out;
  for (auto& b : before) out.push_back(Bytes::copy(b));
  out.push_back(Bytes::copy("<IDS|MSG>"));
  // The signature covers the four parts exactly as they are pushed below. Without routing frames
  // the delimiter is frame 0, the signature 1, the header 2 and the parent 3, which tests use to
  // alter single frames.
  out.push_back(Bytes::copy(sign_parts(key, header, "{}", "{}", content)));
  for (const auto& p : {header, "{}"s, "{}"s, content}) out.push_back(Bytes::copy(p));
  return out;
}

std::string decode_error(WireContext& ctx, std::vector<Bytes> frames) {
  auto m = decode_message(ctx, std::move(frames));
  return m ? "ok" : m.error().display();
}

TEST(WireDecode, DelimiterPartsAndJson) {
  auto ctx = wire_context_new("", "kernel");
  struct Case {
    std::vector<Bytes> frames;
    const char* outcome;
  };
  // The delimiter has to match a whole frame, and at least five frames must follow it. Header and
  // parent must be maps, while content may be null or a string; whitespace around a value is
  // allowed. Columns count from 1: in "{}{}" the first extra character is column 3.
  const Case cases[] = {
      {{}, "missing <IDS|MSG> delimiter"},
      {frames_of({"id", "<IDS|MSG>x", "", "{}", "{}", "{}", "{}"}), "missing <IDS|MSG> delimiter"},
      {frames_of({"<IDS|MSG>", "", "{}", "{}", "{}"}), "insufficient Jupyter message parts"},
      {frames_of({"<IDS|MSG>", "junk", "{}", "{}", "{}", "{}"}), "ok"},
      {frames_of({"<IDS|MSG>", "", "[]", "{}", "{}", "{}"}), "invalid message JSON: invalid type: sequence, expected a map at line 1 column 2"},
      {frames_of({"<IDS|MSG>", "", "\"s\"", "{}", "{}", "{}"}), "invalid message JSON: invalid type: string \"s\", expected a map at line 1 column 3"},
      {frames_of({"<IDS|MSG>", "", "{}{}", "{}", "{}", "{}"}), "invalid message JSON: trailing characters at line 1 column 3"},
      {frames_of({"<IDS|MSG>", "", "{}", "1", "{}", "{}"}), "invalid message JSON: invalid type: number 1, expected a map at line 1 column 1"},
      {frames_of({"<IDS|MSG>", "", " {} ", "\n{}\n", "{}", "null"}), "ok"},
      {frames_of({"<IDS|MSG>", "", "{}", "{}", "{}", "\"text\""}), "ok"},
      {frames_of({"<IDS|MSG>", "", "{}", "{}", "{}", "{"}), "invalid message JSON: EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> frames = c.frames;
    EXPECT_EQ(decode_error(*ctx, std::move(frames)), c.outcome);
  }
}

TEST(WireDecode, IdentitiesBuffersAndSecondDelimiter) {
  auto ctx = wire_context_new("", "kernel");
  // The first delimiter divides the message: frames before it are identities, and those after the
  // content are buffers, even one that equals the delimiter.
  auto m = decode_message(*ctx, frames_of({"a", "b", "<IDS|MSG>", "", "{}", "{}", "{}", "{}", "buf1", "<IDS|MSG>"}));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->identities.size(), 2u);
  EXPECT_EQ(m->identities[1], "b");
  ASSERT_EQ(m->buffers.size(), 2u);
  EXPECT_EQ(m->buffers[1], "<IDS|MSG>");
  // A second delimiter right after the first is taken as the signature.
  m = decode_message(*ctx, frames_of({"<IDS|MSG>", "<IDS|MSG>", "{}", "{}", "{}", "{}"}));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->identities.empty());
  EXPECT_TRUE(m->buffers.empty());
}

TEST(WireDecode, SignatureCheckedFirstAndRecordedEvenWhenJsonFails) {
  auto ctx = wire_context_new("key", "kernel");
  auto good = signed_frames("key", {"route"}, R"({"msg_id":"1"})");
  EXPECT_EQ(decode_error(*ctx, good), "ok");
  EXPECT_EQ(decode_error(*ctx, good), "duplicate message signature");

  // Correctly signed but not JSON. The second attempt reports a duplicate instead of the JSON
  // error, which shows that the signature is recorded before parsing.
  auto broken = signed_frames("key", {}, "{not json");
  EXPECT_EQ(decode_error(*ctx, broken), "invalid message JSON: key must be a string at line 1 column 2");
  EXPECT_EQ(decode_error(*ctx, broken), "duplicate message signature");

  auto wrong = signed_frames("other", {}, "{}");
  EXPECT_EQ(decode_error(*ctx, wrong), "invalid message signature");
  EXPECT_EQ(decode_error(*ctx, wrong), "invalid message signature") << "a mismatch records nothing";

  auto upper = signed_frames("key", {}, R"({"msg_id":"2"})");
  std::string sig = upper[1].str();
  for (char& c : sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper[1] = Bytes::copy(sig);
  EXPECT_EQ(decode_error(*ctx, upper), "invalid message signature");

  // Bytes moved between adjacent parts keep the signature; the JSON reading then decides.
  auto moved = signed_frames("key", {}, R"({"msg_id":"3"})");
  // The closing brace moves from the header to the start of the parent, so the joined bytes stay
  // the same. The header is now 13 bytes without its brace, hence column 13.
  moved[2] = Bytes::copy(R"({"msg_id":"3")");
  moved[3] = Bytes::copy("}{}");
  EXPECT_EQ(decode_error(*ctx, moved), "invalid message JSON: EOF while parsing an object at line 1 column 13");
}

TEST(WireEncode, FramesSignatureAndCompactJsonInOrder) {
  auto ctx = wire_context_new("key", "kernel");
  // The parent header must come back byte for byte: keys in their order, 1.0 not shortened to 1,
  // and 1e400, which no double can hold, kept as written.
  auto parent = decode_message(*ctx, signed_frames("key", {}, R"({"z":1,"msg_id":"p","x":1.0,"y":1e400})"));
  ASSERT_TRUE(parent);
  auto reply = message_new_for(*ctx, *parent, "kernel_info_reply",
                               json::Value::object({{"status", json::Value::string("ok")},
                                                    {"text", json::Value::string("a\"\\/\x01\x7f\xc3\xa9\n")}}));
  reply.identities.push_back(Bytes::copy("route"));
  auto frames = encode_message(*ctx, reply);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0], "route");
  EXPECT_EQ(frames[1], "<IDS|MSG>");
  EXPECT_EQ(frames[2].view(), sign_parts("key", frames[3].view(), frames[4].view(), frames[5].view(), frames[6].view()));
  EXPECT_EQ(frames[4], R"({"z":1,"msg_id":"p","x":1.0,"y":1e400})");
  EXPECT_EQ(frames[5], "{}");
  // The quote, the backslash and the control characters 0x01 and newline are escaped; the slash,
  // 0x7f and the UTF-8 bytes go out as they are.
  EXPECT_EQ(frames[6], "{\"status\":\"ok\",\"text\":\"a\\\"\\\\/\\u0001\x7f\xc3\xa9\\n\"}");
  std::regex header(R"(\{"msg_id":"[0-9a-f-]{36}","session":"[0-9a-f-]{36}","username":"kernel","date":"[0-9T:.+-]+","msg_type":"kernel_info_reply","version":"5\.3"\})");
  EXPECT_TRUE(std::regex_match(frames[3].str(), header)) << frames[3].view();
  // The same context can read its own message back, so encoding does not record the signature;
  // otherwise this would be a duplicate.
  auto back = decode_message(*ctx, frames);
  ASSERT_TRUE(back);
  EXPECT_EQ(header_msg_type(*back), "kernel_info_reply");
  EXPECT_EQ(back->parent_header, parent->header);

  auto open = wire_context_new("", "kernel");
  auto welcome = encode_message(*open, message_new(*open, "iopub_welcome", json::Value::object()));
  EXPECT_EQ(welcome[0], "<IDS|MSG>");
  EXPECT_TRUE(welcome[1].empty()) << "the signature frame is there, empty";
  EXPECT_EQ(welcome[3], "{}");
  EXPECT_EQ(welcome[4], "{}");
}

TEST(WireEncode, HeaderAccessorsWantStrings) {
  JupyterMessage m;
  // A numeric msg_id reads as an empty string, not as "5", and does not fail.
  m.header = *json::parse(R"({"msg_id":5,"msg_type":"x"})");
  EXPECT_EQ(header_msg_id(m), "");
  EXPECT_EQ(header_msg_type(m), "x");
}

TEST(WireErrors, EngineForms) {
  EXPECT_EQ(engine_error_fmt(invalid_message_error(WireError{WireError::Kind::BadSignature, {}})),
            "invalid Jupyter message: invalid message signature");
  // A default WireError is a missing delimiter, and wrapping it for the engine makes it a protocol
  // error.
  EXPECT_EQ(invalid_message_error(WireError{}).kind, EngineErrorKind::Protocol);
  EXPECT_EQ(WireError{}.debug(), "MissingDelimiter");
  EXPECT_EQ(engine_error_fmt(service_closed_error()), "kernel service closed: channel closed");
  EXPECT_EQ(engine_error_fmt(blocking_service_closed_error()), "kernel service closed: receiving on a closed channel");
  auto t = task_closed_error("task was cancelled");
  EXPECT_EQ(t.kind, EngineErrorKind::Closed);
  EXPECT_EQ(engine_error_fmt(t), "kernel task closed: task was cancelled");
}

}  // namespace
}  // namespace gantrel
