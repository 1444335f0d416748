#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "csv/table.hpp"

namespace kavrel {
namespace {

// What the quick reader may take, by the grammar it promises: one sign or
// none, then digits (an integer), or digits, a point and digits with one
// digit at least (a float), read by the standard library.
std::optional<QuickNumber> by_grammar(const std::string& s) {
  size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  const size_t signs = i, n = s.size();
  size_t digits = 0, point = n;
  for (size_t k = signs; k < n; ++k) {
    if (s[k] >= '0' && s[k] <= '9') ++digits;
    else if (s[k] == '.' && point == n) point = k;
    else return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  if (point == n) {
    if (digits > 18) return std::nullopt;
    int64_t v = 0;
    std::from_chars(s.data() + signs, s.data() + n, v);
    return QuickNumber{QuickNumber::Kind::Integer, s[0] == '-' ? -v : v, 0.0};
  }
  return QuickNumber{QuickNumber::Kind::Float, 0, std::strtod(s.c_str(), nullptr)};
}

// Random cells of digits, points, signs and other bytes, of every length
// around the one word's: what the quick reader takes is what the grammar
// reads, bit for bit, and it takes the plain forms of up to 8 bytes and
// more.
TEST(CsvNumbers, TheQuickReaderAgreesWithTheGrammar) {
  std::mt19937_64 rng(20261221);
  const std::string alphabet = "0123456789012345678901234567890123456789..+-e /:\x80";
  for (int round = 0; round < 400000; ++round) {
    std::string s(rng() % 21, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    if (rng() % 2) {
      // Mostly a number, sometimes spoilt in one byte.
      s.clear();
      if (rng() % 3 == 0) s += "+-"[rng() % 2];
      const size_t whole = rng() % 12, fraction = rng() % 10;
      for (size_t k = 0; k < whole; ++k) s += char('0' + rng() % 10);
      if (rng() % 4) s += '.';
      for (size_t k = 0; k < fraction; ++k) s += char('0' + rng() % 10);
      if (!s.empty() && rng() % 8 == 0) s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
    }
    const QuickNumber q = quick_csv_number(s);
    const std::optional<QuickNumber> want = by_grammar(s);
    if (q.kind == QuickNumber::Kind::Other) {
      // Declined: only a float of more than 53 bits of digits or of many decimals.
      if (want && want->kind == QuickNumber::Kind::Float) {
        std::string digits;
        for (char c : s)
          if (c >= '0' && c <= '9') digits += c;
        EXPECT_TRUE(digits.size() > 15) << '"' << s << '"';
      } else {
        EXPECT_FALSE(want) << '"' << s << '"';
      }
      continue;
    }
    ASSERT_TRUE(want) << '"' << s << '"';
    ASSERT_EQ(int(q.kind), int(want->kind)) << '"' << s << '"';
    if (q.kind == QuickNumber::Kind::Integer) EXPECT_EQ(q.integer, want->integer) << '"' << s << '"';
    else EXPECT_EQ(std::bit_cast<uint64_t>(q.real), std::bit_cast<uint64_t>(want->real)) << '"' << s << '"';
  }
  for (const char* s : {"0", "-7", "+12345678", "99999999", "123456789012345678", "2652.45", "0.964208", "-.5",
                        "5.", "813.9204", "-12345.6789012"})
    EXPECT_NE(int(quick_csv_number(s).kind), int(QuickNumber::Kind::Other)) << s;
}

}  // namespace
}  // namespace kavrel
