#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "number/complex_rules.hpp"
#include "pervasive/families.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/pervasive.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool rule(const Complex& x, const Complex& y) {
  return complex_tolerant_equal(complex_operand(x), complex_operand(y));
}

// Left and right operands in which every pair of the edge pool meets once,
// then pairs just inside and just outside the tolerance at many magnitudes,
// real and not, then random pairs near the bound, so that settled and open
// elements mix within one block.
struct Operands {
  std::vector<Complex> x, y;
};

Operands edge_operands() {
  const double parts[] = {0.0, -0.0, 1.0, -2.5, INF, -INF, NaN, -NaN, std::numeric_limits<double>::signaling_NaN(),
                          1e154, 1e-162, 1.7976931348623157e308, 5e-324, 1e-310, 3.0, 4.0};
  std::vector<Complex> pool;
  for (double re : parts)
    for (double im : parts) pool.push_back({re, im});
  Operands o;
  for (const Complex& a : pool)
    for (const Complex& b : pool) o.x.push_back(a), o.y.push_back(b);
  const double t = COMPARISON_TOLERANCE;
  for (double s : {1.0, 3.0, 1e-300, 1e-310, 1e-162, 1e154, 1e300, 1e307}) {
    for (double k : {0.999, 0.9999999, 1.0, 1.0000001, 1.001, 1.4, 1.42, 1.415, 2.0, 4.0, 4.01}) {
      // (3, 4)·s has modulus 5·s: the distance's bound is about t·5·s.
      const Complex x{3.0 * s, 4.0 * s};
      const double d = k * t * 5.0 * s;
      for (const Complex& y : {Complex{x.re, x.im + d}, Complex{x.re - d, x.im}, Complex{x.re + d * 0.6, x.im - d * 0.8},
                               Complex{-x.re, x.im + d}})
        o.x.push_back(x), o.y.push_back(y), o.x.push_back(y), o.y.push_back(x);
      // Real parts alone: the real test, and a tiny imaginary part beside it.
      const Complex r{s, 0.0};
      for (const Complex& y : {Complex{s + k * t * s, 0.0}, Complex{s + k * t * s, -0.0}, Complex{s, k * t * s},
                               Complex{s + k * t * s, 5e-324}})
        o.x.push_back(r), o.y.push_back(y), o.x.push_back(y), o.y.push_back(r);
    }
  }
  std::mt19937_64 rng(2703);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), spread(0.0, 6e-14);
  for (double s : {1e-310, 1e-300, 1.0, 1e300}) {
    for (int i = 0; i < 3000; ++i) {
      const Complex x{unit(rng) * s, unit(rng) * s};
      const double m = std::max(std::fabs(x.re), std::fabs(x.im));
      o.x.push_back(x);
      o.y.push_back({x.re + unit(rng) * spread(rng) * m, i % 4 == 0 ? x.im : x.im + unit(rng) * spread(rng) * m});
    }
  }
  return o;
}

// The vector blocks against the rule, for = and ≠, in each width of
// registers this processor has, over every start (aligned or not) and
// lengths around their groups of 4 and 8 and blocks of 64; bytes past the
// end stay as they were.
TEST(ComplexEqualBlock, AgreesWithTheRuleOverTheEdgePool) {
  const Operands o = edge_operands();
  const size_t n = o.x.size();
  std::vector<uint8_t> want(n);
  size_t equal = 0, open = 0;
  for (size_t i = 0; i < n; ++i) {
    equal += want[i] = rule(o.x[i], o.y[i]);
    bool o_;
    complex_equal_bounded(complex_operand(o.x[i]), complex_operand(o.y[i]), o_);
    open += o_;
  }
  // Both answers, and many elements that only hypot settles.
  ASSERT_GT(equal, 5000u);
  ASSERT_GT(n - equal, 5000u);
  ASSERT_GT(open, 5000u);
  const size_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 71, 127, 128, 129, 200};
  for_each_target([&](const simd::Target& target) {
    const simd::ComplexEqualBlock block = simd::complex_equal_block();
    if (!block) return;
    const std::string in = target.name + ": ";
    for (bool eq : {true, false}) {
      std::vector<uint8_t> got(n);
      block(got.data(), o.x.data(), o.y.data(), n, eq);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(got[i], uint8_t(want[i] == eq)) << in << (eq ? "= " : "≠ ") << i << ": " << o.x[i].re << ","
                                                  << o.x[i].im << " " << o.y[i].re << "," << o.y[i].im;
    }
    std::vector<uint8_t> got(256 + 16);
    for (size_t start = 0; start + 200 < n; start += 97)
      for (size_t m : lengths)
        for (bool eq : {true, false}) {
          std::fill(got.begin(), got.end(), uint8_t(0xAA));
          block(got.data() + 1, o.x.data() + start, o.y.data() + start, m, eq);
          ASSERT_EQ(got[0], 0xAA);
          for (size_t i = 0; i < m; ++i)
            ASSERT_EQ(got[1 + i], uint8_t(want[start + i] == eq)) << in << "start " << start << " length " << m << " at " << i;
          for (size_t i = m + 1; i < got.size(); ++i) ASSERT_EQ(got[i], 0xAA) << in << "start " << start << " length " << m;
        }
  });
}

// The kernel of two complex runs side by side, for = and ≠ and one vector
// on both sides, gives the rule's bytes.
TEST(ComplexEqualBlock, TheZippedKernelGivesTheRulesBytes) {
  const Operands o = edge_operands();
  const size_t n = o.x.size();
  const FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n};
  const TypedView x{StorageKind::Complex, o.x.data(), n}, y{StorageKind::Complex, o.y.data(), n};
  for (int code = 0; code < 2; ++code)
    for (const auto& [l, r] : {std::pair{x, y}, std::pair{x, x}}) {
      KernelResult got = complex_select_pair(PrimitiveCode{4, uint8_t(code)}, l, r, ag);
      ASSERT_TRUE(got.has_value());
      const Array& a = got.value.as_array();
      ASSERT_EQ(a.store().kind(), StorageKind::Boolean);
      const uint8_t* bytes = static_cast<const uint8_t*>(a.store().data());
      const Complex* lp = static_cast<const Complex*>(l.data);
      const Complex* rp = static_cast<const Complex*>(r.data);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], uint8_t(rule(lp[i], rp[i]) == (code == 0))) << code << " " << i;
    }
}

}  // namespace
}  // namespace kavrel
