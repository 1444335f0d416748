// The collection loops of the numeric functions, the structural primitives,
// the data formats, the display and the plots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "array/kernels/kernels.hpp"
#include "execution/control.hpp"
#include "items.hpp"
#include "matrix/matrix_items.hpp"
#include "number/rational.hpp"
#include "number_theory/number_theory.hpp"
#include "number_theory/primes.hpp"
#include "plot/placement.hpp"
#include "polynomial/polynomial.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

using namespace test;

// Copies a buffer into a std::vector, so that a test can compare it with a literal list in one
// expectation.
template <class T>
std::vector<T> vec_of(const Buf<T>& b) {
  return std::vector<T>(b.begin(), b.end());
}

// The length check must be an ASSERT, as the loop indexes both lists up to the length of got. It
// leaves this helper alone; the calling test goes on.
void expect_items(const std::vector<Item>& got, const std::vector<Item>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_item(got[i], want[i]))
        << "at " << i << ": " << item_debug(got[i]) << " vs " << item_debug(want[i]);
}

// ---- Matrix results ----

TEST(ComplexEntry, ZeroImaginaryOfEitherSignGivesAFloat) {
  // Just a zero imaginary part, of either sign, makes a float. A NaN is not zero and −1e-300 is
  // merely small, so both stay complex. The real part passes through unchanged, be it −0.0 or NaN.
  struct Case {
    Complex z;
    Item want;
  } cases[] = {
      {{3, 0.0}, F(3)},         {{3, -0.0}, F(3)},           {{-0.0, 0.0}, F(-0.0)},
      {{NaN, 0.0}, F(NaN)},     {{3, NaN}, Z(3, NaN)},       {{1, 2}, Z(1, 2)},
      {{0, -1e-300}, Z(0, -1e-300)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(same_item(complex_entry_item(c.z), c.want)) << c.z.re << "," << c.z.im;
}

TEST(MatrixItems, StridedViewsReadRowByRow) {
  // A 3 × 2 matrix stored row-major: element (i, j) at 2i + j.
  std::vector<Complex> d{{1, 0}, {2, 5}, {3, -0.0}, {4, 0}, {5, NaN}, {6, 1}};
  // The view holds the data, rows, columns, row step and column step, in that order.
  MatrixView<Complex> rows{d, 3, 2, 2, 1};
  expect_items(complex_matrix_items(rows), {F(1), Z(2, 5), F(3), F(4), Z(5, NaN), Z(6, 1)});
  // The same data read as its 2 × 3 transpose.
  MatrixView<Complex> cols{d, 2, 3, 1, 2};
  // With steps 1 and 2, element (i, j) lies at i + 2j, so the positions read are 0, 2, 4, 1, 3, 5.
  expect_items(complex_matrix_items(cols), {F(1), F(3), Z(5, NaN), Z(2, 5), F(4), Z(6, 1)});
  expect_items(complex_matrix_items(MatrixView<Complex>{d, 0, 3, 3, 1}), {});
}

TEST(MatrixItems, PositionsOutsideTheViewAreInternalFaults) {
  std::vector<Complex> d{{1, 0}, {2, 0}, {3, 0}};
  // The last element of both views lies at position 3: 1·2 + 1·1 here and 1·1 + 1·2 below. The
  // data ends at position 2, and the fault has to come instead of a read past the end.
  EXPECT_THROW(complex_matrix_items(MatrixView<Complex>{d, 2, 2, 2, 1}), InternalFault);  // data too short
  EXPECT_THROW(complex_matrix_items(MatrixView<Complex>{d, 2, 2, 1, 2}), InternalFault);  // columns past the end
}

// ---- Exact normal equations ----

ExactMatrix exact(size_t rows, size_t cols, std::vector<Rational> xs) { return ExactMatrix{std::move(xs), rows, cols}; }

Rational q(int64_t n, int64_t d = 1) { return Rational::from_i64_pair(n, d); }

// The name goes into each message, since the helper is shared by several tables and the line of a
// failure would not tell the case.
void expect_rationals(const std::vector<Rational>& got, const std::vector<Rational>& want, const char* name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i] == want[i]) << name << " at " << i << ": " << got[i].to_text() << " vs " << want[i].to_text();
}

TEST(ExactNormalEquations, GramMatrixIsExact) {
  ExactMatrix a = exact(3, 2, {q(1), q(2), q(3), q(4), q(5), q(6)});
  // The entries of AᵀA, row by row. The columns are (1, 3, 5) and (2, 4, 6): 1 + 9 + 25 = 35, 2 +
  // 12 + 30 = 44 and 4 + 16 + 36 = 56.
  expect_rationals(exact_gram_entries(a), {q(35), q(44), q(44), q(56)}, "integers");
  // Three ninths make exactly one third, which no float sum gives.
  ExactMatrix t = exact(3, 1, {q(1, 3), q(-1, 3), q(1, 3)});
  expect_rationals(exact_gram_entries(t), {q(1, 3)}, "thirds");
  // The size of the result depends on the columns alone: with no rows it still has 2 × 2 entries,
  // each an empty sum.
  expect_rationals(exact_gram_entries(exact(0, 2, {})), {q(0), q(0), q(0), q(0)}, "no rows");
}

TEST(ExactNormalEquations, RightSideByShapeAndOperand) {
  ExactMatrix tall = exact(3, 2, {q(1), q(2), q(3), q(4), q(5), q(6)});
  ExactMatrix sq = exact(2, 2, {q(1), q(2), q(3), q(4)});
  ExactMatrix b3 = exact(3, 1, {q(1), q(1), q(1, 2)});
  ExactMatrix b2 = exact(2, 2, {q(7), q(8), q(9), q(10)});
  struct Case {
    const char* name;
    const ExactMatrix* a;
    const ExactMatrix* b;
    std::vector<Rational> want;
  } cases[] = {
      {"tall inverse: Aᵀ", &tall, nullptr, {q(1), q(3), q(5), q(2), q(4), q(6)}},
      {"square inverse: I", &sq, nullptr, {q(1), q(0), q(0), q(1)}},
      {"square with B: B", &sq, &b2, {q(7), q(8), q(9), q(10)}},
      {"tall with B: AᵀB", &tall, &b3, {q(13, 2), q(9)}},
  };
  for (const Case& c : cases) expect_rationals(exact_normal_rhs_entries(*c.a, c.b), c.want, c.name);
  // tall has three rows and b2 has two, so AᵀB is not defined.
  EXPECT_THROW(exact_normal_rhs_entries(tall, &b2), InternalFault);
}

// ---- Factors and primes ----

TEST(Factors, PrimesRepeatedByMultiplicity) {
  // A multiplicity of 0 adds nothing, so 7 does not appear in the result.
  std::vector<std::pair<BigInt, uint64_t>> twelve{{BigInt(2), 2}, {BigInt(3), 1}, {BigInt(7), 0}};
  expect_items(factor_items(twelve), {I(2), I(2), I(3)});
  EXPECT_TRUE(factor_items(std::vector<std::pair<BigInt, uint64_t>>{}).empty());

  // Beyond 64 bits the prime stays exact.
  BigInt big = BigInt::from_u64(UINT64_MAX) + BigInt(14);
  // big is 2^64 + 13. Its multiplicity of 2 puts it at positions 1 and 2 of the result, after the
  // single 5.
  std::vector<std::pair<BigInt, uint64_t>> large{{BigInt(5), 1}, {big, 2}};
  std::vector<Item> got = factor_items(large);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(same_item(got[0], I(5)));
  for (size_t i : {1, 2}) {
    ASSERT_TRUE(got[i].is(Tag::Rational));
    EXPECT_TRUE(got[i].as_rational() == Rational(big));
  }
}

TEST(Sieve, FlagBitZeroSelects) {
  const uint8_t flags[] = {0, 1, 1, 0, 2, 3, 0xFF};
  // The low bit alone decides: 3 and 0xFF select, 2 does not. A selected flag gives its position
  // plus the base, so flags 1, 2, 5 and 6 with base 100 become 101, 102, 105 and 106.
  EXPECT_EQ(vec_of(sieve_primes(flags, 100)), (std::vector<int64_t>{101, 102, 105, 106}));
  EXPECT_EQ(vec_of(sieve_primes(std::span<const uint8_t>(flags, 3), 0)), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(sieve_primes({}, 7).empty());
}

TEST(PolynomialRows, OneExponentPerTerm) {
  std::vector<std::vector<Item>> rows = polynomial_exponent_rows(3);
  ASSERT_EQ(rows.size(), 3u);
  for (int64_t i = 0; i < 3; ++i) expect_items(rows[size_t(i)], {I(i)});
  EXPECT_TRUE(polynomial_exponent_rows(0).empty());
}

// ---- Plots ----

TEST(LogTicks, DecadesThenMantissas) {
  const double m125[] = {1, 2, 5}, m1[] = {1};
  struct Case {
    const char* name;
    int32_t k0, k1;
    std::span<const double> mantissas;
    std::vector<std::string> labels;
  } cases[] = {
      {"10 to 100", 1, 2, m125, {"10", "20", "50", "100", "200", "500"}},
      {"wide", 0, 3, m1, {"1", "10", "100", "1000"}},
      {"below one", -2, -1, m125, {"0.01", "0.02", "0.05", "0.1", "0.2", "0.5"}},
      {"reversed", 2, 1, m1, {}},
  };
  // Both ends of the decade range are included, and each decade gets its whole list of mantissas,
  // so "10 to 100" runs on to 500. A start above the end gives no ticks.
  for (const Case& c : cases) {
    std::vector<Tick> t = log_scale_ticks(c.k0, c.k1, c.mantissas);
    std::vector<std::string> labels;
    for (const Tick& x : t) labels.push_back(x.label);
    EXPECT_EQ(labels, c.labels) << c.name;
  }
  std::vector<Tick> t = log_scale_ticks(1, 1, m125);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].position, 1.0);
  // Positions are logarithms: mantissa 2 in decade 1 is the value 20.
  EXPECT_EQ(t[1].position, std::log10(20.0));
  EXPECT_EQ(t[2].position, std::log10(50.0));
  // With the end at INT32_MAX, a counter of the same type could not step past it without overflow.
  EXPECT_EQ(log_scale_ticks(INT32_MAX, INT32_MAX, std::span<const double>()).size(), 0u);  // the k loop ends
}

TEST(PlotRanges, FlipExchangesTheTwo) {
  const PlotRange a{0, 1}, b{-5, 5};
  std::vector<PlotRangesOf> plots{{a, b, false}, {a, b, true}};
  auto r = figure_plot_ranges(plots);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], std::make_pair(a, b));
  EXPECT_EQ(r[1], std::make_pair(b, a));
}

TEST(LabelBoxes, AboveAndRightOfTheAnchor) {
  auto measure = [](std::string_view text) -> std::optional<TextExtent> {
    // An empty text has no extent, and its box shrinks to a point that is still shifted from the
    // anchor.
    if (text.empty()) return std::nullopt;
    return TextExtent{int32_t(text.size()) * 5 + 1, 9};  // odd sizes show the truncating halves
  };
  std::vector<PlotLabel> labels{{"ab", 100, 50}, {"", 7, 8}, {"x", -3, -4}};
  // "ab" measures 11 × 9. Half the width, cut to 5, puts the left edge at 100 − 5 = 95 and the
  // right one at 106. The bottom lies 6 above the anchor at 44, and the top 9 higher at 35.
  EXPECT_EQ(label_boxes_above(labels, measure),
            (std::vector<LabelBox>{{95, 35, 106, 44}, {7, 2, 7, 2}, {-6, -19, 0, -10}}));
  // Here the left edge lies 8 right of the anchor, at 108, and half the height, cut to 4, is taken
  // off: 50 − 4 = 46, down to 55.
  EXPECT_EQ(label_boxes_right(labels, measure),
            (std::vector<LabelBox>{{108, 46, 119, 55}, {15, 8, 15, 8}, {5, -8, 11, 1}}));
}

}  // namespace
}  // namespace kavrel
