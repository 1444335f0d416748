// The complex product blocks against complex_mul on the operands, bit for
// bit, under each target: every pair of an edge pool of parts (both zeros,
// infinities, NaN, extremes), two runs and a run with one number, from
// starts off the vector alignment, nothing written past the count.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "array/item.hpp"
#include "number/complex_rules.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Compares bits, so 0.0 and -0.0 differ, which == would miss. Two NaNs match whatever their sign
// or payload, since == would refuse them.
bool same(const Complex& a, const Complex& b) {
  auto part = [](double u, double v) {
    return (std::isnan(u) && std::isnan(v)) || std::bit_cast<uint64_t>(u) == std::bit_cast<uint64_t>(v);
  };
  return part(a.re, b.re) && part(a.im, b.im);
}

TEST(ComplexTimesBlock, AgreesWithTheRule) {
  const double parts[] = {0.0, -0.0, 1.0, -2.5, INF, -INF, NaN, 1e300, -1e-300, 5e-324, 3.0, 0.1};
  std::vector<Complex> pool;
  for (double re : parts)
    for (double im : parts) pool.push_back({re, im});
  std::vector<Complex> x, y;
  // Twelve parts give 144 numbers and 20736 ordered pairs, so each number stands on both sides of
  // every other.
  for (const Complex& a : pool)
    for (const Complex& b : pool) x.push_back(a), y.push_back(b);
  for_each_target([&](const simd::Target& t) {
    const simd::ComplexTimesBlocks* b = simd::complex_times_blocks();
    // A target may have no such blocks; there is then nothing to compare.
    if (!b) return;
    for (size_t start : {0, 1, 3}) {
      const size_t m = x.size() - start;
      std::vector<Complex> out(m + 4, Complex{7.0, 7.0});
      const size_t done = b->pair(out.data(), x.data() + start, y.data() + start, m);
      // The block may stop short and returns how many products it wrote, leaving fewer than 8 to
      // its caller. From start 1 there are 20735 pairs, so groups of 8 would leave 7.
      EXPECT_LT(m - done, 8u) << t.name;
      for (size_t i = 0; i < done; ++i) {
        // The block gets the raw numbers, while the rule gets them through complex_operand, so the
        // block itself must account for that step.
        const Complex want = complex_mul(complex_operand(x[start + i]), complex_operand(y[start + i]));
        ASSERT_TRUE(same(out[i], want)) << t.name << " pair " << i << ": (" << x[start + i].re << ","
                                        << x[start + i].im << ")×(" << y[start + i].re << "," << y[start + i].im
                                        << ")";
      }
      // Checked from done, not from m: the products left to the caller must be untouched too, as
      // well as the four spare places.
      for (size_t i = done; i < out.size(); ++i) ASSERT_EQ(out[i].re, 7.0) << t.name << " past " << i;
    }
    for (const Complex& s : pool) {
      const Complex operand = complex_operand(s);
      std::vector<Complex> out(pool.size() + 4, Complex{7.0, 7.0});
      // Here the single number has already been through complex_operand, but the run is still raw.
      const size_t done = b->scalar(out.data(), pool.data() + 1, operand, pool.size() - 1);
      for (size_t i = 0; i < done; ++i) {
        const Complex v = complex_operand(pool[1 + i]);
        // One block serves the number on either side, so its result must equal the rule's in both
        // orders.
        ASSERT_TRUE(same(out[i], complex_mul(v, operand))) << t.name << " scalar on the right " << i;
        ASSERT_TRUE(same(out[i], complex_mul(operand, v))) << t.name << " scalar on the left " << i;
      }
      for (size_t i = done; i < out.size(); ++i) ASSERT_EQ(out[i].re, 7.0) << t.name << " past " << i;
    }
  });
}

}  // namespace
}  // namespace kavrel
