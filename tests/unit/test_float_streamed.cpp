// + - × ÷ of doubles written past the cache: the blocks alone under each
// target (each result the IEEE operation's bits, a block whose results are
// off a vector's boundary left to the caller, nothing written past the
// count), then whole calls of the float kernel with a result large enough
// to take them, against the element rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pervasive/float_kernel.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/pervasive.hpp"
#include "simd_targets.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Signed zeros, infinities, NaN, subnormals and numbers whose quotients
// round, so that a reciprocal or a fused step would show.
const double POOL[] = {0.0,    -0.0,  1.0,      -1.0,   3.0,       0.1,          -7.25,       INF,
                       -INF,   NaN,   4.9e-324, -1e-310, 2.2250738585072014e-308, 1e308, -1.7e308,
                       1e-300, 49.0,  1.0 / 3,  6.0,    0.5,       9007199254740993.0, 10.0};

double apply(simd::ArithmeticOp op, double x, double y) {
  switch (op) {
    case simd::ArithmeticOp::Plus: return x + y;
    case simd::ArithmeticOp::Minus: return x - y;
    case simd::ArithmeticOp::Times: return x * y;
    case simd::ArithmeticOp::Divide: return x / y;
  }
  return 0;
}

const simd::ArithmeticOp OPS[] = {simd::ArithmeticOp::Plus, simd::ArithmeticOp::Minus, simd::ArithmeticOp::Times,
                                  simd::ArithmeticOp::Divide};
const PrimitiveCode CODES[] = {prim::plus, prim::minus, prim::times, prim::divide};

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

TEST(FloatStreamedBlocks, BlocksFollowTheOperations) {
  const size_t pool = std::size(POOL);
  // Every pair of pool values, in every lane.
  std::vector<double> x, y;
  for (size_t i = 0; i < pool * pool + 5; ++i) x.push_back(POOL[i % pool]), y.push_back(POOL[(i / pool) % pool]);
  for_each_target([&](const simd::Target& t) {
    const simd::FloatStreamedBlocks* b = simd::float_streamed_blocks();
    if (!b) return;
    for (size_t k = 0; k < 4; ++k) {
      const simd::ArithmeticOp op = OPS[k];
      for (size_t m : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(7), size_t(9), size_t(16), x.size()}) {
        for (size_t shift : {0, 1, 2, 4}) {
          // pair, scalar left, scalar right
          for (int form = 0; form < 3; ++form) {
            const std::string what = t.name + " op " + std::to_string(k) + " form " + std::to_string(form) +
                                     " length " + std::to_string(m) + " at +" + std::to_string(shift);
            constexpr uint64_t GUARD = 0xABABABABABABABABu;
            std::vector<uint64_t> room(m + 32, GUARD);
            const size_t line = (64 - reinterpret_cast<uintptr_t>(room.data()) % 64) % 64 / 8;
            double* out = reinterpret_cast<double*>(room.data() + line + shift);
            const double s = POOL[(m + shift) % pool];
            const size_t done = form == 0   ? b->pair[k](out, x.data(), y.data(), m)
                                : form == 1 ? b->left[k](out, y.data(), s, m)
                                            : b->right[k](out, x.data(), s, m);
            ASSERT_LE(done, m) << what;
            if (shift % 4 == 0) EXPECT_LT(m - done, 8u) << what;  // whole vectors from a boundary
            else EXPECT_EQ(done, 0u) << what;
            for (size_t i = 0; i < done; ++i) {
              const double want = form == 0 ? apply(op, x[i], y[i]) : form == 1 ? apply(op, s, y[i]) : apply(op, x[i], s);
              ASSERT_TRUE(same_bits(out[i], want)) << what << " at " << i << ": " << out[i] << " for " << want;
            }
            for (size_t i = done; i < m + 8; ++i)
              ASSERT_EQ(room[line + shift + i], GUARD) << what << " past " << i;
          }
        }
      }
    }
  });
}

// Whole calls with a result past the cache, two runs and a run beside a
// scalar on either side, and a float run beside a 64-bit integer scalar
// (bound as its nearest double), and the products of two runs made when
// first read: every result the element rule's.
TEST(FloatStreamedBlocks, LargeResultsFollowTheRules) {
  const size_t n = STREAMED_RESULT_BYTES / sizeof(double) + 1003;
  std::vector<double> x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = POOL[(i * 7 + i / 101) % std::size(POOL)] * double(1 + i % 13);
    y[i] = POOL[(i * 5 + i / 89) % std::size(POOL)] + double(i % 3);
  }
  const std::vector<double> one{2.5};
  const std::vector<int64_t> big{9007199254740993};  // not a double: bound as its nearest
  const FrameAgreement vv{MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n};
  const FrameAgreement sv{MAP_SINGLE, MAP_IDENTITY, Dims{n}, n};
  const FrameAgreement vs{MAP_IDENTITY, MAP_SINGLE, Dims{n}, n};
  for_each_target([&](const simd::Target& t) {
    for (size_t k = 0; k < 4; ++k) {
      const simd::ArithmeticOp op = OPS[k];
      auto check = [&](const char* form, const KernelResult& r, auto want) {
        const std::string what = t.name + " op " + std::to_string(k) + " " + form;
        ASSERT_TRUE(r.has_value()) << what;
        const std::span<const double> got = r.value.as_array().store().elems<double>();
        ASSERT_EQ(got.size(), n) << what;
        for (size_t i = 0; i < n; ++i)
          ASSERT_TRUE(same_bits(got[i], want(i))) << what << " at " << i << ": " << got[i] << " for " << want(i);
      };
      using F = FloatFamily;
      check("vv", family_dispatch<F, double, double>(CODES[k], x, y, vv), [&](size_t i) { return apply(op, x[i], y[i]); });
      check("sv", family_dispatch<F, double, double>(CODES[k], one, y, sv), [&](size_t i) { return apply(op, 2.5, y[i]); });
      check("vs", family_dispatch<F, double, double>(CODES[k], x, one, vs), [&](size_t i) { return apply(op, x[i], 2.5); });
      check("vs i64", family_dispatch<F, double, int64_t>(CODES[k], x, big, vs),
            [&](size_t i) { return apply(op, x[i], double(big[0])); });
    }
    // The products a deferred float product makes when first read.
    std::vector<double> out(n);
    ASSERT_TRUE(float_products(x.data(), y.data(), n, out.data())) << t.name;
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(same_bits(out[i], x[i] * y[i])) << t.name << " products at " << i;
  });
}

}  // namespace
}  // namespace kavrel
