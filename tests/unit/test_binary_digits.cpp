// Binary digits of monadic encode: bit ranges, digit kinds and widths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "primitive/binary_digits.hpp"

namespace kavrel {
namespace {

// The digits as "0"/"1" text when every item has the tag and is exactly 0 or 1
// (a float digit a positive zero or one); otherwise a note on the first stray.
std::string digit_text(const std::vector<Item>& items, Tag tag) {
  std::string out;
  for (const Item& it : items) {
    if (it.tag() != tag) return "wrong tag " + std::to_string(int(it.tag()));
    if (tag == Tag::Integer) {
      if (it.as_int() != 0 && it.as_int() != 1) return "not a digit";
      out += char('0' + it.as_int());
    } else {
      const double x = it.as_f64();
      if ((x != 0.0 && x != 1.0) || std::signbit(x)) return "not a digit";
      out += x == 1.0 ? '1' : '0';
    }
  }
  return out;
}

BigInt big(const char* decimal) { return *BigInt::from_decimal(decimal); }

TEST(BinaryDigits, RangesAndKinds) {
  struct Case {
    const char* n;
    uint64_t low, high;
    Tag kind;
    Tag digit;
    const char* want;
  };
  const Case cases[] = {
      {"0", 0, 0, Tag::Integer, Tag::Integer, ""},
      {"0", 0, 1, Tag::Integer, Tag::Integer, "0"},
      {"1", 0, 1, Tag::Integer, Tag::Integer, "1"},
      {"5", 0, 3, Tag::Integer, Tag::Integer, "101"},
      {"5", 0, 6, Tag::Integer, Tag::Integer, "000101"},
      // The low end of the range drops the low bits, not the high ones.
      {"13", 1, 4, Tag::Integer, Tag::Integer, "110"},
      {"13", 3, 3, Tag::Integer, Tag::Integer, ""},
      {"13", 4, 2, Tag::Integer, Tag::Integer, ""},
      {"1", 0, 1, Tag::Boolean, Tag::Integer, "1"},
      {"5", 0, 3, Tag::Rational, Tag::Integer, "101"},
      {"4", 0, 3, Tag::Float, Tag::Float, "100"},
      {"5", 0, 3, Tag::Complex, Tag::Float, "101"},
      {"2", 0, 2, Tag::Char, Tag::Float, "10"},
      // 2^65 + 3: past 64 bits, with leading zeros for a wider number beside it.
      {"36893488147419103235", 0, 66, Tag::Integer, Tag::Integer,
       "100000000000000000000000000000000000000000000000000000000000000011"},
      {"36893488147419103235", 0, 70, Tag::Rational, Tag::Integer,
       "0000100000000000000000000000000000000000000000000000000000000000000011"},
      {"36893488147419103235", 62, 67, Tag::Float, Tag::Float, "01000"},
  };
  for (const Case& c : cases) {
    std::vector<Item> out;
    push_binary_digits(big(c.n), c.low, c.high, uint8_t(c.kind), out);
    EXPECT_EQ(digit_text(out, c.digit), c.want) << c.n << " [" << c.low << "," << c.high << ") kind " << int(c.kind);
  }
}

TEST(BinaryDigits, AppendsAfterWhatIsThere) {
  std::vector<Item> out{Item::character(U'x')};
  push_binary_digits(BigInt(6), 0, 3, uint8_t(Tag::Integer), out);
  push_binary_digits(BigInt(1), 0, 3, uint8_t(Tag::Float), out);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0].as_char(), U'x');
  EXPECT_EQ(digit_text({out.begin() + 1, out.begin() + 4}, Tag::Integer), "110");
  EXPECT_EQ(digit_text({out.begin() + 4, out.end()}, Tag::Float), "001");
}

TEST(BinaryDigits, WidthIsTheLongestBitLength) {
  struct Case {
    std::vector<const char*> ns;
    uint64_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {{"0"}, 0},
      {{"0", "1"}, 1},
      {{"2", "5"}, 3},
      {{"8", "0", "7"}, 4},
      {{"1", "36893488147419103235"}, 66},
      {{"18446744073709551616"}, 65},
  };
  for (const Case& c : cases) {
    std::vector<BigInt> ns;
    for (const char* n : c.ns) ns.push_back(big(n));
    EXPECT_EQ(binary_width(ns), c.want) << c.ns.size() << " numbers";
  }
}

// Encode's road: one width for all, each number's digits in turn.
TEST(BinaryDigits, RowsOfOneWidth) {
  const std::vector<BigInt> ns{BigInt(2), BigInt(5), BigInt(0)};
  const uint64_t width = binary_width(ns);
  std::vector<Item> out;
  for (const BigInt& n : ns) push_binary_digits(n, 0, width, uint8_t(Tag::Integer), out);
  EXPECT_EQ(digit_text(out, Tag::Integer), "010101000");
}

TEST(BinaryDigits, NegativeIsAnInternalFault) {
  std::vector<Item> out;
  EXPECT_THROW(push_binary_digits(BigInt(-1), 0, 4, uint8_t(Tag::Integer), out), InternalFault);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kavrel
