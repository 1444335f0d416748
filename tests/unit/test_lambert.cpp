/*
 * Checks lambert_w_item, which solves w·e^w = x on the principal branch, for real, rational,
 * complex and character items. Real results are compared with known values, while complex ones are
 * put back into w·e^w, which must return the input. Failing inputs are told apart by their
 * messages. A last sweep over a grid of the plane counts failures and does not look at the values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "items.hpp"
#include "number/lambert.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"

namespace kavrel {
namespace {

using test::F;
using test::I;

const SourceSpan span{0, 0};

double real_w(const Item& x) { return lambert_w_item(x, span).value().as_f64(); }

TEST(LambertW, RealPrincipalBranch) {
  EXPECT_EQ(real_w(I(0)), 0.0);
  // The tolerance is below the spacing of doubles in this range, about 1.1e-16, so the result has
  // to be the nearest double itself.
  EXPECT_NEAR(real_w(F(1.0)), 0.5671432904097838, 1e-16);
  EXPECT_NEAR(real_w(F(std::exp(1.0))), 1.0, 1e-15);
  // W behaves like a square root here, so a rounding error near 1e-17 in the input moves the
  // result by about 1e-8. Hence the wide tolerance.
  EXPECT_NEAR(real_w(F(-std::exp(-1.0))), -1.0, 1e-7);  // the branch point
  // Near zero the result is refined as x·e^(−W): W(x)·e^W(x) gives x back.
  const double tiny = 1e-300, w = real_w(F(tiny));
  EXPECT_EQ(w * std::exp(w), tiny);
  EXPECT_NEAR(real_w(Item::rational_box(Rational::from_i64_pair(1, 3))), 0.2576276530497367, 1e-16);
  EXPECT_EQ(real_w(F(INFINITY)), INFINITY);
  EXPECT_TRUE(std::isnan(real_w(F(NAN))));
}

// Below −1/e the principal branch leaves the real line: the complex value.
TEST(LambertW, BelowTheBranchPointAndComplex) {
  for (const Item& x : {F(-1.0), F(-0.5), I(-100), Item::complex(1.0, 2.0), Item::complex(-3.0, -0.5)}) {
    Result<Item> w = lambert_w_item(x, span);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->is(Tag::Complex));
    const Complex c = w->as_complex();
    const Complex z = x.is(Tag::Complex) ? x.as_complex() : Complex{x.is(Tag::Float) ? x.as_f64() : double(x.as_int()), 0};
    const double e = std::exp(c.re);
    // The product (a + bi)·e^a·(cos b + i·sin b), split into its real and imaginary parts.
    const double re = e * (c.re * std::cos(c.im) - c.im * std::sin(c.im));
    const double im = e * (c.re * std::sin(c.im) + c.im * std::cos(c.im));
    // The tolerance grows with the real part of the input: for −100 it is 1e-10.
    EXPECT_NEAR(re, z.re, 1e-12 * std::max(1.0, std::fabs(z.re)));
    EXPECT_NEAR(im, z.im, 1e-12 * std::max(1.0, std::fabs(z.re)));
    EXPECT_GT(c.im, -PI);  // the principal branch: the imaginary part in (−π, π)
    EXPECT_LT(c.im, PI);
  }
  const Complex w1 = lambert_w_item(F(-1.0), span)->as_complex();
  EXPECT_NEAR(w1.re, -0.31813150520476413, 1e-14);
  EXPECT_NEAR(w1.im, 1.3372357014306895, 1e-14);
}

TEST(LambertW, Failures) {
  Result<Item> c = lambert_w_item(test::C(U'a'), span);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "expected numeric elements");
  Result<Item> far = lambert_w_item(F(-INFINITY), span);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message, "Lambert W did not converge");
  // 10^400 is an exact rational but lies above the largest double, about 1.8e308, so the
  // conversion fails before any iteration.
  Result<Item> huge = lambert_w_item(Item::rational_box(Rational(pow_ui(BigInt(10), 400))), span);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "value is outside floating-point range");
}

TEST(LambertW, ConvergesAcrossThePlane) {
  int failures = 0;
  for (double re = -60; re <= 60; re += 1.7)
    for (double im = -60; im <= 60; im += 1.3) {
      Result<Item> w = lambert_w_item(im == 0 ? Item::real(re) : Item::complex(re, im), SourceSpan{0, 0});
      failures += !w;
    }
  // Closes in on the branch point −1/e ≈ −0.3679 from below, in steps of 0.01.
  for (double re = -1.0; re < -0.36; re += 0.01) failures += !lambert_w_item(Item::real(re), SourceSpan{0, 0});
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kavrel
