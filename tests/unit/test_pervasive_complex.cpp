#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "items.hpp"
#include "number/ops.hpp"
#include "pervasive/families.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

constexpr PrimitiveCode PLUS{0, 0}, MINUS{0, 1}, TIMES{0, 2}, DIVIDE{0, 3}, EQUAL{4, 0}, NOT_EQUAL{4, 1};

TypedView complexes(const std::vector<Complex>& xs) { return {StorageKind::Complex, xs.data(), xs.size()}; }

FrameAgreement zipped(uint64_t n) { return {MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n}; }

void expect_items(const KernelResult& r, StorageKind kind, const std::vector<Item>& want, const std::string& what) {
  ASSERT_TRUE(r.has_value()) << what;
  EXPECT_EQ(r.value.as_array().store().kind(), kind) << what;
  std::vector<Item> got = read_back(r.value);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_item(got[i], want[i])) << what << " " << i << ": " << item_debug(got[i]);
}

// ---------------------------------------------------------------------------
// Complex results.

Buf<Complex> buf(const std::vector<Complex>& xs) {
  Buf<Complex> b(xs.size());
  for (const Complex& c : xs) b.push_back(c);
  return b;
}

TEST(PervasiveComplexResults, FloatsWhenEveryImaginaryPartIsZero) {
  // 19 elements: two blocks of eight and a remainder, in order.
  std::vector<Complex> xs;
  for (int i = 0; i < 19; ++i) xs.push_back({i - 9.5, i % 2 ? -0.0 : 0.0});
  Buf<Complex> b = buf(xs);
  b.reserve(40);
  const void* allocation = b.data();
  KernelResult r = array_from_complex_results(Dims{19}, std::move(b));
  ASSERT_TRUE(r.has_value());
  const Storage& s = r.value.as_array().store();
  ASSERT_EQ(s.kind(), StorageKind::Float);
  EXPECT_EQ(s.data(), allocation);  // the same allocation
  EXPECT_EQ(s.size(), 19u);
  EXPECT_EQ(s.capacity(), 80u);  // counted in doubles
  for (int i = 0; i < 19; ++i) EXPECT_EQ(s.elems<double>()[i], i - 9.5) << i;
}

TEST(PervasiveComplexResults, ComplexWhenAnyImaginaryPartIsNotZero) {
  struct Case {
    const char* what;
    std::vector<Complex> xs;
    StorageKind want;
  };
  const Case cases[] = {
      {"a NaN imaginary part", {{1.0, 0.0}, {2.0, NaN}}, StorageKind::Complex},
      {"the last one", {{1.0, 0.0}, {1.0, -0.0}, {0.0, 1e-320}}, StorageKind::Complex},
      {"only negative zeros", {{1.0, -0.0}, {NaN, -0.0}}, StorageKind::Float},
      {"none", {}, StorageKind::Float},
  };
  for (const Case& c : cases) {
    KernelResult r = array_from_complex_results(Dims{c.xs.size()}, buf(c.xs));
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r.value.as_array().store().kind(), c.want) << c.what;
  }
  EXPECT_EQ(array_from_complex_results(Dims{3}, buf({{1.0, 0.0}})).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(array_from_complex_results(Dims{3}, buf({{1.0, 1.0}})).mark, KernelResult::Mark::Failed);
}

// ---------------------------------------------------------------------------
// Pair selection.

TEST(PervasiveComplexPairs, ArithmeticAndItsFloatResults) {
  const std::vector<Complex> a = {{1.0, 2.0}, {3.0, 0.0}}, b = {{1.0, -2.0}, {0.0, 1.0}};
  // 1+2i + 1−2i is the float 2.
  expect_items(complex_select_pair(PLUS, complexes(a), complexes(b), zipped(2)), StorageKind::Complex,
               {F(2.0), Z(3.0, 1.0)}, "plus");
  const std::vector<Complex> c = {{1.0, 2.0}};
  const std::vector<Complex> d = {{1.0, -2.0}};
  expect_items(complex_select_pair(PLUS, complexes(c), complexes(d), zipped(1)), StorageKind::Float, {F(2.0)},
               "conjugates add to a float");
  expect_items(complex_select_pair(TIMES, complexes(c), complexes(d), zipped(1)), StorageKind::Float, {F(5.0)},
               "conjugates multiply to a float");
  expect_items(complex_select_pair(MINUS, complexes(a), complexes(b), zipped(2)), StorageKind::Complex,
               {Z(0.0, 4.0), Z(3.0, -1.0)}, "minus");
  expect_items(complex_select_pair(DIVIDE, complexes(a), complexes(b), zipped(2)), StorageKind::Complex,
               {Z(-0.6, 0.8), Z(0.0, -3.0)}, "divide");
  expect_items(complex_select_pair(DIVIDE, complexes(c), complexes(c), zipped(1)), StorageKind::Float, {F(1.0)},
               "divide by itself");
}

TEST(PervasiveComplexPairs, RealSidesOfEveryKind) {
  const std::vector<Complex> z = {{1.0, 1.0}, {2.0, 0.0}};
  const uint8_t bools[] = {1, 0};
  const uint8_t bytes[] = {255, 0};
  const int16_t i16[] = {-1, 2};
  const int32_t i32[] = {-70000, 2};
  const int64_t i64[] = {INT64_MAX, 2};
  const double f64[] = {0.5, -INF};
  FrameAgreement ag = zipped(2);
  struct Case {
    const char* what;
    TypedView other;
    std::vector<Item> right;  // z - other
    std::vector<Item> left;   // other - z
  };
  const Case cases[] = {
      {"Boolean", {StorageKind::Boolean, bools, 2}, {Z(0.0, 1.0), F(2.0)}, {Z(0.0, -1.0), F(-2.0)}},
      {"8-bit", {StorageKind::U8, bytes, 2}, {Z(-254.0, 1.0), F(2.0)}, {Z(254.0, -1.0), F(-2.0)}},
      {"16-bit", {StorageKind::I16, i16, 2}, {Z(2.0, 1.0), F(0.0)}, {Z(-2.0, -1.0), F(0.0)}},
      {"32-bit", {StorageKind::I32, i32, 2}, {Z(70001.0, 1.0), F(0.0)}, {Z(-70001.0, -1.0), F(0.0)}},
      {"64-bit", {StorageKind::I64, i64, 2}, {Z(1.0 - 9223372036854775807.0, 1.0), F(0.0)},
       {Z(9223372036854775807.0 - 1.0, -1.0), F(0.0)}},
      {"float", {StorageKind::Float, f64, 2}, {Z(0.5, 1.0), F(INF)}, {Z(-0.5, -1.0), F(-INF)}},
  };
  for (const Case& c : cases) {
    expect_items(complex_select_pair(MINUS, complexes(z), c.other, ag), StorageKind::Complex, c.right, c.what);
    expect_items(complex_select_pair(MINUS, c.other, complexes(z), ag), StorageKind::Complex, c.left, c.what);
  }
}

TEST(PervasiveComplexPairs, TolerantEquality) {
  struct Case {
    const char* what;
    Complex a, b;
    bool equal;
  };
  const Case cases[] = {
      {"equal", {1.0, 1.0}, {1.0, 1.0}, true},
      {"within the tolerance", {1.0, 1.0}, {1.0 + 1e-15, 1.0}, true},
      {"outside it", {1.0, 1.0}, {1.0 + 1e-13, 1.0}, false},
      {"real parts tolerantly", {3.0, 0.0}, {3.0 + 4e-15, -0.0}, true},
      {"an infinite real against itself", {INF, 0.0}, {INF, 0.0}, true},
      {"NaN never", {NaN, 0.0}, {NaN, 0.0}, false},
      {"an infinite part exactly", {1.0, INF}, {1.0, INF}, true},
      {"a real against a complex", {2.0, 0.0}, {2.0, 1.0}, false},
      {"a real against a tiny imaginary part", {2.0, 0.0}, {2.0, 1e-300}, true},
  };
  for (const Case& c : cases) {
    const std::vector<Complex> a = {c.a}, b = {c.b};
    KernelResult eq = complex_select_pair(EQUAL, complexes(a), complexes(b), zipped(1));
    KernelResult ne = complex_select_pair(NOT_EQUAL, complexes(a), complexes(b), zipped(1));
    expect_items(eq, StorageKind::Boolean, {B(c.equal)}, c.what);
    expect_items(ne, StorageKind::Boolean, {B(!c.equal)}, c.what);
  }
  // An infinite real element equals the float infinity, never an integer.
  const std::vector<Complex> inf = {{INF, 0.0}};
  const double f = INF;
  const int64_t n = INT64_MAX;
  expect_items(complex_select_pair(EQUAL, complexes(inf), {StorageKind::Float, &f, 1}, zipped(1)),
               StorageKind::Boolean, {B(true)}, "float infinity");
  expect_items(complex_select_pair(EQUAL, {StorageKind::I64, &n, 1}, complexes(inf), zipped(1)),
               StorageKind::Boolean, {B(false)}, "integer");
}

TEST(PervasiveComplexPairs, CodesAndKindsWithoutASelector) {
  const std::vector<Complex> z = {{1.0, 1.0}};
  const double f = 1.0;
  const int64_t s = 5;
  const char32_t ch = U'a';
  const PrimitiveCode codes[] = {{4, 2}, {4, 3}, {4, 4}, {4, 5}, {1, 0}, {1, 3}, {1, 4}, {2, 0}};
  for (PrimitiveCode c : codes)
    EXPECT_EQ(complex_select_pair(c, complexes(z), complexes(z), zipped(1)).mark, KernelResult::Mark::NotHandled)
        << int(c.id) << "/" << int(c.variant);
  EXPECT_EQ(complex_select_pair(PLUS, complexes(z), {StorageKind::I64Sentinel, &s, 1}, zipped(1)).mark,
            KernelResult::Mark::NotHandled);
  EXPECT_EQ(complex_select_pair(EQUAL, {StorageKind::Character, &ch, 1}, complexes(z), zipped(1)).mark,
            KernelResult::Mark::NotHandled);
  EXPECT_EQ(complex_select_pair(PLUS, {StorageKind::Float, &f, 1}, {StorageKind::Float, &f, 1}, zipped(1)).mark,
            KernelResult::Mark::NotHandled);
}

TEST(PervasiveComplexPairs, ScalarsAndRepeatedMaps) {
  const std::vector<Complex> z = {{1.0, 1.0}, {2.0, -1.0}};
  const std::vector<Complex> one = {{0.0, 1.0}};
  const int16_t k[] = {10};
  FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2};
  expect_items(complex_select_pair(TIMES, complexes(one), complexes(z), sa), StorageKind::Complex,
               {Z(-1.0, 1.0), Z(1.0, 2.0)}, "scalar left");
  FrameAgreement as{MAP_IDENTITY, MAP_SINGLE, Dims{2}, 2};
  expect_items(complex_select_pair(PLUS, complexes(z), {StorageKind::I16, k, 1}, as), StorageKind::Complex,
               {Z(11.0, 1.0), Z(12.0, -1.0)}, "scalar right");
  FrameAgreement outer{{PositionalMap::Repeated, 2}, {PositionalMap::Cyclic, 2}, Dims{2, 2}, 4};
  expect_items(complex_select_pair(MINUS, complexes(z), complexes(z), outer), StorageKind::Complex,
               {F(0.0), Z(-1.0, 2.0), Z(1.0, -2.0), F(0.0)}, "outer");
}

// ---------------------------------------------------------------------------
// Monadic selection.

TEST(PervasiveComplexMonadic, Table) {
  struct Case {
    const char* what;
    PrimitiveCode code;
    std::vector<Complex> in;
    StorageKind kind;
    std::vector<Item> want;  // empty: the kernel fails
  };
  const Case cases[] = {
      {"conjugate", {0, 0}, {{3.0, 4.0}, {2.0, 0.0}}, StorageKind::Complex, {Z(3.0, -4.0), F(2.0)}},
      {"conjugate of reals", {0, 0}, {{3.0, 0.0}, {-0.0, -0.0}}, StorageKind::Float, {F(3.0), F(-0.0)}},
      {"negate", {0, 1}, {{3.0, 4.0}, {0.0, 0.0}}, StorageKind::Complex, {Z(-3.0, -4.0), F(-0.0)}},
      {"direction", {0, 2}, {{3.0, 4.0}, {0.0, -2.0}}, StorageKind::Complex, {Z(0.6, 0.8), Z(0.0, -1.0)}},
      {"direction of reals", {0, 2}, {{-3.0, 0.0}, {0.0, -0.0}, {INF, 0.0}}, StorageKind::I16, {I(-1), I(0), I(1)}},
      {"direction of a real NaN", {0, 2}, {{NaN, 0.0}}, StorageKind::Mixed, {}},
      {"direction of a mixture", {0, 2}, {{1.0, 1.0}, {2.0, 0.0}}, StorageKind::Mixed, {}},
      {"reciprocal", {0, 3}, {{0.0, 2.0}, {4.0, 0.0}, {-0.0, 0.0}}, StorageKind::Complex,
       {Z(0.0, -0.5), F(0.25), F(-INF)}},
      {"magnitude", {1, 0}, {{3.0, 4.0}, {-2.0, 0.0}, {-0.0, 0.0}}, StorageKind::Float, {F(5.0), F(2.0), F(0.0)}},
      {"floor of reals", {1, 1}, {{2.9999999999999996, 0.0}, {-2.5, -0.0}}, StorageKind::I16, {I(3), I(-3)}},
      {"floor of a real infinity", {1, 1}, {{INF, 0.0}}, StorageKind::Mixed, {}},
      {"ceiling of reals", {1, 2}, {{1.0000000000000002, 0.0}, {1.2, 0.0}}, StorageKind::U8, {I(1), I(2)}},
      {"ceiling of a mixture", {1, 2}, {{1.5, 0.0}, {1.5, 1.5}}, StorageKind::Mixed, {}},
  };
  for (const Case& c : cases) {
    KernelResult r = complex_select_monadic(c.code, c.in, zipped(c.in.size()));
    if (c.want.empty()) {
      EXPECT_EQ(r.mark, KernelResult::Mark::Failed) << c.what;
      continue;
    }
    expect_items(r, c.kind, c.want, c.what);
  }
  // The Gaussian floor and ceiling as the number functions give them.
  const std::vector<Complex> g = {{2.5, 1.5}, {-0.5, 0.25}, {0.7, -0.2}};
  for (uint8_t v : {1, 2}) {
    std::vector<Item> want;
    for (const Complex& c : g) want.push_back(*number_monadic(*monadic_op(1, v), Item::complex(c)));
    expect_items(complex_select_monadic({1, v}, g, zipped(3)), StorageKind::Complex, want, "gaussian");
  }
  // The logarithm and every other code have no kernel here.
  const std::vector<Complex> z = {{1.0, 1.0}};
  for (PrimitiveCode code : {PrimitiveCode{1, 4}, PrimitiveCode{1, 3}, PrimitiveCode{1, 9}, PrimitiveCode{4, 0}})
    EXPECT_EQ(complex_select_monadic(code, z, zipped(1)).mark, KernelResult::Mark::NotHandled);
}

}  // namespace
}  // namespace kavrel
