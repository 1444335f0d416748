/*
 * Runs small JSON records through run_reference_case and compares the verdict that comes back,
 * mostly as written JSON text. A record holds code and an expectation, which may be a captured
 * value, further code, an error name, printed output or null for no result. The tables go through
 * check, which sets a time limit and a new interrupt flag for each record. Tests that need their
 * own limit, a flag already set or the full run result build their options themselves. The line
 * reader and the reader of captured values are also tested directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.hpp"
#include "reference/reference.hpp"

namespace kavrel {
namespace {

// Leaves the options to the caller, so a flag set beforehand or a missing time limit reaches the
// run unchanged. Unlike check, it returns the verdict with all its members.
json::Value check_with(const std::string& record_text, const RunOptions& options) {
  auto record = json::parse(record_text);
  EXPECT_TRUE(record.has_value()) << record_text;
  return record ? run_reference_case(*record, options) : json::Value();
}

std::string check(const std::string& record_text) {
  auto record = json::parse(record_text);
  EXPECT_TRUE(record.has_value()) << record_text;
  // EXPECT_TRUE lets the function go on, and ASSERT_TRUE cannot be used where a value is returned,
  // so this test keeps an unparsed record from being dereferenced.
  if (!record) return "";
  RunOptions options;
  // Bounds a case that would not end: it then comes back as a timeout and fails the comparison
  // instead of holding up the whole run.
  options.time_limit = std::chrono::seconds(10);
  options.interrupt = make_interrupt_flag();
  json::Value v = run_reference_case(*record, options);
  // The actual run result is tested through its status and message only.
  json::Value shown = json::Value::object();
  // Everything but the one member is copied, so an unexpected extra member shows in the text and
  // fails the exact comparison.
  for (auto& [k, m] : v.members)
    if (k != "actual") shown.set(k, m);
  return json::write(shown);
}

struct VerdictCase {
  const char* record;
  const char* verdict;
};

const std::string PASS = R"({"status":"pass"})";
// The message is pasted in as it stands, so the caller must write it already escaped for JSON,
// with \" for a quote. The same holds for invalid.
std::string mismatch(const std::string& m) { return R"({"status":"mismatch","message":")" + m + R"("})"; }
std::string invalid(const std::string& m) { return R"({"status":"invalid","message":")" + m + R"("})"; }

// A captured value is compared loosely and expected_code strictly: 2ₓ agrees with a captured 2 but
// not with the code 2. By default 0.1+0.2 agrees with 0.3, and with both tolerances at 0 it does
// not. A tolerance that is text has no effect here, a negative one spoils the expectation, and
// -0.0 is accepted.
TEST(ReferenceCase, Verdicts) {
  // Several faults share this message: no expectation at all, a captured value without a prototype
  // or not an object, and a negative tolerance.
  const std::string no_indep = invalid("invalid or missing independent expectation");
  // Positions in messages count from 0 along the outer array, so a difference inside the second
  // nested vector is still reported as data[1]. Code that gives no result passes against null, and
  // also against expectation code that gives none.
  const std::pair<std::string, std::string> cases[] = {
      // Captured values are floats; not strict, so the integer 2 agrees.
      {R"({"code":"1+1","expected":{"shape":[],"data":[2],"prototype":0}})", PASS},
      {R"({"code":"2ₓ","expected":{"shape":[],"data":[2],"prototype":0}})", PASS},
      {R"({"code":"2ₓ","expected_code":"2ₓ"})", PASS},
      {R"({"code":"2ₓ","expected_code":"2"})", mismatch("atom")},
      {R"({"code":"0.1+0.2","expected":{"shape":[],"data":[0.3],"prototype":0}})", PASS},
      {R"({"code":"0.1+0.2","expected":{"shape":[],"data":[0.3],"prototype":0},"relative_tolerance":0,)"
       R"("absolute_tolerance":0})",
       mismatch("atom")},
      {R"({"code":"0.1+0.2","expected":{"shape":[],"data":[0.3],"prototype":0},"relative_tolerance":"x"})", PASS},
      {R"({"code":"1","expected":{"shape":[],"data":[1],"prototype":0},"relative_tolerance":-1})", no_indep},
      {R"({"code":"1","expected":{"shape":[],"data":[1],"prototype":0},"absolute_tolerance":-0.0})", PASS},
      {R"({"code":"2","expected":{"shape":[],"data":[2]}})", no_indep},
      {R"({"code":"2","expected":2})", no_indep},
      {R"({"code":"⍝ nothing","expected":null})", PASS},
      {R"({"code":"1","expected":null})", mismatch("expected no result")},
      {R"({"code":""})", no_indep},
      {R"({"code":"","expected":{"shape":[],"data":[1],"prototype":0}})", mismatch("no result")},
      {R"({"code":"1","expected_error":"DOMAIN ERROR"})", mismatch("expected DOMAIN ERROR")},
      {R"({"code":"+","expected_code":"1"})", mismatch("unexpected function or operator result")},
      {R"({"code":"1","expected_code":"+"})", invalid("expectation must produce a value or no result")},
      {R"({"code":"1","expected_code":"÷'a'"})", invalid("expectation must produce a value or no result")},
      {R"({"code":"","expected_code":"⍝"})", PASS},
      {R"({"code":"a←1","expected_code":"1"})", PASS},
      {R"({"code":"1 2","expected_code":"1"})", mismatch("atom versus array")},
      {R"({"code":"2 3⍴0","expected_code":"3 2⍴0"})", mismatch("shape: [2, 3] != [3, 2]")},
      {R"({"code":"1 2 3","expected_code":"1 5 3"})", mismatch("data[1]")},
      {R"({"code":"1 2 3","expected":{"shape":[3],"data":[1,2,3],"prototype":0}})", PASS},
      // Strict keeps Booleans apart from other exact numbers; captured values do not.
      {R"({"code":"1=1","expected_code":"1ₓ"})", mismatch("atom")},
      {R"({"code":"1=1","expected":{"shape":[],"data":[1],"prototype":0}})", PASS},
      {R"({"code":"1ₓ÷3ₓ","expected":{"shape":[],"data":[0.3333333333333333],"prototype":0}})", PASS},
      {R"({"code":"1ₓ÷3ₓ","expected_code":"1÷3"})", mismatch("atom")},
      {R"({"code":"[\"a\":1]","expected_code":"[\"b\":1]"})", mismatch("axis keys or names")},
      {R"({"code":"[\"a\":1]","expected_code":"[\"a\":1]"})", PASS},
      {R"j({"code":"(1 2)(3 4)","expected_code":"(1 2)(3 5)"})j", mismatch("data[1]")},
      {R"j({"code":"(1 2)(3 4)","expected_code":"(1 2)(3 4 5)"})j", mismatch("data[1]")},
      {R"({"code":"\"\"","expected_code":"⍬"})", mismatch("prototype")},
      // Order of validation: code, then output expectation, then input.
      {R"({"expected":null})", invalid("missing code")},
      {R"({"code":1})", invalid("missing code")},
      {R"({"code":"1","expected_output":1,"input":1})", invalid("output expectation must be text")},
      {R"({"code":"1","input":1,"expected":null})", invalid("input must be text")},
  };
  // The record is printed with a failure, as it is the only thing that tells the cases apart.
  for (const auto& [record, want] : cases) EXPECT_EQ(check(record), want) << record;
}

TEST(ReferenceCase, Errors) {
  // The error name must match in full. DOMAIN alone does not match DOMAIN ERROR, and the verdict
  // is then the run's own error with its kind and message.
  EXPECT_EQ(check(R"({"code":"÷'a'","expected_error":"DOMAIN ERROR"})"), PASS);
  EXPECT_EQ(check(R"({"code":"÷'a'","expected_error":"DOMAIN"})"),
            R"({"status":"error","kind":"DOMAIN ERROR","message":"expected numeric elements"})");
  // Counts down from 100 million by recursion, which is meant to take far longer than the 20
  // milliseconds allowed.
  auto record = json::parse(R"({"code":"{⍵=0 ? 0 ; ∇ ⍵-1} 1e8","expected_code":"0"})");
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(20);
  options.interrupt = make_interrupt_flag();
  // The verdict is written out whole here, so this also shows that a timeout comes without the
  // actual run result.
  EXPECT_EQ(json::write(run_reference_case(*record, options)),
            R"({"status":"timeout","message":"evaluation deadline exceeded"})");
  // An interrupt in the expectation code makes the case unusable; in the code it is the verdict.
  options.time_limit.reset();
  // With the time limit cleared, only the flag can stop a run. Setting it beforehand avoids the
  // need for a second thread and its timing.
  options.interrupt->store(true);
  EXPECT_EQ(check_with(R"({"code":"1","expected_code":"1"})", options).find("status")->text, "invalid");
  // A null expectation has no code to run, so the interrupt can only fall in the tested code,
  // whose long countdown gives it time to be noticed.
  record = json::parse(R"({"code":"{⍵=0 ? 0 ; ∇ ⍵-1} 1e8","expected":null})");
  json::Value v = run_reference_case(*record, options);
  EXPECT_EQ(v.find("status")->text, "interrupt");
  // Leaves room for just one member beside the status.
  EXPECT_EQ(v.members.size(), 2u);
}

TEST(ReferenceCase, ActualIsTheRunResult) {
  // The expectation differs from the code's result on purpose, so the value 1.0 found below can
  // only come from the tested code.
  auto record = json::parse(R"({"code":"⎕←5 ⋄ 1","expected_code":"2"})");
  RunOptions options;
  options.interrupt = make_interrupt_flag();
  json::Value v = run_reference_case(*record, options);
  ASSERT_NE(v.find("actual"), nullptr);
  EXPECT_EQ(json::write(*v.find("actual")),
            R"({"value":1.0,"output":[{"kind":"explicit","data":{"text/plain":"5"}}],)"
            R"("error":null})");
}

TEST(ReferenceCase, Output) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"code":"⎕←1 2 3","expected_code":"1 2 3","expected_output":"1 2 3"})", PASS},
      {R"({"code":"⎕←1 2 3","expected_code":"1 2 3","expected_output":"1 2 3\n"})", PASS},
      {R"({"code":"⎕←1 2 3","expected_code":"1 2 3","expected_output":"1 2 3\n\n"})",
       mismatch(R"(output: \"1 2 3\" != \"1 2 3\\n\\n\")")},
      {R"({"code":"⎕←\"a\"\"\\\"","expected_code":"\"a\"\"\\\"","expected_output":"x\t\u0001\u0085"})",
       mismatch(R"(output: \"a\\\"\\\\\" != \"x\\t\\u{1}\\u{85}\")")},
      // An expected error skips the value, not the output.
      {R"({"code":"⎕←7 ⋄ ÷'a'","expected_error":"DOMAIN ERROR","expected_output":"8"})",
       mismatch(R"(output: \"7\" != \"8\")")},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(check(record), want) << record;
}

TEST(ReferenceCase, TestpathFixtureIsRemoved) {
  // The fixture's code gives a value, so expecting no result is a mismatch and not an error.
  EXPECT_EQ(check(R"({"code":"testpath","expected":null})"), mismatch("expected no result"));
  auto record = json::parse(R"({"code":"testpath","expected_code":"1"})");
  RunOptions options;
  options.interrupt = make_interrupt_flag();
  json::Value v = run_reference_case(*record, options);
  // The path is a character array, written as one JSON text for each character, so the loop below
  // joins them back into a string.
  const json::Value* data = v.find("actual")->find("value")->find("data");
  std::string path;
  for (const json::Value& c : data->items) path += c.text;
  EXPECT_EQ(std::filesystem::path(path).filename(), "data");
  // The directory that holds data must be gone too, and by the time the run has returned.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
}

// A line ends at \n or \r\n, and a last line without an ending still counts. A \r with no \n after
// it stays part of the text, so a\rb is one line.
TEST(InputLines, Cutting) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) {
    InputLines in(c.input);
    std::vector<std::string> got;
    while (auto line = in.read_line("ignored").value()) got.push_back(*line);
    EXPECT_EQ(got, c.lines) << c.input;
    // Once the lines are used up, reading the rest succeeds with an empty text.
    EXPECT_EQ(in.read_all().value(), "");
  }
  InputLines in("a\r\nb\nc");
  EXPECT_EQ(in.read_line("").value(), "a");
  // Takes up where read_line stopped, and adds the newline that the last line lacks: b\nc is
  // returned as b\nc\n.
  EXPECT_EQ(in.read_all().value(), "b\nc\n");
  EXPECT_EQ(in.read_all().value(), "");
  // Line endings are made uniform as well, with \r\n coming out as \n.
  EXPECT_EQ(InputLines("a\r\nb").read_all().value(), "a\nb\n");
}

TEST(ReferenceCase, Input) {
  // Each read of ⎕ takes one line, and a line left over, like z, is no fault. Empty input differs
  // from none: the first gives an empty vector, while a record without an input member makes the
  // read fail with IO ERROR.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"code":"a←⎕ ⋄ b←⎕ ⋄ a,b","input":"x\ny\nz\n","expected_code":"\"xy\""})", PASS},
      // At the end of input a read gives an empty vector.
      {R"({"code":"a←⎕","input":"","expected":{"shape":[0],"data":[],"prototype":0}})", PASS},
      {R"({"code":"a←⎕","expected_error":"IO ERROR"})", PASS},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(check(record), want) << record;
}

TEST(CapturedValue, Reading) {
  // The parse result is dereferenced unchecked, so each text given here must be valid JSON, even
  // where the value it describes is to be refused.
  auto read = [](const char* text) { return captured_value_from_json(*json::parse(text)); };
  auto scalar = read(R"({"shape":[],"data":[2],"prototype":0})");
  ASSERT_TRUE(scalar);
  // The 2 has no decimal point in the JSON, yet it is read as a float.
  EXPECT_EQ(scalar->tag(), Tag::Float);
  EXPECT_FALSE(read(R"({"shape":[],"data":[2]})"));
  EXPECT_FALSE(read("2"));
  // Numbers with a blank as prototype are refused, while characters with the same prototype are
  // accepted.
  EXPECT_FALSE(read(R"({"shape":[2],"data":[1,2],"prototype":" "})"));
  EXPECT_TRUE(read(R"({"shape":[2],"data":["a","b"],"prototype":" "})"));
}

}  // namespace
}  // namespace kavrel
