#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "array/assemble.hpp"
#include "items.hpp"
#include "number/compare.hpp"
#include "number/items.hpp"
#include "number/ops.hpp"
#include "pervasive/complex_dispatch.hpp"
#include "pervasive/float_dispatch.hpp"
#include "pervasive/float_fold_order.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/inner.hpp"
#include "pervasive/pervasive.hpp"
#include "pervasive/scan_kernels.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

constexpr PrimitiveCode PLUS{0, 0}, MINUS{0, 1}, TIMES{0, 2}, MIN{1, 1}, MAX{1, 2}, EQUAL{4, 0}, NOT_EQUAL{4, 1};

template <class T>
Buf<T> buf_of(const std::vector<T>& xs) {
  Buf<T> b(xs.size());
  for (const T& x : xs) b.push_back(x);
  return b;
}

Item floats(Dims dims, const std::vector<double>& xs) { return array_item_new(std::move(dims), Storage::floats(buf_of(xs))); }
Item bytes(Dims dims, const std::vector<uint8_t>& xs, bool boolean) {
  return array_item_new(std::move(dims), boolean ? Storage::booleans(buf_of(xs)) : Storage::integers(buf_of(xs)));
}

Dims without(const Dims& d, size_t axis) {
  Dims r = d;
  r.erase(r.begin() + ptrdiff_t(axis));
  return r;
}

// The reduction item by item, as the language defines it: a right fold of
// each row, x0 f (x1 f (… f xn−1)); with a start value, x0 f (… f (xn−1 f start)).
Item right_fold(PrimitiveCode code, const Item& v, size_t axis, std::optional<Item> start = std::nullopt) {
  const Dims& dims = v.as_array().dims();
  const AxisSplit s = *dims_split_at_axis(dims, axis);
  std::vector<Item> items;
  for (uint64_t o = 0; o < s.before; ++o)
    for (uint64_t j = 0; j < s.after; ++j) {
      auto at = [&](uint64_t k) { return item_at(v.as_array().store(), size_t((o * s.length + k) * s.after + j)); };
      Item acc = at(s.length - 1);
      if (start) acc = *number_dyadic(*dyadic_op(code), acc, *start);
      for (uint64_t k = s.length - 1; k-- > 0;) {
        if (const std::optional<CompareOp> c = compare_op(code)) acc = *compare_items(*c, at(k), acc);
        else acc = *number_dyadic(*dyadic_op(code), at(k), acc);
      }
      items.push_back(std::move(acc));
    }
  // An empty result takes the argument's prototype.
  const StorageKind k = v.as_array().store().kind();
  Item fill = k == StorageKind::Float ? Item::real(0.0) : k == StorageKind::Boolean ? Item::boolean(false) : Item::integer(0);
  return *array_from_items_promoting(Shape(without(dims, axis)), std::move(items), std::move(fill));
}

// The kernel the store has for code, run; the failed mark where it has none.
KernelResult run_kernel(FoldKernel kernel, const Item& v, const AxisSplit& s, Dims dims) {
  if (!kernel) return KernelResult::failed();
  return kernel(value_typed_view(v), s, std::move(dims));
}

KernelResult fold(PrimitiveCode code, const Item& v, size_t axis) {
  const Dims& dims = v.as_array().dims();
  const AxisSplit s = *dims_split_at_axis(dims, axis);
  return run_kernel(fold_kernel(code, value_typed_view(v).kind, s), v, s, without(dims, axis));
}

KernelResult scan(PrimitiveCode code, const Item& v, const AxisSplit& s, Dims dims) {
  const ScanKernel kernel = scan_kernel(code, value_typed_view(v).kind, s, false, false);
  if (!kernel) return KernelResult::failed();
  return kernel(value_typed_view(v), s, std::move(dims), ScanSeed{});
}

std::vector<double> doubles_of(const Item& v) {
  std::vector<double> out;
  for (const Item& it : read_back(v)) out.push_back(it.as_f64());
  return out;
}

// The grouping of float + and × written out for one row, with accumulators
// that hold nothing until their first element.
double grouped_reference(bool times, const std::vector<double>& x) {
  using Acc = std::optional<double>;
  auto f = [&](Acc a, Acc b) -> Acc {
    if (!a) return b;
    if (!b) return a;
    return times ? *a * *b : *a + *b;
  };
  const size_t n = x.size(), blocks = n / 8, tail = n % 8;
  const size_t grouped = n >= 32 ? 4 * (blocks / 4) : 0;
  Acc acc[8];
  if (grouped) {
    Acc p[8][4];
    for (size_t b = 0; b < grouped; ++b)
      for (size_t c = 0; c < 8; ++c) p[c][b % 4] = f(p[c][b % 4], x[8 * b + c]);
    for (size_t c = 0; c < 8; ++c) acc[c] = f(f(p[c][2], p[c][0]), f(p[c][3], p[c][1]));
  }
  for (size_t b = grouped; b < blocks; ++b)
    for (size_t c = 0; c < 8; ++c) acc[c] = f(acc[c], x[8 * b + c]);
  Acc t;
  if (tail == 1) t = x[8 * blocks];
  if (tail >= 2) {
    Acc l0, l1;
    for (size_t i = 0; i + 1 < tail; i += 2) {
      l0 = f(l0, x[8 * blocks + i]);
      l1 = f(l1, x[8 * blocks + i + 1]);
    }
    t = f(l0, l1);
    if (tail & 1) t = f(t, x[n - 1]);
  }
  // Every accumulator starts at +0 or 1: against an empty start that shows
  // only as the sign of a zero sum, so once at the end is enough.
  return *f(times ? 1.0 : 0.0, f(f(f(f(acc[7], t), f(acc[6], acc[5])), f(f(acc[4], acc[3]), acc[2])), f(acc[1], acc[0])));
}

struct Layout {
  uint64_t before, length, after;
};
// Axis lengths around every change of the grouping, inner counts on both
// sides of the column strip (4096) and its multiples.
const Layout LAYOUTS[] = {{1, 1, 1},   {3, 1, 2},   {2, 2, 1},  {1, 7, 3},    {2, 8, 1},   {1, 9, 5},
                          {1, 31, 2},  {2, 32, 1},  {1, 33, 4}, {1, 56, 1},   {2, 100, 3}, {1, 40, 300},
                          {0, 3, 2},   {2, 5, 257}, {1, 9, 65}, {1, 100, 64}, {2, 33, 129}, {1, 45, 63},
                          {2, 3, 4095}, {1, 3, 4097},  {1, 5, 8197}};

Item random_floats(const Layout& l, std::mt19937_64& rng, bool exact, bool times) {
  const std::vector<double> exact_values =
      times ? std::vector<double>{1.0, -1.0, 2.0, 0.5, -0.0, 0.0, INF, -INF, NaN, 1.0, 1.0, -2.0}
            : std::vector<double>{0.0, -0.0, 1.0, -3.0, 7.0, 1024.0, INF, -INF, NaN, -0.0, -0.0, 5.0};
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  std::vector<double> xs;
  for (uint64_t i = 0; i < l.before * l.length * l.after; ++i) {
    if (exact) xs.push_back(exact_values[rng() % exact_values.size()]);
    else xs.push_back(times ? 1.0 + d(rng) * 1e-4 : d(rng) * std::pow(10.0, double(rng() % 20) - 10));
  }
  return floats(Dims{l.before, l.length, l.after}, xs);
}

// ---------------------------------------------------------------------------
// Float folds.

// On data where every grouping gives the same bits (exact sums and products,
// zeros of both signs, infinities and NaN), each fold is the right fold.
TEST(FloatFold, EqualsTheRightFoldWhereGroupingCannotShow) {
  std::mt19937_64 rng(4112);
  for (PrimitiveCode code : {PLUS, TIMES, MAX, MIN})
    for (const Layout& l : LAYOUTS)
      for (int round = 0; round < 3; ++round) {
        Item v = random_floats(l, rng, true, code.variant == 2 && code.id == 0);
        std::string what = "code " + std::to_string(code.id) + "/" + std::to_string(code.variant) + " layout " +
                           std::to_string(l.before) + "," + std::to_string(l.length) + "," + std::to_string(l.after);
        KernelResult fast = fold(code, v, 1);
        ASSERT_TRUE(fast.has_value()) << what;
        std::string why;
        // + starts at +0, which only a sum of ¯0 alone can show.
        const std::optional<Item> start = code == PLUS ? std::optional(Item::real(0.0)) : std::nullopt;
        EXPECT_TRUE(same_result(fast.value, right_fold(code, v, 1, start), why)) << what << ": " << why;
      }
}

// On rounding data: ⌈ ⌊ are still the right fold; + × follow the grouping
// along the last axis and add whole rows in axis order along any other.
TEST(FloatFold, PlusAndTimesFollowTheirOrderOnEveryAxis) {
  std::mt19937_64 rng(11202);
  for (PrimitiveCode code : {PLUS, TIMES, MAX, MIN})
    for (const Layout& l : LAYOUTS) {
      const bool times = code.id == 0 && code.variant == 2;
      Item v = random_floats(l, rng, false, times);
      std::string what = "code " + std::to_string(code.id) + "/" + std::to_string(code.variant) + " layout " +
                         std::to_string(l.before) + "," + std::to_string(l.length) + "," + std::to_string(l.after);
      KernelResult fast = fold(code, v, 1);
      ASSERT_TRUE(fast.has_value()) << what;
      if (code.id == 1) {
        std::string why;
        EXPECT_TRUE(same_result(fast.value, right_fold(code, v, 1), why)) << what << ": " << why;
        continue;
      }
      const std::vector<double> got = doubles_of(fast.value);
      const std::vector<Item> xs = read_back(v);
      for (uint64_t o = 0; o < l.before; ++o)
        for (uint64_t j = 0; j < l.after; ++j) {
          std::vector<double> row;
          for (uint64_t k = 0; k < l.length; ++k) row.push_back(xs[(o * l.length + k) * l.after + j].as_f64());
          double want = times ? 1.0 * row[0] : 0.0 + row[0];
          for (size_t k = 1; k < row.size(); ++k) want = times ? want * row[k] : want + row[k];
          if (l.after == 1) want = grouped_reference(times, row);
          EXPECT_EQ(std::bit_cast<uint64_t>(got[o * l.after + j]), std::bit_cast<uint64_t>(want))
              << what << " result " << o << "," << j << ": " << got[o * l.after + j] << " vs " << want;
        }
    }
}

TEST(FloatFold, CasesWhereTheOrderShows) {
  struct Case {
    const char* what;
    PrimitiveCode code;
    std::vector<double> row;
    double want;
  };
  const Case cases[] = {
      {"ten tenths round to one", PLUS, std::vector<double>(10, 0.1), 1.0},
      {"the tail pairs its first two", PLUS, {1.0, 1e16, -1e16}, 0.0},
      {"a column of -0 sums to +0", PLUS, {-0.0, -0.0, -0.0}, 0.0},
      {"forty -0 sum to +0", PLUS, std::vector<double>(40, -0.0), 0.0},
      {"one -0 sums to +0", PLUS, {-0.0}, 0.0},
      {"a product of -0 alone stays -0", TIMES, {-0.0}, -0.0},
      {"-0 and 0", PLUS, {-0.0, 0.0}, 0.0},
      {"infinities of both signs", PLUS, {INF, 1.0, -INF}, NaN},
      {"zero times infinity", TIMES, {0.0, 3.0, INF}, NaN},
      {"products of -0", TIMES, {-0.0, 2.0, -1.0}, 0.0},
      {"NaN gives way to the maximum", MAX, {NaN, 3.0, NaN}, 3.0},
      {"NaN alone", MAX, {NaN, NaN}, NaN},
      {"0 above -0", MAX, {-0.0, 0.0}, 0.0},
      {"-0 below 0", MIN, {0.0, -0.0}, -0.0},
      {"-inf and NaN", MAX, {-INF, NaN}, -INF},
  };
  for (const Case& c : cases) {
    // The same row along the last axis and down the first.
    Item row = floats(Dims{1, c.row.size()}, c.row);
    Item column = floats(Dims{c.row.size(), 1}, c.row);
    for (auto [v, axis] : {std::pair{&row, size_t(1)}, std::pair{&column, size_t(0)}}) {
      KernelResult r = fold(c.code, *v, axis);
      ASSERT_TRUE(r.has_value()) << c.what;
      EXPECT_TRUE(same_double(doubles_of(r.value)[0], c.want)) << c.what << " axis " << axis << ": "
                                                               << doubles_of(r.value)[0];
    }
  }
  // Columns side by side add whole rows in axis order: ten tenths then come
  // to the double below 1, where the grouping of a run gives 1.
  KernelResult tenths = fold(PLUS, floats(Dims{10, 2}, std::vector<double>(20, 0.1)), 0);
  ASSERT_TRUE(tenths.has_value());
  for (double x : doubles_of(tenths.value)) EXPECT_EQ(x, std::nextafter(1.0, 0.0));
}

TEST(FloatFold, ShapesWithoutElements) {
  // An empty axis is no fold; an empty trailing axis declines; no blocks
  // give an empty result.
  Item no_axis = floats(Dims{2, 0, 3}, {});
  EXPECT_EQ(fold(PLUS, no_axis, 1).mark, KernelResult::Mark::Failed);
  Item no_inner = floats(Dims{2, 3, 0}, {});
  EXPECT_EQ(fold(PLUS, no_inner, 1).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(fold(MAX, no_inner, 1).mark, KernelResult::Mark::Failed);
  Item no_blocks = floats(Dims{0, 3, 2}, {});
  KernelResult e = fold(TIMES, no_blocks, 1);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e.value.as_array().dims(), (Dims{0, 2}));
  EXPECT_EQ(e.value.as_array().store().kind(), StorageKind::Float);
  // - folds from the right: 1 − (2 − 3).
  Item v = floats(Dims{3}, {1.0, 2.0, 3.0});
  KernelResult minus = fold(MINUS, v, 0);
  ASSERT_TRUE(minus.has_value());
  EXPECT_EQ(read_back(minus.value)[0].as_f64(), 2.0);
  // A layout larger than the elements is a broken contract.
  EXPECT_THROW(float_fold_plus(std::vector<double>{1.0, 2.0}, AxisSplit{1, 3, 1}, Dims{1}), InternalFault);
}

// Float +.× against a vector: each result is the + reduction of its row's
// products, bit for bit, whatever the length's grouping and wherever the row
// falls among those taken eight at a time, under each target; a contraction
// of one keeps its products (¯0 stays ¯0).
TEST(FloatFold, DotProductsAreTheReductionsOfTheirProducts) {
  std::mt19937_64 rng(4120);
  const std::vector<double> edges = {-0.0, 0.0, INF, -INF, NaN, 1e300, -1e-300};
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  for (uint64_t n : {1, 2, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 1000, 4097, 20001})
    for (uint64_t rows : {1, 3, 8, 17})
      for (int round = 0; round < 2; ++round) {
        std::vector<double> a(rows * n), b(n), products;
        for (double& x : a) x = round && rng() % 50 == 0 ? edges[rng() % edges.size()] : d(rng);
        for (double& x : b) x = d(rng) * std::pow(10.0, double(rng() % 12) - 6);
        if (n == 1) a[0] = -0.0;
        for (uint64_t i = 0; i < rows; ++i)
          for (uint64_t k = 0; k < n; ++k) products.push_back(a[i * n + k] * b[k]);
        const std::string what = "n " + std::to_string(n) + " rows " + std::to_string(rows) + " round " +
                                 std::to_string(round);
        const Item table = floats(Dims{rows, n}, products);
        const std::vector<double> want = n == 1 ? products : doubles_of(fold(PLUS, table, 1).value);
        for_each_target([&](const simd::Target&) {
          const KernelResult got = pervasive_inner_product(PLUS, TIMES, floats(Dims{rows, n}, a), floats(Dims{n}, b),
                                                           ProductExtent{rows, n, 1}, Dims{rows});
          ASSERT_TRUE(got.has_value()) << what;
          const std::vector<double> values = doubles_of(got.value);
          ASSERT_EQ(values.size(), rows) << what;
          // A NaN's sign is the compiler's choice of operand order.
          for (uint64_t i = 0; i < rows; ++i)
            EXPECT_TRUE((std::isnan(values[i]) && std::isnan(want[i])) ||
                        std::bit_cast<uint64_t>(values[i]) == std::bit_cast<uint64_t>(want[i]))
                << what << " row " << i << ": " << values[i] << " vs " << want[i];
        });
      }
}

// Many short rows go whole, four side by side, a stretch of rows between
// looks: every row, the last stretch's and those past the last four
// included, has the bits of the shared order over its products.
TEST(FloatFold, DotProductsOfManyRowsHaveTheBitsOfTheSharedOrder) {
  std::mt19937_64 rng(5021);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  for (const auto& [rows, n] : {std::pair<uint64_t, uint64_t>{203, 40}, {150, 97}, {23, 4096}, {9, 4095}}) {
    std::vector<double> a(rows * n), b(n);
    for (double& x : a) x = d(rng) * std::pow(10.0, double(rng() % 16) - 8);
    for (double& x : b) x = d(rng);
    a[rows / 2 * n + 3] = NaN;
    a[(rows - 1) * n] = INF;
    for_each_target([&](const simd::Target&) {
      const KernelResult got = pervasive_inner_product(PLUS, TIMES, floats(Dims{rows, n}, a), floats(Dims{n}, b),
                                                       ProductExtent{rows, n, 1}, Dims{rows});
      ASSERT_TRUE(got.has_value());
      const std::vector<double> values = doubles_of(got.value);
      for (uint64_t i = 0; i < rows; ++i) {
        const double want = float_order::run<float_order::Add>(float_order::Products{&a[i * n], b.data()}, n);
        EXPECT_TRUE(same_double(values[i], want)) << rows << " × " << n << " row " << i;
      }
    });
  }
}

// A long dense product runs in panels of rows with looks between them: each
// result has the bits one call gives, whatever rows the last panel is left with.
TEST(FloatFold, DenseProductsInPanelsHaveTheBitsOfOneCall) {
  std::mt19937_64 rng(977);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  struct Shape {
    uint64_t rows, inner, columns, panel;
  };
  const Shape shapes[] = {{45, 37, 29, 8},   {203, 19, 411, 16}, {100, 3, 50, 24},
                          {17, 64, 9, 8},    {8, 5, 7, 8},       {301, 300, 299, 64},
                          {29, 11, 13, 40},  {4001, 2, 67, 344}};
  for (const Shape& sh : shapes) {
    std::vector<double> a(sh.rows * sh.inner), b(sh.inner * sh.columns);
    for (double& x : a) x = d(rng) * std::pow(10.0, double(rng() % 12) - 6);
    for (double& x : b) x = d(rng);
    const Item l = floats(Dims{sh.rows, sh.inner}, a);
    const Item r = floats(Dims{sh.inner, sh.columns}, b);
    const Dims dims{sh.rows, sh.columns};
    const ProductExtent whole{sh.rows, sh.inner, sh.columns};
    ProductExtent panels = whole;
    panels.panel = sh.panel;
    const KernelResult want = pervasive_inner_product(PLUS, TIMES, l, r, whole, dims);
    const KernelResult got = pervasive_inner_product(PLUS, TIMES, l, r, panels, dims);
    ASSERT_TRUE(want.has_value() && got.has_value());
    const std::vector<double> w = doubles_of(want.value), g = doubles_of(got.value);
    ASSERT_EQ(w.size(), sh.rows * sh.columns);
    ASSERT_EQ(g.size(), w.size());
    size_t differ = 0;
    for (size_t i = 0; i < w.size(); ++i) differ += std::bit_cast<uint64_t>(w[i]) != std::bit_cast<uint64_t>(g[i]);
    EXPECT_EQ(differ, 0u) << sh.rows << " × " << sh.inner << " × " << sh.columns << " in panels of " << sh.panel;
  }
}

// ---------------------------------------------------------------------------
// Vector blocks: the same folds under each target, the last of which (the
// baseline) has no blocks and runs the portable walks alone.

// The fold's result under each target, and the portable walks' alone.
std::vector<std::pair<KernelResult, KernelResult>> each_road(PrimitiveCode code, const Item& v, size_t axis) {
  const std::vector<simd::Target> targets = simd::targets_here();
  KernelResult portable = [&] {
    const simd::ForcedTarget baseline(targets.back());
    EXPECT_EQ(simd::fold_blocks(), nullptr);
    return fold(code, v, axis);
  }();
  std::vector<std::pair<KernelResult, KernelResult>> out;
  for (const simd::Target& t : targets) {
    const simd::ForcedTarget forced(t);
    out.emplace_back(fold(code, v, axis), portable);
  }
  return out;
}

// Runs around the blocks' 64 lanes and the polling block, over the edge
// values, and runs where only the fix-ups decide (all NaN, zeros of both
// signs, lone infinities).
TEST(FloatFold, VectorBlocksAgreeWithThePortableWalks) {
  std::mt19937_64 rng(4113);
  const std::vector<double> edges = {NaN, -0.0, 0.0, INF, -INF, 1.5, -2.0, 1e300, -1e-300};
  const uint64_t lengths[] = {1, 2, 63, 64, 65, 127, 128, 129, 1000, 16383, 16384, 16385, 16384 + 64 + 7, 40000};
  for (uint64_t n : lengths)
    for (int pool = 0; pool < 5; ++pool) {
      std::vector<double> xs(3 * n);
      for (size_t i = 0; i < xs.size(); ++i) {
        switch (pool) {
          case 0: xs[i] = edges[rng() % edges.size()]; break;
          case 1: xs[i] = NaN; break;
          case 2: xs[i] = rng() % 2 ? -0.0 : NaN; break;
          case 3: xs[i] = rng() % 3 ? NaN : rng() % 2 ? INF : -INF; break;
          default: xs[i] = double(int64_t(rng() % 2001) - 1000) / 8.0; break;
        }
      }
      // One zero of the other sign somewhere in the second run.
      if (pool == 2) xs[n + rng() % n] = 0.0;
      Item v = floats(Dims{3, n}, xs);
      for (PrimitiveCode code : {MAX, MIN}) {
        for (const auto& [blocks, portable] : each_road(code, v, 1)) {
          ASSERT_TRUE(blocks.has_value() && portable.has_value()) << n;
          const std::vector<double> a = doubles_of(blocks.value), b = doubles_of(portable.value);
          for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(std::bit_cast<uint64_t>(a[k]), std::bit_cast<uint64_t>(b[k]))
                << "code " << code.variant << " length " << n << " pool " << pool << " run " << k << ": " << a[k]
                << " vs " << b[k];
        }
      }
    }
}

template <class T>
void expect_integer_extrema_agree(std::mt19937_64& rng) {
  constexpr uint64_t block = 512 / sizeof(T);
  const std::vector<T> edges = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 0, T(-1), 1};
  for (uint64_t n : {uint64_t(2), block - 1, block, block + 1, 3 * block + 5, uint64_t(5000), uint64_t(40000)}) {
    std::vector<T> xs(2 * n);
    for (T& x : xs) x = rng() % 4 ? T(rng() % 20000) - T(10000) : edges[rng() % edges.size()];
    Item v = array_item_new(Dims{2, n}, Storage::integers(buf_of(xs)));
    for (PrimitiveCode code : {MAX, MIN}) {
      for (const auto& [blocks, portable] : each_road(code, v, 1)) {
        ASSERT_TRUE(blocks.has_value() && portable.has_value());
        std::string why;
        EXPECT_TRUE(same_result(blocks.value, portable.value, why)) << sizeof(T) << "-byte length " << n << ": " << why;
        EXPECT_TRUE(same_result(blocks.value, right_fold(code, v, 1), why)) << sizeof(T) << "-byte length " << n << ": " << why;
      }
    }
  }
}

// −/ of 16- and 32-bit stores, the width's extremes among them, along every
// axis: the right fold's values.
TEST(IntegerFold, AlternatingSumsAreTheRightFold) {
  std::mt19937_64 rng(4103);
  const Dims shapes[] = {{7}, {3, 5}, {4, 1, 6}, {2, 3, 40}, {1, 3000}};
  size_t answered = 0;
  auto check = [&]<class T>(T) {
    const std::vector<T> edges = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 0, T(-1), 1};
    for (const Dims& d : shapes)
      for (size_t axis = 0; axis < d.size(); ++axis) {
        uint64_t n = 1;
        for (uint64_t k : d) n *= k;
        std::vector<T> xs(n);
        for (T& x : xs) x = rng() % 3 ? T(rng() % 2000) - T(1000) : edges[rng() % edges.size()];
        const Item v = array_item_new(Dims(d), Storage::integers(buf_of(xs)));
        KernelResult fast = fold(MINUS, v, axis);
        if (!fast.has_value()) continue;
        ++answered;
        std::string why;
        EXPECT_TRUE(same_result(fast.value, right_fold(MINUS, v, axis), why)) << sizeof(T) << " axis " << axis << ": " << why;
      }
  };
  check(int16_t());
  check(int32_t());
  EXPECT_GE(answered, 2u * 9);
}

// Along a first axis the cells take four rows a pass, and the byte folds a
// block of rows between looks: every count of rows left after the passes,
// and a fold over more than one block, give the right fold's values.
TEST(IntegerFold, ColumnsOfEveryRowCountAreTheRightFold) {
  std::mt19937_64 rng(4107);
  const Dims shapes[] = {{4, 3}, {5, 3}, {6, 2, 3}, {7, 9}, {9, 2}, {21, 1000}};
  size_t answered = 0;
  auto check = [&]<class T>(T, bool boolean) {
    const std::vector<T> edges = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 0, 1};
    for (const Dims& d : shapes)
      for (PrimitiveCode code : {PLUS, MINUS, MIN, MAX}) {
        uint64_t n = 1;
        for (uint64_t k : d) n *= k;
        std::vector<T> xs(n);
        for (T& x : xs) x = boolean ? T(rng() % 2) : rng() % 4 ? T(rng() % 200) : edges[rng() % edges.size()];
        Item v = array_item_new(Dims(d), Storage::integers(buf_of(xs)));
        if constexpr (std::is_same_v<T, uint8_t>)
          if (boolean) v = bytes(d, xs, true);
        KernelResult fast = fold(code, v, 0);
        if (!fast.has_value()) continue;
        ++answered;
        std::string why;
        EXPECT_TRUE(same_result(fast.value, right_fold(code, v, 0), why))
            << (boolean ? "Boolean" : std::to_string(sizeof(T))) << " code " << int(code.id) << "/" << int(code.variant)
            << " rows " << d[0] << ": " << why;
      }
  };
  check(uint8_t(), true);
  check(uint8_t(), false);
  check(int16_t(), false);
  check(int32_t(), false);
  check(int64_t(), false);
  EXPECT_GE(answered, 4u * 4 * std::size(shapes));
}

TEST(IntegerFold, VectorExtremaAgreeWithThePortableWalks) {
  std::mt19937_64 rng(4102);
  expect_integer_extrema_agree<uint8_t>(rng);
  expect_integer_extrema_agree<int16_t>(rng);
  expect_integer_extrema_agree<int32_t>(rng);
  expect_integer_extrema_agree<int64_t>(rng);
}

// ---------------------------------------------------------------------------
// Short rows: the rows of windows, against the long-run kernels they stand
// for, bit for bit and kind for kind, the failed mark included.

// The kernel fold_kernel chose before short rows had their own.
FoldKernel long_run_kernel(PrimitiveCode code, StorageKind kind) {
  auto floats = []<KernelResult (*K)(std::span<const double>, const AxisSplit&, Dims)>() -> FoldKernel {
    return [](const TypedView& v, const AxisSplit& s, Dims d) { return K(v.span<double>(), s, std::move(d)); };
  };
  auto bytes = []<KernelResult (*K)(std::span<const uint8_t>, const AxisSplit&, Dims)>() -> FoldKernel {
    return [](const TypedView& v, const AxisSplit& s, Dims d) { return K(v.span<uint8_t>(), s, std::move(d)); };
  };
  if (kind == StorageKind::Float) {
    if (code == PLUS) return floats.operator()<float_fold_plus>();
    if (code == TIMES) return floats.operator()<float_fold_times>();
    if (code == MAX) return floats.operator()<float_fold_max>();
    if (code == MIN) return floats.operator()<float_fold_min>();
    return float_rule_fold_kernel(code);
  }
  if (kind == StorageKind::U8) {
    if (code == PLUS) return bytes.operator()<byte_fold_plus>();
    if (code == MAX) return bytes.operator()<byte_fold_max>();
    if (code == MIN) return bytes.operator()<byte_fold_min>();
  }
  return integer_fold_kernel(code, kind);
}

// Rows of the kind from one pool: small values, the width's edges (sums and
// products that leave 64 bits), or floats with both zeros, ∞ and NaN.
Item short_rows(StorageKind kind, uint64_t rows, uint64_t n, int pool, std::mt19937_64& rng) {
  const size_t count = size_t(rows * n);
  auto pick = [&]<class T>(T) {
    const std::vector<T> edges = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(1), T(2)};
    Buf<T> b(count);
    for (size_t i = 0; i < count; ++i)
      b.push_back(pool == 0 ? T(rng() % 7) - T(std::is_signed_v<T> ? 3 : 0) : edges[rng() % edges.size()]);
    return b;
  };
  switch (kind) {
    case StorageKind::Boolean: {
      Buf<uint8_t> b(count);
      for (size_t i = 0; i < count; ++i) b.push_back(uint8_t(rng() % 2));
      return array_item_new(Dims{rows, n}, Storage::booleans(std::move(b)));
    }
    case StorageKind::U8: return array_item_new(Dims{rows, n}, Storage::integers(pick(uint8_t())));
    case StorageKind::I16: return array_item_new(Dims{rows, n}, Storage::integers(pick(int16_t())));
    case StorageKind::I32: return array_item_new(Dims{rows, n}, Storage::integers(pick(int32_t())));
    case StorageKind::I64: return array_item_new(Dims{rows, n}, Storage::integers(pick(int64_t())));
    default: {
      const std::vector<double> specials = {0.0, -0.0, INF, -INF, NaN, -NaN, 1.0, -2.5};
      std::vector<double> xs;
      for (size_t i = 0; i < count; ++i)
        xs.push_back(pool == 0 ? std::ldexp(double(int64_t(rng() % 2001) - 1000), int(rng() % 40) - 20)
                               : specials[rng() % specials.size()]);
      return floats(Dims{rows, n}, xs);
    }
  }
}

TEST(ShortRows, AgreeWithTheLongRunKernels) {
  std::mt19937_64 rng(5401);
  const StorageKind kinds[] = {StorageKind::Boolean, StorageKind::U8,  StorageKind::I16,
                               StorageKind::I32,     StorageKind::I64, StorageKind::Float};
  const PrimitiveCode codes[] = {PLUS,        TIMES,          MAX,       MIN,       MINUS,
                                 prim::divide, prim::residue, EQUAL,     NOT_EQUAL, prim::less,
                                 prim::greater_equal, prim::nand, prim::power};
  for (StorageKind kind : kinds)
    for (PrimitiveCode code : codes) {
      const FoldKernel old = long_run_kernel(code, kind);
      for (uint64_t n : {2, 3, 4, 7, 8, 9, 15, int(SHORT_ROW)})
        // One row, a few, and rows either side of a look for an interrupt.
        for (uint64_t rows : {uint64_t(1), uint64_t(5), POLL_BLOCK_ELEMENTS / n + 1})
          for (int pool : {0, 1}) {
            const Item v = short_rows(kind, rows, n, pool, rng);
            const AxisSplit s{rows, n, 1};
            const FoldKernel fast = fold_kernel(code, kind, s);
            const std::string what = std::string(kind_info(kind).name) + " code " + std::to_string(code.id) + "/" +
                                     std::to_string(code.variant) + " rows " + std::to_string(rows) + " of " +
                                     std::to_string(n) + " pool " + std::to_string(pool);
            ASSERT_EQ(fast != nullptr, old != nullptr) << what;
            if (!fast) continue;
            const KernelResult a = fast(value_typed_view(v), s, Dims{rows});
            const KernelResult b = old(value_typed_view(v), s, Dims{rows});
            ASSERT_EQ(a.mark, b.mark) << what;
            if (!a.has_value()) continue;
            ASSERT_EQ(a.value.as_array().store().kind(), b.value.as_array().store().kind()) << what;
            if (kind == StorageKind::Float && a.value.as_array().store().kind() == StorageKind::Float) {
              const std::vector<double> x = doubles_of(a.value), y = doubles_of(b.value);
              // Bits but a NaN's sign, which the order of an addition's
              // operands decides and the compiler may swap.
              for (size_t i = 0; i < x.size(); ++i)
                if (!(std::isnan(x[i]) && std::isnan(y[i]))) {
                  ASSERT_EQ(std::bit_cast<uint64_t>(x[i]), std::bit_cast<uint64_t>(y[i])) << what << " row " << i;
                }
            } else {
              std::string why;
              EXPECT_TRUE(same_result(a.value, b.value, why)) << what << ": " << why;
            }
          }
    }
}

// A whole vector's + or × as the number its long kernel's one result holds:
// the same kind and bits, and none where that kernel fails (a 64-bit sum
// past the integers) or where it leaves the rest to another road.
TEST(ShortRows, OneVectorFoldsToTheLongRunNumber) {
  std::mt19937_64 rng(7703);
  const StorageKind kinds[] = {StorageKind::Boolean, StorageKind::U8,  StorageKind::I16,
                               StorageKind::I32,     StorageKind::I64, StorageKind::Float};
  size_t taken = 0;
  for (StorageKind kind : kinds)
    for (PrimitiveCode code : {PLUS, TIMES, MAX})
      for (uint64_t n : {1, 2, 3, 7, 8, 9, 15, int(SHORT_ROW), int(SHORT_ROW) + 1})
        for (int pool : {0, 1}) {
          const Item v = short_rows(kind, 1, n, pool, rng);
          const std::string what = std::string(kind_info(kind).name) + " code " + std::to_string(code.id) + "/" +
                                   std::to_string(code.variant) + " of " + std::to_string(n) + " pool " +
                                   std::to_string(pool);
          const std::optional<Item> got = short_vector_fold(code, value_typed_view(v));
          const FoldKernel old = long_run_kernel(code, kind);
          const KernelResult want =
              old && n >= 2 ? old(value_typed_view(v), AxisSplit{1, n, 1}, Dims{1}) : KernelResult::failed();
          if (!got) {
            EXPECT_TRUE(n < 2 || n > SHORT_ROW || code == MAX || (code == TIMES && kind != StorageKind::Float) ||
                        !want.has_value())
                << what;
            continue;
          }
          ++taken;
          ASSERT_TRUE(want.has_value()) << what;
          const Item number = value_ravel_item(want.value, 0);
          ASSERT_EQ(got->tag(), number.tag()) << what;
          if (number.is(Tag::Float)) {
            if (!(std::isnan(got->as_f64()) && std::isnan(number.as_f64()))) {
              EXPECT_EQ(std::bit_cast<uint64_t>(got->as_f64()), std::bit_cast<uint64_t>(number.as_f64())) << what;
            }
          } else {
            ASSERT_TRUE(number.is(Tag::Integer)) << what;
            EXPECT_EQ(got->as_int(), number.as_int()) << what;
          }
        }
  EXPECT_GT(taken, 50u);
}

// Only the last axis of 2 … SHORT_ROW is a short row.
TEST(ShortRows, OnlyShortLastAxes) {
  EXPECT_NE(short_row_fold_kernel(PLUS, StorageKind::I32, AxisSplit{4, 3, 1}), nullptr);
  EXPECT_NE(short_row_fold_kernel(MAX, StorageKind::Float, AxisSplit{4, SHORT_ROW, 1}), nullptr);
  EXPECT_EQ(short_row_fold_kernel(PLUS, StorageKind::I32, AxisSplit{4, 3, 2}), nullptr);
  EXPECT_EQ(short_row_fold_kernel(PLUS, StorageKind::I32, AxisSplit{4, SHORT_ROW + 1, 1}), nullptr);
  EXPECT_EQ(short_row_fold_kernel(PLUS, StorageKind::Float, AxisSplit{4, 1, 1}), nullptr);
  EXPECT_EQ(short_row_fold_kernel(MINUS, StorageKind::Float, AxisSplit{4, 3, 1}), nullptr);
  EXPECT_EQ(short_row_fold_kernel(PLUS, StorageKind::I64Sentinel, AxisSplit{4, 3, 1}), nullptr);
}

// ---------------------------------------------------------------------------
// Byte folds.

TEST(ByteFold, AgreesWithTheRightFoldOnEveryAxis) {
  std::mt19937_64 rng(4131);
  const Dims shapes[] = {{7}, {3, 5}, {4, 1, 6}, {2, 3, 40}, {1, 300}};
  for (bool boolean : {false, true})
    for (PrimitiveCode code : {PLUS, MIN, MAX, EQUAL, NOT_EQUAL, MINUS, TIMES})
      for (const Dims& d : shapes)
        for (size_t axis = 0; axis < d.size(); ++axis) {
          std::vector<uint8_t> xs;
          uint64_t n = 1;
          for (uint64_t k : d) n *= k;
          for (uint64_t i = 0; i < n; ++i) xs.push_back(uint8_t(boolean ? rng() % 2 : rng() % 3 == 0 ? 255 : rng() % 256));
          Item v = bytes(d, xs, boolean);
          std::string what = std::string(boolean ? "Boolean" : "u8") + " code " + std::to_string(code.id) + "/" +
                             std::to_string(code.variant) + " axis " + std::to_string(axis) + " of rank " +
                             std::to_string(d.size());
          KernelResult fast = fold(code, v, axis);
          ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
          // Every fold of two or more is answered but a product that leaves
          // 64 bits; Boolean extrema stay Boolean.
          const bool times = code.id == 0 && code.variant == 2;
          if (!times) {
            EXPECT_EQ(fast.has_value(), d[axis] >= 2) << what;
          }
          if (!fast.has_value()) continue;
          std::string why;
          EXPECT_TRUE(same_result(fast.value, right_fold(code, v, axis), why)) << what << ": " << why;
        }
}

TEST(ByteFold, BooleanAndByteStoresFoldAlike) {
  const std::vector<uint8_t> xs = {1, 0, 1, 1, 0, 0, 1, 0};
  for (size_t axis : {size_t(0), size_t(1)}) {
    KernelResult a = fold(PLUS, bytes(Dims{2, 4}, xs, true), axis);
    KernelResult b = fold(PLUS, bytes(Dims{2, 4}, xs, false), axis);
    ASSERT_TRUE(a.has_value() && b.has_value());
    std::string why;
    EXPECT_TRUE(same_result(a.value, b.value, why)) << why;
    EXPECT_EQ(a.value.as_array().store().kind(), StorageKind::U8);
  }
  // Wide sums land at the narrowest width that holds them.
  const std::vector<uint8_t> full(1000, 255);
  KernelResult sum = byte_fold_plus(full, AxisSplit{1, 1000, 1}, Dims{});
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum.value.as_array().store().kind(), StorageKind::I32);
  EXPECT_EQ(read_back(sum.value)[0].as_int(), 255000);
  // Other functions fold as 64-bit integers.
  EXPECT_NE(fold_kernel(MINUS, StorageKind::U8, AxisSplit{1, 1000, 1}), nullptr);
  EXPECT_THROW(byte_fold_plus(full, AxisSplit{1, 1000, 0}, Dims{}), InternalFault);
}

// ---------------------------------------------------------------------------
// Plus scans.

// Element k of a row is the sum of the row's first k + 1 elements.
Item scan_reference(const Item& v, uint64_t length) {
  std::vector<Item> items;
  const std::vector<Item> xs = read_back(v);
  for (size_t i = 0; i < xs.size(); ++i) {
    const size_t start = i - i % length;
    Item acc = xs[i];
    for (size_t k = i; k-- > start;) acc = *number_dyadic(DyadicOp::Add, xs[k], acc);
    items.push_back(std::move(acc));
  }
  return *array_from_items_promoting(Shape(v.as_array().dims()), std::move(items), Item::integer(0));
}

template <class T>
void expect_scans(const std::vector<T>& xs, Dims dims, bool answered) {
  Item v = array_item_new(dims, Storage::integers(buf_of(xs)));
  const uint64_t length = dims.back();
  const AxisSplit s = *dims_split_at_axis(dims, dims.size() - 1);
  KernelResult r = scan(PLUS, v, s, dims);
  ASSERT_EQ(r.has_value(), answered) << sizeof(T) << "-byte elements";
  if (!answered) return;
  std::string why;
  EXPECT_TRUE(same_result(r.value, scan_reference(v, length), why)) << sizeof(T) << "-byte elements: " << why;
}

TEST(PlusScan, RunningSumsRestartAtEveryRow) {
  expect_scans<uint8_t>({255, 255, 1, 0, 7, 9, 200, 100, 3}, {3, 3}, true);
  expect_scans<int16_t>({-32768, -32768, -32768, 32767, 5, -5}, {2, 3}, true);
  expect_scans<int32_t>({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX}, {4}, true);
  expect_scans<int64_t>({int64_t(1) << 62, -(int64_t(1) << 62), 3, -4}, {2, 2}, true);
  expect_scans<int64_t>({int64_t(1) << 62, int64_t(1) << 62}, {2}, false);  // passes 2^63 − 1
  expect_scans<int64_t>({INT64_MIN, -1}, {2}, false);
  expect_scans<int64_t>({INT64_MAX, 1, 5}, {1, 3}, false);
  // Other axes and functions scan by the integer rules, floats by theirs.
  Item v = array_item_new(Dims{2, 2}, Storage::integers(buf_of<int32_t>({1, 2, 3, 4})));
  auto values = [](const KernelResult& r) {
    std::string t;
    for (const Item& e : read_back(r.value)) t += item_debug(e) + " ";
    return t;
  };
  EXPECT_EQ(values(scan(PLUS, v, *dims_split_at_axis(Dims{2, 2}, 0), Dims{2, 2})), "I1 I2 I4 I6 ");
  EXPECT_EQ(values(scan(TIMES, v, *dims_split_at_axis(Dims{2, 2}, 1), Dims{2, 2})), "I1 I2 I3 I12 ");
  Item f = floats(Dims{2}, {1.0, 2.0});
  EXPECT_EQ(values(scan(PLUS, f, AxisSplit{1, 2, 1}, Dims{2})), "F1.000000 F3.000000 ");
}

// The Boolean running count takes its width from the axis length alone.
TEST(PlusScan, BooleanCountsAtTheWidthOfTheirAxis) {
  struct Case {
    uint64_t length;
    uint8_t bit;
    StorageKind kind;
  };
  for (const Case& c : {Case{255, 1, StorageKind::U8}, Case{256, 1, StorageKind::I16}, Case{256, 0, StorageKind::I16},
                        Case{32768, 1, StorageKind::I32}}) {
    Item v = bytes(Dims{c.length}, std::vector<uint8_t>(size_t(c.length), c.bit), true);
    KernelResult r = scan(PLUS, v, AxisSplit{1, c.length, 1}, Dims{c.length});
    ASSERT_TRUE(r.has_value()) << c.length;
    EXPECT_EQ(r.value.as_array().store().kind(), c.kind) << c.length;
    EXPECT_EQ(read_back(r.value).back().as_int(), int64_t(c.bit * c.length)) << c.length;
  }
  // Along the first axis: three rows, whatever the columns, count in bytes.
  Item m = bytes(Dims{3, 300}, std::vector<uint8_t>(900, 1), true);
  KernelResult r = scan(PLUS, m, AxisSplit{1, 3, 300}, Dims{3, 300});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value.as_array().store().kind(), StorageKind::U8);
  EXPECT_EQ(read_back(r.value).back().as_int(), 3);
}

TEST(PlusScan, RandomRowsAgainstTheItemRoad) {
  std::mt19937_64 rng(4131);
  for (int round = 0; round < 20; ++round) {
    const uint64_t rows = 1 + rng() % 4, length = 1 + rng() % 40;
    std::vector<uint8_t> u8;
    std::vector<int16_t> i16;
    std::vector<int32_t> i32;
    std::vector<int64_t> i64;
    for (uint64_t i = 0; i < rows * length; ++i) {
      u8.push_back(uint8_t(rng()));
      i16.push_back(int16_t(rng()));
      i32.push_back(int32_t(rng()));
      i64.push_back(int64_t(rng() >> 8) - (int64_t(1) << 55));
    }
    expect_scans(u8, {rows, length}, true);
    expect_scans(i16, {rows, length}, true);
    expect_scans(i32, {rows, length}, true);
    expect_scans(i64, {rows, length}, true);
  }
}

// The running count by every target's block: rows whose lengths leave every
// tail past the vector steps, at both widths a block has, and rows longer
// than a poll block, whose count runs on from one block to the next.
TEST(PlusScan, BooleanCountsByEveryTargetAgainstALoop) {
  std::mt19937_64 rng(977);
  for_each_target([&](const simd::Target&) {
    for (const uint64_t length : {1, 3, 4, 7, 8, 9, 15, 17, 255, 256, 263, 32767, 32768, 40001}) {
      const uint64_t rows = length > 1000 ? 2 : 3;
      std::vector<uint8_t> bits(size_t(rows * length));
      for (uint8_t& b : bits) b = uint8_t(rng() % 3 != 0);
      Item v = bytes(Dims{rows, length}, bits, true);
      KernelResult r = scan(PLUS, v, AxisSplit{rows, length, 1}, Dims{rows, length});
      ASSERT_TRUE(r.has_value()) << length;
      const std::vector<Item> got = read_back(r.value);
      ASSERT_EQ(got.size(), bits.size());
      int64_t c = 0;
      for (size_t i = 0; i < bits.size(); ++i) {
        c = (i % length == 0 ? 0 : c) + bits[i];
        ASSERT_EQ(got[i].as_int(), c) << "length " << length << " at " << i;
      }
    }
  });
}

// ⌈\ and ⌊\ of float rows by every target against an element walk, bit for
// bit: leading NaN, NaN among numbers, ties of ±0 either way round, runs of
// one repeated value and the lengths around the vector steps.
TEST(ExtremumScan, FloatRowsByEveryTargetAgainstAWalk) {
  std::mt19937_64 rng(4111);
  const double NaN = std::numeric_limits<double>::quiet_NaN(), INF = std::numeric_limits<double>::infinity();
  const double pool[] = {0.0, -0.0, 1.5, -1.5, 3.0, NaN, INF, -INF, 0.25};
  std::vector<std::vector<double>> rows = {{NaN, NaN, -0.0, 0.0, -0.0}, {0.0, -0.0, 0.0}, {-0.0, -0.0, 0.0, -0.0}};
  for (const size_t length : {1, 2, 7, 8, 9, 16, 17, 33, 1000, 40001}) {
    // Zeros of both signs where they stay the extreme: beside smaller values
    // for ⌈\, larger ones for ⌊\.
    const double below[] = {0.0, -0.0, -1.0, NaN}, above[] = {0.0, -0.0, 1.0, NaN};
    std::vector<double> mixed(length), rising(length), repeated(length, 7.0), low(length), high(length);
    for (size_t i = 0; i < length; ++i) {
      mixed[i] = pool[rng() % std::size(pool)];
      rising[i] = double(i % 97) - double(rng() % 50);
      low[i] = below[rng() % 4];
      high[i] = above[rng() % 4];
    }
    if (length > 3) repeated[length / 2] = 9.0, repeated[length / 3] = NaN;
    for (auto* row : {&mixed, &rising, &repeated, &low, &high}) rows.push_back(std::move(*row));
  }
  for_each_target([&](const simd::Target&) {
    for (const auto& row : rows)
      for (const PrimitiveCode code : {MAX, MIN}) {
        const bool max = code == MAX;
        KernelResult r = scan(code, floats(Dims{row.size()}, row), AxisSplit{1, row.size(), 1}, Dims{row.size()});
        ASSERT_TRUE(r.has_value());
        const std::vector<Item> got = read_back(r.value);
        double e = row[0];
        for (size_t k = 0; k < row.size(); ++k) {
          const double v = row[k];
          if (k == 0 || e != e) e = v;
          else if (max ? v > e : v < e) e = v;
          else if (v == e && std::signbit(v) != max) e = v;
          ASSERT_TRUE(same_double(got[k].as_f64(), e)) << (max ? "max" : "min") << " length " << row.size() << " at " << k;
        }
      }
  });
}

// ⌈\ and ⌊\ of integer stores, along either axis, against the item road;
// the result keeps the store's width unless its values need less.
template <class T>
void expect_extremum_scans(PrimitiveCode code, const std::vector<T>& xs, Dims dims, size_t axis, StorageKind kind) {
  Item v = array_item_new(dims, Storage::integers(buf_of(xs)));
  const AxisSplit s = *dims_split_at_axis(dims, axis);
  KernelResult r = scan(code, v, s, dims);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value.as_array().store().kind(), kind) << sizeof(T) << "-byte elements";
  const std::vector<Item> in = read_back(v), got = read_back(r.value);
  const DyadicOp op = code == MAX ? DyadicOp::Maximum : DyadicOp::Minimum;
  for (uint64_t o = 0; o < s.before; ++o)
    for (uint64_t j = 0; j < s.after; ++j) {
      Item acc = Item::integer(0);
      for (uint64_t k = 0; k < s.length; ++k) {
        const size_t at = size_t((o * s.length + k) * s.after + j);
        acc = k == 0 ? item_clone(in[at]) : *number_dyadic(op, acc, in[at]);
        ASSERT_EQ(got[at].as_int(), acc.as_int()) << sizeof(T) << "-byte elements at " << at;
      }
    }
}

TEST(ExtremumScan, IntegerStoresAtTheirWidth) {
  using K = StorageKind;
  const int64_t big = int64_t(1) << 40;
  for (const PrimitiveCode code : {MAX, MIN}) {
    expect_extremum_scans<uint8_t>(code, {7, 200, 3, 255, 0, 9}, {2, 3}, 1, K::U8);
    expect_extremum_scans<int16_t>(code, {-300, 5, 300, -32768, 32767, 1}, {3, 2}, 0, K::I16);
    expect_extremum_scans<int32_t>(code, {INT32_MIN, 70000, -70000, INT32_MAX}, {4}, 0, K::I32);
    expect_extremum_scans<int64_t>(code, {big, -big, 3, INT64_MIN, INT64_MAX, -1}, {2, 3}, 1, K::I64);
  }
  // A row's first element and last result bound its results: here they fit a narrower store.
  expect_extremum_scans<int64_t>(MAX, {1, big, 2, 3}, {2, 2}, 1, K::I64);
  expect_extremum_scans<int64_t>(MAX, {1, 5, 2, 3}, {2, 2}, 1, K::U8);
  expect_extremum_scans<int64_t>(MIN, {30000, -5, 2, 3}, {2, 2}, 0, K::I16);
  expect_extremum_scans<int32_t>(MIN, {9, 4, 200, 100}, {2, 2}, 1, K::U8);
}

// Each family's folds and scans come from the rows its elementwise table is
// made from: a function the table runs has a typed fold and scan, and one it
// declines has neither.
TEST(FamilyRows, FoldsAndScansFollowTheElementwiseTables) {
  std::vector<PrimitiveCode> codes;
  for (DyadicOp op : ALL_DYADIC_OPS) codes.push_back(primitive_of(op));
  for (CompareOp op : ALL_COMPARE_OPS) codes.push_back(primitive_of(op));
  const FrameAgreement one{MAP_IDENTITY, MAP_IDENTITY, Dims{1}, 1};
  const double f[] = {2.0};
  const Complex z[] = {{1.0, 1.0}};
  size_t floats = 0, complexes = 0;
  for (PrimitiveCode code : codes) {
    const bool in_float = family_dispatch<FloatFamily, double, double>(code, f, f, one).mark !=
                          KernelResult::Mark::NotHandled;
    const bool in_complex = family_dispatch<ComplexFamily, Complex, Complex>(code, z, z, one).mark !=
                            KernelResult::Mark::NotHandled;
    EXPECT_EQ(float_rule_fold_kernel(code) != nullptr, in_float) << int(code.id) << "/" << int(code.variant);
    EXPECT_EQ(complex_fold_kernel(code) != nullptr, in_complex) << int(code.id) << "/" << int(code.variant);
    EXPECT_EQ(float_scan_kernel(code, false) != nullptr, in_float) << int(code.id) << "/" << int(code.variant);
    EXPECT_EQ(complex_scan_kernel(code, false) != nullptr, in_complex) << int(code.id) << "/" << int(code.variant);
    EXPECT_EQ(float_scan_kernel(code, true) != nullptr, in_float && compare_op(code)) << int(code.id) << "/" << int(code.variant);
    floats += in_float;
    complexes += in_complex;
  }
  EXPECT_GT(floats, complexes);
  EXPECT_GT(complexes, 0u);
}

}  // namespace
}  // namespace kavrel
