#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "array/array.hpp"
#include "protocol/value_json.hpp"

namespace kavrel {
namespace {

json::Value j(const char* text) {
  auto v = json::parse(text);
  KV_CHECK(v.has_value(), "bad test JSON");
  return std::move(*v);
}

// Read then write again: the written text shows what was read.
std::string read_write(const char* text, bool floats = false) {
  auto item = array_from_json(j(text), floats);
  if (!item) return "error: " + item.error();
  auto back = value_to_json(*item);
  if (!back) return "unwritable";
  return json::write(*back);
}

TEST(ValueProtocol, ReadsValuesAndWritesThemBack) {
  struct Case {
    const char* input;
    bool floats;
    const char* written;
  };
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
  auto big = element_from_json(j("123456789012345678901234567890"), false);
  ASSERT_TRUE(big && big->is(Tag::Rational));
  auto as_float = element_from_json(j("7"), true);
  ASSERT_TRUE(as_float && as_float->is(Tag::Float));
  EXPECT_EQ(as_float->as_f64(), 7.0);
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
  const Case cases[] = {
      {1.0, "1.0"},       {0.25, "0.25"},         {0.00001, "0.00001"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1e-6, "1e-6"},         {1.5e-7, "1.5e-7"},   {-2.5e20, "-2.5e20"},
      {0.0, "0.0"},       {-0.0, "-0.0"},         {0.1, "0.1"},         {123.456, "123.456"},
      {9007199254740993.0, "9007199254740992.0"}, {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol_float_text(c.x), c.text) << c.text;
}

TEST(ValueProtocol, NonFiniteComplexPartsAreNullAndRefusedBack) {
  auto written = element_to_json(Item::complex(INFINITY, 2));
  ASSERT_TRUE(written);
  EXPECT_EQ(json::write(*written), "{\"complex\":[null,2.0]}");
  EXPECT_EQ(element_from_json(*written, false).error(), "invalid real component");
  written = element_to_json(Item::complex(1, NAN));
  EXPECT_EQ(json::write(*written), "{\"complex\":[1.0,null]}");
  EXPECT_EQ(element_from_json(*written, false).error(), "invalid imaginary component");
}

}  // namespace
}  // namespace kavrel
