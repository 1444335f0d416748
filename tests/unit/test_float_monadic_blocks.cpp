// The monadic float blocks (tolerant floor and ceiling, square root) against
// the rules, under each target this CPU runs: the blocks alone on the edge
// pool (each result the rule's, a stop only before a failing vector, nothing
// written past the count), then whole calls of the kernel against the item
// road, runs of every length around the vector steps with a failing element
// at each place.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "items.hpp"
#include "number/float_bounds.hpp"
#include "number/ops.hpp"
#include "pervasive/families.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/pervasive.hpp"
#include "simd_targets.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;
using Fail = unsigned;

// The edge values, whole numbers with neighbours within and beyond the
// tolerance, and the bounds where the blocks change their conversion.
std::vector<double> pool() {
  const double two51 = 2251799813685248.0, two52 = 2 * two51;
  std::vector<double> xs = {0.0,  -0.0,  255,     256,   -32768, 2147483648.0, 8796093022207.0, 8796093022209.0,
                            9007199254740994.0, -TWO_63, 0.5,   -0.5,  1.5,    -1.5,  2.5,    -2.5,
                            0.49999999999999994, -0.49999999999999994, 1e-310, -1e-310, 4.5e15, 1e14 + 0.25,
                            -1e14 - 0.25, 1e14 + 0.75, 5e13 + 0.5, -5e13 - 0.5, two52, -two52, two51, -two51,
                            std::nextafter(two51, 0.0), -std::nextafter(two51, 0.0), std::nextafter(two52, 0.0),
                            9223372036854774784.0, -9223372036854774784.0,
                            // About 2^45, where the blocks stop skipping the rounding, and 5e13, from
                            // where a number rounded down can be within the tolerance of the one above.
                            35184372088831.5, 35184372088831.75, 35184372088832.5, 35184372088830.0,
                            4e13 + 0.5, 4.9e13 + 0.5, 5.1e13 + 0.5, 7e13 + 0.75, 7e13 + 0.9990234375,
                            // Where the tolerance times |x| + 1 nears the step to the next whole number.
                            70368744177664.75, 99999999999999.5, 140737488355327.75, 1e-300, -1e-300};
  for (double k : {1.0, 3.0, -7.0, 1e6, -4096.0, 1e12}) {
    for (double f : {1.0 - 0.5e-14, 1.0 + 0.5e-14, 1.0 - 0.99e-14, 1.0 + 0.99e-14, 1.0 - 1.01e-14, 1.0 + 1.01e-14,
                     1.0 - 2e-14, 1.0 + 2e-14})
      xs.push_back(k * f);
    xs.push_back(std::nextafter(k, INF));
    xs.push_back(std::nextafter(k, -INF));
    xs.push_back(k + 0.3);
  }
  return xs;
}
// The pool and its negations: none of them a floor or ceiling fails.
std::vector<double> signed_pool() {
  std::vector<double> xs = pool();
  for (double x : pool())
    if (x != -TWO_63) xs.push_back(-x);
  return xs;
}
// Elements the floor and ceiling fail, the root fails, or both.
const double FAILING[] = {INF, -INF, NaN, TWO_63, -TWO_63 * 2, 1e300, -1e300};

struct Op {
  const char* name;
  PrimitiveCode code;
};
const Op OPS[] = {{"⌊", prim::floor}, {"⌈", prim::ceiling}, {"√", prim::root}};

const size_t LENGTHS[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 2047, 2048, 2049};

// One block's call on y[0, m), its results `shift` elements past a line's
// boundary: the count it says, each result against the rule's, no failing
// element before the count, the guard after it.
template <class Res, class Block, class Rule>
void check_block(const std::string& what, const std::vector<double>& y, Block block, Rule rule, size_t shift = 0) {
  const size_t m = y.size();
  constexpr uint64_t GUARD = 0xABABABABABABABABu;
  std::vector<uint64_t> room(m + 32, GUARD);
  const size_t line = (64 - reinterpret_cast<uintptr_t>(room.data()) % 64) % 64 / 8;
  const std::span<uint64_t> out(room.data() + line + shift, m + 16);
  const size_t done = block(reinterpret_cast<Res*>(out.data()), y.data(), m);
  ASSERT_LE(done, m) << what;
  size_t first_failure = m;
  for (size_t i = 0; i < m && first_failure == m; ++i) {
    Fail f = 0;
    (void)rule(y[i], f);
    if (f) first_failure = i;
  }
  ASSERT_LE(done, first_failure) << what;
  // Whole vectors up to the failing one: at most a vector of eight short.
  EXPECT_LT(first_failure - done, 8u) << what << ": stopped at " << done;
  for (size_t i = 0; i < done; ++i) {
    Fail f = 0;
    const Res want = rule(y[i], f);
    Res got;
    std::memcpy(&got, &out[i], sizeof got);
    ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << what << " at " << i << ": " << y[i];
  }
  for (size_t i = done; i < out.size(); ++i) ASSERT_EQ(out[i], GUARD) << what << " past " << i;
}

int64_t floor_rule(double x, Fail& f) { return whole_to_i64(tolerant_floor_f64(x), f); }
int64_t ceiling_rule(double x, Fail& f) { return whole_to_i64(tolerant_ceiling_f64(x), f); }
double root_rule(double x, Fail& f) {
  f |= unsigned(x < 0.0);
  return std::sqrt(x);
}

TEST(FloatMonadicBlocks, BlocksFollowTheRules) {
  const std::vector<double> base = signed_pool();
  std::vector<double> runs[4];
  // Every pool value in every lane; then pool values beside ones a rule fails.
  for (size_t i = 0; i < 8 * base.size(); ++i) runs[0].push_back(base[(i * 7 + i / base.size()) % base.size()]);
  runs[1] = runs[0];
  runs[1][runs[1].size() / 2 + 3] = NaN;
  runs[2] = runs[0];
  runs[2][runs[2].size() / 3] = -1.0;
  // Long stretches of numbers the tolerance leaves alone, each pool value
  // in turn among them at a different place.
  std::mt19937_64 rng(4471);
  std::uniform_real_distribution<double> plain(-1e6, 1e6);
  for (size_t j = 0; j < base.size(); ++j) {
    for (size_t k = 0; k < 300 + j % 41; ++k) runs[3].push_back(plain(rng));
    runs[3].push_back(base[j]);
  }
  for_each_target([&](const simd::Target& t) {
    const simd::FloatMonadicBlocks* b = simd::float_monadic_blocks();
    if (!b) return;
    for (size_t r = 0; r < 4; ++r) {
      for (size_t start : {0, 1, 3}) {
        const std::vector<double> y(runs[r].begin() + start, runs[r].end());
        const std::string what = t.name + " run " + std::to_string(r) + " from " + std::to_string(start);
        check_block<int64_t>(what + " ⌊", y, b->floor, floor_rule);
        check_block<int64_t>(what + " ⌈", y, b->ceiling, ceiling_rule);
        check_block<double>(what + " √", y, b->sqrt, root_rule);
        // Streamed where the results start at a vector's boundary, stored plainly elsewhere.
        for (size_t shift : {0, 1, 2, 4}) {
          const std::string at = " results at +" + std::to_string(shift);
          check_block<int64_t>(what + " streamed ⌊" + at, y, b->floor_streamed, floor_rule, shift);
          check_block<int64_t>(what + " streamed ⌈" + at, y, b->ceiling_streamed, ceiling_rule, shift);
        }
      }
    }
  });
}

// Whole calls: runs of pool values of each length, clean or with one
// failing element at each of a few places, against the item road.
TEST(FloatMonadicBlocks, KernelAgreesWithTheItemRoad) {
  const std::vector<double> base = signed_pool();
  std::mt19937_64 rng(9712);
  for_each_target([&](const simd::Target& t) {
    for (const Op& op : OPS) {
      for (size_t n : LENGTHS) {
        for (int bad = -1; bad < 3; ++bad) {
          std::vector<double> y(n);
          for (double& v : y) v = base[rng() % base.size()];
          if (op.code == prim::root)
            for (double& v : y) v = std::fabs(v);
          if (bad >= 0) {
            const size_t at = bad == 0 ? 0 : bad == 1 ? n - 1 : n / 2;
            y[at] = op.code == prim::root ? -2.0 : FAILING[rng() % std::size(FAILING)];
          }
          const std::string what = t.name + " " + op.name + " length " + std::to_string(n) + " bad " +
                                   std::to_string(bad);
          const FrameAgreement ag{MAP_SINGLE, MAP_IDENTITY, Dims{n}, n};
          const KernelResult fast = float_monadic_kernel(op.code, y, ag);
          const Item arg = floats(Dims{n}, y);
          auto slow = pervasive_items(op.code, nullptr, arg, ag);
          if (bad >= 0) {
            EXPECT_EQ(fast.mark, KernelResult::Mark::Failed) << what;
            continue;
          }
          ASSERT_TRUE(fast.has_value()) << what;
          ASSERT_TRUE(slow.has_value()) << what;
          std::string why;
          EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
        }
      }
    }
  });
}

// A result larger than the cache, which the blocks write past it: each
// element the rule's, and a failing element at the end still fails the call.
TEST(FloatMonadicBlocks, LargeResultsWrittenPastTheCache) {
  const std::vector<double> base = signed_pool();
  const size_t n = STREAMED_RESULT_BYTES / sizeof(int64_t) + 1001;
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = base[(i * 7 + i / 97) % base.size()];
  const FrameAgreement ag{MAP_SINGLE, MAP_IDENTITY, Dims{n}, n};
  for_each_target([&](const simd::Target& t) {
    for (const Op& op : {OPS[0], OPS[1]}) {
      const auto rule = op.code == prim::floor ? floor_rule : ceiling_rule;
      const KernelResult fast = float_monadic_kernel(op.code, y, ag);
      ASSERT_TRUE(fast.has_value()) << t.name << " " << op.name;
      const int64_t* got = fast.value.as_array().store().elems<int64_t>().data();
      for (size_t i = 0; i < n; ++i) {
        Fail f = 0;
        ASSERT_EQ(got[i], rule(y[i], f)) << t.name << " " << op.name << " at " << i << ": " << y[i];
      }
      std::vector<double> bad = y;
      bad[n - 1] = NaN;
      EXPECT_EQ(float_monadic_kernel(op.code, bad, ag).mark, KernelResult::Mark::Failed) << t.name << " " << op.name;
    }
  });
}

}  // namespace
}  // namespace kavrel
