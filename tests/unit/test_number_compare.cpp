// The four comparisons of numbers and the tolerant interval of a float.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"

namespace kavrel {
namespace {

// Pins down how booleans, integers, rationals, floats and complex numbers compare under tolerant
// equality, tolerant order, real order and exact total order. The comparison loops run each row in
// both directions, with reversed giving the mirrored answer, so a row also checks symmetry. Many
// pairs are picked where the rules disagree: 1/3 against its nearest float is equal for
// number_compare and number_order_real but greater for number_total_compare. The last tests check
// the interval of floats equal to a given float against the tolerant equality predicate.
constexpr double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
// The smallest positive double, directly next to zero, so nothing can lie between the two.
constexpr double TINY = std::numeric_limits<double>::denorm_min();

using O = Ordering;
constexpr O LT = O::Less, EQ = O::Equal, GT = O::Greater, UN = O::Unordered;

Item I(int64_t v) { return Item::integer(v); }
Item F(double x) { return Item::real(x); }
Item C(double re, double im) { return Item::complex(re, im); }
Item B(bool b) { return Item::boolean(b); }
// Takes decimal strings because values such as 10^400 fit no built-in type. Both must be valid
// decimal integers, since the parsed results are dereferenced at once.
Item Q(std::string_view num, std::string_view den = "1") {
  return item_from_rational(Rational::from_parts(*BigInt::from_decimal(num), *BigInt::from_decimal(den)));
}
// Finite and exact but above DBL_MAX, so its nearest float is infinity. This shows whether a
// comparison rounds too early.
const std::string TEN_400 = "1" + std::string(400, '0');
// As a denominator it gives fractions within about 10^-30 of 1/3, far closer than a double can
// tell apart.
const std::string TEN_30 = "1" + std::string(30, '0');

const char* name(O o) {
  switch (o) {
    case LT: return "Less";
    case EQ: return "Equal";
    case GT: return "Greater";
    default: return "Unordered";
  }
}

// Compares bits because == would accept 0.0 for -0.0, and the interval tests need the sign of zero
// kept.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Equal and Unordered are their own mirror image; only Less and Greater swap.
O reversed(O o) { return o == LT ? GT : o == GT ? LT : o; }

// The tolerance is relative: against 1.0 a gap of 1e-15 is equal and one of 2e-14 is not. Infinity
// gets no tolerance, so it stays above DBL_MAX.
TEST(FloatTolerantOrder, Cases) {
  struct Case {
    double a, b;
    O want;
  };
  const Case cases[] = {
      {1.0, 1.000000000000001, EQ},
      {1.0, 1.00000000000002, LT},
      {0.0, -0.0, EQ},
      {0.0, 1e-300, LT},  // the tolerance of zero is zero
      {INF, INF, EQ},
      {INF, DBL_MAX, GT},
      {-INF, -DBL_MAX, LT},
      {NaN, 1.0, UN},
      {1.0, NaN, UN},
      {NaN, NaN, UN},
      {-3.0, 2.0, LT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_tolerant_order(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(float_tolerant_order(c.b, c.a), reversed(c.want)) << c.b << " " << c.a;
  }
}

// Integers and rationals compare exactly with each other, while a float brings in the tolerance.
// So INT64_MAX differs from INT64_MAX - 1, yet 2^53 + 1 equals the float 2^53. For complex numbers
// the imaginary part uses up tolerance too: 1e-15 beside 1 passes and 1e-13 fails.
TEST(NumberCompare, Cases) {
  struct Case {
    Item x, y;
    bool equal;
  };
  const Case cases[] = {
      {I(1), F(1.000000000000001), true},
      {I(0), F(1e-300), false},
      {F(NaN), F(NaN), false},
      {F(INF), F(INF), true},
      {F(-INF), F(INF), false},
      {F(INF), Q(TEN_400), false},
      {Q(TEN_400), F(INF), false},
      {F(INF), C(INF, 0), false},  // an infinity equals only the float infinity
      {Q("1", "3"), F(0.3333333333333333), true},
      {Q("1", "3"), Q("1", "3"), true},
      {Q("1", "3"), Q(std::string("333333333333333333333333333334"), TEN_30), false},  // exact: no tolerance
      {C(1, 1e-15), F(1), true},
      {C(1, 1e-13), F(1), false},
      {C(1, 0), I(1), true},
      {C(1e300, 1e300), C(1e300, 1e300 * (1 + 1e-15)), true},
      {C(INF, 1), C(INF, 1), true},
      {C(INF, 1), C(INF, 1.0000000000000002), false},  // a part not finite: IEEE equality
      {C(NaN, 0), C(NaN, 0), false},
      {B(true), I(1), true},
      {B(true), F(1.000000000000001), true},
      {B(false), F(-0.0), true},
      {I(9007199254740993), F(9007199254740992.0), true},
      {I(INT64_MAX), I(INT64_MAX - 1), false},  // two integers: exact
  };
  for (const Case& c : cases) {
    auto xy = number_compare(c.x, c.y);
    auto yx = number_compare(c.y, c.x);
    // Stops the test here because both results are dereferenced below.
    ASSERT_TRUE(xy && yx);
    EXPECT_EQ(*xy, c.equal) << kind_name(c.x) << " " << kind_name(c.y);
    EXPECT_EQ(*yx, c.equal) << kind_name(c.y) << " " << kind_name(c.x);
  }
  auto refused = number_compare(Item::character(U'a'), F(0.0));
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error(), "expected a real number");
}

// NaN is handled before the refusal of complex numbers: C(1, 2) against NaN is Unordered, but
// against an ordinary number it is an error.
TEST(NumberOrder, Cases) {
  struct Case {
    Item x, y;
    O want;
  };
  const Case cases[] = {
      {F(NaN), I(1), UN},
      {F(NaN), F(INF), UN},
      {C(1, 2), F(NaN), UN},
      {I(1), F(1.000000000000001), EQ},
      {I(1), F(1.00000000000002), LT},
      {Q(TEN_400), F(INF), LT},
      {Q("-" + TEN_400), F(-INF), GT},
      {Q(TEN_400), F(DBL_MAX), GT},  // through its nearest float, +∞, which no tolerance reaches
      {Q("1", "3"), Q("1", "3"), EQ},
      {Q("1", "3"), Q(std::string("333333333333333333333333333334"), TEN_30), LT},
      {I(9007199254740993), I(9007199254740992), GT},
      {I(9007199254740993), F(9007199254740992.0), EQ},
      {B(true), F(0.5), GT},
      {B(false), I(0), EQ},
  };
  for (const Case& c : cases) {
    auto xy = number_order(c.x, c.y);
    auto yx = number_order(c.y, c.x);
    ASSERT_TRUE(xy && yx) << kind_name(c.x) << " " << kind_name(c.y);
    EXPECT_EQ(*xy, c.want) << name(*xy);
    EXPECT_EQ(*yx, reversed(c.want)) << name(*yx);
  }
  auto refused = number_order(C(1, 2), I(1));
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error(), "expected a real number");
}

// No tolerance applies here, but an exact number meeting a finite float may be rounded first. 2^53
// + 1 lies halfway between two doubles and rounds to the even one, 2^53, hence Equal. Infinities
// are still kept apart from huge finite values: -10^400 stays above -INF.
TEST(NumberOrderReal, Cases) {
  struct Case {
    Item x, y;
    O want;
  };
  const Case cases[] = {
      {F(1.000000000000001), I(1), GT},
      {Q("1", "3"), F(0.3333333333333333), EQ},  // the nearest float of 1/3
      {Q("1", "3"), Q(std::string("333333333333333333333333333333"), TEN_30), GT},
      {I(9007199254740993), F(9007199254740992.0), EQ},
      {I(9007199254740993), I(9007199254740992), GT},
      {I(INT64_MIN), Q("-9223372036854775809"), GT},
      {Q(TEN_400), F(1e308), GT},
      {F(NaN), F(INF), GT},  // NaN greatest
      {F(NaN), F(NaN), EQ},
      {F(-INF), Q("-" + TEN_400), LT},
      {F(0.0), F(-0.0), EQ},
      {B(true), Q("1", "2"), GT},
  };
  for (const Case& c : cases) {
    auto xy = number_order_real(c.x, c.y);
    auto yx = number_order_real(c.y, c.x);
    ASSERT_TRUE(xy && yx) << kind_name(c.x) << " " << kind_name(c.y);
    EXPECT_EQ(*xy, c.want) << name(*xy);
    EXPECT_EQ(*yx, reversed(c.want)) << name(*yx);
  }
  // A zero imaginary part does not make a complex number real here, and a NaN real part does not
  // turn the refusal into an ordering.
  for (const Item& z : {C(1, 0), C(NaN, 0)}) {
    auto refused = number_order_real(z, I(1));
    ASSERT_FALSE(refused);
    EXPECT_STREQ(refused.error(), "expected real numbers");
  }
  // With an infinity the tolerant order defers to the real order, which refuses complex numbers.
  auto refused = number_order(C(1, 0), F(INF));
  ASSERT_FALSE(refused);
  EXPECT_STREQ(refused.error(), "expected real numbers");
}

// Real parts decide first, then imaginary parts, with a real number counted as having imaginary
// part zero and NaN greatest within a part. Real NaN and minus infinity stand outside that rule:
// F(NaN) is above C(NaN, NaN), and F(-INF) is below C(-INF, -1). Values are never rounded to
// compare: INT64_MAX is 2^63 - 1, so it is Less than the float 2^63, although converting it to
// double would make them equal.
TEST(NumberTotalCompare, Cases) {
  struct Case {
    Item x, y;
    O want;
  };
  const Case cases[] = {
      {F(NaN), F(INF), GT},
      {F(NaN), F(NaN), EQ},
      {F(NaN), C(NaN, NaN), GT},
      {F(-INF), Q("-" + TEN_400), LT},
      {F(INF), Q(TEN_400), GT},
      {F(INF), F(INF), EQ},
      {F(-INF), C(-INF, -1), LT},
      {C(1, 0), I(1), EQ},
      {C(1, 1), I(1), GT},
      {C(1, -1), I(1), LT},
      {C(1, NaN), I(1), GT},
      {C(2, 0), C(1, 5), GT},
      {C(1, NaN), C(1, 5), GT},
      {C(NaN, 0), C(INF, 0), GT},
      {C(1, 0), C(1, -0.0), EQ},
      {C(NaN, 0), Q(TEN_400), GT},
      {C(0.5, 0), Q("1", "2"), EQ},
      {C(0.3333333333333333, 7), Q("1", "3"), LT},  // the real part decides, exactly
      {I(9007199254740993), F(9007199254740992.0), GT},
      {I(INT64_MAX), F(9223372036854775808.0), LT},
      {I(INT64_MIN), F(-9223372036854775808.0), EQ},
      {I(INT64_MIN), F(-9223372036854777856.0), GT},
      {I(0), F(0.5), LT},
      {I(0), F(-0.5), GT},
      {I(-1), F(-0.5), LT},
      {I(3), F(3.0), EQ},
      {Q("1", "3"), F(0.3333333333333333), GT},
      {Q("9223372036854775808"), F(9223372036854775808.0), EQ},
      {Q(TEN_400), F(DBL_MAX), GT},
      {F(0.0), F(-0.0), EQ},
      {F(1.0), F(1.000000000000001), LT},  // no tolerance
      {B(true), F(1.0), EQ},
      {B(true), B(false), GT},
      {Q("-1", "2"), I(0), LT},
      {Q("1", "3"), Q("1", "2"), LT},
  };
  for (const Case& c : cases) {
    // The ordering comes back directly, with no error result to check.
    O xy = number_total_compare(c.x, c.y);
    O yx = number_total_compare(c.y, c.x);
    EXPECT_EQ(xy, c.want) << kind_name(c.x) << " " << kind_name(c.y) << ": " << name(xy);
    EXPECT_EQ(yx, reversed(c.want)) << kind_name(c.y) << " " << kind_name(c.x) << ": " << name(yx);
  }
}

// Compares every item with every other and with itself, so an order that is right for neighbours
// but not transitive fails. Sorting depends on that property.
TEST(NumberTotalCompare, OrdersAListConsistently) {
  // Ascending; neighbours in one group compare Equal.
  const std::vector<std::vector<Item>> groups = {
      {F(-INF)},
      {Q("-" + TEN_400)},
      {F(-DBL_MAX)},
      {I(INT64_MIN), F(-9223372036854775808.0)},
      {Q("-3", "2"), F(-1.5), C(-1.5, 0)},
      {C(-1.5, 1)},
      {I(-1)},
      {F(-TINY)},
      {I(0), F(0.0), F(-0.0), B(false), C(0, -0.0)},
      {F(TINY)},
      {F(0.3333333333333333)},
      {Q("1", "3")},
      {I(1), B(true), F(1.0), C(1, 0)},
      {C(1, 2)},
      {I(9007199254740992), F(9007199254740992.0)},
      {I(9007199254740993)},
      {I(INT64_MAX)},
      {Q("9223372036854775808"), F(9223372036854775808.0)},
      {F(DBL_MAX)},
      {Q(TEN_400)},
      {F(INF)},
      {F(NaN)},
  };
  std::vector<std::pair<size_t, Item>> all;
  // The group index serves as the expected rank, so a new group must be inserted at its sorted
  // place.
  for (size_t g = 0; g < groups.size(); g++)
    for (const Item& it : groups[g]) all.emplace_back(g, it);
  for (const auto& [gi, x] : all)
    for (const auto& [gj, y] : all) {
      O want = gi < gj ? LT : gi > gj ? GT : EQ;
      EXPECT_EQ(number_total_compare(x, y), want) << "groups " << gi << " and " << gj;
    }
}

// Unlike the other comparisons, which return an error, this one throws, so callers must make sure
// both items are numbers first.
TEST(NumberTotalCompare, RefusesNonNumbers) {
  EXPECT_THROW(number_total_compare(Item::character(U'a'), I(1)), InternalFault);
}

// Bounds are the outermost doubles still within tolerance. Near 3.0 doubles are 2^-51 apart, about
// 4.44e-16, so a tolerance of 3e-14 allows 67 whole steps and the bounds lie about 2.98e-14 away.
// Zeros, infinities and TINY have only themselves, with the sign of zero kept.
TEST(FloatTolerantInterval, KnownValues) {
  struct Case {
    double x, low, high;
  };
  const Case cases[] = {
      {1.0, 0.99999999999999, 1.00000000000001},
      {-1.0, -1.00000000000001, -0.99999999999999},
      {3.0, 2.9999999999999702, 3.0000000000000298},
      {-0.0, -0.0, -0.0},
      {0.0, 0.0, 0.0},
      {INF, INF, INF},
      {-INF, -INF, -INF},
      {TINY, TINY, TINY},
  };
  for (const Case& c : cases) {
    auto got = float_tolerant_interval(c.x);
    ASSERT_TRUE(got) << c.x;
    EXPECT_TRUE(same(got->first, c.low)) << c.x << ": low " << got->first;
    EXPECT_TRUE(same(got->second, c.high)) << c.x << ": high " << got->second;
  }
  // NaN equals nothing, not even itself, so it has no interval.
  EXPECT_FALSE(float_tolerant_interval(NaN));
}

// Both bounds are tolerantly equal to x and their outer neighbours are not.
TEST(FloatTolerantInterval, BoundsAreTight) {
  // Picked for the edges of the format: subnormals, where the relative tolerance can be smaller
  // than one step, and DBL_MAX, whose upper neighbour is infinity.
  std::vector<double> xs = {1.0,      3.0,      -7.25,   1e300, -1e-300, DBL_MAX, -DBL_MAX, DBL_MIN,
                            1e-310,   -1e-320,  2 * TINY, 1e16,  4503599627370497.0, 0.1};
  // The fixed seed makes a failing value reproducible.
  std::mt19937_64 rng(5);
  for (int i = 0; i < 2000; i++) {
    // Random bit patterns spread the samples over all exponents and both signs, which a uniform
    // range would not. Patterns that decode to infinity or NaN are dropped.
    double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) xs.push_back(d);
  }
  for (double x : xs) {
    auto got = float_tolerant_interval(x);
    ASSERT_TRUE(got) << x;
    auto [low, high] = *got;
    EXPECT_LE(low, x);
    EXPECT_GE(high, x);
    EXPECT_TRUE(tolerantly_equal_f64(low, x)) << x;
    EXPECT_TRUE(tolerantly_equal_f64(high, x)) << x;
    // One step outward must already break equality, otherwise the bound would be too narrow.
    EXPECT_FALSE(tolerantly_equal_f64(std::nextafter(low, -INF), x)) << x;
    EXPECT_FALSE(tolerantly_equal_f64(std::nextafter(high, INF), x)) << x;
  }
}

}  // namespace
}  // namespace kavrel
