// The dyadic scalar functions of primitive id 1 on single numbers: power,
// root and binomial, residue and gcd, and the rest of the dispatch.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "number/integer_rules.hpp"
#include "number/rational.hpp"
#include "number_cases.hpp"

namespace kavrel {
namespace {

using namespace cases;
using D = DyadicOp;

// 10^400 is beyond the largest double, about 1.8e308, so it turns into infinity wherever an
// operation needs a float. It is a namespace constant so that the c_str() pointers in the tables
// stay valid.
const std::string BIG400 = "1" + std::string(400, '0');

// The result is dereferenced unchecked, so e must stay within the limits of number_power, whose
// largest exact exponent is 1000000.
Item power_of_ten(int64_t e) { return *number_power(Item::integer(10), Item::integer(e)); }

TEST(NumberPower, ExactAndFloat) {
  // Each row reads left operand, function, right operand, expected text. The prefix gives the kind
  // of the result: i integer, q rational, f float, c complex, b Boolean, and ! an error message. A
  // fractional exponent leaves exact arithmetic, so 4 to the power 1/2 is the float 2. -8 to the
  // power 1/3 is the principal complex value 1+1.732i, not -2. A complex result with no imaginary
  // part comes back as a float.
  check_cases({
      {"2", D::Power, "10", "i:1024"},
      {"2", D::Power, "63", "q:9223372036854775808"},
      {"-2", D::Power, "63", "i:-9223372036854775808"},
      {"2", D::Power, "-1", "q:1/2"},
      {"0", D::Power, "0", "i:1"},
      {"0", D::Power, "-1", "f:inf"},
      {"2/3", D::Power, "2", "q:4/9"},
      {"1/2", D::Power, "-2", "i:4"},
      {"-2/3", D::Power, "-3", "q:-27/8"},
      {"$t", D::Power, "$f", "i:1"},
      {"9223372036854775808", D::Power, "2", "q:85070591730234615865843651857942052864"},
      {"-8", D::Power, "3", "i:-512"},
      {"-8.0", D::Power, "2.0", "f:64"},
      {"4", D::Power, "0.5", "f:2"},
      {"4", D::Power, "1/2", "f:2"},
      {"-8", D::Power, "1/3", "c:1,1.732050807568877"},
      {"nan", D::Power, "0", "f:1"},
      {"-8", D::Power, "inf", "f:inf"},
      {"0j1", D::Power, "2", "f:-1"},
      {"0j1", D::Power, "0j1", "f:0.20787957635076193"},
      {"0j1", D::Power, "0", "f:1"},
      {"0j0", D::Power, "2", "f:0"},
      {"2j0", D::Power, "3j0", "f:8"},
  });
}

TEST(NumberPower, ExponentLimits) {
  // The limit is on the size of the exponent, 1000000 either way, and is tested before the base is
  // looked at. That is why 1 to the power 1000001 is refused although the answer is 1, and why 0
  // gives infinity for -5 but an error for -2147483649.
  check_cases({
      {"2", D::Power, "1000001", "!exact exponent is too large"},
      {"1", D::Power, "1000001", "!exact exponent is too large"},
      {"2", D::Power, "-1000001", "!exact exponent is too large"},
      {"1", D::Power, "9223372036854775808", "!exact exponent is too large"},
      {"0", D::Power, "-2147483649", "!exact exponent is too large"},
      {"0", D::Power, "-5", "f:inf"},
      {"-1", D::Power, "1000000", "i:1"},
  });
  // The largest accepted exponent. 2^n has n + 1 bits, hence 1000001.
  auto big = number_power(Item::integer(2), Item::integer(1000000));
  ASSERT_TRUE(big && big->is(Tag::Rational));
  EXPECT_EQ(big->as_rational().numerator().bit_length(), 1000001u);
}

// Results of billions of digits are refused before the arithmetic starts.
TEST(NumberPower, ResultSizeIsBounded) {
  // Both exponents here are within the exponent limit, so the refusal must come from the estimated
  // size of the result.
  const Item huge = power_of_ten(1000000);
  EXPECT_EQ(show(number_power(huge, Item::integer(1000000))), "!exact exponent is too large");
  // 2^300 to the power 1000000 would need about 300 million bits.
  const Item bits300 = *number_power(Item::integer(2), Item::integer(300));
  EXPECT_EQ(show(number_power(bits300, Item::integer(1000000))), "!exact exponent is too large");
  // With a negative exponent the same digits land in the denominator, so the bound must hold there
  // too.
  EXPECT_EQ(show(number_power(bits300, Item::integer(-1000000))), "!exact exponent is too large");
  // The value is tiny but its denominator is 2^300, so a size test on the numerator alone would
  // let this through.
  const Item tiny = *number_arith(DyadicOp::Divide, Item::integer(1), bits300);
  EXPECT_EQ(show(number_power(tiny, Item::integer(1000000))), "!exact exponent is too large");
  // Within the bound: 2^(200·1000) is computed.
  const Item bits200 = *number_power(Item::integer(2), Item::integer(200));
  auto ok = number_power(bits200, Item::integer(1000));
  ASSERT_TRUE(ok && ok->is(Tag::Rational));
  EXPECT_EQ(ok->as_rational().numerator().bit_length(), 200001u);
}

TEST(NumberRoot, ExactRealAndComplex) {
  // The left operand is the degree. The result stays exact when both operands are exact and the
  // root comes out even, as in 4/9 to 2/3; otherwise it is a float. A negative degree takes the
  // reciprocal: the cube root of -8/27 is -2/3, so degree -3 gives -3/2. Odd degrees keep negative
  // numbers real, unlike power with 1/3, and even degrees turn complex. Past degree 1000000 the
  // exact path gives way to floats instead of failing.
  check_cases({
      {"2", D::Root, "16", "i:4"},
      {"2", D::Root, "4/9", "q:2/3"},
      {"3", D::Root, "-27", "i:-3"},
      {"-2", D::Root, "4", "q:1/2"},
      {"-3", D::Root, "-8/27", "q:-3/2"},
      {"2", D::Root, "2", "f:1.4142135623730951"},
      {"2", D::Root, "-4", "c:0,2"},
      {"2.0", D::Root, "-4", "c:0,2"},
      {"2", D::Root, "-4j0", "c:0,2"},
      {"4", D::Root, "-16", "c:1.4142135623730951,1.414213562373095"},
      {"-2", D::Root, "0", "f:inf"},
      {"3", D::Root, "-8.0", "f:-2"},
      {"3.0", D::Root, "-8", "f:-2"},
      {"-3.0", D::Root, "-8", "f:-0.5"},
      {"1000000", D::Root, "1", "i:1"},
      {"1000001", D::Root, "1", "f:1"},
      {"$t", D::Root, "5/7", "q:5/7"},
      {"2", D::Root, "-0.0", "f:-0"},
      {"5e-324", D::Root, "2", "f:inf"},
  });
  // Zero is refused in whatever kind it is written, including false, -0.0 and complex zero.
  // Infinite and NaN degrees get a separate message.
  check_cases({
      {"0", D::Root, "5", "!root degree must be nonzero"},
      {"$f", D::Root, "5", "!root degree must be nonzero"},
      {"-0.0", D::Root, "5", "!root degree must be nonzero"},
      {"0j0", D::Root, "5", "!root degree must be nonzero"},
      {"inf", D::Root, "5", "!root degree must be finite"},
      {"nan", D::Root, "5", "!root degree must be finite"},
  });
}

TEST(NumberBinomial, IntegerFloatAndNegativeArguments) {
  // The left operand is the selection k and the right one is n, so 2 and 5 give 10. Fractions use
  // the falling product: k = 2, n = 1/2 gives (1/2)(-1/2)/2 = -1/8. When both are negative
  // integers, the value matches selecting n - k: k = -5, n = -2 gives (-2)(-3)(-4)/6 = -4, and k =
  // -2, n = -5 gives 0 because n - k is negative.
  check_cases({
      {"2", D::Binomial, "5", "i:10"},
      {"3", D::Binomial, "2", "i:0"},
      {"0", D::Binomial, "0", "i:1"},
      {"2", D::Binomial, "5.0", "f:10"},
      {"3", D::Binomial, "2.0", "f:0"},
      {"1", D::Binomial, "-3", "i:-3"},
      {"2", D::Binomial, "2.5", "f:1.875"},
      {"-5", D::Binomial, "-2", "i:-4"},
      {"-5.0", D::Binomial, "-2", "f:-4"},
      {"-2", D::Binomial, "-5", "i:0"},
      {"-1", D::Binomial, "3", "i:0"},
      {"-1", D::Binomial, "2.5", "f:0"},
      {"2", D::Binomial, "1/2", "q:-1/8"},
      {"3", D::Binomial, "-1/2", "q:-5/16"},
      {"1", D::Binomial, "1j1", "c:1,1"},
      {"3", D::Binomial, "100003", "i:166676666850001"},
      {"3", D::Binomial, "9223372036854775808",
       "q:130772952820555849204043650451709075738951703176314617856"},
      {"2", D::Binomial, "-9223372036854775808", "q:42535295865117307937533511947398414336"},
  });
  // The limit is on the number of factors, not on the result: choosing 100001 from -1 is refused
  // although its magnitude would be 1. A fractional selection from a negative integer has no value
  // and gets its own message.
  check_cases({
      {"200000", D::Binomial, "400000", "!binomial argument is too large"},
      {"100001", D::Binomial, "-1", "!binomial argument is too large"},
      {"-9223372036854775808", D::Binomial, "-1", "!binomial argument is too large"},
      {"0.5", D::Binomial, "-1", "!negative integer upper argument needs an integer selection"},
      {"0.5", D::Binomial, "-9223372036854775809", "!negative integer upper argument needs an integer selection"},
  });
  // Degree 3 is the platform's cube root.
  EXPECT_EQ(show(number_root(N("3"), N("2"))), "f:" + f64_text(std::cbrt(item_real_value(N("2")).value())));
  // Non-integer selections follow the gamma function: 1/Γ(1.5)^2 is 4/π. The comparison allows a
  // small error, as the result is not correctly rounded.
  auto half = number_binomial(N("0.5"), N("1"));
  ASSERT_TRUE(half && half->is(Tag::Float));
  EXPECT_NEAR(half->as_f64(), 4 / PI, 1e-13);
  // The largest accepted selection, 100000. The central binomial is about 2^200000 divided by the
  // square root of 100000π, roughly 560, which takes some nine bits off the length.
  auto wide = number_binomial(N("100000"), N("200000"));
  ASSERT_TRUE(wide && wide->is(Tag::Rational));
  EXPECT_EQ(wide->as_rational().numerator().bit_length(), 199991u);
}

// A hundred thousand factors of a hundred thousand digits each are refused
// before the product starts.
TEST(NumberBinomial, ResultSizeIsBounded) {
  const Item n = power_of_ten(100000);
  EXPECT_EQ(show(number_binomial(Item::integer(100000), n)), "!binomial argument is too large");
  // A value close to zero, but its denominator has a hundred thousand digits, so the product would
  // grow just as much.
  const Item q = *number_arith(DyadicOp::Divide, Item::integer(1), n);
  EXPECT_EQ(show(number_binomial(Item::integer(100000), q)), "!binomial argument is too large");
  // With three factors the same large argument is accepted, so the bound depends on the factor
  // count and the operand size together.
  auto few = number_binomial(Item::integer(3), n);
  ASSERT_TRUE(few && few->is(Tag::Rational));
}

TEST(NumberResidue, AllKinds) {
  // The left operand is the modulus, and a nonzero real result takes its sign: 3 and -7 give 2, -3
  // and 7 give -2. A zero modulus returns the right operand. INT64_MIN with modulus -1 needs care,
  // because that % is undefined in C++. Float quotients are judged with a tolerance: 0.3/0.1 is
  // 2.9999999999999996, counts as 3, and leaves 0 where fmod would leave almost 0.1.
  check_cases({
      {"3", D::Residue, "7", "i:1"},
      {"3", D::Residue, "-7", "i:2"},
      {"-3", D::Residue, "7", "i:-2"},
      {"0", D::Residue, "7", "i:7"},
      {"-1", D::Residue, "-9223372036854775808", "i:0"},
      {"-9223372036854775808", D::Residue, "-1", "i:-1"},
      {"-9223372036854775808", D::Residue, "9223372036854775807", "i:-1"},
      {"$t", D::Residue, "$t", "i:0"},
      {"1/2", D::Residue, "7/4", "q:1/4"},
      {"1/2", D::Residue, "3", "i:0"},
      {"0", D::Residue, "5/3", "q:5/3"},
      {"2/3", D::Residue, "-1", "q:1/3"},
      {"9223372036854775808", D::Residue, "-1", "i:9223372036854775807"},
      {"0.1", D::Residue, "0.3", "f:0"},
      {"3", D::Residue, "7.5", "f:1.5"},
      {"-3", D::Residue, "7.5", "f:-1.5"},
      {"0.0", D::Residue, "2.5", "f:2.5"},
      {"3", D::Residue, "2.9999999999999996", "f:0"},
      {"2", D::Residue, "3j1", "c:1,-1"},
      {"0j1", D::Residue, "5j3", "f:0"},
      {"0", D::Residue, "1j1", "c:1,1"},
      {"2", D::Residue, "4j0", "f:0"},
      {"1e200j1e200", D::Residue, "3e200j1e200", "f:0"},
  });
}

// The quotient of parts near 1e200 needs the scaled division.
TEST(NumberResidue, LargeComplexParts) {
  // The quotient is 2.25-1.25i. Taking away the whole part 2-i leaves 0.25-0.25i, and multiplying
  // that by the modulus gives 5e199 with no imaginary part. Squaring 1e200 on the way would
  // overflow to infinity.
  auto r = number_residue(N("1e200j1e200"), N("3.5e200j1e200"));
  ASSERT_TRUE(r && r->is(Tag::Float));
  // Divides by the expected value first, so that the tolerance is relative; an absolute 1e-14
  // would mean nothing at this size.
  EXPECT_NEAR(r->as_f64() / 5e199, 1.0, 1e-14);
}

TEST(NumberGcd, AllKinds) {
  // Results of real arguments are not negative, so gcd of INT64_MIN and 0 is 2^63 and has to
  // become a rational. For fractions it is the gcd of the numerators over the lcm of the
  // denominators: 4/9 and 2/3 give 2/9. Two Booleans stay Boolean. A NaN gives way to the other
  // operand, while infinity is refused, and so is 10^400 once a float partner turns it into
  // infinity.
  check_cases({
      {"12", D::Gcd, "18", "i:6"},
      {"-12", D::Gcd, "18", "i:6"},
      {"0", D::Gcd, "-5", "i:5"},
      {"0", D::Gcd, "0", "i:0"},
      {"$t", D::Gcd, "$f", "b:1"},
      {"-9223372036854775808", D::Gcd, "0", "q:9223372036854775808"},
      {"-9223372036854775808", D::Gcd, "-9223372036854775808", "q:9223372036854775808"},
      {"-9223372036854775808", D::Gcd, "-1", "i:1"},
      {"1/2", D::Gcd, "1/3", "q:1/6"},
      {"4/9", D::Gcd, "-2/3", "q:2/9"},
      {"0.5", D::Gcd, "0.75", "f:0.25"},
      {"0", D::Gcd, "2.5", "f:2.5"},
      {"nan", D::Gcd, "6.0", "f:6"},
      {"nan", D::Gcd, "nan", "f:nan"},
      {"inf", D::Gcd, "3", "!gcd requires finite arguments"},
      {"3", D::Gcd, "-inf", "!gcd requires finite arguments"},
      {BIG400.c_str(), D::Gcd, "1.5", "!gcd requires finite arguments"},
      {"1j1", D::Gcd, "infj1", "!gcd magnitude is too large"},
      {"3j4", D::Gcd, "5", "c:2,1"},
      {"0j0", D::Gcd, "0j0", "f:0"},
  });
}

TEST(NumberGcd, CheckedMachineGcdAndLcm) {
  const auto none = std::nullopt;
  struct Case {
    int64_t a, b;
    // Empty means the checked function declines and the caller needs wider arithmetic. INT64_MIN
    // with -1 is declined for gcd too, although number_gcd answers 1 for that pair. The lcm
    // carries the sign of the product, so -4 and 6 give -12, and it is 0 when either argument is
    // 0.
    std::optional<int64_t> gcd, lcm;
  } table[] = {
      {12, 18, 6, 36},
      {-4, 6, 2, -12},
      {4, -6, 2, -12},
      {0, 5, 5, 0},
      {0, 0, 0, 0},
      {INT64_MIN, 0, none, none},
      {INT64_MIN, -1, none, none},
      {INT64_MIN, 2, 2, INT64_MIN},
      {INT64_MIN, 1, 1, INT64_MIN},
      {INT64_MAX, INT64_MAX - 1, 1, none},
      {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
  };
  for (const auto& c : table) {
    EXPECT_EQ(checked_gcd_i64(c.a, c.b), c.gcd) << c.a << " " << c.b;
    EXPECT_EQ(checked_lcm_i64(c.a, c.b), c.lcm) << c.a << " " << c.b;
  }
}

TEST(NumberDyadic, LcmMinimumMaximum) {
  // Maximum and minimum return an exact winner in its own kind against an infinity or NaN, so 3
  // against -inf stays an integer, but a finite float partner makes the result a float: 3 against
  // 2.5 gives 3 as a float. A NaN gives way even to a complex number, which is otherwise refused.
  // Lcm leaves int64_t when the product needs it.
  check_cases({
      {"4", D::Lcm, "6", "i:12"},
      {"-4", D::Lcm, "6", "i:-12"},
      {"0", D::Lcm, "5", "i:0"},
      {"$t", D::Lcm, "$f", "b:0"},
      {"$t", D::Lcm, "3", "i:3"},
      {"9223372036854775807", D::Lcm, "9223372036854775806", "q:85070591730234615838173535747377725442"},
      {"1/2", D::Lcm, "1/3", "i:1"},
      {"0.5", D::Lcm, "0.75", "f:1.5"},
      {"0", D::Lcm, "0.0", "f:0"},
      {"$t", D::Maximum, "$f", "b:1"},
      {"$t", D::Minimum, "$f", "b:0"},
      {"$t", D::Maximum, "5", "i:5"},
      {"3", D::Maximum, "2.5", "f:3"},
      {"3", D::Maximum, "-inf", "i:3"},
      {"3", D::Minimum, "-inf", "f:-inf"},
      {"inf", D::Minimum, "3", "i:3"},
      {"1/2", D::Maximum, "1/3", "q:1/2"},
      {"1/2", D::Maximum, "0.25", "f:0.5"},
      {"2.5", D::Minimum, "5/2", "f:2.5"},
      {"5", D::Minimum, "9223372036854775808", "i:5"},
      {"nan", D::Maximum, "3", "i:3"},
      {"3", D::Minimum, "nan", "i:3"},
      {"nan", D::Maximum, "1j1", "c:1,1"},
      {"nan", D::Maximum, "nan", "f:nan"},
      {"1j1", D::Maximum, "2", "!expected real numbers"},
      {"0.0", D::Minimum, "-0.0", "f:-0"},
      {"-0.0", D::Minimum, "0.0", "f:-0"},
      {"0.0", D::Maximum, "-0.0", "f:0"},
      {"-0.0", D::Maximum, "0.0", "f:0"},
  });
  const double inf = HUGE_VAL, nan = std::nan("");
  // Both argument orders are tried, since a plain comparison with NaN is false and would make the
  // answer depend on the order.
  for (auto [a, b] : {std::pair{-inf, nan}, {nan, -inf}}) EXPECT_EQ(float_min(a, b), -inf);
  for (auto [a, b] : {std::pair{inf, nan}, {nan, inf}}) EXPECT_EQ(float_max(a, b), inf);
  EXPECT_TRUE(std::isnan(float_min(nan, nan)) && std::isnan(float_max(nan, nan)));
  // Every pair of edge values, bit for bit, against the choice written as
  // branches: the NaN gives way, −0 below +0, the larger (smaller) else.
  const double pool[] = {0.0, -0.0, 1.0, -1.0, 5e-324, -5e-324, 1.7976931348623157e308, inf, -inf, nan, -nan};
  auto bits = [](double x) { return std::bit_cast<uint64_t>(x); };
  for (double a : pool)
    for (double b : pool) {
      // A value differs from itself only when it is NaN.
      const bool an = a != a, bn = b != b;
      // Two NaNs give a + b, so the functions must match the bits of that sum. The a == b branch
      // matters for zeros, which compare equal with different signs: for -0.0 and 0.0 the maximum
      // takes b and the minimum takes a.
      const double hi = an && bn ? a + b : an ? b : bn ? a : a == b ? (std::signbit(a) ? b : a) : a > b ? a : b;
      const double lo = an && bn ? a + b : an ? b : bn ? a : a == b ? (std::signbit(a) ? a : b) : a < b ? a : b;
      EXPECT_EQ(bits(float_max(a, b)), bits(hi)) << a << " ⌈ " << b;
      EXPECT_EQ(bits(float_min(a, b)), bits(lo)) << a << " ⌊ " << b;
    }
}

TEST(NumberDyadic, LogarithmPiTimesAndLogic) {
  // The logarithm is a quotient of natural logarithms and is not rounded to a nearby whole number,
  // so base 10 of 1000 shows 2.9999999999999996. Base 1 divides by zero: 0/0 gives NaN and ln 5/0
  // gives infinity. PiTimes is π times left over right. Nand and Nor check both operands, so 1 Nor
  // 2 fails although the 1 already settles the answer.
  check_cases({
      {"2", D::Logarithm, "8", "f:3"},
      {"10", D::Logarithm, "1000", "f:2.9999999999999996"},
      {"10.0", D::Logarithm, "0.0", "f:-inf"},
      {"1.0", D::Logarithm, "1.0", "f:nan"},
      {"1.0", D::Logarithm, "5.0", "f:inf"},
      {"-0.0", D::Logarithm, "2.0", "f:-0"},
      {"1", D::PiTimes, "2", "f:1.5707963267948966"},
      {"1", D::PiTimes, "0", "f:inf"},
      {"1j1", D::PiTimes, "1", "c:3.141592653589793,3.141592653589793"},
      {"2", D::Nand, "1", "!expected a Boolean"},
      {"1", D::Nand, "1", "b:0"},
      {"$t", D::Nand, "$f", "b:1"},
      {"0", D::Nor, "0", "b:1"},
      {"1.0", D::Nor, "0", "b:0"},
      {"1", D::Nor, "2", "!expected a Boolean"},
      {"1", D::Without, "2", "!without operates on arrays"},
      {"$t", D::Without, "$t", "!without operates on arrays"},
  });
  // A negative argument goes to the complex logarithm. ln(-1) is iπ, so the real part is exactly
  // zero.
  auto l = number_dyadic(D::Logarithm, N("2"), N("-1"));
  ASSERT_TRUE(l && l->is(Tag::Complex));
  EXPECT_EQ(l->as_complex().re, 0.0);
  EXPECT_EQ(l->as_complex().im, PI / std::log(2.0));
}

TEST(NumberDyadic, CircleFunctions) {
  // The left operand picks the function and may be a float within tolerance of an integer.
  // Negative codes do not mean inverses; InverseCircle is a separate function with the same range.
  // Arguments outside the real domain switch to a complex result: code 0 is the square root of 1 -
  // x², giving 0.8 for 0.6 and 1.732i for 2. For inverse code 7 the sign of the imaginary part
  // follows the argument beyond 1, and at 1 itself the result is infinity.
  check_cases({
      {"1", D::Circle, "0", "f:0"},
      {"1.0000000000000002", D::Circle, "0", "f:0"},
      {"1.5", D::Circle, "0", "!circle code must be an integer"},
      {"1j1", D::Circle, "0", "!circle code must be an integer"},
      {"9", D::Circle, "0", "!circle code must be from 0 to 8"},
      {"-1", D::Circle, "0", "!circle code must be from 0 to 8"},
      {"-1", D::InverseCircle, "0", "!circle code must be from 0 to 8"},
      {"0", D::Circle, "0.6", "f:0.8"},
      {"0", D::Circle, "2", "c:0,1.7320508075688772"},
      {"0", D::Circle, "2j0", "c:0,1.7320508075688772"},
      {"0", D::Circle, "-2", "c:0,1.7320508075688772"},
      {"4", D::Circle, "0", "f:1"},
      {"8", D::Circle, "0", "c:0,1"},
      {"8", D::InverseCircle, "0", "c:0,-1"},
      {"2", D::Circle, BIG400.c_str(), "f:nan"},
      {"7", D::InverseCircle, "2", "c:0.5493061443340548,1.5707963267948966"},
      {"7", D::InverseCircle, "-2", "c:-0.5493061443340548,-1.5707963267948966"},
      {"7", D::InverseCircle, "1", "f:inf"},
      {"7", D::InverseCircle, "0.5", "f:0.5493061443340548"},
      {"4", D::InverseCircle, "-1", "f:-0"},
      {"4", D::InverseCircle, "0.5", "c:0,0.8660254037844386"},
      {"6", D::InverseCircle, "2", "f:1.3169578969248166"},
      {"$t", D::Circle, "$f", "f:0"},
  });
  // The real formula's domain ends where the complex one takes over.
  auto asin2 = number_dyadic(D::InverseCircle, N("1"), N("2"));
  // The first comparison demands the same printed digits as complex_asin, which pins the dispatch
  // to that function. The last one checks the real part against π/2 independently.
  ASSERT_TRUE(asin2 && asin2->is(Tag::Complex));
  const Complex a = complex_asin(2, 0);
  EXPECT_EQ(show(*asin2), "c:" + f64_text(a.re) + "," + f64_text(a.im));
  EXPECT_NEAR(a.re, PI / 2, 1e-15);
}

}  // namespace
}  // namespace kavrel
