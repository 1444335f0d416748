// The copies around every dense call: the vector turn between rows and
// columns against the entry-by-entry one under each target, the symmetry
// test, and the store of complex answers against the item road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "array/assemble.hpp"
#include "items.hpp"
#include "matrix/dense.hpp"
#include "matrix/matrix_items.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using namespace test;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random entries with the edge values strewn among them.
std::vector<double> entries_with_edges(size_t n, uint64_t seed) {
  const double edges[] = {0.0, -0.0, INF, -INF, NaN, -NaN, 5e-324, -1.7976931348623157e308, 255, 256};
  std::mt19937_64 g(seed);
  std::normal_distribution<double> d(0, 1e3);
  std::vector<double> xs(n);
  for (size_t i = 0; i < n; ++i) xs[i] = g() % 7 == 0 ? edges[g() % std::size(edges)] : d(g);
  return xs;
}

TEST(DenseRows, EveryTargetTurnsEachEntryAndKeepsTheLargestFiniteOrInfiniteModulus) {
  // Around the strips of eight and four rows, the four-entry registers and the 64-entry tiles of what is
  // left, and a single row or column.
  const size_t shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {4, 4}, {5, 8}, {12, 7}, {63, 65}, {64, 64}, {130, 67}};
  for_each_target([&](const simd::Target&) {
    for (const auto& [rows, cols] : shapes)
      for (uint64_t seed : {1, 2}) {
        const std::vector<double> in = entries_with_edges(rows * cols, seed + rows * 1000 + cols);
        std::vector<double> out(rows * cols, 99.0);
        const double got = transpose_doubles(in.data(), rows, cols, out.data());
        double want = 0;
        for (size_t i = 0; i < rows; ++i)
          for (size_t j = 0; j < cols; ++j) {
            const double x = in[i * cols + j];
            ASSERT_TRUE(same_bits(out[i + j * rows], x)) << rows << "×" << cols << " at " << i << "," << j;
            if (std::fabs(x) > want) want = std::fabs(x);
          }
        EXPECT_TRUE(same_bits(got, want)) << rows << "×" << cols << ": " << got << " vs " << want;
      }
    // No NaN is the largest, and an all-NaN matrix has none above zero.
    const double nan_first[] = {NaN, -2, 1, NaN};
    double out4[4];
    EXPECT_EQ(transpose_doubles(nan_first, 2, 2, out4), 2.0);
    const double nans[] = {NaN, NaN, -NaN};
    double out3[3];
    EXPECT_EQ(transpose_doubles(nans, 1, 3, out3), 0.0);
  });
}

TEST(DenseRows, SameDoublesIsEqualityEntryForEntry) {
  // Lengths on either side of the blocks the test steps by.
  for (size_t n : {1, 511, 512, 513, 2000}) {
    std::vector<double> a = entries_with_edges(n, n);
    for (double& x : a)
      if (std::isnan(x)) x = 1;
    std::vector<double> b = a;
    EXPECT_TRUE(same_doubles(a, b)) << n;
    for (size_t at : {size_t(0), n / 2, n - 1}) {
      std::vector<double> c = b;
      c[at] = c[at] == 0 ? (std::signbit(c[at]) ? 0.0 : -0.0) : std::nextafter(c[at], 0.0);
      // A zero of the other sign is equal; any other change is not.
      EXPECT_EQ(same_doubles(a, c), a[at] == 0) << n << " at " << at;
      c[at] = NaN;
      EXPECT_FALSE(same_doubles(c, c)) << n << " at " << at;
    }
  }
  EXPECT_FALSE(same_doubles(std::vector<double>{1, 2}, std::vector<double>{1}));
}

// The store made from complex answers, against the items the same entries
// give one by one, assembled as the item road assembles them: the same
// kind of store, the same items, and inside a complex store the same bits.
TEST(DenseRows, ComplexAnswersGoIntoTheStoreTheItemRoadMakes) {
  const std::vector<std::vector<Complex>> cases = {
      {{1, 0}, {-0.0, -0.0}, {NaN, 0}, {INF, -0.0}},            // every imaginary part zero: floats
      {{1, 0}, {2, -0.0}, {3, 1e-300}, {-0.0, 0.0}},            // one nonzero: complex, zeros as +0
      {{1, NaN}, {2, 0}, {3, -0.0}, {4, 0}},                    // a NaN imaginary part is not zero
      {{0, -INF}, {-0.0, 5e-324}, {1, -1}, {2, 2}},             // none zero
      {},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::vector<Complex>& zs = cases[k];
    Buf<Complex> entries;
    for (const Complex& z : zs) entries.push_back(z);
    const Item got = array_with_prototype(Shape(Dims{zs.size()}), complex_entries_store(std::move(entries)), F(0)).value();
    const std::vector<Item> items = complex_matrix_items(MatrixView<Complex>{zs, zs.size(), 1, 1, 1});
    const Item want = array_matrix_assemble(Shape(Dims{zs.size()}), items, F(0)).value();
    std::string why;
    EXPECT_TRUE(same_result(got, want, why)) << "case " << k << ": " << why;
    const Storage& a = got.as_array().store();
    const Storage& b = want.as_array().store();
    ASSERT_EQ(a.kind(), b.kind()) << "case " << k;
    if (a.kind() == StorageKind::Complex)
      for (size_t i = 0; i < zs.size(); ++i) {
        const Complex x = a.elems<Complex>()[i], y = b.elems<Complex>()[i];
        EXPECT_TRUE(same_bits(x.re, y.re) && same_bits(x.im, y.im)) << "case " << k << " at " << i;
      }
  }
}

}  // namespace
}  // namespace kavrel
