/*
 * Pins the JSON written for a finished run, mostly as exact text, so member order and number
 * format count as part of the contract. Source is run in a session, or a RunResult is filled by
 * hand, then turned into a JSON value and written out. Function values get the closest attention:
 * a bare one or one in a plain array turns the result into an error, while one held under a
 * record's key is dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "array/array.hpp"
#include "error/presentation.hpp"
#include "keyed/keyed.hpp"
#include "protocol/run_json.hpp"
#include "protocol/value_json.hpp"

namespace kavrel {
namespace {

// Running a lone "+" leaves its result in r.function rather than in r.value. The session is
// static, so it is made once and outlives the items handed out.
Item function_item() {
  static std::unique_ptr<Session> s = session_new();
  RunResult r = run_source(*s, "+", RunOptions{});
  KV_CHECK(r.function, "no function value");
  return Item::function(r.function);
}

// Each call makes its own session, so no names or output carry over from one program to the next.
std::string run(const char* code, bool echo) {
  auto s = session_new();
  RunOptions options;
  options.echo = echo;
  return json::write(worker_result_json(run_source(*s, code, options)));
}

TEST(RunJson, ValueOutputAndError) {
  EXPECT_EQ(run("1+2", false), "{\"value\":3.0,\"output\":[],\"error\":null}");
  // Echo adds a display event to output and leaves value as it was: the number is 3.0 in value but
  // the text "3" in the event.
  EXPECT_EQ(run("1+2", true),
            "{\"value\":3.0,\"output\":[{\"kind\":\"display\",\"data\":{\"text/plain\":\"3\"}}],\"error\":null}");
  EXPECT_EQ(run("", false), "{\"value\":null,\"output\":[],\"error\":null}");
  std::string failed = run("(1", false);
  // rfind with position 0 is a prefix test. The text stops at the span's opening bracket, so the
  // span's numbers are not pinned.
  EXPECT_EQ(failed.rfind("{\"value\":null,\"output\":[],\"error\":{\"source\":{\"name\":\"<input>\",\"text\":\"(1\"},"
                         "\"span\":[",
                         0),
            0u)
      << failed;
  EXPECT_NE(failed.find("\"kind\":\"SYNTAX\",\"message\":"), std::string::npos) << failed;
  EXPECT_NE(failed.find(",\"display\":\"SYNTAX ERROR: "), std::string::npos) << failed;
  EXPECT_NE(failed.find(",\"calls\":[]}}"), std::string::npos) << failed;
}

TEST(RunJson, FunctionsCannotBeExported) {
  const char* refused =
      "{\"value\":null,\"output\":[],\"error\":{\"source\":{\"name\":\"<json>\",\"text\":\"\"},\"span\":[0,0],"
      "\"kind\":\"DOMAIN\",\"message\":\"functions cannot be exported through JSON\","
      "\"display\":\"DOMAIN ERROR: functions cannot be exported through JSON";
  // The expected text ends inside the display string, so whatever follows the message there is
  // left open.
  EXPECT_EQ(run("+", false).rfind(refused, 0), 0u) << run("+", false);

  RunResult holding;
  holding.value = array_from_items({2}, {Item::integer(1), function_item()}).value();
  EXPECT_FALSE(value_to_json(*holding.value));
  // The same refusal as for a bare function, though here the function is the second item of an
  // array and the RunResult carried no error.
  EXPECT_EQ(json::write(worker_result_json(holding)).rfind(refused, 0), 0u);

  // Deep inside a nested array too, and as a lone scalar.
  Item nested = array_from_items({1}, {*holding.value}).value();
  EXPECT_FALSE(value_to_json(nested));
  EXPECT_FALSE(element_to_json(function_item()));

  // A run that already failed keeps its own error.
  RunResult failed = holding;
  // The value still holds a function, so exporting it would fail too; the VALUE error must not be
  // replaced by that DOMAIN refusal.
  failed.error = make_error(SourceSpan{make_source("<input>", "x"), 0, 1}, ErrorKind(ErrorCode::Value), "m");
  EXPECT_NE(json::write(worker_result_json(failed)).find("\"kind\":\"VALUE\",\"message\":\"m\""), std::string::npos);
}

TEST(RunJson, RecordsLoseTheirFunctionMembers) {
  Item inner = keyed_vector_new({make_text("f"), make_text("n")}, {function_item(), Item::integer(2)}).value();
  RunResult r;
  // Pruning reaches both levels: the outer record drops "g" and shrinks from three entries to two,
  // and inner drops "f" and keeps only "n".
  r.value = keyed_vector_new({make_text("a"), make_text("g"), make_text("r")}, {Item::integer(1), function_item(), inner})
                .value();
  EXPECT_EQ(json::write(worker_result_json(r)),
            "{\"value\":{\"shape\":[2],\"data\":[1,{\"shape\":[1],\"data\":[2],\"prototype\":0,\"axis_keys\":[[\"n\"]]}],"
            "\"prototype\":0,\"axis_keys\":[[\"a\",\"r\"]]},\"output\":[],\"error\":null}");

  // A record nested in a plain array is pruned; the plain array's own function item is not.
  Item plain = array_from_items({2}, {inner, Item::character(U'x')}).value();
  EXPECT_EQ(json::write(*value_to_json(prune_function_entries(plain))).rfind(
                "{\"shape\":[2],\"data\":[{\"shape\":[1],\"data\":[2],\"prototype\":0,\"axis_keys\":[[\"n\"]]},\"x\"]", 0),
            0u);
  Item with_function = array_from_items({2}, {inner, function_item()}).value();
  // The function here is a plain array item without a key, so pruning leaves it in place and the
  // export still fails.
  EXPECT_FALSE(value_to_json(prune_function_entries(with_function)));
  // Nothing to prune: the very same array comes back.
  Item clean = keyed_vector_new({make_text("n")}, {Item::integer(2)}).value();
  // Compares addresses, not contents, so an equal copy would fail.
  EXPECT_EQ(&prune_function_entries(clean).as_array(), &clean.as_array());
}

TEST(RunJson, EventsWriteTextsAndBase64Bytes) {
  OutputEvent e;
  e.kind = OutputKind::Explicit;
  e.data["text/plain"] = MimeData::of_text("a\"b\n");
  // Four bytes show the padding: 137, 80, 78 encode as "iVBO" and the leftover 71 as "Rw==". The
  // expected text lists image/png first although text/plain was set first.
  e.data["image/png"] = MimeData::of_bytes({137, 80, 78, 71});
  EXPECT_EQ(json::write(output_event_json(e)),
            "{\"kind\":\"explicit\",\"data\":{\"image/png\":\"iVBORw==\",\"text/plain\":\"a\\\"b\\n\"}}");
  EXPECT_EQ(json::write(output_event_json(plain_output_event(OutputKind::Text, "x"))),
            "{\"kind\":\"text\",\"data\":{\"text/plain\":\"x\"}}");
}

TEST(RunJson, ErrorRecordsListEveryCallInnermostFirst) {
  auto src = make_source("f.kvr", "abcdefghij");
  EvalError err = make_error(SourceSpan{src, 0, 1}, ErrorKind(ErrorCode::Domain), "boom");
  // Call i gets the span [i, i+1], so calls[0] must read [1,2] and calls[7] must read [8,9].
  for (uint64_t i = 1; i <= 8; ++i) err.calls.push_back(CallSite{SourceSpan{src, i, i + 1}});
  json::Value rec = error_record_json(err);
  std::vector<std::string> keys;
  for (const auto& m : rec.members) keys.push_back(m.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "span", "kind", "message", "display", "calls"}));
  const json::Value* calls = rec.find("calls");
  ASSERT_EQ(calls->items.size(), 8u);
  EXPECT_EQ(json::write(calls->items[0]), "{\"source\":{\"name\":\"f.kvr\",\"text\":\"abcdefghij\"},\"span\":[1,2]}");
  // members[1] is the span, since a call record writes its source first.
  EXPECT_EQ(json::write(calls->items[7].members[1].second), "[8,9]");
  EXPECT_EQ(rec.find("display")->text, error_display_text(err));
  // The display text shortens the list and only counts the last 2 of the 8 calls, while the calls
  // member keeps them all.
  EXPECT_NE(rec.find("display")->text.find(" ... 2 more calls"), std::string::npos);

  // A custom kind is written as its own text in place of a built-in name such as DOMAIN.
  EvalError custom = make_error(SourceSpan{src, 0, 0}, ErrorKind::custom(make_text("MINE")), "x");
  EXPECT_EQ(error_record_json(custom).find("kind")->text, "MINE");
}

}  // namespace
}  // namespace kavrel
