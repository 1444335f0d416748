/*
 * Checks the conversions between evaluator values and raw bytes, and the options record that goes
 * with them. Values written as source become bytes, bytes become numeric vectors or decoded text,
 * and failures are compared by their full message. The cases sit in tables of input and expected
 * outcome, so a new rule usually needs just a new row.
 */
#include <gtest/gtest.h>

#include <string>

#include "array/list_walks.hpp"
#include "call_fixture.hpp"
#include "eval_harness.hpp"
#include "files/bytes.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

struct Fixture : CallFixture {
  // The bytes as text, "none", or the error.
  std::string data(const char* code) {
    Result<Bytes> b = data_to_bytes(value(code), ctx);
    if (!b) return error_message(b.error());
    // The view carries its own length, so zero bytes inside the data survive into the string.
    return std::string(bytes_view(*b));
  }
};

TEST(FilesBytes, DataArguments) {
  Fixture f;
  struct Row {
    const char* code;
    std::string expected;
  };
  // Strings with a zero byte are given an explicit length, since building from a plain literal
  // would stop at the zero. Numbers count by value, not by kind: 65j0 gives "A", and
  // 3.0000000000000004 is close enough to 3 to give byte 3. Which message a bad list gets depends
  // on its order: 1 'a' fails as numbers, 'a' 1 as text.
  const Row rows[] = {
      {"\"Hé\"", "H\xC3\xA9"},
      {"'x'", "x"},
      {"\"\"", ""},
      {"⍬", ""},
      {"72 105", "Hi"},
      {"72", "H"},
      {"1 0 1", std::string("\1\0\1", 3)},
      {"255 0ₓ", std::string("\xFF\0", 2)},
      {"72.0 105", "Hi"},
      {"3.0000000000000004", "\3"},
      {"65j0", "A"},
      {"4ₓ÷4ₓ", "\1"},
      {"1000 ⍴ 256-1", std::string(1000, '\xFF')},
      // Anything outside whole numbers 0..255 fails the whole conversion.
      {"256", "DOMAIN bytes must be integral numbers in 0..255"},
      {"1.5", "DOMAIN bytes must be integral numbers in 0..255"},
      {"¯1", "DOMAIN bytes must be integral numbers in 0..255"},
      {"65j1", "DOMAIN bytes must be integral numbers in 0..255"},
      {"1ₓ÷2ₓ", "DOMAIN bytes must be integral numbers in 0..255"},
      {"1 'a'", "DOMAIN bytes must be integral numbers in 0..255"},
      {"1 (2 3)", "DOMAIN bytes must be integral numbers in 0..255"},
      {"∞", "DOMAIN bytes must be integral numbers in 0..255"},
      {"70000 1", "DOMAIN bytes must be integral numbers in 0..255"},
      {"'a' 1", "DOMAIN expected text"},
      {"\"ab\" \"c\"", "DOMAIN expected text"},
  };
  for (const Row& r : rows) EXPECT_EQ(f.data(r.code), r.expected) << r.code;
}

TEST(FilesBytes, ByteVectors) {
  Fixture f;
  KindResult<Item> v = bytes_to_value(bytes_of_text("\x01\xFF"));
  ASSERT_TRUE(v);
  EXPECT_EQ(show(*v), "<1 255>");
  // The store must be U8 itself, since other integer stores could display the same two numbers.
  EXPECT_EQ(v->as_array().store().kind(), StorageKind::U8);
  EXPECT_EQ(bytes_view(*bytes_from_value(*v)), "\x01\xFF");
  EXPECT_EQ(show(bytes_to_value(Bytes()).value()), show(f.value("0⍴0ₓ")));
  // Text is refused here although data_to_bytes accepts it, so the two functions are not
  // interchangeable.
  EXPECT_FALSE(bytes_from_value(f.value("\"a\"")));
}

TEST(FilesBytes, Utf8) {
  struct Row {
    std::string bytes;
    const char* fault;  // null: valid
  };
  // The offset names the start of the faulty sequence, not the byte that broke it: in "\xC3(" the
  // parenthesis is at 1 but the report says 0. "Incomplete" is kept for input that ends while the
  // bytes so far are still a valid beginning, as in the ten letters followed by E2 82. After E0
  // the second byte must be at least A0, so E0 80 is invalid at once.
  const Row rows[] = {
      {"plain ascii text, longer than a word", nullptr},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
      {"abcdefgh\xC3\xA9", nullptr},
      {"ab\xFF", "invalid UTF-8 sequence at byte 2"},
      {"ab\x80z", "invalid UTF-8 sequence at byte 2"},
      {"\xC0\xAF", "invalid UTF-8 sequence at byte 0"},          // overlong
      {"x\xE0\x80\x80", "invalid UTF-8 sequence at byte 1"},      // overlong
      {"\xED\xA0\x80", "invalid UTF-8 sequence at byte 0"},       // surrogate
      {"\xF4\x90\x80\x80", "invalid UTF-8 sequence at byte 0"},   // past U+10FFFF
      {"\xC3(", "invalid UTF-8 sequence at byte 0"},
      {"abcdefghij\xE2\x82", "incomplete UTF-8 sequence at byte 10"},
      {"\xF0\x9F\x98", "incomplete UTF-8 sequence at byte 0"},
      {"\xE0\x80", "invalid UTF-8 sequence at byte 0"},  // a bad second byte, not an early end
  };
  for (const Row& r : rows) {
    TextFromUtf8 t = text_from_utf8(r.bytes);
    if (!r.fault) {
      ASSERT_TRUE(t.text) << r.bytes;
      EXPECT_EQ(show(*t.text), show(char_vector_of_text(r.bytes)));
    } else {
      ASSERT_TRUE(t.fault) << r.bytes;
      EXPECT_EQ(t.fault->description(), r.fault);
    }
  }
  EXPECT_EQ(show(*text_from_utf8("").text), show(char_vector_of_text("")));
}

TEST(FilesBytes, FileOptions) {
  Fixture f;
  constexpr std::string_view KNOWN[] = {"encoding", "binary"};
  auto check = [&](const char* code) {
    Result<OptionRecord> r = file_options("•nget", f.value(code), std::nullopt, KNOWN, f.ctx);
    return r ? std::string("ok") : error_message(r.error());
  };
  EXPECT_EQ(check("[\"encoding\":\"utf-8\"]"), "ok");
  // Both the option name and the encoding's value ignore case.
  EXPECT_EQ(check("[\"Encoding\":\"UTF-8\" \"binary\":0]"), "ok");
  EXPECT_EQ(check("[\"encoding\":\"latin1\"]"), "DOMAIN encoding must be UTF-8");
  // The last character is a full-width digit, which is not folded to an ASCII 8.
  EXPECT_EQ(check("[\"encoding\":\"UTF-８\"]"), "DOMAIN encoding must be UTF-8");
  EXPECT_EQ(check("[\"encoding\":8]"), "DOMAIN expected text");
  // The first argument of file_options supplies the function name shown in this message.
  EXPECT_EQ(check("[\"mode\":1]"), "DOMAIN unknown •nget option: mode");
}

}  // namespace
}  // namespace kavrel
