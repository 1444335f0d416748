// + - × ÷ and the monadic scalar functions on single numbers, and the
// complex elementary functions behind them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "number/complex_rules.hpp"
#include "number/real_rules.hpp"
#include "number_cases.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

using namespace cases;
using M = MonadicOp;
using D = DyadicOp;

// Ten to the 400th is an exact integer but lies past the largest double, about 1.8e308, so
// converting it to a float gives infinity. The cases that use it catch arithmetic that converts an
// exact operand too early.
const std::string BIG400 = "1" + std::string(400, '0');
// The case tables hold C strings, so this points into BIG400's own buffer. BIG400 has to be
// defined first and must never be modified.
const char* big400 = BIG400.c_str();
const std::string MINUS_BIG400 = "-" + BIG400;

// Comparing bits tells 0.0 from -0.0, which == does not, and makes two NaNs equal only when sign
// and payload match. The loops below therefore treat NaN separately where its bits may differ.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(NumberArith, ExactnessKeptAcrossThe64BitBoundary) {
  // The wanted text names the kind as well as the value: i for a 64-bit integer, q for a rational,
  // f for a float. An exact result must take the integer kind whenever it fits.
  // 4611686018427387904 is 2^62, so times 2 it is 2^63, one too large, and becomes q, while times
  // -2 it is exactly the least 64-bit integer and stays i. Dividing that least integer by -1
  // overflows in plain C++ arithmetic, so it needs its own route.
  check_cases({
      {"9223372036854775807", D::Add, "1", "q:9223372036854775808"},
      {"9223372036854775808", D::Subtract, "1", "i:9223372036854775807"},
      {"-9223372036854775808", D::Subtract, "1", "q:-9223372036854775809"},
      {"-9223372036854775808", D::Divide, "-1", "q:9223372036854775808"},
      {"-9223372036854775808", D::Multiply, "-1", "q:9223372036854775808"},
      {"4611686018427387904", D::Multiply, "2", "q:9223372036854775808"},
      {"4611686018427387904", D::Multiply, "-2", "i:-9223372036854775808"},
      {"18446744073709551616", D::Divide, "2", "q:9223372036854775808"},
      {"18446744073709551616", D::Divide, "4", "i:4611686018427387904"},
      {"6", D::Divide, "3", "i:2"},
      {"7", D::Divide, "2", "q:7/2"},
      {"7/2", D::Multiply, "2", "i:7"},
      {"1/2", D::Add, "1/2", "i:1"},
      {"1/3", D::Subtract, "1/2", "q:-1/6"},
      {"$t", D::Add, "$t", "i:2"},
      {"$t", D::Subtract, "$f", "i:1"},
      {"$t", D::Divide, "$f", "f:inf"},
  });
}

TEST(NumberArith, ExactDivisionByZeroAndFloats) {
  // An exact zero divisor yields a float whose sign comes from the numerator, and 0 ÷ 0 is NaN. A
  // float divisor adds its own sign, so 1 ÷ -0.0 is negative infinity. In the last row
  // 9007199254740993 is 2^53 + 1, which no double holds. It rounds to the even neighbour
  // 9007199254740992 once it meets a float.
  check_cases({
      {"1", D::Divide, "0", "f:inf"},
      {"-1", D::Divide, "0", "f:-inf"},
      {"0", D::Divide, "0", "f:nan"},
      {"-5/3", D::Divide, "0", "f:-inf"},
      {"1", D::Divide, "0.0", "f:inf"},
      {"1", D::Divide, "-0.0", "f:-inf"},
      {"1/3", D::Add, "0.5", "f:0.8333333333333333"},
      {"3", D::Multiply, "0.5", "f:1.5"},
      {"0.0", D::Multiply, "-1", "f:-0"},
      {"9007199254740993", D::Add, "0.0", "f:9007199254740992"},
  });
}

TEST(NumberArith, InfinityBesideAnExactNumberUsesItsSign) {
  // If 10^400 were first turned into a float, subtracting infinity from it would be inf - inf, and
  // dividing it by infinity would be inf ÷ inf, both NaN. The exact side counts as finite here, so
  // the answers are -inf and 0, and a negative one gives -0. Zero times infinity remains NaN even
  // when the zero is exact.
  check_cases({
      {big400, D::Add, "1.5", "f:inf"},
      {big400, D::Subtract, "inf", "f:-inf"},
      {big400, D::Divide, "inf", "f:0"},
      {MINUS_BIG400.c_str(), D::Divide, "inf", "f:-0"},
      {"inf", D::Subtract, big400, "f:inf"},
      {"inf", D::Multiply, "0", "f:nan"},
      {"0", D::Multiply, "-inf", "f:nan"},
      {"5", D::Divide, "inf", "f:0"},
      {"-inf", D::Divide, "-1/3", "f:inf"},
  });
}

TEST(NumberArith, ComplexResults) {
  // A complex result whose imaginary part is zero comes back as a float: 1j2 × 1j-2 has real part
  // 1 + 4 and imaginary part -2 + 2, hence f:5. For 1j2 ÷ 3j4 the divisor's squared size is 25,
  // giving (3 + 8) ÷ 25 = 0.44 and (6 - 4) ÷ 25 = 0.08. A complex number over zero is NaN in both
  // parts, unlike a real one, which gives a signed infinity.
  check_cases({
      {"1j2", D::Multiply, "1j-2", "f:5"},
      {"3j0", D::Divide, "2j0", "f:1.5"},
      {"1j2", D::Add, "1j-2", "f:2"},
      {"1j2", D::Subtract, "1", "c:0,2"},
      {"1j2", D::Divide, "3j4", "c:0.44,0.08"},
      {"2", D::Multiply, "0j1", "c:0,2"},
      {"1/2", D::Add, "0j1", "c:0.5,1"},
      {"1j1", D::Divide, "0", "c:nan,nan"},
  });
}

// c² + d² overflows or underflows: the scaled division keeps the quotient.
TEST(NumberArith, ComplexDivisionWithoutOverflowOrUnderflow) {
  // For 1 ÷ 1e200j1e200 the squared size would be 2e400, which is infinity as a double, and the
  // plain formula would answer 0. With 1e-200 it would underflow to 0 and the division would blow
  // up. The true quotients, 5e-201 and 5e199, are ordinary floats.
  check_cases({
      {"1", D::Divide, "1e200j1e200", "c:5e-201,-5e-201"},
      {"1", D::Divide, "1e-200j1e-200", "c:5e+199,-5e+199"},
      {"1e300j1e300", D::Divide, "1e300j1e300", "f:1"},
      {"1j1", D::Divide, "1e-160j0", "c:1e+160,1e+160"},
      {"1e-300j1e-300", D::Divide, "0j1e-300", "c:1,-1"},
  });
  // Reciprocal has to hold up at the same extremes as 1 ÷ Y. The second divisor has a negative
  // imaginary part, so the quotient's imaginary part is positive.
  check_cases({
      {M::Reciprocal, "1e200j1e200", "c:5e-201,-5e-201"},
      {M::Reciprocal, "1e-200j-1e-200", "c:5e+199,5e+199"},
  });
  // Where c² + d² is finite and normal the plain formula decides every bit.
  std::mt19937_64 rng(7);
  // Parts of at most 1e6 in size keep c² + d² at or below 2e12, far from overflow.
  std::uniform_real_distribution<double> part(-1e6, 1e6);
  for (int i = 0; i < 2000; i++) {
    const double a = part(rng), b = part(rng), c = part(rng), d = part(rng);
    const double m = c * c + d * d;
    const Complex q = complex_quotient({a, b}, {c, d});
    // The wanted value is compared bit for bit, so the shape of this expression matters.
    // Multiplying by 1 / m, or regrouping the terms, rounds differently and would fail for some of
    // the random inputs.
    ASSERT_TRUE(same(q.re, (a * c + b * d) / m) && same(q.im, (b * c - a * d) / m)) << a << " " << b << " " << c << " " << d;
  }
}

TEST(NumberMonadic, ConjugateNegateDirection) {
  // Conjugate leaves a real number's value alone but still turns a Boolean into an integer.
  // Negating 2^63 crosses back into the 64-bit range and must become an integer again. Direction
  // gives an exact -1, 0 or 1 for reals, even for -0.0 and infinity, while NaN stays a float. For
  // a complex number it divides by the magnitude: 3j-4 has magnitude 5, hence 0.6 and -0.8.
  check_cases({
      {M::Conjugate, "5", "i:5"},
      {M::Conjugate, "1j2", "c:1,-2"},
      {M::Conjugate, "1j0", "f:1"},
      {M::Conjugate, "$t", "i:1"},
      {M::Negate, "-9223372036854775808", "q:9223372036854775808"},
      {M::Negate, "9223372036854775808", "i:-9223372036854775808"},
      {M::Negate, "0.0", "f:-0"},
      {M::Negate, "3/4", "q:-3/4"},
      {M::Negate, "1j2", "c:-1,-2"},
      {M::Negate, "$t", "i:-1"},
      {M::Direction, "-3.5", "i:-1"},
      {M::Direction, "-0.0", "i:0"},
      {M::Direction, "inf", "i:1"},
      {M::Direction, "nan", "f:nan"},
      {M::Direction, "-1/3", "i:-1"},
      {M::Direction, big400, "i:1"},
      {M::Direction, "-9223372036854775808", "i:-1"},
      {M::Direction, "0j2", "c:0,1"},
      {M::Direction, "3j-4", "c:0.6,-0.8"},
      {M::Direction, "-2j0", "f:-1"},
      {M::Direction, "-0.0j0", "f:0"},
      {M::Direction, "nanj0", "f:nan"},
  });
}

TEST(NumberMonadic, Reciprocal) {
  // Exact reciprocals swap numerator and denominator and keep the sign on top, so -2/3 gives -3/2,
  // and a denominator of 1 turns the result into an integer. The least 64-bit integer needs a
  // denominator of 2^63, which fits only as a big number. A real zero gives an infinity of its own
  // sign, but 0j0 gives NaN in both parts.
  check_cases({
      {M::Reciprocal, "0", "f:inf"},
      {M::Reciprocal, "$f", "f:inf"},
      {M::Reciprocal, "-1", "i:-1"},
      {M::Reciprocal, "4", "q:1/4"},
      {M::Reciprocal, "-9223372036854775808", "q:-1/9223372036854775808"},
      {M::Reciprocal, "1/4", "i:4"},
      {M::Reciprocal, "-2/3", "q:-3/2"},
      {M::Reciprocal, "-0.0", "f:-inf"},
      {M::Reciprocal, "2.0", "f:0.5"},
      {M::Reciprocal, "0j1", "c:0,-1"},
      {M::Reciprocal, "0j0", "c:nan,nan"},
  });
}

TEST(NumberMonadic, MagnitudeFloorCeiling) {
  // Floor and ceiling forgive a tiny rounding error: 2.9999999999999996 is one step below 3 and
  // floors to 3, while 2.99999 floors to 2. A complex floor takes the floor of each part and, if
  // the two fractions add up to 1 or more, adds one to the part with the larger fraction, the
  // imaginary one on a tie. So 0.75j0.5 gives 1, 1.5j0.5 gives 1j1, and 1.25j0.25, whose fractions
  // sum to 0.5, gives 1. The ceiling is the negated floor of the negated number.
  check_cases({
      {M::Magnitude, "-9223372036854775808", "q:9223372036854775808"},
      {M::Magnitude, "-5", "i:5"},
      {M::Magnitude, "-7/2", "q:7/2"},
      {M::Magnitude, "-0.0", "f:0"},
      {M::Magnitude, "3j4", "f:5"},
      {M::Magnitude, "-2j0", "f:2"},
      {M::Floor, "1.8", "i:1"},
      {M::Floor, "-1.8", "i:-2"},
      {M::Floor, "2.9999999999999996", "i:3"},
      {M::Floor, "2.99999", "i:2"},
      {M::Floor, "2.5", "i:2"},
      {M::Floor, "-2.5", "i:-3"},
      {M::Floor, "-0.0", "i:0"},
      {M::Floor, "inf", "f:inf"},
      {M::Floor, "nan", "f:nan"},
      {M::Floor, "9223372036854775808.0", "q:9223372036854775808"},
      {M::Floor, "-9223372036854775808.0", "i:-9223372036854775808"},
      {M::Floor, "3/2", "i:1"},
      {M::Floor, "-3/2", "i:-2"},
      {M::Floor, "-9223372036854775808", "i:-9223372036854775808"},
      {M::Floor, "1.5j0.5", "c:1,1"},
      {M::Floor, "1.25j0.25", "f:1"},
      {M::Floor, "0.75j0.5", "f:1"},
      {M::Floor, "0.25j1.75", "c:0,2"},
      {M::Ceiling, "3/2", "i:2"},
      {M::Ceiling, "1.0000000000000002", "i:1"},
      {M::Ceiling, "-1.2", "i:-1"},
      {M::Ceiling, "0.5", "i:1"},
      {M::Ceiling, "-inf", "f:-inf"},
      {M::Ceiling, "1.25j0.25", "f:2"},
      {M::Ceiling, "1.25j0.5", "c:1,1"},
  });
  // A floor beyond 64 bits is the float's exact value.
  auto f = number_monadic(M::Floor, N("1e300"));
  // The first half of the condition guards the pointer: a refused call fails the test here instead
  // of being dereferenced on the next line.
  ASSERT_TRUE(f && f->is(Tag::Rational));
  // The double nearest to 1e300 is not ten to the 300th, so the wanted value is built from the
  // float itself and not from a decimal text.
  EXPECT_TRUE(f->as_rational() == *rational_from_f64(1e300));
}

TEST(NumberMonadic, ExponentialLogarithmCircleAndPi) {
  // Quarter and half turns must come out exact. The cosine of 1.5707963267948966 computed directly
  // is about 6e-17, yet the wanted real part is 0. Without that a result such as f:-1 at half a
  // turn would stay complex with a stray imaginary part. The sign of a zero imaginary part chooses
  // the side of the logarithm's cut: -1 gives +π and -1j-0.0 gives -π. UnitCircle of 0j1 is e to
  // the power i times i, so 1/e.
  check_cases({
      {M::Exponential, "0", "f:1"},
      {M::Exponential, "1", "f:2.718281828459045"},
      {M::Exponential, "1/2", "f:1.6487212707001282"},
      {M::Exponential, "0j3.141592653589793", "f:-1"},
      {M::Exponential, "0j1.5707963267948966", "c:0,1"},
      {M::Logarithm, "0", "f:-inf"},
      {M::Logarithm, "-0.0", "f:-inf"},
      {M::Logarithm, "1", "f:0"},
      {M::Logarithm, "-1", "c:0,3.141592653589793"},
      {M::Logarithm, "nan", "f:nan"},
      {M::Logarithm, "2", "f:0.6931471805599453"},
      {M::Logarithm, "0j1", "c:0,1.5707963267948966"},
      {M::Logarithm, "-1j-0.0", "c:0,-3.141592653589793"},
      {M::Logarithm, "1j-0.0", "f:0"},
      {M::UnitCircle, "0", "f:1"},
      {M::UnitCircle, "3.141592653589793", "f:-1"},
      {M::UnitCircle, "1.5707963267948966", "c:0,1"},
      {M::UnitCircle, "4.71238898038469", "c:-0,-1"},
      {M::UnitCircle, "-1.5707963267948966", "c:-0,-1"},
      {M::UnitCircle, "6.283185307179586", "f:1"},
      {M::UnitCircle, "0j1", "f:0.36787944117144233"},
      {M::PiTimes, "2", "f:6.283185307179586"},
      {M::PiTimes, "1/2", "f:1.5707963267948966"},
      {M::PiTimes, "1j-1", "c:3.141592653589793,-3.141592653589793"},
  });
}

// The remainder by a turn that the unit circle and the exponential take is
// the C library's fmod bit for bit: random magnitudes of both signs, values
// a few ulps either side of whole turns, where the quotient's rounding is
// one off, and the edges of its fast range.
TEST(NumberMonadic, TurnRemainderIsTheLibrarysRemainder) {
  // A fixed seed keeps a failure repeatable.
  std::mt19937_64 rng(2718);
  std::vector<double> xs = {0.0, -0.0, TWO_PI, -TWO_PI, PI, HALF_PI, 0x1p52, -0x1p52, std::nextafter(0x1p52, 0.0),
                            0x1p53 + 2, 1e300, -1e-300, 5e-324, INFINITY, -INFINITY, NAN};
  // Drawing the exponent evenly spreads the values over every scale from 2^-40 to 2^60, on both
  // sides of 2^52. Drawing the value itself would leave almost all of them near the top.
  std::uniform_real_distribution<double> exponent(-40.0, 60.0);
  for (int i = 0; i < 20000; ++i) {
    const double m = std::exp2(exponent(rng)) * (rng() & 1 ? -1.0 : 1.0);
    xs.push_back(m);
    // A 50-bit integer scaled down by 0 to 49 bits gives whole numbers of turns of all sizes,
    // small counts included.
    const double turns = std::round(std::ldexp(double(rng() % (uint64_t(1) << 50)), -int(rng() % 50)));
    double at = turns * TWO_PI;
    // Each step moves one float up or toward zero at random, so the value ends at most three
    // floats away from the rounded whole turn.
    for (int step = 0; step < 3; ++step) at = std::nextafter(at, rng() & 1 ? INFINITY : 0.0);
    xs.push_back(at);
    xs.push_back(-at);
    // Shifting out 12 bits leaves a whole number below 2^52, which a double holds exactly.
    xs.push_back(double(int64_t(rng() >> 12)));
  }
  // Only a NaN input may answer with a NaN of other bits. For an infinite input the result must
  // match the bits of the NaN that fmod returns.
  for (double x : xs)
    EXPECT_TRUE(same(turn_remainder(x), std::fmod(x, TWO_PI)) || (std::isnan(x) && std::isnan(turn_remainder(x))))
        << x;
}

// e^x past the bounds where the call is skipped is the library's own.
TEST(NumberMonadic, ExponentialIsTheLibrarysBeyondItsBounds) {
  // The inputs crowd the two edges. Above about 709.7827 the result overflows to infinity, and
  // below about -745.13 it rounds to zero. At -708.5 the result is already subnormal but not zero,
  // so cutting off at the end of the normal range would fail.
  const double xs[] = {709.78, 709.782712893384, 709.79, 710.0, 1e300, INFINITY, -745.0, -745.13321910194122,
                       -745.2, -746.0, -746.1, -1e300, -INFINITY, 0.0, -0.0, NAN, 1.0, -708.5, 5e-324};
  for (double x : xs) {
    const double want = std::exp(x);
    EXPECT_TRUE(same(float_exp(x), want) || (std::isnan(want) && std::isnan(float_exp(x)))) << x;
  }
}

TEST(NumberMonadic, SquareRootSquareDoubleNot) {
  // Square roots stay exact when numerator and denominator are both perfect squares; the 38-digit
  // row is 2^126, whose root 2^63 is still a big number. The root of -4 is 0j2, and a negative
  // zero imaginary part flips it to 0j-2. The square of 3037000500 is the first to pass the 64-bit
  // limit. Not accepts any number equal to 0 or 1, the float 1.0 included, and refuses the rest. A
  // text starting with ! is the wanted error message.
  check_cases({
      {M::SquareRoot, "16", "i:4"},
      {M::SquareRoot, "4/9", "q:2/3"},
      {M::SquareRoot, "2", "f:1.4142135623730951"},
      {M::SquareRoot, "-4", "c:0,2"},
      {M::SquareRoot, "2.25", "f:1.5"},
      {M::SquareRoot, "-0.0", "f:-0"},
      {M::SquareRoot, "85070591730234615865843651857942052864", "q:9223372036854775808"},
      {M::SquareRoot, "-4j0", "c:0,2"},
      {M::SquareRoot, "-4j-0.0", "c:0,-2"},
      {M::Square, "3", "i:9"},
      {M::Square, "1/3", "q:1/9"},
      {M::Square, "3037000500", "q:9223372037000250000"},
      {M::Square, "1j1", "c:0,2"},
      {M::Square, "$t", "i:1"},
      {M::Double, "1/3", "q:2/3"},
      {M::Double, "9223372036854775807", "q:18446744073709551614"},
      {M::Double, "-0.0", "f:-0"},
      {M::Not, "1", "b:0"},
      {M::Not, "0", "b:1"},
      {M::Not, "$t", "b:0"},
      {M::Not, "1.0", "b:0"},
      {M::Not, "2", "!expected a Boolean"},
      {M::Not, "1/2", "!expected a Boolean"},
      {M::RealImaginary, "1j2", "!this function produces a pair"},
      {M::MagnitudeAngle, "3", "!this function produces a pair"},
  });
}

TEST(NumberMonadic, Factorial) {
  // A float argument gives a float and an exact one stays exact: 20! is the last to fit 64 bits,
  // and 21! becomes a big number. There are two refusals with different messages, one starting at
  // 100001 and one at 2^31. The second also covers arguments that do not fit 64 bits at all.
  check_cases({
      {M::Factorial, "5.0", "f:120"},
      {M::Factorial, "22.0", "f:1124000727777607680000"},
      {M::Factorial, "5", "i:120"},
      {M::Factorial, "0", "i:1"},
      {M::Factorial, "$t", "i:1"},
      {M::Factorial, "20", "i:2432902008176640000"},
      {M::Factorial, "21", "q:51090942171709440000"},
      {M::Factorial, "100001", "!exact factorial argument is too large"},
      {M::Factorial, "2147483647", "!exact factorial argument is too large"},
      {M::Factorial, "2147483648", "!factorial argument is too large"},
      {M::Factorial, "1180591620717411303424", "!factorial argument is too large"},
      // The poles of Γ: at 0 its infinity, below it NaN.
      {M::Factorial, "-1", "f:inf"},
      {M::Factorial, "-1.0", "f:inf"},
      {M::Factorial, "-2", "f:nan"},
      {M::Factorial, "-2.0", "f:nan"},
      {M::Factorial, "-9223372036854775809", "f:nan"},
  });
  // The factorial of Y is Γ(Y + 1), so 1/2 maps to Γ(1.5) and -1/2 to Γ(0.5). A fraction has no
  // exact factorial here and goes through floats.
  EXPECT_EQ(show(number_monadic(M::Factorial, N("1/2"))), "f:" + f64_text(std::tgamma(1.5)));
  EXPECT_EQ(show(number_monadic(M::Factorial, N("-1/2"))), "f:" + f64_text(std::tgamma(0.5)));
  // 0! .. 22! are exact as floats; the exact road and the float road agree.
  for (int n = 0; n <= 22; n++) {
    // The comparison has no tolerance, and 22 is the last n for which that is fair. 22! is 2^19
    // times an odd number below 2^53, while the odd part of 23! needs more bits than a double has.
    auto exact = number_monadic(M::Factorial, Item::integer(n));
    auto approx = number_monadic(M::Factorial, Item::real(n));
    ASSERT_TRUE(exact && approx);
    EXPECT_EQ(*item_real_value(*exact), approx->as_f64()) << n;
  }
  // This is the largest exact argument accepted, since 100001 is refused above. Checking the digit
  // count avoids storing the whole number.
  auto big = number_monadic(M::Factorial, N("100000"));
  ASSERT_TRUE(big && big->is(Tag::Rational));
  EXPECT_EQ(big->as_rational().numerator().to_decimal().size(), 456574u);
}

TEST(NumberMonadic, ComplexFactorialFollowsTheLogGamma) {
  auto near = [](Complex got, Complex want) {
    return std::fabs(got.re - want.re) <= 1e-13 && std::fabs(got.im - want.im) <= 1e-13;
  };
  auto one = number_monadic(M::Factorial, N("0j1"));  // Γ(1 + i)
  ASSERT_TRUE(one && one->is(Tag::Complex));
  EXPECT_TRUE(near(one->as_complex(), {0.4980156681183560, -0.1549498283018106})) << show(*one);
  auto real = number_monadic(M::Factorial, N("4j0"));
  ASSERT_TRUE(real);
  // The logarithm and exponential may leave a tiny imaginary part, so both a complex and a float
  // result are accepted and only the real part is compared, with room for rounding.
  EXPECT_NEAR(*item_real_value(real->is(Tag::Complex) ? Item::real(real->as_complex().re) : *real), 24.0, 1e-11);
}

TEST(ComplexFunctions, SpecialValuesAndSignedZeros) {
  const double inf = HUGE_VAL, nan = std::nan("");
  // The functions share one signature so that a table can drive them. Since noexcept belongs to
  // the pointer type, a function that loses it no longer fits the table and the test stops
  // compiling.
  struct Case {
    Complex (*f)(double, double) noexcept;
    double re, im;
    const char* want;
  } table[] = {
      {complex_atan, 0, 1, "0,inf"},
      {complex_atan, 0, -1, "0,-inf"},
      {complex_atanh, 1, 0, "inf,0"},
      {complex_atanh, -1, 0, "-inf,0"},
      {complex_sqrt, -4, 0, "0,2"},
      {complex_sqrt, -4, -0.0, "0,-2"},
      {complex_sqrt, 4, -0.0, "2,-0"},
      {complex_sqrt, 0, 2, "1,1"},
      {complex_sqrt, 0, -8, "2,-2"},
      {complex_sqrt, -0.0, 0, "0,0"},
      {complex_sqrt, nan, 0, "nan,0"},
      {complex_exp, -inf, inf, "0,0"},
      {complex_exp, -inf, nan, "0,0"},
      {complex_exp, -inf, 1, "0,0"},
      {complex_exp, inf, 0, "inf,0"},
      {complex_exp, inf, -0.0, "inf,-0"},
      {complex_exp, inf, inf, "inf,nan"},
      {complex_exp, inf, nan, "inf,nan"},
      {complex_exp, nan, 0, "nan,0"},
      {complex_exp_turns, 0, PI, "-1,0"},
      {complex_exp_turns, 0, -PI, "-1,0"},
      {complex_exp_turns, 2, 1.5707963267948966, "0,7.38905609893065"},
      {complex_exp_turns, inf, 0, "inf,0"},
      {complex_exp_turns, 0, 12.566370614359172, "1,0"},
      {complex_floor, 1.5, 0.5, "1,1"},
      {complex_floor, 0.5, 1.5, "0,2"},
      {complex_floor, 0.7, 0.2, "0,0"},
      {complex_floor, 2.9999999999999996, 0, "3,0"},
      {complex_ceiling, 1.5, 0.5, "2,-0"},
  };
  // Comparing the printed text makes the sign of a zero count and lets NaN match NaN, neither of
  // which == on doubles would do. That is how a real part of -inf is seen to give 0,0 whatever the
  // angle, even NaN.
  for (const auto& c : table) EXPECT_EQ(show(c.f(c.re, c.im)), c.want) << c.re << " " << c.im;
}

TEST(ComplexFunctions, PrincipalValuesAndInverses) {
  // The allowed distance grows with the size of the wanted value but never drops below 1e-12, so
  // wanted values near zero do not demand an impossible precision.
  auto near = [](Complex a, Complex b) { return std::hypot(a.re - b.re, a.im - b.im) <= 1e-12 * std::max(1.0, std::hypot(b.re, b.im)); };
  EXPECT_TRUE(near(complex_asin(0.5, 0), {0.5235987755982989, 0}));
  EXPECT_TRUE(near(complex_acos(0.5, 0), {1.0471975511965979, 0}));
  EXPECT_TRUE(near(complex_atan(1, 0), {0.7853981633974483, 0}));
  EXPECT_TRUE(near(complex_asinh(1, 0), {0.881373587019543, 0}));
  EXPECT_TRUE(near(complex_acosh(2, 0), {1.3169578969248166, 0}));
  EXPECT_TRUE(near(complex_atanh(0.5, 0), {0.5493061443340548, 0}));
  // Γ(5) is 4! = 24, and Γ(0.5) is √π, whose logarithm is 0.57236….
  EXPECT_TRUE(near(complex_log_gamma(5, 0), {std::log(24.0), 0}));
  EXPECT_TRUE(near(complex_log_gamma(0.5, 0), {0.5723649429247001, 0}));
  // Γ(-0.5) = -2√π: the reflection gives the logarithm of a negative number.
  const Complex l = complex_log_gamma(-0.5, 0);
  // The logarithm of a negative number has an imaginary part that is an odd multiple of π. Taking
  // the exponential first keeps the check independent of which multiple was chosen.
  const Complex g = complex_exp(l.re, l.im);
  EXPECT_NEAR(g.re, -3.5449077018110318, 1e-12);

  // Each inverse undoes its function, through the dyadic circle functions.
  const Complex points[] = {{0.3, 0.4}, {-1.5, 0.25}, {2, -3}, {-0.2, -0.7}};
  for (int k = 1; k <= 7; k++) {
    if (k == 4) continue;  // the k = 4 pair is sqrt(1 + z²) and its inverse only up to sign
    for (Complex z : points) {
      // The inverse goes first on purpose. Applying the function first and then its inverse could
      // return another value with the same image, since these functions are not one to one.
      auto inv = number_dyadic(D::InverseCircle, Item::integer(k), Item::complex(z));
      ASSERT_TRUE(inv);
      auto back = number_dyadic(D::Circle, Item::integer(k), *inv);
      ASSERT_TRUE(back);
      // A result without an imaginary part may arrive as a float, so it is widened before the
      // comparison.
      const Complex b = back->is(Tag::Complex) ? back->as_complex() : Complex{back->as_f64(), 0};
      EXPECT_TRUE(near(b, z)) << k << " " << z.re << " " << z.im << " gave " << show(b);
    }
  }
}

TEST(NumberOps, EveryPrimitiveVariantHasOneEntry) {
  // Going to the primitive and back must return the same operation. If two operations mapped to
  // one primitive, at least one of them would come back as the other.
  for (MonadicOp op : ALL_MONADIC_OPS) EXPECT_EQ(monadic_op(primitive_of(op)), op);
  for (DyadicOp op : ALL_DYADIC_OPS) EXPECT_EQ(dyadic_op(primitive_of(op)), op);
  for (CompareOp op : ALL_COMPARE_OPS) EXPECT_EQ(compare_op(primitive_of(op)), op);
  // The slots of the dyadic functions and comparisons are one each, in one run.
  std::vector<bool> seen(DYADIC_SLOTS);
  // The call to at() throws if a slot lies outside the table, so a numbering that runs past
  // DYADIC_SLOTS cannot go unnoticed. The count below then fails if any slot in the run was left
  // unused.
  for (DyadicOp op : ALL_DYADIC_OPS) seen.at(*dyadic_slot(primitive_of(op))) = true;
  for (CompareOp op : ALL_COMPARE_OPS) seen.at(*dyadic_slot(primitive_of(op))) = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), ptrdiff_t(DYADIC_SLOTS));
  // The lookups must also refuse: a primitive that belongs to another table has to give an empty
  // result rather than a neighbouring entry.
  EXPECT_FALSE(monadic_op(prim::circle_inverse));
  EXPECT_FALSE(monadic_op(prim::less));
  EXPECT_FALSE(dyadic_op(prim::equal));
  EXPECT_FALSE(dyadic_op(prim::roll));
  EXPECT_FALSE(compare_op(prim::tilde));
  EXPECT_FALSE(dyadic_slot(prim::take));
}

// Every function takes every kind of number, and none answers with the
// answer of another: a row whose code went missing once gave π×Y, or
// "without operates on arrays".
TEST(NumberOps, NoFunctionAnswersWithAnothersCode) {
  const char* kinds[] = {"$t", "-3", "9223372036854775808", "-7/2", "0.0", "-0.0", "inf", "nan", "1e308", "2j-1", "0j0"};
  const std::string_view pair = "this function produces a pair", without = "without operates on arrays";
  for (MonadicOp op : ALL_MONADIC_OPS) {
    const bool pairs = op == M::RealImaginary || op == M::MagnitudeAngle;
    for (const char* y : kinds) {
      const MsgResult<Item> r = number_monadic(op, N(y));
      // The pair message must appear exactly for the two pair functions. Other errors are allowed,
      // as when Not refuses -3.
      EXPECT_EQ(!r && r.error() == pair, pairs) << int(op) << " " << y << " " << show(r);
    }
    // 3 (exact) and 0.5: π×Y is 9.42… and 1.57…, which no other function gives for both.
    if (op != M::PiTimes && !pairs) {
      // One shared answer could be chance, so the check fails only when both arguments give the
      // same text as π×Y.
      EXPECT_FALSE(show(number_monadic(op, N("3"))) == show(number_monadic(M::PiTimes, N("3"))) &&
                   show(number_monadic(op, N("0.5"))) == show(number_monadic(M::PiTimes, N("0.5"))))
          << int(op);
    }
  }
  for (DyadicOp op : ALL_DYADIC_OPS)
    for (const char* x : kinds)
      for (const char* y : kinds) {
        // Each operation runs on all 121 pairs of the 11 kinds, so mixed kinds are covered in both
        // orders.
        const MsgResult<Item> r = number_dyadic(op, N(x), N(y));
        EXPECT_EQ(!r && r.error() == without, op == D::Without) << x << " " << int(op) << " " << y << " " << show(r);
      }
}

}  // namespace
}  // namespace kavrel
