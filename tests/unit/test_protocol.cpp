/*
 * Checks the JSON form of values in both directions, and the cost and refusal checks made before
 * writing. Text is parsed to JSON, read into an item and written again, so one string comparison
 * covers reader and writer. The cost computed beforehand is compared with that of the JSON really
 * built, except for values whose JSON would be huge, where bounds are tested instead. Those huge
 * or very deep values come from short programs run in a session.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "array/array.hpp"
#include "eval/session.hpp"
#include "protocol/value_json.hpp"

namespace kavrel {
namespace {

// The text must be valid JSON, so that the failures tested below come from the value reader and
// not from the parser. Numbers out of range, such as 1e400, still have to parse here.
json::Value j(const char* text) {
  auto v = json::parse(text);
  KV_CHECK(v.has_value(), "bad test JSON");
  return std::move(*v);
}

// Counts the value itself and everything below it; member names add nothing. For
// {"shape":[2],"data":[1,2],"prototype":0} that is 1 for the object, 2 for the shape, 3 for the
// data and 1 for the prototype, 7 in all.
uint64_t json_values(const json::Value& v) {
  uint64_t n = 1;
  for (const json::Value& e : v.items) n += json_values(e);
  for (const json::Member& m : v.members) n += json_values(m.second);
  return n;
}

// What value_json_cost must count for a value: the written text and a
// record for each JSON value in it.
uint64_t written_cost(const Item& value) {
  // Builds the whole tree and its text, so it must be kept to values of modest size.
  auto written = value_to_json(value);
  KV_CHECK(written.has_value(), "an unwritable test value");
  return json::write(*written).size() + json_values(*written) * sizeof(json::Value);
}

// Half of the range, so a sum can run past the cap without wrapping round.
constexpr uint64_t NO_CAP = std::numeric_limits<uint64_t>::max() / 2;

// Read then write again: the written text shows what was read. The cost
// counted beforehand is always that of what was written.
std::string read_write(const char* text, bool floats = false) {
  // A refusal is returned as text with a prefix, which lets tables of successes and of failures
  // share this function.
  auto item = array_from_json(j(text), floats);
  if (!item) return "error: " + item.error();
  auto back = value_to_json(*item);
  if (!back) return "unwritable";
  EXPECT_EQ(value_json_cost(*item, NO_CAP), written_cost(*item)) << text;
  return json::write(*back);
}

// Fatal assertions need a void function, so a failed program is recorded with EXPECT and replaced
// by 0; the test goes on without touching a missing value.
Item value_of(Session& s, const std::string& code) {
  RunResult r = run_source(s, code, RunOptions{});
  EXPECT_TRUE(!r.error && r.value) << code << ": " << (r.error ? r.error->message : "no value");
  if (r.error || !r.value) return Item::integer(0);
  return *r.value;
}

// ((1 1) 1) nested: every level writes a prototype as deep as its data, so
// the text doubles with each level.
std::string nested_pairs(int levels) {
  // Three levels give "(((1 1) 1) 1)": all opening parentheses first, then one closing for each
  // level. At least one level is needed for them to balance.
  std::string code(size_t(levels), '(');
  code += "1 1)";
  for (int i = 1; i < levels; ++i) code += " 1)";
  return code;
}

TEST(ValueProtocol, ReadsValuesAndWritesThemBack) {
  struct Case {
    const char* input;
    bool floats;
    const char* written;
  };
  // Written text is normalised, not copied. 6/-4 becomes -3/2 with the sign on the numerator, and
  // 4/2 becomes the integer 2. The prototype of a nonempty array is derived from its data, so the
  // "x" given with [1,2] comes back as 0, while an empty array keeps the one it was given. 1e-400
  // underflows to 0.0 and is accepted.
  const Case cases[] = {
      {"5", false, "5"},
      {"-0", false, "0"},
      {"3.0", false, "3.0"},
      {"3e0", false, "3.0"},
      {"3", true, "3.0"},
      {"123456789012345678901234567890", false, "123456789012345678901234567890"},
      {"123456789012345678901234567890", true, "1.2345678901234568e29"},
      {"1e-400", false, "0.0"},
      {"true", false, "true"},
      {"\"\xC3\xA9\"", false, "\"\xC3\xA9\""},
      {"{\"rational\":[\"6\",\"-4\"]}", false, "{\"rational\":[\"-3\",\"2\"]}"},
      {"{\"rational\":[\"4\",\"2\"]}", false, "2"},
      {"{\"rational\":[\"+1_000\",\"3\"]}", false, "{\"rational\":[\"1000\",\"3\"]}"},
      {"{\"rational\":[\"100000000000000000000000\",\"1\"]}", false, "100000000000000000000000"},
      {"{\"complex\":[1.5,0]}", false, "1.5"},
      {"{\"complex\":[0,1]}", false, "{\"complex\":[0.0,1.0]}"},
      {"{\"infinity\":-1}", false, "{\"infinity\":-1}"},
      {"{\"nan\":null}", false, "{\"nan\":1}"},
      {"{\"nan\":1,\"complex\":[1,2]}", false, "{\"nan\":1}"},
      {"{\"shape\":[],\"data\":[5],\"prototype\":0}", false, "{\"shape\":[],\"data\":[5],\"prototype\":0}"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":\"x\"}", false, "{\"shape\":[2],\"data\":[1,2],\"prototype\":0}"},
      {"{\"shape\":[0],\"data\":[],\"prototype\":\" \"}", false, "{\"shape\":[0],\"data\":[],\"prototype\":\" \"}"},
      {"{\"shape\":[0],\"data\":[],\"prototype\":0}", false, "{\"shape\":[0],\"data\":[],\"prototype\":0}"},
      {"{\"shape\":[1],\"data\":[{\"shape\":[2],\"data\":[1.5,true],\"prototype\":0}],\"prototype\":0}", false,
       "{\"shape\":[1],\"data\":[{\"shape\":[2],\"data\":[1.5,true],\"prototype\":0.0}],"
       "\"prototype\":{\"shape\":[2],\"data\":[0.0,false],\"prototype\":0.0}}"},
      // An element object: "infinity" wins; the value itself: "shape" wins.
      {"{\"shape\":[1],\"data\":[{\"infinity\":1,\"shape\":[]}],\"prototype\":0}", false,
       "{\"shape\":[1],\"data\":[{\"infinity\":1}],\"prototype\":0.0}"},
      {"{\"shape\":[1,1],\"data\":[1],\"prototype\":0,\"axis_names\":[null,\"b\"]}", false,
       "{\"shape\":[1,1],\"data\":[1],\"prototype\":0,\"axis_names\":[null,\"b\"]}"},
      {"{\"shape\":[2,1],\"data\":[1,2],\"prototype\":0,\"axis_names\":[\"a\",\"b\"]}", false,
       "{\"shape\":[2,1],\"data\":[1,2],\"prototype\":0,\"axis_names\":[\"a\",\"b\"]}"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_keys\":[[\"k1\",\"k2\"]]}", false,
       "{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_keys\":[[\"k1\",\"k2\"]]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_write(c.input, c.floats), c.written) << c.input;
}

TEST(ValueProtocol, ReadingFailures) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Neighbours of accepted input show where the limits lie: "+1_000" reads but "_1" and "+-2" do
  // not, and 1e400 is refused though 1e-400 reads as zero. The dimension 18446744073709551616 is
  // 2^64, one more than an unsigned 64-bit integer holds. A missing prototype gives the same error
  // as a null one.
  const Case cases[] = {
      {"null", "invalid KVR element"},
      {"[1,2]", "invalid KVR element"},
      {"{}", "invalid KVR element"},
      {"\"\"", "expected one character"},
      {"\"ab\"", "expected one character"},
      {"1e400", "DOMAIN ERROR"},
      {"{\"infinity\":1.0}", "infinity sign must be 1 or -1"},
      {"{\"infinity\":2}", "infinity sign must be 1 or -1"},
      {"{\"rational\":[\"1\"]}", "expected rational numerator and denominator"},
      {"{\"rational\":[1,2]}", "expected decimal integer string"},
      {"{\"rational\":[\"1\",\"0\"]}", "DOMAIN ERROR"},
      {"{\"rational\":[\"_1\",\"2\"]}", "invalid integer"},
      {"{\"rational\":[\"1\",\"+-2\"]}", "invalid integer"},
      {"{\"rational\":[\"1.5\",\"2\"]}", "invalid integer"},
      {"{\"rational\":[\"-\",\"2\"]}", "invalid integer"},
      {"{\"complex\":1}", "expected real and imaginary components"},
      {"{\"complex\":[null,1]}", "invalid real component"},
      {"{\"complex\":[1,1e999]}", "invalid imaginary component"},
      {"{\"shape\":2,\"data\":[]}", "expected array shape"},
      {"{\"shape\":[2.0],\"data\":[1,2],\"prototype\":0}", "invalid array dimension"},
      {"{\"shape\":[-1],\"data\":[],\"prototype\":0}", "invalid array dimension"},
      {"{\"shape\":[18446744073709551616],\"data\":[],\"prototype\":0}", "invalid array dimension"},
      {"{\"shape\":[1]}", "expected array data"},
      {"{\"shape\":[2],\"data\":[1,2]}", "invalid KVR element"},
      {"{\"shape\":[2,2],\"data\":[1,2,3],\"prototype\":0}", "LENGTH ERROR"},
      {"{\"shape\":[3],\"data\":[],\"prototype\":0}", "LENGTH ERROR"},
      {"{\"shape\":[2],\"data\":[1,null],\"prototype\":null}", "invalid KVR element"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_names\":[\"a\",\"b\"]}",
       "axis_names must have one entry per axis"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_names\":\"a\"}",
       "invalid type: string \"a\", expected a sequence"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_names\":[3]}",
       "invalid type: number 3, expected a string"},
      {"{\"shape\":[1,1],\"data\":[1],\"prototype\":0,\"axis_names\":[\"a\",\"a\"]}", "DOMAIN ERROR"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_keys\":[]}", "axis_keys must have one entry per axis"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_keys\":[[\"a\",\"a\"]]}", "axis keys must be unique"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_keys\":[[\"a\"]]}", "key lists must match array axes"},
      {"{\"shape\":[2],\"data\":[1,2],\"prototype\":0,\"axis_keys\":[{}]}",
       "invalid type: map, expected a sequence"},
      // Document order: a bad prototype beats bad axis names.
      {"{\"axis_names\":7,\"prototype\":null,\"data\":[1],\"shape\":[1]}", "invalid KVR element"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_write(c.input), std::string("error: ") + c.error) << c.input;
}

TEST(ValueProtocol, ReadsExactnessByMode) {
  auto exact = element_from_json(j("3"), false);
  ASSERT_TRUE(exact && exact->is(Tag::Integer));
  // Too large for 64 bits, yet kept exact: such an integer is held under the Rational tag.
  auto big = element_from_json(j("123456789012345678901234567890"), false);
  ASSERT_TRUE(big && big->is(Tag::Rational));
  auto as_float = element_from_json(j("7"), true);
  ASSERT_TRUE(as_float && as_float->is(Tag::Float));
  EXPECT_EQ(as_float->as_f64(), 7.0);
  // The member's value plays no part: 0 here, and null and 1 in the table above, all read as NaN.
  auto nan = element_from_json(j("{\"nan\":0}"), false);
  ASSERT_TRUE(nan && nan->is(Tag::Float));
  EXPECT_TRUE(std::isnan(nan->as_f64()));
  // "shape" decides for the value itself, "infinity" for an element.
  json::Value both = j("{\"infinity\":1,\"shape\":[],\"data\":[1],\"prototype\":0}");
  auto as_value = array_from_json(both, false);
  ASSERT_TRUE(as_value && as_value->is(Tag::Array));
  auto as_element = element_from_json(both, false);
  ASSERT_TRUE(as_element && as_element->is(Tag::Float));
  EXPECT_EQ(as_element->as_f64(), INFINITY);
  // Makes 129 axes of length 1: one in the opening text and 128 from the loop. Their product is 1,
  // which matches the single data item, so the rank is what gets refused.
  std::string deep = "{\"shape\":[1";
  for (int axis = 1; axis < 129; ++axis) deep += ",1";
  deep += "],\"data\":[1],\"prototype\":0}";
  EXPECT_EQ(array_from_json(j(deep.c_str()), false).error(), "LIMIT ERROR");
  // A nested array object as an element is a nested array item, not a scalar.
  auto rank0 = array_from_json(j("{\"shape\":[],\"data\":[5],\"prototype\":0}"), false);
  ASSERT_TRUE(rank0 && rank0->is(Tag::Array));
}

TEST(ValueProtocol, FloatTexts) {
  struct Case {
    double x;
    const char* text;
  };
  // Plain digits run from 0.00001 up to 1e15; 1e-6 and 1e16 already take an exponent. Whole
  // numbers keep ".0" so that they read back as floats, and -0.0 keeps its sign. 9007199254740993
  // is 2^53 + 1, which no double holds, so it shows as 2^53.
  const Case cases[] = {
      {1.0, "1.0"},       {0.25, "0.25"},         {0.00001, "0.00001"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1e-6, "1e-6"},         {1.5e-7, "1.5e-7"},   {-2.5e20, "-2.5e20"},
      {0.0, "0.0"},       {-0.0, "-0.0"},         {0.1, "0.1"},         {123.456, "123.456"},
      {9007199254740993.0, "9007199254740992.0"}, {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol_float_text(c.x), c.text) << c.text;
}

TEST(ValueProtocol, CostCountsWhatTheWriterMakes) {
  auto s = session_new();
  // Includes quotes, a backslash and a newline, whose escapes make the text longer than the
  // characters, empty arrays whose nested content lies in the prototype alone, and arrays that
  // hold the same item several times.
  const char* programs[] = {
      "1",  "1=1",  "¯0.25",  "1e20",  "'a'",  "'\"'",  "⍬",  "\"\"",  "\"ab\" \"c\\\n\"",  "2 3⍴⍳6",
      "(1 2)(3 4)",  "⊂⊂1 2",  "((1 1) 1)",  "(1 'a' (2.5 (3 'b')))",  "0⍴⊂1 2",  "0⍴⊂(1 2)(3 4)",
      "(⊂0⍴⊂1 2),1",  "x←⍳3 ⋄ y←x x x ⋄ y y",  "[\"a\":1 \"b\":\"xy\" \"c\":[\"d\":2]]",
  };
  for (const char* code : programs) {
    const Item v = value_of(*s, code);
    EXPECT_EQ(value_json_cost(v, NO_CAP), written_cost(v)) << code;
  }
  // The size doubles with each level, so a prototype counted once too often or too seldom shows
  // quickly; 12 levels can still be written out for comparison.
  for (int levels : {1, 2, 5, 12}) {
    const Item v = value_of(*s, nested_pairs(levels));
    EXPECT_EQ(value_json_cost(v, NO_CAP), written_cost(v)) << levels;
  }
}

TEST(ValueProtocol, CostStopsSoonAfterTheCap) {
  auto s = session_new();
  // A program of about a hundred characters whose JSON would cost more than 8 GiB, so it is
  // counted here and not written.
  const Item doubling = value_of(*s, nested_pairs(26));
  EXPECT_STREQ(value_protocol_refusal(doubling), VALUE_TOO_LARGE);
  const uint64_t full = value_json_cost(doubling, NO_CAP);
  EXPECT_GT(full, uint64_t(8) << 30);  // what writing it would have taken
  // The count may overshoot the cap before it stops, but by less than the cap itself.
  const uint64_t stopped = value_json_cost(doubling, 10'000);
  EXPECT_GT(stopped, 10'000u);
  EXPECT_LT(stopped, 20'000u);
  // Forty levels of sharing: 2^40 leaves, counted once per distinct array.
  std::string code = "x←1 2";
  // Each step makes an array that holds the previous one twice, so the value stays small in memory
  // while its written form doubles.
  for (int i = 0; i < 40; ++i) code += " ⋄ x←x x";
  const Item shared = value_of(*s, code);
  EXPECT_STREQ(value_protocol_refusal(shared), VALUE_TOO_LARGE);
  EXPECT_GT(value_json_cost(shared, NO_CAP), uint64_t(1) << 45);
  // Sharing does not lower the cost: x doubles from 2 to 4 to 8 leaves, and x x has 16, which the
  // writer writes out one by one.
  const Item small = value_of(*s, "x←1 2 ⋄ x←x x ⋄ x←x x ⋄ x x");
  EXPECT_EQ(value_protocol_refusal(small), nullptr);
  EXPECT_EQ(value_json_cost(small, NO_CAP), written_cost(small));
}

// Deep values are refused before any walk that recurses goes far, however
// deep they are; at the bound itself the doubling prototypes refuse them first.
TEST(ValueProtocol, NestingIsBoundedBeforeItIsWalked) {
  auto s = session_new();
  auto nested = [&](int levels) {
    // The left argument counts down to 0 and encloses once at each step, starting from the vector
    // ,1. So 12 levels are 11 enclosures around one vector.
    return value_of(*s, std::to_string(levels - 1) + " {⍺=0 ? ⍵ ; (⍺-1) ∇ ⊂⍵} ,1");
  };
  EXPECT_EQ(value_protocol_refusal(nested(12)), nullptr);
  EXPECT_STREQ(value_protocol_refusal(nested(VALUE_PROTOCOL_DEPTH)), VALUE_TOO_LARGE);
  EXPECT_STREQ(value_protocol_refusal(nested(VALUE_PROTOCOL_DEPTH + 1)), VALUE_TOO_DEEP);
  EXPECT_STREQ(value_protocol_refusal(nested(100'000)), VALUE_TOO_DEEP);
}

TEST(ValueProtocol, NonFiniteComplexPartsAreNullAndRefusedBack) {
  auto written = element_to_json(Item::complex(INFINITY, 2));
  ASSERT_TRUE(written);
  EXPECT_EQ(json::write(*written), "{\"complex\":[null,2.0]}");
  // The null stands for the infinite part, which JSON numbers cannot express. It is not read back
  // as a component, so such a value does not survive a round trip.
  EXPECT_EQ(element_from_json(*written, false).error(), "invalid real component");
  // Here the real part is finite and accepted, so the error names the imaginary one.
  written = element_to_json(Item::complex(1, NAN));
  EXPECT_EQ(json::write(*written), "{\"complex\":[1.0,null]}");
  EXPECT_EQ(element_from_json(*written, false).error(), "invalid imaginary component");
}

}  // namespace
}  // namespace kavrel
