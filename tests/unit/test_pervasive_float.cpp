#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "items.hpp"
#include "pervasive/families.hpp"
#include "pervasive/float_rules.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

constexpr double TWO_63 = 9223372036854775808.0;

KernelResult run(PrimitiveCode code, const std::vector<double>& xs, PositionalMap map = MAP_IDENTITY,
                 uint64_t n = 0) {
  if (n == 0) n = xs.size();
  FrameAgreement ag{MAP_SINGLE, map, Dims{n}, n};
  return float_monadic_kernel(code, xs, ag);
}

std::vector<int64_t> ints_of_items(const std::vector<Item>& xs) {
  std::vector<int64_t> out;
  for (const Item& it : xs) out.push_back(it.as_int());
  return out;
}

struct Case {
  const char* what;
  PrimitiveCode code;
  std::vector<double> in;
  std::vector<Item> want;  // empty: the kernel fails
};

TEST(PervasiveFloatMonadic, Table) {
  const Case cases[] = {
      {"floor within the tolerance", {1, 1}, {2.9999999999999996, 2.99999, 2.5, -2.5, -0.0}, {I(3), I(2), I(2), I(-3), I(0)}},
      {"floor of the least integer", {1, 1}, {-TWO_63, 1.5}, {I(INT64_MIN), I(1)}},
      {"floor of 2^63", {1, 1}, {TWO_63}, {}},
      {"floor of infinity", {1, 1}, {1.5, INF}, {}},
      {"floor of NaN", {1, 1}, {NaN}, {}},
      {"floor of 1e300", {1, 1}, {1e300}, {}},
      {"ceiling within the tolerance", {1, 2}, {1.0000000000000002, -1.2, -0.5}, {I(1), I(-1), I(0)}},
      {"ceiling of minus infinity", {1, 2}, {-INF}, {}},
      {"direction", {0, 2}, {-0.0, 0.0, -INF, 3.5}, {I(0), I(0), I(-1), I(1)}},
      {"direction of NaN", {0, 2}, {1.0, NaN}, {}},
      {"logarithm", {1, 4}, {0.0, -0.0, 1.0, NaN, INF}, {F(-INF), F(-INF), F(0.0), F(NaN), F(INF)}},
      {"logarithm of a negative", {1, 4}, {2.0, -1.0}, {}},
      {"square root", {1, 8}, {-0.0, 4.0, NaN, INF}, {F(-0.0), F(2.0), F(NaN), F(INF)}},
      {"square root of a negative", {1, 8}, {-4.0}, {}},
      {"reciprocal", {0, 3}, {0.0, -0.0, 4.0, -INF}, {F(INF), F(-INF), F(0.25), F(-0.0)}},
      {"negate", {0, 1}, {0.0, -0.0, NaN, -INF}, {F(-0.0), F(0.0), F(NaN), F(INF)}},
      {"conjugate", {0, 0}, {-0.0, NaN}, {F(-0.0), F(NaN)}},
      {"magnitude", {1, 0}, {-0.0, -3.5, -INF}, {F(0.0), F(3.5), F(INF)}},
      {"exponential", {1, 3}, {0.0, -INF, 1.0}, {F(1.0), F(0.0), F(std::exp(1.0))}},
      // The units at the four exact angles, and a float store where every one is real.
      {"unit circle", {1, 5}, {0.0, 1.5707963267948966, 3.141592653589793, 4.71238898038469, -1.0, INF},
       {F(1.0), Z(0.0, 1.0), F(-1.0), Z(-0.0, -1.0), Z(std::cos(-1.0), std::sin(-1.0)), Z(NaN, NaN)}},
      {"unit circle of real units", {1, 5}, {-0.0, 3.141592653589793}, {F(1.0), F(-1.0)}},
      {"pi times", {1, 7}, {1.0, -0.0, 0.5}, {F(3.141592653589793), F(-0.0), F(0.5 * 3.141592653589793)}},
      // Γ(x + 1): whole arguments exactly, Γ(0) = ∞ and a pole NaN.
      {"factorial", {1, 9}, {5.0, 0.0, -1.0, -2.0, 22.0}, {F(120.0), F(1.0), F(INF), F(NaN), F(1124000727777607680000.0)}},
  };
  for (const Case& c : cases) {
    KernelResult r = run(c.code, c.in);
    if (c.want.empty()) {
      EXPECT_EQ(r.mark, KernelResult::Mark::Failed) << c.what;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.what;
    std::vector<Item> got = read_back(r.value);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same_item(got[i], c.want[i])) << c.what << " " << i << ": " << item_debug(got[i]);
  }
}

TEST(PervasiveFloatMonadic, IntegerResultsAreExactInTheWideStore) {
  // Floor, ceiling and direction: 64 bits whatever the range, never narrowed.
  const std::vector<double> ins[] = {{0.5, 255.2}, {-0.5, 3.0}, {70000.0}, {-TWO_63}};
  for (PrimitiveCode code : {PrimitiveCode{1, 1}, PrimitiveCode{1, 2}, PrimitiveCode{0, 2}})
    for (const std::vector<double>& in : ins) {
      KernelResult r = run(code, in);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r.value.as_array().store().kind(), StorageKind::I64) << int(code.variant) << " " << in[0];
      EXPECT_FALSE(r.value.as_array().store().sentinels());
    }
  EXPECT_EQ(run({0, 1}, {1.0}).value.as_array().store().kind(), StorageKind::Float);
}

TEST(PervasiveFloatMonadic, CodesWithoutAKernelAreNotHandled) {
  const PrimitiveCode codes[] = {{1, 6}, {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}, {0, 4}, {2, 0}, {4, 0}};
  for (PrimitiveCode c : codes)
    EXPECT_EQ(run(c, {1.0}).mark, KernelResult::Mark::NotHandled) << int(c.id) << "/" << int(c.variant);
}

TEST(PervasiveFloatMonadic, MapsAndShapes) {
  // Each element serving two positions, then one element for all.
  KernelResult r = run({0, 1}, {1.0, -2.0}, {PositionalMap::Repeated, 2}, 4);
  ASSERT_TRUE(r.has_value());
  std::vector<Item> got = read_back(r.value);
  const std::vector<Item> want = {F(-1.0), F(-1.0), F(2.0), F(2.0)};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(same_item(got[i], want[i])) << i;
  KernelResult s = run({1, 1}, {2.5}, MAP_SINGLE, 3);
  EXPECT_EQ(ints_of_items(read_back(s.value)), (std::vector<int64_t>{2, 2, 2}));
  // The result takes the agreement's dimensions, rank 0 and empty included.
  const double x = 4.0;
  KernelResult scalar = float_monadic_kernel({1, 8}, std::span<const double>(&x, 1), {MAP_SINGLE, MAP_SINGLE, Dims{}, 1});
  ASSERT_TRUE(scalar.has_value());
  EXPECT_EQ(scalar.value.as_array().dims(), Dims{});
  KernelResult empty = float_monadic_kernel({1, 3}, {}, {MAP_SINGLE, MAP_IDENTITY, Dims{0, 3}, 0});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty.value.as_array().dims(), (Dims{0, 3}));
  EXPECT_EQ(empty.value.as_array().store().kind(), StorageKind::Float);
  KernelResult empty_floor = float_monadic_kernel({1, 1}, {}, {MAP_SINGLE, MAP_IDENTITY, Dims{0}, 0});
  ASSERT_TRUE(empty_floor.has_value());
  EXPECT_TRUE(uint8_t(empty_floor.value.as_array().store().kind()) <= uint8_t(StorageKind::I64));
  // Too short an operand for the identity walk is a broken invariant.
  EXPECT_THROW(run({0, 1}, {1.0}, MAP_IDENTITY, 2), InternalFault);
}

// A small whole scalar's gcd and lcm come from its table of residues:
// each against the rule's own Euclid, the scalar on either side, of either
// sign, up to the table's bound and past it; elements of either sign, −0,
// and the multiples of the scalar at the top of the domain, where the
// residue's quotient is rounded. An element that is not whole below 2^53
// fails.
TEST(FloatRules, SmallScalarGcdAndLcmAreTheRules) {
  using S = std::span<const double>;
  for (double s : {1.0, -1.0, 2.0, 3.0, -6.0, 7.0, 12.0, 60.0, 63.0, 64.0, -64.0, 65.0, 1000.0}) {
    const double big = std::floor(9.9e13 / std::fabs(s));
    std::vector<double> x = {-0.0, 0.0, big, -big, big - 7, 1 - big};
    for (double k = -300; k <= 300; ++k) x.push_back(k);
    const double top = std::floor(1e14 / (s * s)) - 1;
    for (double d : {-1.0, 0.0, 1.0}) x.push_back(std::fabs(s) * std::min(top, 1e13) + d);
    const size_t n = x.size();
    const FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{n}, n}, as{MAP_IDENTITY, MAP_SINGLE, Dims{n}, n};
    auto check = [&]<class Rule>(const char* name) {
      auto left = run_route<Rule>({Route::ScalarLeft, 0}, sa, S(&s, 1), S(x));
      auto right = run_route<Rule>({Route::ScalarRight, 0}, as, S(x), S(&s, 1));
      ASSERT_TRUE(left && right) << name << " " << s;
      for (size_t i = 0; i < n; ++i) {
        Fail f = 0;
        const double want_left = Rule::apply(s, x[i], f), want_right = Rule::apply(x[i], s, f);
        ASSERT_EQ(f, 0u);
        EXPECT_EQ(std::bit_cast<uint64_t>((*left)[i]), std::bit_cast<uint64_t>(want_left)) << name << " " << s << " " << x[i];
        EXPECT_EQ(std::bit_cast<uint64_t>((*right)[i]), std::bit_cast<uint64_t>(want_right)) << name << " " << x[i] << " " << s;
      }
      for (double bad : {0.5, 0x1p53, std::nan("")}) {
        std::vector<double> y = x;
        y[n / 2] = bad;
        EXPECT_FALSE(run_route<Rule>({Route::ScalarLeft, 0}, sa, S(&s, 1), S(y))) << name << " " << bad;
      }
    };
    check.template operator()<float_rules::Gcd>("gcd");
    check.template operator()<float_rules::Lcm>("lcm");
  }
}

// Two runs take their gcds in lanes: whole doubles of every magnitude up to
// the domain's bound, of either sign, ±0 and shared factors among them,
// bit for bit against the rule; a pair not whole below 2^53 fails the run.
TEST(FloatRules, GcdAndLcmOfTwoRunsAreTheRules) {
  using S = std::span<const double>;
  std::mt19937_64 rng(9797);
  std::vector<double> x, y;
  for (size_t i = 0; i < 3000; ++i) {
    const double scale = std::ldexp(1.0, int(rng() % 24));
    double a = std::floor(double(rng() % 10000000) / scale), b = std::floor(double(rng() % 10000000) / scale);
    if (i % 4 == 0) a = std::floor(a / 1000), b = a * double(rng() % 90);
    if (i % 11 == 0) a = double(rng() % (uint64_t(1) << 40)), b = double(rng() % 64);  // past 2^32, in the domain
    if (i % 5 == 0) a = -a;
    if (i % 7 == 0) b = i % 14 ? -0.0 : 0.0;
    x.push_back(a), y.push_back(b);
  }
  const size_t n = x.size();
  const FrameAgreement zip{MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n};
  auto check = [&]<class Rule>(const char* name) {
    auto got = run_route<Rule>({Route::Zipped, 0}, zip, S(x), S(y));
    ASSERT_TRUE(got) << name;
    for (size_t i = 0; i < n; ++i) {
      Fail f = 0;
      const double want = Rule::apply(x[i], y[i], f);
      ASSERT_EQ(f, 0u) << x[i] << " " << y[i];
      EXPECT_EQ(std::bit_cast<uint64_t>((*got)[i]), std::bit_cast<uint64_t>(want)) << name << " " << x[i] << " " << y[i];
    }
    for (double bad : {0.5, 0x1p53, std::nan("")}) {
      std::vector<double> z = y;
      z[n / 3] = bad;
      EXPECT_FALSE(run_route<Rule>({Route::Zipped, 0}, zip, S(x), S(z))) << name << " " << bad;
    }
  };
  for_each_target([&](const simd::Target&) {
    check.template operator()<float_rules::Gcd>("gcd");
    check.template operator()<float_rules::Lcm>("lcm");
  });
}

// Past the exact domain, whole operands below 2^53 take the float gcd's
// continued fraction in lanes (an early stop gives a gcd that is not
// whole): bit for bit the item road's, on two runs, on a scalar of either
// side (a small one's table too) and on an i64 run beside a float scalar;
// the pool holds zeros, signs, the domain's edge, 2^53 − 1, Fibonacci
// neighbours (the most steps), shared factors, and pairs whose remainder
// lies at the tolerance (the lanes hand those to the exact rule). A run
// with an operand not whole below 2^53 fails.
TEST(FloatRules, WholeGcdAndLcmPastTheExactDomainAreTheItemRoads) {
  using S = std::span<const double>;
  std::vector<double> pool = {0.0, -0.0, 1.0, -1.0, 2.0, 7.0, 64.0, 65.0, 1000.0, -1000.0, 99999999999999.0,
                              1e14, 1e14 + 1, -1e14, 0x1p53 - 1, -(0x1p53 - 1), 0x1p53 - 2, 0x1p52 + 1, 3 * 0x1p50,
                              0x1p40 * 1000, 6 * 0x1p45, 1e15, 999999999999989.0, 4.5e15, 4.5e15 + 1, 4.5e15 - 44, 4.5e15 - 45,
                              8944394323791464.0, 5527939700884757.0, 3416454622906707.0};
  std::mt19937_64 rng(2097);
  for (int i = 0; i < 40; ++i) {
    const double v = double(rng() % (uint64_t(1) << (20 + rng() % 33)));
    pool.push_back(i % 3 ? v : -v);
    pool.push_back(std::floor(v / 1000) * 1000);
  }
  std::vector<double> x, y;
  for (double a : pool)
    for (double b : pool) x.push_back(a), y.push_back(b);
  auto item_road = [](bool gcd, Item a, Item b) {
    auto r = number_dyadic(gcd ? DyadicOp::Gcd : DyadicOp::Lcm, a, b);
    EXPECT_TRUE(r && r->is(Tag::Float));
    return r && r->is(Tag::Float) ? std::bit_cast<uint64_t>(r->as_f64()) : 0;
  };
  const size_t n = x.size();
  const FrameAgreement zip{MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n};
  auto check = [&]<class Rule>(bool gcd) {
    auto got = run_route<Rule>({Route::Zipped, 0}, zip, S(x), S(y));
    ASSERT_TRUE(got) << gcd;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t want = item_road(gcd, Item::real(x[i]), Item::real(y[i]));
      Fail f = 0;
      EXPECT_EQ(std::bit_cast<uint64_t>((*got)[i]), want) << gcd << " " << x[i] << " " << y[i];
      EXPECT_EQ(std::bit_cast<uint64_t>(Rule::apply(x[i], y[i], f)), want) << gcd << " " << x[i] << " " << y[i];
      EXPECT_EQ(f, 0u);
    }
    const size_t k = pool.size();
    for (double s : {7.0, -64.0, 1000.0, 1e14, 4.5e15, -(0x1p53 - 1)}) {
      const FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{k}, k}, as{MAP_IDENTITY, MAP_SINGLE, Dims{k}, k};
      auto left = run_route<Rule>({Route::ScalarLeft, 0}, sa, S(&s, 1), S(pool));
      auto right = run_route<Rule>({Route::ScalarRight, 0}, as, S(pool), S(&s, 1));
      ASSERT_TRUE(left && right) << gcd << " " << s;
      for (size_t i = 0; i < k; ++i) {
        EXPECT_EQ(std::bit_cast<uint64_t>((*left)[i]), item_road(gcd, Item::real(s), Item::real(pool[i]))) << s << " " << pool[i];
        EXPECT_EQ(std::bit_cast<uint64_t>((*right)[i]), item_road(gcd, Item::real(pool[i]), Item::real(s))) << pool[i] << " " << s;
      }
    }
    // Integers beside a float: exact in a double below 2^53; ±2^62 fails the run.
    std::vector<int64_t> ints;
    for (double v : pool) ints.push_back(int64_t(v));
    const double s = 1000.0;
    const FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{k}, k};
    auto mixed = run_route<Rule>({Route::ScalarLeft, 0}, sa, S(&s, 1), std::span<const int64_t>(ints));
    ASSERT_TRUE(mixed) << gcd;
    for (size_t i = 0; i < k; ++i)
      EXPECT_EQ(std::bit_cast<uint64_t>((*mixed)[i]), item_road(gcd, Item::real(s), Item::integer(ints[i]))) << ints[i];
    for (int64_t bad : {int64_t(1) << 62, -(int64_t(1) << 62), int64_t(1) << 53}) {
      std::vector<int64_t> z = ints;
      z[k / 2] = bad;
      EXPECT_FALSE(run_route<Rule>({Route::ScalarLeft, 0}, sa, S(&s, 1), std::span<const int64_t>(z))) << bad;
    }
    for (double bad : {0x1p40 + 0.5, 1e15 + 0.5, 0x1p53, -0x1p53, INF, std::nan("")}) {
      std::vector<double> z = y;
      z[n / 2] = bad;
      EXPECT_FALSE(run_route<Rule>({Route::Zipped, 0}, zip, S(x), S(z))) << gcd << " " << bad;
    }
  };
  check.template operator()<float_rules::Gcd>(true);
  check.template operator()<float_rules::Lcm>(false);
  // The remainder 45 against the tolerance's 45.00000000000001 and 44.99999999999999995.
  const double big[] = {4.5e15 + 1, 4.5e15}, small[] = {4.5e15 - 44, 4.5e15 - 45};
  double g[2];
  uint8_t redo[2];
  EXPECT_TRUE(float_gcd_lanes(g, big, small, redo, 2));
  EXPECT_TRUE(redo[0] && redo[1]);
  EXPECT_EQ(whole_float_gcd(big[0], small[0]), big[0]);
  EXPECT_NE(whole_float_gcd(big[1], small[1]), big[1]);
}

}  // namespace
}  // namespace kavrel
