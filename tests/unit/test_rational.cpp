// Exact integers and rationals, and their correctly rounded conversion to floats.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "base/core.hpp"
#include "number/rational.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double TINY = std::numeric_limits<double>::denorm_min();  // 2^-1074

// Dereferences the parsed optional without checking it, so pass only text that from_decimal
// accepts: an optional sign, then at least one ASCII digit.
BigInt dec(std::string_view s) { return *BigInt::from_decimal(s); }

// Shifts 1 left by k through the raw GMP handle, so the result is k + 1 bits long.
BigInt pow2(unsigned k) {
  BigInt b(1);
  mpz_mul_2exp(b.raw(), b.raw(), k);
  return b;
}

BigInt pow10(unsigned k) {
  BigInt b;
  mpz_ui_pow_ui(b.raw(), 10, k);
  return b;
}

// Needs no reduced input: from_parts cancels common factors and moves the sign to the numerator. A
// zero denominator throws InternalFault.
Rational ratio(const BigInt& n, const BigInt& d) { return Rational::from_parts(n, d); }

// Bitwise, so that -0.0 and +0.0 differ.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(BigInt, BuildsFromMachineIntegers) {
  EXPECT_EQ(BigInt(INT64_MIN).to_decimal(), "-9223372036854775808");
  EXPECT_EQ(BigInt(INT64_MAX).to_decimal(), "9223372036854775807");
  EXPECT_EQ(BigInt::from_u64(UINT64_MAX).to_decimal(), "18446744073709551615");
  EXPECT_EQ(BigInt::from_whole_f64(1e20).to_decimal(), "100000000000000000000");
  EXPECT_EQ(BigInt::from_whole_f64(-0.0).sign(), 0);
  EXPECT_EQ(BigInt::from_whole_f64(-9223372036854775808.0), BigInt(INT64_MIN));
  // DBL_MAX is (2^53 - 1) * 2^971, which multiplies out to 2^1024 - 2^971.
  EXPECT_EQ(BigInt::from_whole_f64(DBL_MAX), pow2(1024) - pow2(971));
  EXPECT_THROW(BigInt::from_whole_f64(0.5), InternalFault);
  EXPECT_THROW(BigInt::from_whole_f64(INF), InternalFault);
}

TEST(BigInt, DecimalGrammar) {
  struct Case {
    const char* text;
    const char* value;  // nullptr: refused
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"+5", "5"},
      {"-5", "-5"},
      {"007", "7"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"", nullptr},
      {"-", nullptr},
      {"+", nullptr},
      {"-+5", nullptr},
      {"+-5", nullptr},
      {"--5", nullptr},
      {"1 2", nullptr},
      {" 12", nullptr},
      {"12 ", nullptr},
      {"1e3", nullptr},
      {"0x10", nullptr},
      {"1.0", nullptr},
      {"\xd9\xa3", nullptr},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    auto b = BigInt::from_decimal(c.text);
    if (c.value) {
      ASSERT_TRUE(b) << c.text;
      EXPECT_EQ(b->to_decimal(), c.value) << c.text;
    } else {
      EXPECT_FALSE(b) << c.text;
    }
  }
  // A string_view is not terminated: digits past its end must not be read.
  std::string_view prefix = std::string_view("12345").substr(0, 2);
  // The digits 345 still follow in memory, so a parser that looked for a terminator would return
  // 12345 here.
  EXPECT_EQ(BigInt::from_decimal(prefix)->to_decimal(), "12");
}

TEST(BigInt, RangeTests) {
  struct Case {
    const char* value;
    bool fits_i64;
    bool fits_u64;
  };
  // The rows sit on both sides of each limit. 2^63 fits only the unsigned type, -2^63 only the
  // signed one, and -2^63 - 1 and 2^64 fit neither.
  const Case cases[] = {
      {"0", true, true},
      {"-1", true, false},
      {"9223372036854775807", true, true},
      {"9223372036854775808", false, true},
      {"-9223372036854775808", true, false},
      {"-9223372036854775809", false, false},
      {"18446744073709551615", false, true},
      {"18446744073709551616", false, false},
  };
  for (const Case& c : cases) {
    BigInt b = dec(c.value);
    EXPECT_EQ(b.fits_i64(), c.fits_i64) << c.value;
    EXPECT_EQ(b.fits_u64(), c.fits_u64) << c.value;
    // The narrowing conversions are called only after the matching fits test has been expected to
    // hold; their behaviour outside that range is not tested here.
    if (c.fits_i64) { EXPECT_EQ(std::to_string(b.to_i64()), c.value); }
    if (c.fits_u64) { EXPECT_EQ(std::to_string(b.to_u64()), c.value); }
  }
}

TEST(BigInt, ArithmeticAndFloat) {
  BigInt big = BigInt(INT64_MAX) + BigInt(1);
  EXPECT_EQ(big.to_decimal(), "9223372036854775808");
  EXPECT_EQ((-BigInt(INT64_MIN)).to_decimal(), "9223372036854775808");
  EXPECT_EQ((BigInt(INT64_MIN) - BigInt(1)).to_decimal(), "-9223372036854775809");
  // big is 2^63, so the square is 2^126, well past any machine integer.
  EXPECT_EQ((big * big).to_decimal(), "85070591730234615865843651857942052864");
  // bit_length counts the bits of the magnitude: 2^100 is a one followed by 100 zeros, zero has
  // none, and -8 counts as binary 1000.
  EXPECT_EQ(pow2(100).bit_length(), 101u);
  EXPECT_EQ(BigInt(0).bit_length(), 0u);
  EXPECT_EQ(BigInt(-8).bit_length(), 4u);
  EXPECT_LT(compare(BigInt(-3), BigInt(2)), 0);

  // Above 2^53 doubles are 2 apart, so 2^53+1 and 2^53+3 are exact ties. The even mantissa wins
  // each time: the first goes down to 2^53, the second up to 2^53+4.
  EXPECT_TRUE(same(rational_to_f64(Rational(pow2(53) + BigInt(1))), 9007199254740992.0));
  EXPECT_TRUE(same(rational_to_f64(Rational(pow2(53) + BigInt(3))), 9007199254740996.0));
  EXPECT_TRUE(same(rational_to_f64(Rational(BigInt(INT64_MAX))), 9223372036854775808.0));
  EXPECT_TRUE(same(rational_to_f64(Rational(BigInt(-7))), -7.0));
  EXPECT_TRUE(same(rational_to_f64(Rational(pow10(400))), INF));
  EXPECT_TRUE(same(rational_to_f64(Rational(-pow10(400))), -INF));
}

TEST(Rational, CanonicalForm) {
  struct Case {
    int64_t num, den;
    const char* text;
  };
  // The INT64_MIN rows matter most: its magnitude, 2^63, has no int64_t form, so the sign cannot
  // be moved by negating the machine integer.
  const Case cases[] = {
      {6, 3, "2"},
      {6, -4, "-3/2"},
      {-6, -4, "3/2"},
      {0, -5, "0"},
      {INT64_MIN, -1, "9223372036854775808"},
      {INT64_MIN, INT64_MIN, "1"},
      {1, INT64_MIN, "-1/9223372036854775808"},
  };
  for (const Case& c : cases) {
    Rational q = Rational::from_i64_pair(c.num, c.den);
    EXPECT_EQ(q.to_text(), c.text) << c.num << "/" << c.den;
    // The sign lives in the numerator alone. With the common factors cancelled as well, equal
    // values have equal parts.
    EXPECT_GT(mpz_sgn(q.den()), 0);
    // The machine-integer and BigInt constructors must agree on the same pair.
    EXPECT_EQ(q, ratio(BigInt(c.num), BigInt(c.den)));
  }
  EXPECT_TRUE(Rational::from_i64_pair(6, 3).is_integer());
  EXPECT_EQ(ratio(pow10(30), pow10(29) * BigInt(-4)).to_text(), "-5/2");
  EXPECT_EQ(Rational(dec("-123456789012345678901234567890")).to_text(), "-123456789012345678901234567890");
  EXPECT_EQ(Rational::from_i64_pair(-3, 9).numerator(), BigInt(-1));
  EXPECT_EQ(Rational::from_i64_pair(-3, 9).denominator(), BigInt(3));

  // The callers test for zero first; reaching GMP with it is a broken invariant.
  EXPECT_THROW(Rational::from_i64_pair(1, 0), InternalFault);
  EXPECT_THROW(ratio(BigInt(1), BigInt(0)), InternalFault);
  EXPECT_THROW(Rational(0).reciprocal(), InternalFault);
  EXPECT_THROW(Rational(1) / Rational(0), InternalFault);
}

TEST(Rational, Arithmetic) {
  const Rational third = Rational::from_i64_pair(1, 3);
  const Rational sixth = Rational::from_i64_pair(1, 6);
  EXPECT_EQ((third + sixth).to_text(), "1/2");
  EXPECT_EQ((sixth - third).to_text(), "-1/6");
  EXPECT_EQ((third * Rational(3)).to_text(), "1");
  EXPECT_TRUE((third * Rational(3)).is_integer());
  EXPECT_EQ((third / sixth).to_text(), "2");
  EXPECT_EQ((-third).to_text(), "-1/3");
  EXPECT_EQ((-third).abs(), third);
  EXPECT_EQ(Rational::from_i64_pair(-2, 3).reciprocal().to_text(), "-3/2");
  EXPECT_LT(compare(-third, sixth), 0);
  EXPECT_EQ((Rational(INT64_MIN) - Rational(1)).to_text(), "-9223372036854775809");
}

TEST(Rational, FloorAndCeil) {
  struct Case {
    int64_t num, den, floor, ceil;
  };
  // The negative rows tell floor from truncation: -7/2 floors to -4, while C++ integer division
  // would give -3. Whole values must come back unchanged from both functions.
  const Case cases[] = {
      {7, 2, 3, 4},
      {-7, 2, -4, -3},
      {4, 1, 4, 4},
      {-4, 1, -4, -4},
      {1, 3, 0, 1},
      {-1, 3, -1, 0},
      {0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Rational q = Rational::from_i64_pair(c.num, c.den);
    EXPECT_EQ(q.floor(), BigInt(c.floor)) << q.to_text();
    EXPECT_EQ(q.ceil(), BigInt(c.ceil)) << q.to_text();
  }
}

TEST(RationalToFloat, KnownValues) {
  const BigInt one(1);
  const BigInt dbl_max = pow2(1024) - pow2(971);
  // Halfway between DBL_MAX and 2^1024, the next step if the exponent had no upper bound. DBL_MAX
  // has an odd mantissa, so the tie itself rounds away to infinity and only values strictly below
  // it stay finite.
  const BigInt half_ulp_above_max = pow2(1024) - pow2(970);  // DBL_MAX + ulp/2
  struct Case {
    const char* name;
    Rational q;
    double want;
  };
  // Subnormal rows are easiest to check in units of 2^-1074: 1/3 * 2^-1060 is 16384/3 = 5461.33
  // units, hence 5461, and 3*2^-1076 is 0.75 of a unit, hence 1. In 2^64+2^11+1 the spacing is
  // 2^12, so 2^11 alone would tie down to 2^64; the final 1 must survive as a remainder to push it
  // up to 2^64+4096.
  const Case cases[] = {
      {"1/3", Rational::from_i64_pair(1, 3), 1.0 / 3.0},
      {"2/3", Rational::from_i64_pair(2, 3), 2.0 / 3.0},
      {"1/10", Rational::from_i64_pair(1, 10), 0.1},
      {"-1/10", Rational::from_i64_pair(-1, 10), -0.1},
      {"zero", Rational(0), 0.0},
      {"2^53+1 ties to even", Rational(pow2(53) + one), 9007199254740992.0},
      {"2^53+3 ties to even", Rational(pow2(53) + BigInt(3)), 9007199254740996.0},
      {"2^53+2 exact", Rational(pow2(53) + BigInt(2)), 9007199254740994.0},
      {"2^63-1", Rational(INT64_MAX), 9223372036854775808.0},
      {"2^64+2^11+1 rounds up", Rational(pow2(64) + pow2(11) + one), 18446744073709555712.0},
      {"big over big", ratio(pow10(400) + one, pow10(400)), 1.0},
      {"1/3 of huge", ratio(pow10(300), BigInt(3) * pow10(300) + one), 1.0 / 3.0},
      {"DBL_MAX", Rational(dbl_max), DBL_MAX},
      {"just below the overflow tie", Rational(half_ulp_above_max - one), DBL_MAX},
      {"the overflow tie", Rational(half_ulp_above_max), INF},
      {"the negative overflow tie", Rational(-half_ulp_above_max), -INF},
      {"2^1024", Rational(pow2(1024)), INF},
      {"400 digits", Rational(pow10(400)), INF},
      {"-400 digits", Rational(-pow10(400)), -INF},
      {"2^-1022", ratio(one, pow2(1022)), DBL_MIN},
      {"2^-1074", ratio(one, pow2(1074)), TINY},
      {"2^-1075 ties to zero", ratio(one, pow2(1075)), 0.0},
      {"-2^-1075 ties to -0", ratio(BigInt(-1), pow2(1075)), -0.0},
      {"just above 2^-1075", ratio(pow2(200) + one, pow2(1275)), TINY},
      {"3*2^-1076", ratio(BigInt(3), pow2(1076)), TINY},
      {"3*2^-1075 ties to 2*2^-1074", ratio(BigInt(3), pow2(1075)), 2 * TINY},
      {"5*2^-1075 ties to 2*2^-1074", ratio(BigInt(5), pow2(1075)), 2 * TINY},
      {"7*2^-1075 ties to 4*2^-1074", ratio(BigInt(7), pow2(1075)), 4 * TINY},
      {"largest subnormal", ratio(pow2(52) - one, pow2(1074)), DBL_MIN - TINY},
      {"tie below 2^-1022 rounds up", ratio(pow2(53) - one, pow2(1075)), DBL_MIN},
      {"1/3 * 2^-1060", ratio(one, BigInt(3) * pow2(1060)), std::ldexp(5461.0, -1074)},
      {"10^-400", ratio(one, pow10(400)), 0.0},
      {"-10^-400", ratio(BigInt(-1), pow10(400)), -0.0},
      {"-1/3 * 2^-1073", ratio(BigInt(-1), BigInt(3) * pow2(1073)), -TINY},
  };
  for (const Case& c : cases) {
    double got = rational_to_f64(c.q);
    EXPECT_TRUE(same(got, c.want)) << c.name << ": got " << got << " want " << c.want;
  }
  // A ratio need not be reduced.
  EXPECT_TRUE(same(ratio_to_f64(pow10(400).raw(), (BigInt(3) * pow10(400)).raw()), 1.0 / 3.0));
  EXPECT_TRUE(same(ratio_to_f64(BigInt(-6).raw(), BigInt(4).raw()), -1.5));
  // Unlike from_parts, this entry point does not move a sign out of the denominator: it must be
  // strictly positive, and -1 is refused just as zero is.
  EXPECT_THROW(ratio_to_f64(one.raw(), BigInt(0).raw()), InternalFault);
  EXPECT_THROW(ratio_to_f64(one.raw(), BigInt(-1).raw()), InternalFault);
}

TEST(RationalToFloat, FromFloat) {
  // Infinities and NaN have no rational value and come back as an empty optional, so callers must
  // test before dereferencing.
  EXPECT_FALSE(rational_from_f64(INF));
  EXPECT_FALSE(rational_from_f64(-INF));
  EXPECT_FALSE(rational_from_f64(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(rational_from_f64(-0.0)->to_text(), "0");
  // The exact value of the double nearest to 0.1, not 1/10. The denominator is 2^55.
  EXPECT_EQ(rational_from_f64(0.1)->to_text(), "3602879701896397/36028797018963968");
  EXPECT_EQ(rational_from_f64(-2.5)->to_text(), "-5/2");
  EXPECT_EQ(*rational_from_f64(TINY), ratio(BigInt(1), pow2(1074)));
  EXPECT_EQ(*rational_from_f64(DBL_MAX), Rational(pow2(1024) - pow2(971)));
}

// The exact distance |q - x| for a finite float x.
Rational distance(const Rational& q, double x) { return (q - *rational_from_f64(x)).abs(); }

// An oracle independent of the implementation: the result is finite and no
// neighbour is closer (an exact tie going to the even mantissa), or it is an
// infinity and the value lies at or beyond DBL_MAX's half ulp.
::testing::AssertionResult correctly_rounded(const Rational& q, double got) {
  // Zero is settled first because a rational zero has no sign: only +0.0 is accepted for it.
  if (q.sign() == 0) {
    if (same(got, 0.0)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "zero gave " << got;
  }
  // signbit rather than a comparison with zero, so that a tiny negative value which underflows
  // must give -0.0 and not +0.0.
  if (std::signbit(got) != (q.sign() < 0)) return ::testing::AssertionFailure() << "sign of " << got;
  const Rational limit(pow2(1024) - pow2(970));
  // The overflow rule is checked both ways: infinity is right only at or beyond the limit, and the
  // later check rejects a finite result there.
  if (std::isinf(got)) {
    if (compare(q.abs(), limit) >= 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << q.to_text() << " overflowed";
  }
  if (compare(q.abs(), limit) >= 0) return ::testing::AssertionFailure() << q.to_text() << " should overflow";
  const Rational here = distance(q, got);
  // The lowest bit of the pattern is the last mantissa bit, for normal and subnormal numbers
  // alike, so a clear bit means even.
  const bool even = (std::bit_cast<uint64_t>(got) & 1) == 0;
  for (double toward : {INF, -INF}) {
    double next = std::nextafter(got, toward);
    // Next to DBL_MAX the outward neighbour is infinite and distance could not convert it. The
    // limit check has already covered that side.
    if (std::isinf(next)) continue;
    int c = compare(distance(q, next), here);
    // For 2^53+1 the candidates 2^53 and 2^53+2 are both at distance 1, so c is 0; 2^53 passes
    // because it is even, while 2^53+2 would be reported.
    if (c < 0 || (c == 0 && !even))
      return ::testing::AssertionFailure() << q.to_text() << " gave " << got << "; " << next << " is nearer";
  }
  return ::testing::AssertionSuccess();
}

// Appends 64-bit words until there are enough, then cuts the excess. For 70 bits it draws two
// words, keeps the low 70 bits and sets bit 69. The result is thus never zero, and bits must be at
// least 1, since bits - 1 would wrap.
BigInt random_bits(std::mt19937_64& rng, unsigned bits) {
  BigInt b;
  for (unsigned done = 0; done < bits; done += 64) {
    mpz_mul_2exp(b.raw(), b.raw(), 64);
    mpz_add(b.raw(), b.raw(), BigInt::from_u64(rng()).raw());
  }
  mpz_fdiv_r_2exp(b.raw(), b.raw(), bits);
  mpz_setbit(b.raw(), bits - 1);  // exactly `bits` long
  return b;
}

TEST(RationalToFloat, RandomAgainstOracle) {
  std::mt19937_64 rng(20240611);
  auto bits = [&](unsigned lo, unsigned hi) { return unsigned(std::uniform_int_distribution<unsigned>(lo, hi)(rng)); };
  for (int i = 0; i < 3000; i++) {
    unsigned num_bits, den_bits;
    switch (i % 4) {
      case 0:  // anywhere
        num_bits = bits(1, 1200), den_bits = bits(1, 1200);
        break;
      case 1:  // around and below the subnormal range
        // The quotient falls between 2^-1081 and 2^-1014, straddling both the smallest normal
        // number, 2^-1022, and the tie with zero at 2^-1075.
        num_bits = bits(1, 120), den_bits = num_bits + bits(1015, 1080);
        break;
      case 2:  // around the top of the range
        // The quotient falls between 2^1019 and 2^1027, so some samples must stay finite and
        // others must overflow.
        den_bits = bits(1, 120), num_bits = den_bits + bits(1020, 1026);
        break;
      default:  // short denominators, long numerators: few remainder bits
        num_bits = bits(54, 200), den_bits = bits(1, 8);
        break;
    }
    Rational q = ratio(random_bits(rng, num_bits), random_bits(rng, den_bits));
    if (rng() & 1) q = -q;
    ASSERT_TRUE(correctly_rounded(q, rational_to_f64(q)));
  }
}

TEST(RationalToFloat, RoundTripsEveryFloat) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; i++) {
    // Raw bit patterns spread the samples evenly over the exponents, subnormals included, which a
    // uniform range of values would not.
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    auto q = rational_from_f64(d);
    ASSERT_TRUE(q);
    double back = rational_to_f64(*q);
    // -0.0 comes back as +0: the rational zero has no sign.
    ASSERT_TRUE(same(back, d) || (d == 0.0 && same(back, 0.0))) << d;
  }
}

TEST(RationalToFloat, MatchesIeeeDivision) {
  std::mt19937_64 rng(99);
  // Scaled by a common factor, the ratio leaves the short-operand road but
  // must round the same; scaled by 2^k on one side, it must equal ldexp while
  // the result stays normal.
  const BigInt scale = pow2(70) * BigInt(3);
  for (int i = 0; i < 5000; i++) {
    // The modulo is taken on the unsigned value before the cast, so p lies in -1000000..1000000
    // and q in 1..1000000, never zero.
    int64_t p = int64_t(rng() % 2000001) - 1000000;
    int64_t q = int64_t(rng() % 1000000) + 1;
    // Both operands are far below 2^53 and convert exactly, so the hardware quotient is itself the
    // correctly rounded p/q and can serve as the reference.
    double want = double(p) / double(q);
    ASSERT_TRUE(same(rational_to_f64(Rational::from_i64_pair(p, q)), want)) << p << "/" << q;
    ASSERT_TRUE(same(ratio_to_f64((BigInt(p) * scale).raw(), (BigInt(q) * scale).raw()), want)) << p << "/" << q;
    int k = int(rng() % 1800) - 900;
    BigInt num = BigInt(p), den = BigInt(q);
    // A negative k shifts the denominator instead, which keeps both operands whole and the
    // denominator positive.
    if (k >= 0)
      mpz_mul_2exp(num.raw(), num.raw(), unsigned(k));
    else
      mpz_mul_2exp(den.raw(), den.raw(), unsigned(-k));
    // A nonzero want lies between 10^-6 and 10^6, roughly 2^-20 to 2^20. With k in -900..899 the
    // result stays normal, so ldexp is exact and adds no second rounding.
    ASSERT_TRUE(same(ratio_to_f64(num.raw(), den.raw()), std::ldexp(want, k))) << p << "/" << q << " * 2^" << k;
  }
}

TEST(ExactResultSize, Estimates) {
  EXPECT_EQ(power_result_bits(BigInt(0), 1000000), 0u);
  // Bases 0, 1 and -1 do not grow, so they must not be charged bit length times exponent.
  EXPECT_EQ(power_result_bits(BigInt(1), UINT64_MAX), 1u);
  EXPECT_EQ(power_result_bits(BigInt(-1), UINT64_MAX), 1u);
  // The estimate is bit length times exponent: 10 has 4 bits, giving 4 * 1000000.
  EXPECT_EQ(power_result_bits(BigInt(10), 1000000), 4000000u);
  EXPECT_EQ(power_result_bits(BigInt(-10), 3), 12u);
  // 2 bits times UINT64_MAX would overflow, so the estimate saturates; a wrapped value could look
  // small enough to pass a size limit.
  EXPECT_EQ(power_result_bits(BigInt(2), UINT64_MAX), UINT64_MAX);
  // 100000 is 17 bits long, and 17 * 100000 = 1700000.
  EXPECT_EQ(product_result_bits(BigInt(100000), 100000), 1700000u);
  EXPECT_EQ(product_result_bits(BigInt(0), 5), 0u);
  EXPECT_EQ(product_result_bits(pow2(100), UINT64_MAX / 2), UINT64_MAX);
  // The estimate never falls below the true size.
  BigInt power;
  mpz_pow_ui(power.raw(), BigInt(1000003).raw(), 777);
  // 1000003 has 20 bits, so the estimate is 20 * 777 = 15540 against a true length of 15487.
  EXPECT_GE(power_result_bits(BigInt(1000003), 777), power.bit_length());
  // The guard that later exact powers apply: (10^1000000)^1000000 is refused.
  BigInt base = pow10(1000000);
  // Only the base is built, at about 3.3 million bits. The estimate of some 3.3 * 10^12 bits comes
  // from its length, without computing the power.
  EXPECT_GT(power_result_bits(base, 1000000), EXACT_RESULT_BIT_CAP);
}

}  // namespace
}  // namespace kavrel
