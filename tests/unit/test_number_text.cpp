// The written form of numbers, and number literals read back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "number/convert.hpp"
#include "number/rational.hpp"
#include "number/text.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so expectations about it go through text or isnan, never through ==.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Digits are passed as text because many of these values do not fit a 64-bit literal. Both texts
// must be valid decimals, since the parsed results are dereferenced unchecked.
Item big_rational(std::string_view num, std::string_view den) {
  return Item::rational_box(Rational::from_parts(*BigInt::from_decimal(num), *BigInt::from_decimal(den)));
}

std::string float_text(double x) {
  std::string s;
  write_float_text(s, x);
  return s;
}

// What the tokenizer hands over: the subscript exponent mark mapped to ASCII.
std::string ascii_exponent(std::string s) {
  // The mark takes several bytes in UTF-8, so the replacement covers mark.size() bytes and not one
  // character.
  const std::string mark = "ₑ";
  for (size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, mark.size(), "e");
  return s;
}

TEST(NumberText, WritesEachKind) {
  // The alternate form drops the ₓ that marks an exact integer, so 42ₓ becomes 42. Fractions,
  // floats, Booleans and complex numbers look the same in both forms.
  struct Case {
    Item number;
    const char* plain;
    const char* alternate;
  };
  const Case cases[] = {
      {Item::boolean(true), "$t", "$t"},
      {Item::boolean(false), "$f", "$f"},
      {Item::integer(42), "42ₓ", "42"},
      {Item::integer(-5), "¯5ₓ", "¯5"},
      {Item::integer(INT64_MIN), "¯9223372036854775808ₓ", "¯9223372036854775808"},
      {big_rational("18446744073709551616", "1"), "18446744073709551616ₓ", "18446744073709551616"},
      {big_rational("-9223372036854775809", "1"), "¯9223372036854775809ₓ", "¯9223372036854775809"},
      {big_rational("-1", "2"), "¯1ᵣ2", "¯1ᵣ2"},
      {big_rational("1", "3"), "1ᵣ3", "1ᵣ3"},
      {Item::real(1.5), "1.5", "1.5"},
      {Item::real(-0.25), "¯0.25", "¯0.25"},
      {Item::complex(1, -2), "1ⱼ¯2", "1ⱼ¯2"},
      {Item::complex(0, 1.5), "0ⱼ1.5", "0ⱼ1.5"},
      {Item::complex(1, NaN), "1ⱼ$n", "1ⱼ$n"},
      {Item::complex(-INF, 1e-7), "¯∞ⱼ1ₑ¯7", "¯∞ⱼ1ₑ¯7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.number), c.plain);
    EXPECT_EQ(number_text(c.number, true), c.alternate);
  }
}

TEST(NumberText, FloatsPositionalInsideThresholdsExponentOutside) {
  // Floats just under 1e17 are 16 apart, so this one is 99999999999999984, the largest value still
  // written without an exponent.
  const double below_1e17 = std::nextafter(1e17, 0.0);
  struct Case {
    double x;
    const char* text;
  };
  // The lower threshold is inclusive and the upper one exclusive: 1e-6 is written out in full,
  // 9.99e-7 gets an exponent, and so does 1e17. The digits are the fewest that still identify the
  // float, which is why 0.1 stays short, 0.1 + 0.2 needs seventeen digits, and the least subnormal
  // is just 5ₑ¯324.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "¯0"},
      {100, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {-1e-6, "¯0.000001"},
      {9.99e-7, "9.99ₑ¯7"},
      {1e-7, "1ₑ¯7"},
      {1e16, "10000000000000000"},
      {below_1e17, "99999999999999984"},
      {1e17, "1ₑ17"},
      {-1e17, "¯1ₑ17"},
      {1.5e20, "1.5ₑ20"},
      {-2.5e-300, "¯2.5ₑ¯300"},
      {1e100, "1ₑ100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157ₑ308"},
      {std::numeric_limits<double>::denorm_min(), "5ₑ¯324"},
      {INF, "∞"},
      {-INF, "¯∞"},
      {NaN, "$n"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text(c.x), c.text) << c.x;
}

TEST(NumberText, ExponentMarkAndHighMinus) {
  // Only the exponent letter is replaced here, in either case, and the ASCII minus stays. A text
  // without an exponent counts as an internal error and throws.
  EXPECT_EQ(float_to_text("1.5e20"), "1.5ₑ20");
  EXPECT_EQ(float_to_text("2E-3"), "2ₑ-3");
  EXPECT_THROW(float_to_text("1.5"), InternalFault);
  std::string s = "x";
  // The text is appended to what the string already holds, and every minus in it is turned into a
  // high minus, not just the first.
  negative_sign_text(s, "-1-2");
  EXPECT_EQ(s, "x¯1¯2");
}

// The kind a literal should be read as; None means that the text must be refused.
enum class Want { None, Boolean, Integer, Float, Complex, Rational };

// For integers and floats the value sits in re and im stays 0, so most rows need only two or three
// entries.
struct ReadCase {
  const char* text;
  Want want;
  double re = 0;
  double im = 0;
  const char* rational = "";  // for Want::Rational: the text of the reduced value
};

TEST(NumberText, ReadsLiterals) {
  // The value decides the kind as well as the spelling: 4r2 reduces to the integer 2, 3j0 drops to
  // a float, and an integer too long for 64 bits becomes a rational. A float literal out of range
  // is not an error but an infinity. At most one sign is allowed before each part, and nothing may
  // surround the number, not even a blank.
  const ReadCase cases[] = {
      {"¯2.5", Want::Float, -2.5},
      {"1E¯3", Want::Float, 0.001},
      {"1e-3", Want::Float, 0.001},
      {"+1.5", Want::Float, 1.5},
      {".5", Want::Float, 0.5},
      {"5.", Want::Float, 5},
      {"∞", Want::Float, INF},
      {"¯∞", Want::Float, -INF},
      {"InFiNiTy", Want::Float, INF},
      {"1e400", Want::Float, INF},
      {"¯1e400", Want::Float, -INF},
      {"2j¯3", Want::Complex, 2, -3},
      {"1J∞", Want::Complex, 1, INF},
      {"3j0", Want::Float, 3},
      {"3j¯0", Want::Float, 3},
      {"123x", Want::Integer, 123},
      {"123ₓ", Want::Integer, 123},
      {"¯123x", Want::Integer, -123},
      {"+5x", Want::Integer, 5},
      {"¯9223372036854775808x", Want::Integer, double(INT64_MIN)},
      {"99999999999999999999ₓ", Want::Rational, 0, 0, "99999999999999999999"},
      {"¯1r2", Want::Rational, 0, 0, "-1/2"},
      {"6r4", Want::Rational, 0, 0, "3/2"},
      {"3r-4", Want::Rational, 0, 0, "-3/4"},
      {"+1r+3", Want::Rational, 0, 0, "1/3"},
      {"4r2", Want::Integer, 2},
      {"1r0", Want::None},
      {"-+5x", Want::None},
      {"+-5x", Want::None},
      {"1e5x", Want::None},
      {"x", Want::None},
      {"¯x", Want::None},
      {"1r", Want::None},
      {"r2", Want::None},
      {"1-+r2", Want::None},
      {"1r2r3", Want::None},
      {"j2", Want::None},
      {"1j", Want::None},
      {"1j2j3", Want::None},
      {"1j2x", Want::None},
      {"abc", Want::None},
      {"", Want::None},
      {".", Want::None},
      {"-", Want::None},
      {"+", Want::None},
      {"1e", Want::None},
      {"1e+", Want::None},
      {"1ee2", Want::None},
      {"--1", Want::None},
      {"-+1", Want::None},
      {" 1", Want::None},
      {"1 ", Want::None},
      {"0x10", Want::None},
      {"nan(1)", Want::None},
      {"1ₑ5", Want::None},  // the tokenizer maps ₑ to e before asking
      {"1ᵣ2", Want::None},
  };
  for (const ReadCase& c : cases) {
    // All rows share the same assertions, so a failure has to name the literal it came from.
    SCOPED_TRACE(c.text);
    auto got = number_from_text(c.text);
    if (c.want == Want::None) {
      EXPECT_FALSE(got.has_value());
      // A refused text leaves nothing to dereference, so the row ends here.
      continue;
    }
    ASSERT_TRUE(got.has_value());
    switch (c.want) {
      case Want::Integer:
        ASSERT_TRUE(got->is(Tag::Integer));
        // The conversion from double is exact for every integer in the table: they are small, or
        // equal to -2^63, which a double holds exactly.
        EXPECT_EQ(got->as_int(), int64_t(c.re));
        break;
      case Want::Float:
        ASSERT_TRUE(got->is(Tag::Float));
        // This comparison takes 0 and -0 as equal, so the sign of a zero needs the separate test
        // below.
        EXPECT_EQ(got->as_f64(), c.re);
        break;
      case Want::Complex:
        ASSERT_TRUE(got->is(Tag::Complex));
        EXPECT_EQ(got->as_complex().re, c.re);
        EXPECT_EQ(got->as_complex().im, c.im);
        break;
      case Want::Rational:
        ASSERT_TRUE(got->is(Tag::Rational));
        // The wanted text is the reduced fraction with ASCII signs, so 6r4 must have become 3/2.
        EXPECT_EQ(got->as_rational().to_text(), c.rational);
        break;
      default:
        // Reached only by a row wanting a Boolean, which no literal in the table does.
        FAIL();
    }
  }
}

TEST(NumberText, ReadsNonFiniteAndSignedZero) {
  auto nan = number_from_text("nan");
  ASSERT_TRUE(nan && nan->is(Tag::Float));
  EXPECT_TRUE(std::isnan(nan->as_f64()));
  auto neg_zero = number_from_text("¯0");
  ASSERT_TRUE(neg_zero && neg_zero->is(Tag::Float));
  EXPECT_TRUE(std::signbit(neg_zero->as_f64()));
  // Below half the least subnormal the nearest float is a zero of the text's sign.
  auto tiny = number_from_text("¯1e¯400");
  ASSERT_TRUE(tiny && tiny->is(Tag::Float));
  EXPECT_EQ(tiny->as_f64(), 0.0);
  EXPECT_TRUE(std::signbit(tiny->as_f64()));
  // The least subnormal is about 4.94e-324, so the shorter text 4.9e-324 must round to it and not
  // to zero.
  auto sub = number_from_text("4.9e-324");
  ASSERT_TRUE(sub && sub->is(Tag::Float));
  EXPECT_EQ(sub->as_f64(), std::numeric_limits<double>::denorm_min());
  // The exponent is too large for 64 bits, but all the digits are zero. The value must be 0, not
  // an infinity chosen from the exponent alone.
  auto zeros = number_from_text("0.000e99999999999999999999");
  ASSERT_TRUE(zeros && zeros->is(Tag::Float));
  EXPECT_EQ(zeros->as_f64(), 0.0);
}

// Every finite float written and read back through the tokenizer's ASCII form
// is the same float, bit for bit.
TEST(NumberText, FloatTextRoundTrips) {
  std::mt19937_64 gen(20240611);
  // A failed ASSERT leaves only this lambda, so the loops below go on to the next value.
  auto check = [](double x) {
    std::string text = float_text(x);
    auto back = number_from_text(ascii_exponent(text));
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is(Tag::Float)) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(back->as_f64()), std::bit_cast<uint64_t>(x)) << text;
  };
  for (int i = 0; i < 200000; i++) {
    // Random bits cover every exponent equally, unlike random values from a range. NaN is skipped
    // because its text carries no payload that could be restored.
    double x = std::bit_cast<double>(gen());
    if (std::isnan(x)) continue;
    check(x);
  }
  // Subnormals and the neighbours of the thresholds.
  for (int i = 0; i < 20000; i++) check(std::bit_cast<double>(gen() & 0x800FFFFFFFFFFFFFull));
  // Walks up to 49 floats to each side of every value, in both signs, so that a switch of notation
  // or a change of power of two is crossed one step at a time.
  for (double t : {1e-6, 1e17, 1e16, 2.0, 0.1}) {
    double lo = t, hi = t;
    for (int k = 0; k < 50; k++) {
      check(lo), check(-lo), check(hi), check(-hi);
      lo = std::nextafter(lo, 0.0);
      hi = std::nextafter(hi, INF);
    }
  }
  check(INF);
  check(-INF);
  check(-0.0);
}

TEST(NumberText, RoundDigits) {
  EXPECT_EQ(float_round_digits(3, 3.14159), 3.14);
  EXPECT_EQ(float_round_digits(1, 0.15), 0.1);  // the float 0.15 lies below the tie
  EXPECT_EQ(float_round_digits(1, 250.0), 200.0);  // ties to even on an exact tie
  // Digits are counted from the first significant one, not from the decimal point, so two digits
  // of -123456 give -120000.
  EXPECT_EQ(float_round_digits(2, -123456.0), -120000.0);
  // Sixteen digits wipe out the rounding error of 0.1 + 0.2, while seventeen identify every double
  // and so must change nothing.
  EXPECT_EQ(float_round_digits(16, 0.1 + 0.2), 0.3);
  EXPECT_EQ(float_round_digits(17, 0.1 + 0.2), 0.1 + 0.2);
  // The largest double, about 1.798e308, becomes 2e308 at one digit, which is out of range and
  // turns into infinity.
  EXPECT_EQ(float_round_digits(1, std::numeric_limits<double>::max()), INF);
  EXPECT_EQ(float_round_digits(1, -std::numeric_limits<double>::max()), -INF);
  // At one digit the least subnormal becomes 5e-324, and the nearest float to that is the same
  // subnormal.
  EXPECT_EQ(float_round_digits(1, std::numeric_limits<double>::denorm_min()),
            std::numeric_limits<double>::denorm_min());
  EXPECT_TRUE(std::signbit(float_round_digits(3, -0.0)));
  EXPECT_EQ(float_round_digits(3, -INF), -INF);
  EXPECT_TRUE(std::isnan(float_round_digits(3, NaN)));

  EXPECT_EQ(number_round_digits(Item::real(3.14159), 3).as_f64(), 3.14);
  // Exact numbers pass through whole however few digits are asked for; only floats and the parts
  // of complex numbers are rounded.
  EXPECT_EQ(number_round_digits(Item::integer(123456789), 2).as_int(), 123456789);
  EXPECT_TRUE(number_round_digits(Item::boolean(true), 1).as_bool());
  Item q = number_round_digits(big_rational("1", "3"), 2);
  ASSERT_TRUE(q.is(Tag::Rational));
  EXPECT_EQ(q.as_rational().to_text(), "1/3");
  // Each part is rounded by its own leading digit, so 1e-9 survives beside 2.72 instead of
  // vanishing.
  Item c = number_round_digits(Item::complex(2.71828, 1e-9), 3);
  ASSERT_TRUE(c.is(Tag::Complex));
  EXPECT_EQ(c.as_complex().re, 2.72);
  EXPECT_EQ(c.as_complex().im, 1e-9);
  for (double x : {0.1 + 0.2, 1.0 / 3, 1e-300, 123456789.123}) EXPECT_EQ(number_round_digits(Item::real(x), 17).as_f64(), x);
}

}  // namespace
}  // namespace kavrel
