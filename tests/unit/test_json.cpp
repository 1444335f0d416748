/*
 * Pins down the JSON reader and writer: the text accepted, the compact form written back, and the
 * reason and position of each error. Numbers keep the spelling they were read with, and integer
 * readers interpret that text only on request. Objects keep members in order of first appearance
 * while a repeated key takes its last value, both when parsed and when built through set.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace kavrel::json {
namespace {

struct RoundTrip {
  const char* input;
  const char* compact;
};

TEST(Json, ReadsAndWritesCompactly) {
  const RoundTrip cases[] = {
    {"null", "null"},
    {" true ", "true"},
    {"false", "false"},
    {"1", "1"},
    {"1.0", "1.0"},
    {"-0", "-0"},
    {"1E+05", "1E+05"},
    {"123456789012345678901234567890", "123456789012345678901234567890"},
    {"[ 1 , [ ] , { } ]", "[1,[],{}]"},
    {"{\"b\" : 1,\n \"a\" : 2}", "{\"b\":1,\"a\":2}"},
    {"\"a\\u0041\\/\\n\"", "\"aA/\\n\""},
    {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
    {"\"\\u001f\\u007f\xC3\xA9\"", "\"\\u001f\x7f\xC3\xA9\""},
    {"\"q\\\"b\\\\\\t\\r\\b\\f\"", "\"q\\\"b\\\\\\t\\r\\b\\f\""},
    {"{\"k\":1,\"k\":2,\"j\":3}", "{\"k\":2,\"j\":3}"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    // The message after an assertion is built only on failure, so error() is not called on a
    // successful result.
    ASSERT_TRUE(v.has_value()) << c.input << ": " << v.error().text();
    EXPECT_EQ(write(*v), c.compact) << c.input;
    auto again = parse(write(*v));
    ASSERT_TRUE(again.has_value()) << c.input;
    // Comparing values rather than text shows that the compact form reads back as the same data.
    EXPECT_EQ(*again, *v) << c.input;
  }
}

struct Failure {
  const char* input;
  const char* text;
};

TEST(Json, ErrorReasonsAndPositions) {
  const Failure cases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[1,", "EOF while parsing a value at line 1 column 3"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {"\"abc", "EOF while parsing a string at line 1 column 4"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"tru e", "expected ident at line 1 column 4"},
    {"[x]", "expected value at line 1 column 2"},
    {"]", "expected value at line 1 column 1"},
    {"\"\\x\"", "invalid escape at line 1 column 3"},
    {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
    {"01", "invalid number at line 1 column 2"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.e3", "invalid number at line 1 column 3"},
    {"1e+", "EOF while parsing a value at line 1 column 3"},
    {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
    {"\"\\ud800\\u0041\"", "invalid unicode code point at line 1 column 13"},
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
    {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1,}", "trailing comma at line 1 column 8"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"{} x", "trailing characters at line 1 column 4"},
    {"[\n1,\n  x]", "expected value at line 3 column 3"},
    {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.input);
    ASSERT_FALSE(v.has_value()) << c.input;
    EXPECT_EQ(v.error().text(), c.text) << c.input;
  }
}

TEST(Json, NestingLimitIsAnErrorNotACrash) {
  auto nested = [](int depth, char open, char close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? "{\"k\":" : "[";
    s += "0";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  // 128 levels are the deepest accepted. The next test opens one more, and since each level is one
  // character the error falls on column 129.
  EXPECT_TRUE(parse(nested(128, '[', ']')).has_value());
  EXPECT_TRUE(parse(nested(128, '{', '}')).has_value());
  auto deep = parse(nested(129, '[', ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 129");
  auto deep_obj = parse(nested(129, '{', '}'));
  ASSERT_FALSE(deep_obj.has_value());
  // An object level takes five characters here, so the column differs from the array case and the
  // reason alone is compared.
  EXPECT_EQ(deep_obj.error().reason, "recursion limit exceeded");
  // Far beyond any stack: must still be the limit's error.
  auto huge = parse(std::string(1'000'000, '['));
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().reason, "recursion limit exceeded");
  // Depth returns after closing, so siblings are not counted together.
  std::string wide = "[" + nested(127, '[', ']') + "," + nested(127, '[', ']') + "]";
  // With the outer bracket each half reaches 1 + 127 = 128 levels, exactly the limit. If closing a
  // bracket did not lower the depth, the second half would exceed it.
  EXPECT_TRUE(parse(wide).has_value());
}

TEST(Json, IntegerReadersTakeOnlyPlainDigits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u;
    std::optional<std::int64_t> i;
  };
  // The first large value is the greatest 64-bit unsigned integer, too big for the signed reader,
  // and one more fits neither. 1.0 and 1e0 are whole in value but are refused for their spelling,
  // and overflow gives no value rather than a wrapped one.
  const Case cases[] = {
    {"0", 0, 0},
    {"18446744073709551615", 18446744073709551615ull, std::nullopt},
    {"18446744073709551616", std::nullopt, std::nullopt},
    {"-1", std::nullopt, -1},
    {"-9223372036854775808", std::nullopt, INT64_MIN},
    {"1.0", std::nullopt, std::nullopt},
    {"1e0", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = Value::number(c.text);
    EXPECT_EQ(number_as_u64(v), c.u) << c.text;
    EXPECT_EQ(number_as_i64(v), c.i) << c.text;
  }
  // A string of digits is not a number, so the kind is checked as well as the text.
  EXPECT_EQ(number_as_u64(Value::string("1")), std::nullopt);
}

TEST(Json, LargeObjectsKeepOrderAndTheLastValueOfARepeatedKey) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeats come after all forty keys, one from near the start and one from further on. Each
  // must replace its value in place, leaving the count at 40 and k39 last.
  text += "\"k3\":\"again\",\"k30\":\"again\"}";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  // The size must hold before the lines below index up to 39.
  ASSERT_EQ(v->members.size(), 40u);
  EXPECT_EQ(v->members[3].second, Value::string("again"));
  EXPECT_EQ(v->members[30].second, Value::string("again"));
  EXPECT_EQ(v->members[39].first, "k39");
}

TEST(Json, BuildersKeepMemberOrder) {
  Value o = Value::object();
  o.set("z", Value::integer(1));
  o.set("a", Value::array({Value::null(), Value::boolean(true)}));
  // Setting z again changes its value but keeps its first place, ahead of a.
  o.set("z", Value::string("x"));
  EXPECT_EQ(write(o), "{\"z\":\"x\",\"a\":[null,true]}");
  ASSERT_NE(o.find("a"), nullptr);
  EXPECT_EQ(o.find("b"), nullptr);
  EXPECT_EQ(type_mismatch(Value::integer(3), "a sequence"), "invalid type: number 3, expected a sequence");
}

}  // namespace
}  // namespace kavrel::json
