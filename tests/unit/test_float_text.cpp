// The float text JSON writes: layout, shortest digits, and the integer text
// beside it.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "number/float_text.hpp"

namespace kavrel {
namespace {

std::string json_text(double x) {
  char out[JSON_FLOAT_TEXT_MAX];
  return std::string(out, json_float_chars(x, out));
}

// The significant digits of a text, zeros at either end left out.
std::string significant(std::string_view text) {
  std::string d;
  for (const char c : text.substr(0, text.find_first_of("eE")))
    if (c >= '0' && c <= '9') d += c;
  const size_t first = d.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  return d.substr(first, d.find_last_not_of('0') - first + 1);
}

TEST(FloatText, JsonLayout) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {3.0, "3.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e-6, "1e-6"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {-2.5e300, "-2.5e300"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {0x1p-1000, "9.332636185032189e-302"},
      {123456789012345680.0, "1.2345678901234568e17"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(c.x), c.text) << c.x;
}

// Against the library's own shortest conversion: every binary exponent, at
// its edges (where the lower neighbour is nearer) and at random.
TEST(FloatText, ShortestDigitsThatReadBack) {
  std::mt19937_64 rng(7);
  size_t failures = 0;
  auto check = [&](double x) {
    if (!std::isfinite(x) || failures > 10) return;
    const std::string text = json_text(x);
    char expected[64];
    const char* end = std::to_chars(expected, expected + sizeof expected, x, std::chars_format::scientific).ptr;
    const double back = std::strtod(text.c_str(), nullptr);
    if (std::bit_cast<uint64_t>(back) != std::bit_cast<uint64_t>(x) ||
        significant(text) != significant(std::string_view(expected, size_t(end - expected)))) {
      ++failures;
      ADD_FAILURE() << text << " for " << std::string_view(expected, size_t(end - expected));
    }
  };
  constexpr uint64_t MANTISSA = (uint64_t(1) << 52) - 1;
  for (uint64_t e = 0; e < 2047; ++e) {
    for (const uint64_t m : {uint64_t(0), uint64_t(1), uint64_t(2), MANTISSA, MANTISSA - 1, uint64_t(1) << 51})
      check(std::bit_cast<double>(e << 52 | m));
    for (int i = 0; i < 200; ++i) check(-std::bit_cast<double>(e << 52 | (rng() & MANTISSA)));
  }
  // Short decimals, whose digits stop early.
  for (int p = -325; p <= 308; ++p)
    for (const char* d : {"1", "5", "17", "999", "123456789"})
      check(std::strtod((std::string(d) + "e" + std::to_string(p)).c_str(), nullptr));
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 100000; ++i) check(unit(rng));
  // Decimals of every length and their neighbours, whose digits end at or
  // beside the ends of the interval: the ties and the ends it leaves out.
  for (int digits = 1; digits <= 17; ++digits)
    for (int i = 0; i < 2000; ++i) {
      std::string d = std::to_string(1 + rng() % 9);
      for (int k = 1; k < digits; ++k) d += char('0' + rng() % 10);
      const double x = std::strtod((d + "e" + std::to_string(int(rng() % 640) - 330)).c_str(), nullptr);
      check(x);
      check(std::nextafter(x, 0.0));
      check(std::nextafter(x, HUGE_VAL));
    }
}

// The wide digits are laid out by other instructions than the narrow ones:
// every digit count of floats and integers, each digit in every place.
TEST(FloatText, WideCharactersMatch) {
  std::vector<double> floats = {0.0, -1.5, 123.456, 1e-7, 0.25, 6.02214076e23};
  std::vector<int64_t> integers;
  std::mt19937_64 rng(11);
  for (int digits = 1; digits <= 17; ++digits)
    for (int i = 0; i < 200; ++i) {
      int64_t v = int64_t(1 + rng() % 9);
      for (int d = 1; d < digits; ++d) v = v * 10 + int64_t(rng() % 10);
      for (const int p : {-20, -3, 0, 5, 20}) floats.push_back(std::strtod((std::to_string(v) + "e" + std::to_string(p)).c_str(), nullptr));
      integers.push_back(i % 2 ? v : -v);
    }
  for (int i = 0; i < 2000; ++i) integers.push_back(int64_t(rng()));
  for (const double x : floats) {
    char32_t wide[JSON_FLOAT_TEXT_MAX];
    const std::string narrow = json_text(x);
    ASSERT_EQ(json_float_text(x, wide), narrow.size());
    ASSERT_EQ(std::u32string(wide, narrow.size()), std::u32string(narrow.begin(), narrow.end())) << narrow;
  }
  for (const int64_t v : integers) {
    char32_t wide[INTEGER_TEXT_MAX];
    const std::string expected = std::to_string(v);
    ASSERT_EQ(std::u32string(wide, integer_text(v, wide)), std::u32string(expected.begin(), expected.end()));
  }
}

// A list of floats is the texts of its floats joined by commas, whatever
// their lengths beside one another.
TEST(FloatText, ListsJoinTheTexts) {
  std::mt19937_64 rng(5);
  std::vector<double> xs = {0.0, -0.0, 5e-324, 1e16, 0.00001, 1e-6, 123.456, 1e300, -2.5, 0.1};
  // Random bits (long texts, exponents) beside short decimals.
  for (int i = 0; i < 300; ++i)
    xs.push_back(i % 2 ? std::bit_cast<double>(rng()) : double(rng() % 100000) / double(1 + rng() % 1000));
  std::erase_if(xs, [](double x) { return !std::isfinite(x); });
  for (const size_t n : {size_t(0), size_t(1), size_t(2), xs.size()})
    for (const bool comma_first : {false, true}) {
      std::u32string expected;
      for (size_t i = 0; i < n; ++i) {
        if (i || comma_first) expected += U',';
        const std::string text = json_text(xs[i]);
        expected += std::u32string(text.begin(), text.end());
      }
      std::vector<char32_t> out(n * (1 + JSON_FLOAT_TEXT_MAX) + 1);
      const size_t length = json_float_list(xs.data(), n, comma_first, out.data());
      ASSERT_EQ(std::u32string(out.data(), length), expected) << n << comma_first;
    }
}

TEST(FloatText, Integers) {
  std::vector<int64_t> cases = {0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  // Every power of ten that fits, stopping before the step past the last would overflow.
  for (int64_t p = 1;; p *= 10) {
    for (const int64_t v : {p - 1, p, p + 1, -p}) cases.push_back(v);
    if (p > std::numeric_limits<int64_t>::max() / 10) break;
  }
  for (const int64_t v : cases) {
    char narrow[INTEGER_TEXT_MAX];
    char32_t wide[INTEGER_TEXT_MAX];
    const std::string expected = std::to_string(v);
    EXPECT_EQ(std::string(narrow, integer_text(v, narrow)), expected);
    EXPECT_EQ(std::u32string(wide, integer_text(v, wide)), std::u32string(expected.begin(), expected.end()));
  }
}

}  // namespace
}  // namespace kavrel
