// The vector blocks of the tolerant float comparisons against the portable
// rules, byte for byte, under each target this CPU runs: the edge pool
// and values either side of the tolerance bound, every pair zipped and each
// value as a scalar on either side, lengths around the blocks' steps, starts
// off the vector alignment, and nothing written past the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "number/compare.hpp"
#include "pervasive/compare_scalar.hpp"
#include "pervasive/float_rules.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using simd::FloatCompareBlocks;

constexpr double INF = std::numeric_limits<double>::infinity();

// The edge values, and for some of them neighbours at and around the
// tolerance: x·(1 ± 1e-14) and the floats next to those.
std::vector<double> pool() {
  std::vector<double> xs = {0.0, -0.0, 5e-324, -5e-324, 1e-310, 2.2250738585072014e-308, 1.0, -1.0,
                            1.0 + 1e-15, 1.0 - 1e-15, 1.0 + 3e-14, 1.0 - 3e-14, 1.00000000000001,
                            0.99999999999999, 1e14 - 1, 1e14, 1e14 + 1, 1e15 - 11, 1e15, 1e15 + 11, 0.1, 0.3,
                            2.5, -2.5, 1e300, -1e300, 1.7e308, -1.7e308, 1.7976931348623157e308,
                            -1.7976931348623157e308, INF, -INF, std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::signaling_NaN()};
  for (double x : {1.0, -3.0, 1e-300, 7e200}) {
    for (double f : {1.0 + 1e-14, 1.0 - 1e-14}) {
      const double y = x * f;
      xs.push_back(y);
      xs.push_back(std::nextafter(y, INF));
      xs.push_back(std::nextafter(y, -INF));
    }
  }
  return xs;
}

template <class Rule>
uint8_t portable(double a, double b) {
  Fail f = 0;
  return Rule::apply(a, b, f);
}

struct Op {
  CompareOp op;
  const char* name;
  uint8_t (*rule)(double, double);
};
const Op OPS[] = {
    {CompareOp::Equal, "=", &portable<float_rules::Equal>},
    {CompareOp::NotEqual, "≠", &portable<float_rules::NotEqual>},
    {CompareOp::Less, "<", &portable<float_rules::Less>},
    {CompareOp::LessEqual, "≤", &portable<float_rules::LessEqual>},
    {CompareOp::Greater, ">", &portable<float_rules::Greater>},
    {CompareOp::GreaterEqual, "≥", &portable<float_rules::GreaterEqual>},
};

const size_t LENGTHS[] = {0, 1, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 2047, 2048};
constexpr uint8_t UNTOUCHED = 0xAB;

// Checks one block's call: the count it says it wrote, those bytes against
// want, and the guard bytes after them.
template <class Call, class Want>
void check_block(const std::string& what, size_t m, Call call, Want want) {
  std::vector<uint8_t> out(m + 80, UNTOUCHED);
  const size_t done = call(out.data() + 3, m);
  ASSERT_LE(done, m) << what;
  // All of them, or (the hand body on AVX2) whole steps of 32.
  EXPECT_TRUE(done == m || (done % 32 == 0 && m - done < 32)) << what << ": " << done;
  for (size_t i = 0; i < done; ++i) ASSERT_EQ(out[3 + i], want(i)) << what << " at " << i;
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(out[i], UNTOUCHED) << what;
  for (size_t i = 3 + done; i < out.size(); ++i) ASSERT_EQ(out[i], UNTOUCHED) << what << " past " << i - 3;
}

// Runs of the pool's pairs (every left value over the whole pool) cycled to
// the longest length, read from starts 0 to 3 elements in.
struct Runs {
  std::vector<double> x, y;
  explicit Runs(const std::vector<double>& p, size_t length) {
    for (size_t i = 0; i < length + 4; ++i) {
      const size_t k = i % (p.size() * p.size());
      x.push_back(p[k / p.size()]);
      y.push_back(p[k % p.size()]);
    }
  }
};

TEST(FloatCompareVector, PairsMatchThePortableRules) {
  const std::vector<double> p = pool();
  const Runs runs(p, p.size() * p.size());
  for_each_target([&](const simd::Target& isa) {
    const FloatCompareBlocks* blocks = simd::float_compare_blocks();
    if (!blocks) return;
    for (const Op& op : OPS) {
      // Every pair of the pool once, from each start.
      for (size_t start = 0; start < 4; ++start) {
        const double* x = runs.x.data() + start;
        const double* y = runs.y.data() + start;
        const size_t m = runs.x.size() - 4;
        check_block(
            isa.name + " " + op.name + " pairs from " + std::to_string(start), m,
            [&](uint8_t* out, size_t k) { return blocks->pair[size_t(op.op)](out, x, y, k); },
            [&](size_t i) { return op.rule(x[i], y[i]); });
      }
      for (size_t m : LENGTHS) {
        const double* x = runs.x.data() + 1;
        const double* y = runs.y.data() + 2;
        check_block(
            isa.name + " " + op.name + " length " + std::to_string(m), m,
            [&](uint8_t* out, size_t k) { return blocks->pair[size_t(op.op)](out, x, y, k); },
            [&](size_t i) { return op.rule(x[i], y[i]); });
      }
    }
  });
}

// One run on both sides takes a shortcut wherever 64 elements hold no NaN:
// runs without one, with one NaN in a single block, and the pool cycled,
// where ∞ − ∞ and the NaNs leave it to the full test.
TEST(FloatCompareVector, OneRunOnBothSidesMatchesThePortableRules) {
  const std::vector<double> p = pool();
  std::vector<std::vector<double>> runs(3);
  for (size_t i = 0; i < 2048 + 4; ++i) {
    const double v = p[(i * 7) % p.size()];
    runs[0].push_back(std::isnan(v) ? 2.5 : v);
    runs[2].push_back(v);
  }
  runs[1] = runs[0];
  runs[1][700] = std::numeric_limits<double>::quiet_NaN();
  for_each_target([&](const simd::Target& isa) {
    const FloatCompareBlocks* blocks = simd::float_compare_blocks();
    if (!blocks) return;
    for (const Op& op : OPS) {
      for (size_t r = 0; r < runs.size(); ++r) {
        for (size_t start : {0, 3}) {
          const double* x = runs[r].data() + start;
          for (size_t m : {size_t(64), size_t(129), size_t(2048)}) {
            check_block(
                isa.name + " " + op.name + " run " + std::to_string(r) + " from " +
                    std::to_string(start) + " length " + std::to_string(m),
                m, [&](uint8_t* out, size_t k) { return blocks->pair[size_t(op.op)](out, x, x, k); },
                [&](size_t i) { return op.rule(x[i], x[i]); });
          }
        }
      }
    }
  });
}

// One near pair among pairs far apart, at each place of two steps: = and ≠
// answer a step by the exact test unless some pair's bits lie close, so a
// close pair must be found wherever it sits. The pairs: the tolerance's
// neighbours, a few to a few hundred floats apart, ±0, the largest float
// beside ∞, subnormals, and NaNs next to each other.
TEST(FloatCompareVector, ANearPairAmongFarPairsMatchesThePortableRules) {
  const auto up = [](double v, int k) {
    for (int i = 0; i < k; ++i) v = std::nextafter(v, INF);
    return v;
  };
  constexpr double LARGEST = std::numeric_limits<double>::max();
  std::vector<std::pair<double, double>> near = {
      {0.0, -0.0}, {-0.0, 0.0}, {5e-324, 0.0}, {1e-310, up(1e-310, 1)}, {2.2250738585072014e-308, up(2.2250738585072014e-308, -1)},
      {LARGEST, INF}, {-INF, -LARGEST}, {INF, INF}, {-INF, -INF},
      {std::numeric_limits<double>::quiet_NaN(), up(INF, 0)},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()},
      {1.0, -1.0}, {3.0, 3.0}};
  for (double v : {1.0, -1.0, 1.9999999999999998, 2.0, -2.0, 1e-300, 7e200, 0.1}) {
    for (int k : {1, 44, 45, 46, 89, 90, 91, 127, 128, 129, 200, 400})
      near.push_back({v, up(v, v > 0 ? k : -k)}), near.push_back({up(v, v > 0 ? k : -k), v});
    const double t = v * (1.0 + 1e-14);
    for (double w : {t, up(t, 1), up(t, -1)}) near.push_back({v, w}), near.push_back({w, v});
  }
  std::vector<double> x(64 + 2 * 64 + 4), y(x.size());
  for (size_t i = 0; i < x.size(); ++i) x[i] = 1.0 + double(i), y[i] = -3.5 * x[i];
  for_each_target([&](const simd::Target& isa) {
    const FloatCompareBlocks* blocks = simd::float_compare_blocks();
    if (!blocks) return;
    for (const auto& [a, b] : near) {
      for (size_t at = 0; at < 64; ++at) {
        std::vector<double> xs = x, ys = y;
        xs[at + 1] = a, ys[at + 1] = b;
        // Equal elsewhere in the second step: the exact test's own answer.
        xs[70] = ys[70] = 9.0;
        for (const Op& op : OPS) {
          check_block(
              isa.name + " " + op.name + " " + std::to_string(a) + " beside " + std::to_string(b) + " at " +
                  std::to_string(at),
              128, [&](uint8_t* out, size_t k) { return blocks->pair[size_t(op.op)](out, xs.data() + 1, ys.data() + 1, k); },
              [&](size_t i) { return op.rule(xs[i + 1], ys[i + 1]); });
        }
      }
    }
  });
}

TEST(FloatCompareVector, ScalarsOnEitherSideMatchThePortableRules) {
  const std::vector<double> p = pool();
  std::vector<double> v;
  for (size_t i = 0; i < 2048 + 4; ++i) v.push_back(p[(i * 7) % p.size()]);
  for_each_target([&](const simd::Target& isa) {
    const FloatCompareBlocks* blocks = simd::float_compare_blocks();
    if (!blocks) return;
    for (const Op& op : OPS) {
      for (double s : p) {
        for (size_t m : {size_t(p.size() * 3), size_t(65), size_t(2048)}) {
          const double* run = v.data() + 1;
          const std::string what = isa.name + " " + op.name + " scalar " + std::to_string(s) +
                                   " length " + std::to_string(m);
          check_block(
              what + " left", m,
              [&](uint8_t* out, size_t k) { return blocks->left[size_t(op.op)](out, run, s, k); },
              [&](size_t i) { return op.rule(s, run[i]); });
          check_block(
              what + " right", m,
              [&](uint8_t* out, size_t k) { return blocks->right[size_t(op.op)](out, run, s, k); },
              [&](size_t i) { return op.rule(run[i], s); });
        }
      }
    }
  });
}

// Integers of each narrow type beside doubles, either way round, against
// the mixed rule itself: each integer's neighbours at the tolerance, the
// type's limits, and the whole pool.
template <class Rule, class L, class R>
uint8_t mixed_portable(L a, R b) {
  Fail f = 0;
  return Rule::apply(a, b, f);
}

template <class L, class R>
using MixedRule = uint8_t (*)(L, R);

template <class L, class R>
MixedRule<L, R> mixed_rule(CompareOp op) {
  switch (op) {
    case CompareOp::Equal: return &mixed_portable<float_rules::Equal, L, R>;
    case CompareOp::NotEqual: return &mixed_portable<float_rules::NotEqual, L, R>;
    case CompareOp::Less: return &mixed_portable<float_rules::Less, L, R>;
    case CompareOp::LessEqual: return &mixed_portable<float_rules::LessEqual, L, R>;
    case CompareOp::Greater: return &mixed_portable<float_rules::Greater, L, R>;
    default: return &mixed_portable<float_rules::GreaterEqual, L, R>;
  }
}

template <class L, class R>
void check_mixed_pairs(const std::vector<L>& ls, const std::vector<R>& rs, const char* type) {
  const simd::MixedPairBlocks<L, R>* blocks = simd::mixed_pair_blocks<L, R>();
  if (!blocks) return;
  std::vector<L> x;
  std::vector<R> y;
  const size_t pairs = ls.size() * rs.size();
  // Room for every pair from each start, and for the longest of LENGTHS from the offsets below.
  const size_t count = std::max(pairs, std::size_t(2048)) + 4;
  for (size_t i = 0; i < count; ++i) x.push_back(ls[(i % pairs) / rs.size()]), y.push_back(rs[i % rs.size()]);
  for (const Op& op : OPS) {
    const MixedRule<L, R> rule = mixed_rule<L, R>(op.op);
    const std::string what = std::string(type) + " " + op.name;
    for (size_t start = 0; start < 4; ++start) {
      const L* a = x.data() + start;
      const R* b = y.data() + start;
      check_block(
          what + " pairs from " + std::to_string(start), pairs,
          [&](uint8_t* out, size_t k) { return blocks->pair[size_t(op.op)](out, a, b, k); },
          [&](size_t i) { return rule(a[i], b[i]); });
    }
    for (size_t m : LENGTHS) {
      const L* a = x.data() + 1;
      const R* b = y.data() + 3;
      check_block(
          what + " length " + std::to_string(m), m,
          [&](uint8_t* out, size_t k) { return blocks->pair[size_t(op.op)](out, a, b, k); },
          [&](size_t i) { return rule(a[i], b[i]); });
    }
  }
}

template <class T>
void check_mixed_type(const char* type) {
  constexpr double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  std::vector<T> ints = {T(0), T(1), T(2), T(7), T(100), T(hi), T(hi - 1), T(lo), T(lo + 1), T(hi / 2)};
  if (lo < 0) ints.insert(ints.end(), {T(-1), T(-7), T(-100)});
  std::vector<double> ds = pool();
  for (T v : ints) {
    const double d = double(v);
    for (double f : {1.0, 1.0 + 1e-14, 1.0 - 1e-14}) {
      const double g = d * f;
      ds.insert(ds.end(), {g, std::nextafter(g, INF), std::nextafter(g, -INF)});
    }
  }
  check_mixed_pairs<T, double>(ints, ds, (std::string(type) + " left").c_str());
  check_mixed_pairs<double, T>(ds, ints, (std::string(type) + " right").c_str());
}

TEST(FloatCompareVector, NarrowIntegersBesideDoublesMatchTheMixedRules) {
  for_each_target([](const simd::Target&) {
    check_mixed_type<uint8_t>("u8");
    check_mixed_type<int16_t>("i16");
    check_mixed_type<int32_t>("i32");
  });
}

// The interval form gives the pairwise rule's bytes for a scalar on the
// right, which is what the interval is for.
TEST(FloatCompareVector, IntervalsMatchThePairwiseRule) {
  const std::vector<double> p = pool();
  std::vector<double> v;
  for (size_t i = 0; i < 2048 + 4; ++i) v.push_back(p[(i * 5) % p.size()]);
  for_each_target([&](const simd::Target& isa) {
    const FloatCompareBlocks* blocks = simd::float_compare_blocks();
    if (!blocks) return;
    for (const Op& op : OPS) {
      for (double s : p) {
        const std::optional<std::pair<double, double>> iv = float_tolerant_interval(s);
        if (!iv) continue;
        const double* run = v.data() + 3;
        check_block(
            isa.name + " " + op.name + " within the interval of " + std::to_string(s), 200,
            [&](uint8_t* out, size_t k) { return blocks->within[size_t(op.op)](out, run, iv->first, iv->second, k); },
            [&](size_t i) { return op.rule(run[i], s); });
      }
    }
  });
}

// The blocks of runs far longer than the cache store past it, on a
// vector's boundary only: from there the rule's bytes, the pool's pairs and
// each pool value's interval; from off it nothing, for the caller's block.
TEST(FloatCompareVector, StreamedBlocksMatchThePortableRules) {
  const std::vector<double> p = pool();
  const Runs runs(p, p.size() * p.size());
  const size_t m = runs.x.size() - 4;
  std::vector<double> v;
  for (size_t i = 0; i < 2048 + 4; ++i) v.push_back(p[(i * 5) % p.size()]);
  struct alignas(64) Out {
    uint8_t at[64 * 64 * 2 + 128];
  };
  auto out = std::make_unique<Out>();
  ASSERT_LE(m + 64, sizeof out->at);
  for_each_target([&](const simd::Target& isa) {
    const FloatCompareBlocks* blocks = simd::float_compare_blocks();
    if (!blocks) return;
    // Steps of 32 from an aligned start, nothing past them.
    auto check = [&](const std::string& what, size_t k, auto call, auto want) {
      std::fill(std::begin(out->at), std::end(out->at), UNTOUCHED);
      const size_t done = call(out->at, k);
      ASSERT_TRUE(done == k || (done % 32 == 0 && k - done < 32)) << what << ": " << done;
      for (size_t i = 0; i < done; ++i) ASSERT_EQ(out->at[i], want(i)) << what << " at " << i;
      for (size_t i = done; i < sizeof out->at; ++i) ASSERT_EQ(out->at[i], UNTOUCHED) << what << " past " << i;
      std::fill(std::begin(out->at), std::end(out->at), UNTOUCHED);
      const size_t off = call(out->at + 8, k);
      ASSERT_TRUE(off == 0 || off == done) << what << " off the boundary";
      for (size_t i = 0; i < off; ++i) ASSERT_EQ(out->at[8 + i], want(i)) << what << " off the boundary at " << i;
    };
    for (const Op& op : OPS) {
      const double* x = runs.x.data() + 1;
      const double* y = runs.y.data() + 2;
      check(isa.name + " " + op.name + " streamed pairs", m,
            [&](uint8_t* o, size_t k) { return blocks->streamed[size_t(op.op)](o, x, y, k); },
            [&](size_t i) { return op.rule(x[i], y[i]); });
      check(isa.name + " " + op.name + " streamed run against itself", 2048,
            [&](uint8_t* o, size_t k) { return blocks->streamed[size_t(op.op)](o, v.data(), v.data(), k); },
            [&](size_t i) { return op.rule(v[i], v[i]); });
      for (double s : p) {
        const std::optional<std::pair<double, double>> iv = float_tolerant_interval(s);
        if (!iv) continue;
        check(isa.name + " " + op.name + " streamed within the interval of " + std::to_string(s), 2048,
              [&](uint8_t* o, size_t k) {
                return blocks->within_streamed[size_t(op.op)](o, v.data() + 3, iv->first, iv->second, k);
              },
              [&](size_t i) { return op.rule(v[3 + i], s); });
      }
    }
  });
}

// The roads of whole runs with this CPU's blocks and the portable loop after them:
// whole runs of odd lengths, close values, scalars of other types bound as
// doubles; and the interval road of a float scalar.
template <class Rule>
void check_fill_kernels(const Op& op, const std::vector<double>& x, const std::vector<double>& y) {
  const size_t n = x.size();
  const FrameAgreement aa{MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n}, sa{MAP_SINGLE, MAP_IDENTITY, Dims{n}, n},
      as{MAP_IDENTITY, MAP_SINGLE, Dims{n}, n};
  using S = std::span<const double>;
  const double s = y[n / 2];
  const int64_t minus_three = -3;
  auto zipped = run_route<Rule>({Route::Zipped, 0}, aa, S(x), S(y));
  auto left = run_route<Rule>({Route::ScalarLeft, 0}, sa, S(&s, 1), S(y));
  auto right = run_route<Rule>({Route::ScalarRight, 0}, as, S(x), S(&s, 1));
  auto left_int = run_route<Rule>({Route::ScalarLeft, 0}, sa, std::span<const int64_t>(&minus_three, 1), S(y));
  ASSERT_TRUE(zipped && left && right && left_int);
  const std::optional<Buf<uint8_t>> within = compare_scalar_tolerant<double>(op.op, x, s);
  ASSERT_TRUE(within);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ((*zipped)[i], op.rule(x[i], y[i])) << op.name << " zipped at " << i;
    ASSERT_EQ((*left)[i], op.rule(s, y[i])) << op.name << " scalar left at " << i;
    ASSERT_EQ((*right)[i], op.rule(x[i], s)) << op.name << " scalar right at " << i;
    ASSERT_EQ((*left_int)[i], op.rule(-3.0, y[i])) << op.name << " integer scalar left at " << i;
    ASSERT_EQ((*within)[i], op.rule(x[i], s)) << op.name << " interval at " << i;
  }
}

TEST(FloatCompareVector, FillKernelsGiveTheRulesBytes) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-4.0, 4.0);
  // The last reaches past two looks' blocks, ending off a whole step.
  for (size_t n : {size_t(1), size_t(63), size_t(5001), size_t(2 * POLL_BLOCK_ELEMENTS + 37)}) {
    std::vector<double> x, y;
    for (size_t i = 0; i < n; ++i) {
      x.push_back(std::round(d(rng) * 16) / 16);
      // Every other right value within a few ulps of the tolerance.
      y.push_back(i % 2 ? x.back() * (1.0 + 1e-14 * double(int(rng() % 5) - 2) / 2)
                        : std::round(d(rng) * 16) / 16);
    }
    y[n / 2] = -3.0;
    for_each_target([&](const simd::Target&) {
      check_fill_kernels<float_rules::Equal>(OPS[0], x, y);
      check_fill_kernels<float_rules::NotEqual>(OPS[1], x, y);
      check_fill_kernels<float_rules::Less>(OPS[2], x, y);
      check_fill_kernels<float_rules::LessEqual>(OPS[3], x, y);
      check_fill_kernels<float_rules::Greater>(OPS[4], x, y);
      check_fill_kernels<float_rules::GreaterEqual>(OPS[5], x, y);
    });
  }
}

}  // namespace
}  // namespace kavrel
