// The power block against the C library's pow, bit for bit, under each
// target: the edge values, powers next to the midway point between two
// doubles (where the block must ask the library), bases over many binades,
// results near the ends of the range; then whole calls against the item
// road, with a base that has no real power at each place.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "agreed.hpp"
#include "items.hpp"
#include "pervasive/pervasive.hpp"
#include "simd_targets.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

const double EXPONENTS[] = {0.5, -0.5, 1, -1, 1.5, 2, -2, 2.5, -2.5, 3, -3, 7, 7.5, 10, 63.5, 64, -64};

constexpr int NEAR_MIDWAY = 20'000;

std::vector<double> bases(double y, std::mt19937_64& rng) {
  std::vector<double> xs = {0.0,        -0.0,         INF,         -INF,        NaN,          255,
                            256,        -32768,       2147483648.0, 8796093022207.0, 8796093022209.0,
                            9007199254740994.0, -9223372036854775808.0, 9223372036854775807.0, 1.0, -1.0,
                            std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 0x1p-900, std::nextafter(0x1p-900, 0.0),
                            0x1p-1022, 0x1p-1074, 1e300, 1.7976931348623157e308, 4.0, 0.25, 3.0, 10.0};
  // Powers at the ends of the block's range, 2^±700.
  for (double edge : {0x1p700, 0x1p-700})
    for (double f : {1.0, 1.0000001, 0.9999999}) xs.push_back(std::pow(edge * f, 1.0 / y));
  // Squares that fall on a midway point (odd numbers near 2^26.5), roots
  // next to one ((M + ½)² for M of 53 bits), and their neighbours.
  for (uint64_t k = 94906265; k < 94906285; k += 2) xs.push_back(double(k));
  for (uint64_t m = 1ull << 52; m < (1ull << 52) + 40; ++m) {
    const long double t = ((long double)m + 0.5L) * ((long double)m + 0.5L);
    const double v = double(t / 0x1p104L);
    xs.insert(xs.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, 2.0)});
  }
  // Roots at every distance from a midway point, the nearest closer than
  // the library's own error: the squares of midway points over many
  // binades and their neighbours.
  for (int k = 0; k < NEAR_MIDWAY; ++k) {
    const double s = std::ldexp(1.0 + double(rng() >> 11) * 0x1p-53, int(rng() % 48) - 24);
    const long double mid = (long double)s + (long double)(std::nextafter(s, INF) - s) / 2;
    double lo = double(mid * mid), hi = lo;
    xs.push_back(lo);
    for (int step = 0; step < 2; ++step) xs.insert(xs.end(), {lo = std::nextafter(lo, 0.0), hi = std::nextafter(hi, INF)});
  }
  // Bases whose squares lie within 0.01 of a unit in the last place from a
  // midway point, where the library's error shows.
  for (int k = 0; k < NEAR_MIDWAY;) {
    const double x = std::ldexp(1.0 + double(rng() >> 11) * 0x1p-53, int(rng() % 80) - 40);
    const double sq = x * x, unit = std::nextafter(sq, INF) - sq;
    if (std::fabs(std::fma(x, x, -sq)) > 0.49 * unit) xs.push_back(x), ++k;
  }
  // Bases over many binades, past those whose roots take one margin.
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  while (xs.size() < 200'000 + 6 * size_t(NEAR_MIDWAY)) xs.push_back(std::ldexp(mantissa(rng), int(rng() % 88) - 44) * (rng() % 8 ? 1 : -1));
  return xs;
}

bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(PowerBlock, TheLibrarysBits) {
  std::mt19937_64 rng(9790);
  for (double y : EXPONENTS) {
    ASSERT_TRUE(simd::halves_exponent(y)) << y;
    std::vector<double> xs = bases(y, rng);
    // A fractional exponent of a negative base stops the block: those are
    // tried apart, below.
    if (y != std::trunc(y))
      for (double& x : xs) x = std::fabs(x);
    std::vector<double> want(xs.size());
    for (size_t i = 0; i < xs.size(); ++i) want[i] = std::pow(xs[i], y);
    for_each_target([&](const simd::Target& t) {
      const simd::PowerBlocks* b = simd::power_blocks();
      if (!b) return;
      for (size_t start : {0, 3}) {
        std::vector<double> out(xs.size() + 8, 7.0);
        const size_t m = xs.size() - start;
        const size_t done = b->by_scalar(out.data(), xs.data() + start, y, m);
        EXPECT_LT(m - done, 8u) << t.name << " y " << y;
        size_t wrong = 0;
        for (size_t i = 0; i < done && wrong < 5; ++i)
          if (!same_bits(out[i], want[start + i])) {
            ++wrong;
            ADD_FAILURE() << t.name << " y " << y << " x " << xs[start + i] << ": " << out[i] << " vs "
                          << want[start + i];
          }
        for (size_t i = done; i < out.size(); ++i) ASSERT_EQ(out[i], 7.0) << t.name << " past " << i;
      }
    });
  }
  EXPECT_FALSE(simd::halves_exponent(0.0));
  EXPECT_FALSE(simd::halves_exponent(0.25));
  EXPECT_FALSE(simd::halves_exponent(64.5));
  EXPECT_FALSE(simd::halves_exponent(NaN));
  EXPECT_FALSE(simd::halves_exponent(INF));
}

// x * y of a float vector and a scalar through the entry, against the item
// road: clean runs of each length, and runs with a negative base under a
// fractional exponent (the call fails and the item road answers complex).
TEST(PowerBlock, CallsAgreeWithTheItemRoad) {
  std::mt19937_64 rng(9791);
  std::uniform_real_distribution<double> d(-50.0, 50.0);
  for_each_target([&](const simd::Target& t) {
    for (double y : {0.5, 2.0, 2.5, -1.5}) {
      for (size_t n : {1, 7, 8, 9, 63, 64, 65, 200, 2049, 5000}) {
        for (int bad = -1; bad < 2; ++bad) {
          std::vector<double> xs(n);
          for (double& x : xs) x = y == std::trunc(y) ? d(rng) : std::fabs(d(rng));
          if (bad >= 0) xs[bad == 0 ? n / 2 : n - 1] = -3.0;
          const Item left = floats(Dims{n}, xs), right = Item::real(y);
          const FrameAgreement ag = agreed(&left, right);
          const std::string what = t.name + " y " + std::to_string(y) + " n " + std::to_string(n) + " bad " +
                                   std::to_string(bad);
          const KernelResult fast = pervasive_dispatch(prim::power, &left, right, ag);
          auto slow = pervasive_items(prim::power, &left, right, ag);
          ASSERT_TRUE(slow.has_value()) << what;
          if (bad >= 0 && y != std::trunc(y)) {
            EXPECT_EQ(fast.mark, KernelResult::Mark::Failed) << what;
            continue;
          }
          ASSERT_TRUE(fast.has_value()) << what;
          std::string why;
          EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
        }
      }
    }
  });
}

}  // namespace
}  // namespace kavrel
