/*
 * Checks the kernels that apply arithmetic, equality and monadic functions to arrays of complex
 * numbers. Operands go in as raw typed views together with an agreement that maps each result
 * position to an element of each side, and the kernel answers with an array or with a mark that it
 * failed or does not handle the case. A result whose imaginary parts are all zero must come back
 * as a float array, so storage kind and items are checked apart. Small tables state the expected
 * numbers; larger tests pair edge values or random values and compare the kernel with the slower
 * item road or with the element rules. The tests share no mutable state, and views only borrow, so
 * operands must stay alive through each call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "items.hpp"
#include "number/complex_rules.hpp"
#include "number/compare.hpp"
#include "number/ops.hpp"
#include "pervasive/entry.hpp"
#include "pervasive/families.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// The first number is the id and the second the variant. The same codes name other functions when
// there is one operand: {0, 0} adds two arrays here but conjugates in the monadic tables.
constexpr PrimitiveCode PLUS{0, 0}, MINUS{0, 1}, TIMES{0, 2}, DIVIDE{0, 3}, EQUAL{4, 0}, NOT_EQUAL{4, 1};

// The view borrows the vector's buffer, so the vector must outlive the view and must not grow
// while the view is in use.
TypedView complexes(const std::vector<Complex>& xs) { return {StorageKind::Complex, xs.data(), xs.size()}; }

// Position k of the result pairs element k with element k, for a result that is a vector of n.
// Monadic calls use it too, with no left operand to map.
FrameAgreement zipped(uint64_t n) { return {MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n}; }

// The kind is compared apart from the items because a complex array may hold an element that reads
// back as a float, so equal items alone would not show which storage was chosen. A failed ASSERT
// leaves only this helper; the calling test goes on with its next case.
void expect_items(const KernelResult& r, StorageKind kind, const std::vector<Item>& want, const std::string& what) {
  ASSERT_TRUE(r.has_value()) << what;
  EXPECT_EQ(r.value.as_array().store().kind(), kind) << what;
  std::vector<Item> got = read_back(r.value);
  // The sizes must match before the loop, which indexes want by positions taken from got.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_item(got[i], want[i])) << what << " " << i << ": " << item_debug(got[i]);
}

// ---------------------------------------------------------------------------
// Complex results.

Buf<Complex> buf(const std::vector<Complex>& xs) {
  // The argument is room to reserve, not a length: the buffer starts empty and push_back sets its
  // size.
  Buf<Complex> b(xs.size());
  for (const Complex& c : xs) b.push_back(c);
  return b;
}

TEST(PervasiveComplexResults, FloatsWhenEveryImaginaryPartIsZero) {
  // 139 elements, more than the array's block holds: seventeen blocks of eight and
  // a remainder, in order, in the same allocation.
  std::vector<Complex> xs;
  // The values run from -9.5 to 128.5. The imaginary parts alternate between 0.0 and -0.0, so both
  // zeros have to count as zero for the result to be a float array.
  for (int i = 0; i < 139; ++i) xs.push_back({i - 9.5, i % 2 ? -0.0 : 0.0});
  Buf<Complex> b = buf(xs);
  // Room for 320 elements is far more than the 139 in use, which lets the capacity check below
  // tell a kept allocation from a new one cut to size.
  b.reserve(320);
  // Taken after reserve, which may move the elements, and before the buffer is moved into the
  // result.
  const void* allocation = b.data();
  KernelResult r = array_from_complex_results(Dims{139}, std::move(b));
  ASSERT_TRUE(r.has_value());
  const Storage& s = r.value.as_array().store();
  // The kind is asserted first because elems<double> below reads the storage as doubles.
  ASSERT_EQ(s.kind(), StorageKind::Float);
  EXPECT_EQ(s.data(), allocation);  // the same allocation
  EXPECT_EQ(s.size(), 139u);
  // Each complex element is two doubles wide, so room for 320 of them becomes room for 640
  // doubles.
  EXPECT_EQ(s.capacity(), 640u);  // counted in doubles
  // Real part i sits at double 2i of the old layout and ends at double i. Walking upwards, a write
  // never lands on a real part that is still to be read.
  for (int i = 0; i < 139; ++i) EXPECT_EQ(s.elems<double>()[i], i - 9.5) << i;
  // 19 of them fit the block, where they are written.
  KernelResult small = array_from_complex_results(Dims{19}, buf(std::vector<Complex>(xs.begin(), xs.begin() + 19)));
  ASSERT_TRUE(small.has_value());
  const Storage& t = small.value.as_array().store();
  ASSERT_EQ(t.kind(), StorageKind::Float);
  // The short result must live in the array's own block, unlike the long one above, which keeps
  // the buffer it was given.
  EXPECT_TRUE(t.elements_in_block());
  for (int i = 0; i < 19; ++i) EXPECT_EQ(t.elems<double>()[i], i - 9.5) << i;
}

TEST(PervasiveComplexResults, ComplexWhenAnyImaginaryPartIsNotZero) {
  struct Case {
    const char* what;
    std::vector<Complex> xs;
    StorageKind want;
  };
  // A NaN differs from zero, so it keeps the array complex. 1e-320 is subnormal and stands last,
  // so the scan must reach the end and must not flush tiny values to zero. With no elements there
  // is no nonzero part, and the result is Float.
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
  // One element cannot fill three places. The refusal is checked for a real element and then for a
  // complex one, since the two lead to different result kinds.
  EXPECT_EQ(array_from_complex_results(Dims{3}, buf({{1.0, 0.0}})).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(array_from_complex_results(Dims{3}, buf({{1.0, 1.0}})).mark, KernelResult::Mark::Failed);
}

// ---------------------------------------------------------------------------
// Pair selection.

TEST(PervasiveComplexPairs, ArithmeticAndItsFloatResults) {
  // Adding pairwise gives 2+0i and 3+1i. The second keeps the whole array complex, while the first
  // still reads back as the float 2.
  const std::vector<Complex> a = {{1.0, 2.0}, {3.0, 0.0}}, b = {{1.0, -2.0}, {0.0, 1.0}};
  // 1+2i + 1−2i is the float 2.
  expect_items(complex_select_pair(PLUS, complexes(a), complexes(b), zipped(2)), StorageKind::Complex,
               {F(2.0), Z(3.0, 1.0)}, "plus");
  const std::vector<Complex> c = {{1.0, 2.0}};
  const std::vector<Complex> d = {{1.0, -2.0}};
  expect_items(complex_select_pair(PLUS, complexes(c), complexes(d), zipped(1)), StorageKind::Float, {F(2.0)},
               "conjugates add to a float");
  // (1+2i)(1-2i) has the real part 1·1 - 2·(-2) = 5 and the imaginary part 1·(-2) + 2·1 = 0, so
  // the array turns to floats.
  expect_items(complex_select_pair(TIMES, complexes(c), complexes(d), zipped(1)), StorageKind::Float, {F(5.0)},
               "conjugates multiply to a float");
  expect_items(complex_select_pair(MINUS, complexes(a), complexes(b), zipped(2)), StorageKind::Complex,
               {Z(0.0, 4.0), Z(3.0, -1.0)}, "minus");
  // (1+2i)/(1-2i) is (1+2i)²/5 = (-3+4i)/5, which is -0.6+0.8i, and 3 divided by i is -3i.
  expect_items(complex_select_pair(DIVIDE, complexes(a), complexes(b), zipped(2)), StorageKind::Complex,
               {Z(-0.6, 0.8), Z(0.0, -3.0)}, "divide");
  expect_items(complex_select_pair(DIVIDE, complexes(c), complexes(c), zipped(1)), StorageKind::Float, {F(1.0)},
               "divide by itself");
}

TEST(PervasiveComplexPairs, RealSidesOfEveryKind) {
  // The first element keeps each result array complex. The second is real, so its differences read
  // back as floats within that complex array.
  const std::vector<Complex> z = {{1.0, 1.0}, {2.0, 0.0}};
  const uint8_t bools[] = {1, 0};
  const uint8_t bytes[] = {255, 0};
  const int16_t i16[] = {-1, 2};
  const int32_t i32[] = {-70000, 2};
  // As a double, INT64_MAX rounds up to 2^63. The expected values are written as double
  // expressions, so they round in the same way as the converted element.
  const int64_t i64[] = {INT64_MAX, 2};
  const double f64[] = {0.5, -INF};
  FrameAgreement ag = zipped(2);
  struct Case {
    const char* what;
    TypedView other;
    std::vector<Item> right;  // z - other
    // With z on the right its imaginary part changes sign, 0 - 1 = -1, so a selector that mixed up
    // the two sides would show here.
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
  // Both orders run for each kind, because subtraction tells the left operand from the right one.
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
  // Two real elements compare as floats do, and other finite pairs by the distance between them.
  // With 2 against 2+1e-300i the distance is 1e-300, far inside the bound, so they are equal,
  // whereas 2 against 2+1i is a distance of 1.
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
    // Both codes run on the same pair, so ≠ has to be the exact complement of =, also for NaN,
    // where = gives 0 and ≠ gives 1.
    KernelResult eq = complex_select_pair(EQUAL, complexes(a), complexes(b), zipped(1));
    KernelResult ne = complex_select_pair(NOT_EQUAL, complexes(a), complexes(b), zipped(1));
    expect_items(eq, StorageKind::Boolean, {B(c.equal)}, c.what);
    expect_items(ne, StorageKind::Boolean, {B(!c.equal)}, c.what);
  }
  // An infinite real element equals the float infinity, never an integer.
  const std::vector<Complex> inf = {{INF, 0.0}};
  const double f = INF;
  // Even the largest 64-bit integer is finite, near 9.2e18, so it must not compare equal to
  // infinity on its way to a double.
  const int64_t n = INT64_MAX;
  expect_items(complex_select_pair(EQUAL, complexes(inf), {StorageKind::Float, &f, 1}, zipped(1)),
               StorageKind::Boolean, {B(true)}, "float infinity");
  expect_items(complex_select_pair(EQUAL, {StorageKind::I64, &n, 1}, complexes(inf), zipped(1)),
               StorageKind::Boolean, {B(false)}, "integer");
}

// NotHandled differs from Failed: it says that no selector exists for this code or these kinds,
// while Failed comes from a selector that took the call and could not deliver a result.
TEST(PervasiveComplexPairs, CodesAndKindsWithoutASelector) {
  const std::vector<Complex> z = {{1.0, 1.0}};
  const double f = 1.0;
  const int64_t s = 5;
  const char32_t ch = U'a';
  // The operands are a plain complex pair that the arithmetic codes accept, so the code alone must
  // cause each refusal. Variants 0 and 1 of id 4 are left out because = and ≠ are handled.
  const PrimitiveCode codes[] = {{4, 2}, {4, 3}, {4, 4}, {4, 5}, {1, 0}, {1, 3}, {1, 4}, {2, 0}};
  for (PrimitiveCode c : codes)
    EXPECT_EQ(complex_select_pair(c, complexes(z), complexes(z), zipped(1)).mark, KernelResult::Mark::NotHandled)
        << int(c.id) << "/" << int(c.variant);
  // Here the code is one the selector knows and the kind on the other side is the reason for
  // declining.
  EXPECT_EQ(complex_select_pair(PLUS, complexes(z), {StorageKind::I64Sentinel, &s, 1}, zipped(1)).mark,
            KernelResult::Mark::NotHandled);
  EXPECT_EQ(complex_select_pair(EQUAL, {StorageKind::Character, &ch, 1}, complexes(z), zipped(1)).mark,
            KernelResult::Mark::NotHandled);
  // Plus is handled, but neither side is complex, so the pair is not for this selector.
  EXPECT_EQ(complex_select_pair(PLUS, {StorageKind::Float, &f, 1}, {StorageKind::Float, &f, 1}, zipped(1)).mark,
            KernelResult::Mark::NotHandled);
}

TEST(PervasiveComplexPairs, ScalarsAndRepeatedMaps) {
  const std::vector<Complex> z = {{1.0, 1.0}, {2.0, -1.0}};
  const std::vector<Complex> one = {{0.0, 1.0}};
  const int16_t k[] = {10};
  // MAP_SINGLE reads element 0 for each result position. Thus i·(1+i) = -1+i and i·(2-i) = 1+2i.
  FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2};
  expect_items(complex_select_pair(TIMES, complexes(one), complexes(z), sa), StorageKind::Complex,
               {Z(-1.0, 1.0), Z(1.0, 2.0)}, "scalar left");
  FrameAgreement as{MAP_IDENTITY, MAP_SINGLE, Dims{2}, 2};
  expect_items(complex_select_pair(PLUS, complexes(z), {StorageKind::I16, k, 1}, as), StorageKind::Complex,
               {Z(11.0, 1.0), Z(12.0, -1.0)}, "scalar right");
  // Repeated with count 2 reads elements 0, 0, 1, 1 and Cyclic with count 2 reads 0, 1, 0, 1.
  // Together they form every pair once: z0-z0, z0-z1, z1-z0 and z1-z1, so the two equal pairs give
  // 0.
  FrameAgreement outer{{PositionalMap::Repeated, 2}, {PositionalMap::Cyclic, 2}, Dims{2, 2}, 4};
  expect_items(complex_select_pair(MINUS, complexes(z), complexes(z), outer), StorageKind::Complex,
               {F(0.0), Z(-1.0, 2.0), Z(1.0, -2.0), F(0.0)}, "outer");
}

// ---------------------------------------------------------------------------
// One operand of any kind the family pairs with complex numbers, held so that
// a view can point into it.
struct Val {
  // Tells which one of the fields below holds the value; the others keep their zero. The helpers
  // after the struct fill it by position, so reordering the fields would silently change what they
  // store.
  StorageKind kind;
  Complex z{};
  double f = 0.0;
  int64_t i = 0;
  int32_t i32 = 0;
  int16_t i16 = 0;
  // Shared by U8 and Boolean, which differ only in kind.
  uint8_t u8 = 0;
  // The view points into this object, so it must not be taken from a temporary that ends before
  // the view is used.
  TypedView view() const {
    switch (kind) {
      case StorageKind::Complex: return {kind, &z, 1};
      case StorageKind::Float: return {kind, &f, 1};
      case StorageKind::I64: return {kind, &i, 1};
      case StorageKind::I32: return {kind, &i32, 1};
      case StorageKind::I16: return {kind, &i16, 1};
      default: return {kind, &u8, 1};
    }
  }
};
Val C(double re, double im) { return {StorageKind::Complex, {re, im}}; }
Val R(double x) { return {StorageKind::Float, {}, x}; }
Val I64(int64_t x) { return {StorageKind::I64, {}, 0.0, x}; }
Val I32(int32_t x) { return {StorageKind::I32, {}, 0.0, 0, x}; }
Val I16(int16_t x) { return {StorageKind::I16, {}, 0.0, 0, 0, x}; }
Val U8(uint8_t x) { return {StorageKind::U8, {}, 0.0, 0, 0, 0, x}; }
Val Bool(bool x) { return {StorageKind::Boolean, {}, 0.0, 0, 0, 0, uint8_t(x)}; }

// The one-element array of a value, as the item road reads it.
Item array_of(const Val& v) {
  switch (v.kind) {
    case StorageKind::Complex: return typed(std::vector<Complex>{v.z});
    case StorageKind::Float: return typed(std::vector<double>{v.f});
    case StorageKind::I64: return typed(std::vector<int64_t>{v.i});
    case StorageKind::I32: return typed(std::vector<int32_t>{v.i32});
    case StorageKind::I16: return typed(std::vector<int16_t>{v.i16});
    case StorageKind::U8: return typed(std::vector<uint8_t>{v.u8});
    default: {
      // Booleans are stored as bytes, like U8, so they need their own storage constructor; going
      // through typed with a byte vector would give an array of the other kind.
      Buf<uint8_t> b(1);
      b.push_back(v.u8);
      return array_item_new(Dims{1}, Storage::booleans(std::move(b)));
    }
  }
}

// The roads a single pair of elements can take: a scalar on either side,
// two runs, the outer roads and the general walk.
struct OneRoad {
  const char* name;
  PositionalMap l, r;
};
// With one element on each side, each of these maps sends position 0 to element 0. The answer
// therefore has to be the same on all the roads, and only the code path differs.
const OneRoad ONE_ROADS[] = {{"scalar left", MAP_SINGLE, MAP_IDENTITY},
                             {"scalar right", MAP_IDENTITY, MAP_SINGLE},
                             {"zipped", MAP_IDENTITY, MAP_IDENTITY},
                             {"outer left", {PositionalMap::Repeated, 1}, {PositionalMap::Cyclic, 1}},
                             {"outer right", {PositionalMap::Cyclic, 1}, {PositionalMap::Repeated, 1}},
                             {"general", MAP_SINGLE, MAP_SINGLE}};

// The element rules' edge cases as the results show them: a complex result
// whose imaginary part is zero reads as a float, whatever its sign. A
// complex element whose imaginary part is zero enters as the real number it
// reads as, and a quotient whose divisor's squares overflow or underflow is
// scaled.
TEST(PervasiveComplexRules, EdgeCasesOnEveryRoad) {
  // From 2^53 on, doubles are 2 apart. 2^53+1 lies halfway and rounds to the even neighbour 2^53,
  // while 2^53+3 lies between +2 and +4 and rounds up to +4.
  const double big = 9007199254740992.0;  // 2^53
  struct Case {
    const char* what;
    PrimitiveCode code;
    Val l, r;
    Item want;
  };
  // A real side enters with imaginary part 0 and the full formula runs unless both sides are real.
  // So (∞+1i)·2 has the imaginary part ∞·0 + 1·2 = NaN, while ∞·∞ on two reals stays ∞. Likewise
  // (1+i)/0 gives NaN parts but 1/0 gives ∞. Squaring 1e200 overflows and squaring 1e-170
  // underflows to zero, so those quotients come out right only with scaling.
  const Case cases[] = {
      // Sums and differences with a real side.
      {"a −0 part plus a real", PLUS, C(1.0, -0.0), R(2.0), F(3.0)},
      {"minus a real", MINUS, C(1.0, -0.0), R(2.0), F(-1.0)},
      {"a real minus", MINUS, R(2.0), C(1.0, 5.0), Z(1.0, -5.0)},
      {"a real minus a −0 part", MINUS, R(2.5), C(2.0, -0.0), F(0.5)},
      {"−0 parts", PLUS, C(1.0, -0.0), C(2.0, -0.0), F(3.0)},
      {"equal real parts", MINUS, C(1.0, -0.0), C(1.0, 0.0), F(0.0)},
      {"64-bit rounds to even", PLUS, I64((int64_t(1) << 53) + 1), C(0.0, 1.0), Z(big, 1.0)},
      {"64-bit rounds up", PLUS, I64((int64_t(1) << 53) + 3), C(0.0, 1.0), Z(big + 4.0, 1.0)},
      {"64-bit extremes", MINUS, C(0.0, 1.0), I64(INT64_MIN), Z(9223372036854775808.0, 1.0)},
      {"8-bit", PLUS, C(0.0, 1.0), U8(255), Z(255.0, 1.0)},
      {"16-bit", PLUS, I16(-32768), C(0.0, 1.0), Z(-32768.0, 1.0)},
      {"32-bit", MINUS, C(0.0, 1.0), I32(INT32_MIN), Z(2147483648.0, 1.0)},
      {"Boolean plus", PLUS, Bool(true), C(0.5, 2.0), Z(1.5, 2.0)},
      {"minus a Boolean", MINUS, C(3.0, 4.0), Bool(true), Z(2.0, 4.0)},
      {"a Boolean minus", MINUS, Bool(false), C(3.0, 4.0), Z(-3.0, -4.0)},
      {"infinities opposed", PLUS, C(INF, 1.0), R(-INF), Z(NaN, 1.0)},
      {"a NaN real part", MINUS, C(NaN, 0.0), R(1.0), F(NaN)},
      {"a NaN imaginary part", MINUS, R(1.0), C(0.0, NaN), Z(1.0, NaN)},
      // Products.
      {"product", TIMES, C(1.0, 2.0), C(3.0, 4.0), Z(-5.0, 10.0)},
      {"by a complex zero", TIMES, C(3.0, 4.0), C(0.0, 0.0), F(0.0)},
      {"real −0", TIMES, C(-0.0, 0.0), I64(5), F(-0.0)},
      {"real short form", TIMES, C(-1.0, -0.0), C(1.0, 0.0), F(-1.0)},
      {"real infinities", TIMES, C(INF, 0.0), C(INF, 0.0), F(INF)},
      {"∞·0 on the right", TIMES, C(INF, 1.0), I64(2), Z(INF, NaN)},
      {"∞·0 on the left", TIMES, R(2.0), C(INF, 1.0), Z(INF, NaN)},
      {"a Boolean one", TIMES, Bool(true), C(2.0, INF), Z(NaN, INF)},
      {"a Boolean zero", TIMES, Bool(false), C(INF, 1.0), Z(NaN, NaN)},
      {"a NaN imaginary part", TIMES, C(1.0, NaN), U8(1), Z(NaN, NaN)},
      {"64-bit rounds first", TIMES, I64((int64_t(1) << 53) + 1), C(1.0, 0.0), F(big)},
      // Quotients: correctly rounded parts, IEEE zeros, and scaling where
      // c² + d² leaves the normal range.
      {"quotient", DIVIDE, C(1.0, 2.0), C(3.0, 4.0), Z(11.0 / 25.0, 2.0 / 25.0)},
      {"by a complex zero", DIVIDE, C(1.0, 1.0), C(0.0, 0.0), Z(NaN, NaN)},
      {"by a Boolean zero", DIVIDE, C(1.0, 1.0), Bool(false), Z(NaN, NaN)},
      {"real by zero", DIVIDE, C(1.0, 0.0), C(0.0, 0.0), F(INF)},
      {"real by −0", DIVIDE, C(1.0, 0.0), C(-0.0, 0.0), F(-INF)},
      {"integer by a −0 part", DIVIDE, I64(7), C(0.0, -0.0), F(INF)},
      {"zero by zero", DIVIDE, C(0.0, 0.0), C(0.0, 0.0), F(NaN)},
      {"real by i", DIVIDE, I16(1), C(0.0, 1.0), Z(0.0, -1.0)},
      {"by a real", DIVIDE, C(2.0, 4.0), I32(2), Z(1.0, 2.0)},
      {"−0 real part by one", DIVIDE, C(-0.0, 2.0), R(1.0), Z(0.0, 2.0)},
      {"squares overflow", DIVIDE, C(2e200, 4e200), R(1e200), Z(2.0, 4.0)},
      {"squares overflow, small", DIVIDE, C(1.0, 1.0), R(1e200), Z(1e-200, 1e-200)},
      {"real short form", DIVIDE, C(1.0, 0.0), R(1e200), F(1e-200)},
      {"squares underflow", DIVIDE, C(1.0, 0.0), C(1e-170, 1e-170), Z(1.0 / 2e-170, -1.0 / 2e-170)},
      {"squares underflow on the left", DIVIDE, R(1.0), C(1e-170, 1e-170), Z(1.0 / 2e-170, -1.0 / 2e-170)},
  };
  for (const Case& c : cases)
    for (const OneRoad& road : ONE_ROADS) {
      // A one-element vector on each road, so the same expected item serves them all.
      FrameAgreement ag{road.l, road.r, Dims{1}, 1};
      const std::string what = std::string(c.what) + " " + road.name;
      // The single element decides the storage: a float result means a float array, anything else
      // a complex one.
      expect_items(complex_select_pair(c.code, c.l.view(), c.r.view(), ag), c.want.tag() == Tag::Float
                   ? StorageKind::Float : StorageKind::Complex, {c.want}, what);
      // The item road gives the same.
      const Item x = array_of(c.l), y = array_of(c.r);
      // The item road takes the left operand by pointer, which is null for a monadic call, and the
      // right one directly. Both roads are held to the written value, so an error they had in
      // common would still show.
      auto slow = pervasive_items(c.code, &x, y, ag);
      ASSERT_TRUE(slow.has_value()) << what;
      EXPECT_TRUE(same_item(read_back(*slow)[0], c.want)) << what << " item road: " << item_debug(read_back(*slow)[0]);
    }
}

// An empty agreement gives an empty array of its dimensions (Float for
// arithmetic, Boolean for = ≠); one the array constructor refuses gives the
// failed mark.
TEST(PervasiveComplexPairs, EmptyAndRefusedResults) {
  const std::vector<Complex> none;
  // The count is 0·3 = 0, yet the result must keep both dimensions and not collapse to an empty
  // vector.
  const FrameAgreement empty{MAP_IDENTITY, MAP_IDENTITY, Dims{0, 3}, 0};
  // With no elements to look at, the kind follows from the code alone.
  for (auto [code, kind] : {std::pair{PLUS, StorageKind::Float}, std::pair{DIVIDE, StorageKind::Float},
                            std::pair{EQUAL, StorageKind::Boolean}, std::pair{NOT_EQUAL, StorageKind::Boolean}}) {
    KernelResult r = complex_select_pair(code, complexes(none), complexes(none), empty);
    ASSERT_TRUE(r.has_value()) << code.id << "/" << code.variant;
    EXPECT_EQ(r.value.as_array().dims(), (Dims{0, 3}));
    EXPECT_EQ(r.value.as_array().store().kind(), kind);
  }
  const std::vector<Complex> z = {{1.0, 1.0}, {2.0, 2.0}};
  // The agreement yields 2 elements for an array of 3 places, so the operands are read within
  // bounds and only building the result fails.
  const FrameAgreement refused{MAP_IDENTITY, MAP_IDENTITY, Dims{3}, 2};
  for (PrimitiveCode code : {PLUS, MINUS, TIMES, DIVIDE, EQUAL, NOT_EQUAL})
    EXPECT_EQ(complex_select_pair(code, complexes(z), complexes(z), refused).mark, KernelResult::Mark::Failed);
}

// Tolerant equality's edge cases on every road, = and its complement ≠, on
// both roads.
TEST(PervasiveComplexRules, EqualityEdgeCasesOnEveryRoad) {
  struct Case {
    const char* what;
    Val l, r;
    bool equal;
  };
  // The rows at 3+4i bracket the tolerance: the magnitude is 5, so accepting a distance of 4e-14
  // needs at least 8e-15 and refusing 6e-14 needs less than 1.2e-14. At 1e-162 squares underflow
  // to zero, so comparing squared distances would call the "apart" pair equal. At 1.5e308 the
  // magnitude itself overflows, and a bound taken from it would be infinite and accept everything.
  const Case cases[] = {
      {"within the tolerance", C(1.0, 0.0), C(1.0 + 1e-15, 0.0), true},
      {"beyond it", C(1.0, 0.0), C(1.0 + 3e-14, 0.0), false},
      {"zero and a tiny number", R(0.0), C(1e-300, 0.0), false},
      {"zero and −0", R(0.0), C(-0.0, 0.0), true},
      {"zero and a tiny imaginary part", C(0.0, 0.0), C(0.0, 1e-300), false},
      {"distance within the bound", C(3.0, 4.0), C(3.0, 4.0 + 4e-14), true},
      {"distance beyond the bound", C(3.0, 4.0), C(3.0, 4.0 + 6e-14), false},
      {"a tiny imaginary part against a real", C(1.0, 1e-300), I64(1), true},
      {"a −0 imaginary part", C(1.0, -0.0), C(1.0, 0.0), true},
      {"infinities", C(INF, 0.0), R(INF), true},
      {"opposed infinities", C(-INF, 0.0), R(INF), false},
      {"an infinity and a large number", C(INF, 0.0), R(1e308), false},
      {"an infinite part exactly", C(INF, 1.0), C(INF, 1.0), true},
      {"an infinite part, the other part near", C(INF, 1.0), C(INF, 1.0 + 1e-15), false},
      {"a float infinity and an infinite part", R(INF), C(INF, 1.0), false},
      {"NaN", C(NaN, 0.0), R(NaN), false},
      {"a NaN part", C(1.0, NaN), C(1.0, NaN), false},
      {"a difference that overflows", C(-1e308, 1.0), C(1e308, 1.0), false},
      {"large parts", C(1e308, 1e308), C(1e308, 1e308), true},
      {"a bound beyond the largest magnitude", C(1.5e308, 1.5e308), C(1.5e308, 1.4e308), false},
      {"a byte within its tolerance", U8(255), C(255.0 + 1e-12, 0.0), true},
      {"a Boolean against a complex one", Bool(true), C(1.0, 0.0), true},
      {"a Boolean against a near one", Bool(true), C(1.0, 1e-13), false},
      {"tiny parts, equal", C(1e-162, 1e-162), C(1e-162, 1e-162), true},
      {"tiny parts, apart", C(1e-162, 1e-162), C(1e-162, 2e-162), false},
      {"subnormal parts", C(5e-324, 5e-324), C(1e-323, 5e-324), false},
  };
  for (const Case& c : cases)
    for (int swap = 0; swap < 2; ++swap)
      for (const OneRoad& road : ONE_ROADS) {
        FrameAgreement ag{road.l, road.r, Dims{1}, 1};
        // Equality must be symmetric, and swapping also puts the real kinds on the other side,
        // which is a different selection in the kernel.
        const Val& l = swap ? c.r : c.l;
        const Val& r = swap ? c.l : c.r;
        const std::string what = std::string(c.what) + (swap ? " swapped " : " ") + road.name;
        expect_items(complex_select_pair(EQUAL, l.view(), r.view(), ag), StorageKind::Boolean, {B(c.equal)}, what);
        expect_items(complex_select_pair(NOT_EQUAL, l.view(), r.view(), ag), StorageKind::Boolean, {B(!c.equal)},
                     what);
        // Only = is repeated on the item road here; ≠ is checked on the kernel's side.
        const Item x = array_of(l), y = array_of(r);
        auto slow = pervasive_items(EQUAL, &x, y, ag);
        ASSERT_TRUE(slow.has_value()) << what;
        EXPECT_TRUE(same_item(read_back(*slow)[0], B(c.equal))) << what << " item road";
      }
}

// Equality's bounds decide a pair without hypot only where hypot could not
// change it: pairs around the bound, the real parts' bound included, at
// several magnitudes, agree with the three tests written out.
TEST(PervasiveComplexRules, EqualityBoundsAgreeWithTheThreeTests) {
  // The order of the tests matters. Two reals go first, so real infinities follow the float rule.
  // Then a part that is infinite or NaN forces an exact comparison, before a difference such as ∞
  // - ∞ could turn into NaN. Only finite pairs reach the distance.
  auto three_tests = [](Complex x, Complex y) {
    if (x.im == 0.0 && y.im == 0.0) return tolerantly_equal_f64(x.re, y.re);
    if (!std::isfinite(x.re) || !std::isfinite(x.im) || !std::isfinite(y.re) || !std::isfinite(y.im))
      return x.re == y.re && x.im == y.im;
    // The tolerance is multiplied into the parts before hypot, so that the magnitude of parts near
    // 1e308 cannot overflow and make the bound infinite.
    const double t = COMPARISON_TOLERANCE;
    return std::hypot(x.re - y.re, x.im - y.im) <= std::max(std::hypot(t * x.re, t * x.im), std::hypot(t * y.re, t * y.im));
  };
  std::mt19937_64 rng(2701);
  // The spread reaches several times the tolerance, so the random pairs fall on both sides of the
  // bound and close to it.
  std::uniform_real_distribution<double> unit(-1.0, 1.0), spread(0.0, 6e-14);
  size_t open = 0, equal = 0;
  // The scales reach the places where a shortcut could go wrong: subnormal parts, squares that
  // underflow at 1e-162, squares near the top of the range at 1e154 and squares that overflow at
  // 1e300.
  for (double scale : {1e-310, 1e-300, 1e-162, 1.0, 3.0, 1e154, 1e300}) {
    for (int i = 0; i < 4000; ++i) {
      const Complex x{unit(rng) * scale, unit(rng) * scale};
      // The shift of y is taken relative to the larger part of x, so the relative distance stays
      // alike at every scale.
      const double m = std::max(std::fabs(x.re), std::fabs(x.im));
      // Every third pair keeps the same imaginary part, so the distance there lies in the real
      // parts alone.
      const Complex y{x.re + unit(rng) * spread(rng) * m, i % 3 == 0 ? x.im : x.im + unit(rng) * spread(rng) * m};
      bool o;
      // The quick test sets o when its bounds leave the pair open. Its return value counts only
      // when o is false, which is why the comparison below is conditional.
      const bool quick = complex_equal_bounded(x, y, o);
      open += o;
      equal += three_tests(x, y);
      if (!o) {
        EXPECT_EQ(quick, three_tests(x, y)) << x.re << "," << x.im << " " << y.re << "," << y.im;
      }
      // The complete comparison has to agree for every pair, the ones left open included.
      EXPECT_EQ(complex_tolerant_equal(x, y), three_tests(x, y)) << x.re << "," << x.im << " " << y.re << "," << y.im;
    }
  }
  // Guards against a test that proves nothing: of the 28000 pairs, more than 1000 must be left
  // open by the bounds and more than 1000 must be equal.
  EXPECT_GT(open, 1000u);
  EXPECT_GT(equal, 1000u);
}

// No term is fused: products and quotients of parts with long fractions,
// on runs long enough for every lane width, give the bits of the element
// rules computed one by one (where a fused multiply-add gives others).
TEST(PervasiveComplexRules, NoTermIsFused) {
  std::mt19937_64 rng(2702);
  std::uniform_real_distribution<double> part(-3.0, 3.0);
  // An odd length leaves a remainder for any even lane count, for example 203 = 25·8 + 3, so the
  // tail elements are checked along with the full lanes.
  const size_t n = 203;
  std::vector<Complex> x, y;
  std::vector<double> f;
  for (size_t i = 0; i < n; ++i) {
    x.push_back({part(rng), part(rng)});
    y.push_back({part(rng), part(rng)});
    f.push_back(part(rng));
  }
  x[0] = {1e-162, 1e-162}, y[0] = {-2.5, 1.0};  // a quotient that fusing changes
  const TypedView fv{StorageKind::Float, f.data(), n};
  size_t fusable = 0;
  for (PrimitiveCode code : {TIMES, DIVIDE}) {
    // The element rule is the reference: it runs on one pair at a time, outside the kernel's
    // loops.
    auto rule = [&](Complex a, Complex b) { return code == TIMES ? complex_mul(a, b) : complex_div(a, b); };
    struct Run {
      const char* what;
      TypedView l, r;
      std::vector<Complex> want;
    };
    Run runs[] = {{"complex", complexes(x), complexes(y), {}}, {"complex by float", complexes(x), fv, {}},
                  {"float by complex", fv, complexes(y), {}}};
    for (size_t i = 0; i < n; ++i) {
      runs[0].want.push_back(rule(x[i], y[i]));
      // A float side enters the rule with the imaginary part 0.0, so the mixed kernels must give
      // the same bits as the complex rule on a real number.
      runs[1].want.push_back(rule(x[i], {f[i], 0.0}));
      runs[2].want.push_back(rule({f[i], 0.0}, y[i]));
      // Whether a fused product would differ here.
      const double fused = code == TIMES ? std::fma(x[i].re, y[i].re, -(x[i].im * y[i].im))
                                         : std::fma(x[i].re, y[i].re, x[i].im * y[i].im);
      // Rounds both products before adding them, whereas the fma above keeps the first product
      // exact. Where the two differ, a fused kernel would have been caught.
      const double plain = code == TIMES ? x[i].re * y[i].re - x[i].im * y[i].im : x[i].re * y[i].re + x[i].im * y[i].im;
      // Counted on the complex pairs only, over both codes.
      fusable += fused != plain;
    }
    for (const Run& run : runs) {
      KernelResult r = complex_select_pair(code, run.l, run.r, zipped(n));
      ASSERT_TRUE(r.has_value()) << run.what;
      const Storage& st = r.value.as_array().store();
      // The kind is asserted before the elements are read as complex numbers.
      ASSERT_EQ(st.kind(), StorageKind::Complex) << run.what;
      for (size_t i = 0; i < n; ++i) {
        const Complex got = st.elems<Complex>()[i];
        EXPECT_TRUE(same_double(got.re, run.want[i].re) && same_double(got.im, run.want[i].im))
            << run.what << " " << code.variant << " " << i;
      }
    }
  }
  // At least 51 of the 406 pairs must be sensitive to fusing, or the bit comparison above would
  // pass without testing anything.
  EXPECT_GT(fusable, n / 4);
}

// ---------------------------------------------------------------------------
// The thirteen pairs over every pair of edge values, along every road,
// against the item road: complex numbers of every two parts of the pool,
// and the same parts (or integers) on the real side.

const double EDGE_PARTS[] = {0.0, -0.0, 1.0, -2.5, INF, -INF, NaN, 1e154, 1e-162};

// The pool of one kind, as a vector whose element k is pool element
// pick(k), n elements.
template <class Pick>
Item pool_vector(StorageKind kind, size_t n, Pick pick) {
  // Holds the 81 combinations of nine parts, the real part moving slowest: element k has real part
  // k / 9 and imaginary part k % 9 of the list.
  std::vector<Complex> zs;
  for (double re : EDGE_PARTS)
    for (double im : EDGE_PARTS) zs.push_back({re, im});
  const std::vector<double> fs(std::begin(EDGE_PARTS), std::end(EDGE_PARTS));
  // The order matters, since narrower kinds take a prefix: U8 the first 4, I16 and I32 the first
  // 5, I64 all 8. A new value has to be placed by the narrowest kind that should use it, and the
  // counts below and in pool_size adjusted with it.
  const std::vector<int64_t> is = {0, 1, -2, 255, -32768, (int64_t(1) << 53) + 1, INT64_MIN, INT64_MAX};
  // pick(k) indexes the pool without a check, so it must stay below pool_size of the same kind.
  auto take = [&]<class T>(const std::vector<T>& from) {
    std::vector<T> out;
    for (size_t k = 0; k < n; ++k) out.push_back(from[pick(k)]);
    return out;
  };
  // The first argument serves only to name the element type. The cast wraps for unsigned bytes, so
  // -2 becomes 254 in the U8 pool.
  auto ints = [&](auto type, size_t count) {
    using T = decltype(type);
    std::vector<T> from;
    for (size_t j = 0; j < count; ++j) from.push_back(T(is[j]));
    return typed(take(from));
  };
  switch (kind) {
    case StorageKind::Complex: return typed(take(zs));
    case StorageKind::Float: return typed(take(fs));
    case StorageKind::I64: return ints(int64_t{}, 8);
    case StorageKind::I32: return ints(int32_t{}, 5);
    case StorageKind::I16: return ints(int16_t{}, 5);
    case StorageKind::U8: return ints(uint8_t{}, 4);
    default: {
      Buf<uint8_t> b(n);
      // The low bit of the index is the value, so the pool of two is false, then true.
      for (size_t k = 0; k < n; ++k) b.push_back(uint8_t(pick(k) & 1));
      return array_item_new(Dims{n}, Storage::booleans(std::move(b)));
    }
  }
}

// These sizes must match what pool_vector builds for each kind. One too large would index past a
// pool, and one too small would leave edge values untested.
size_t pool_size(StorageKind kind) {
  switch (kind) {
    case StorageKind::Complex: return std::size(EDGE_PARTS) * std::size(EDGE_PARTS);
    case StorageKind::Float: return std::size(EDGE_PARTS);
    case StorageKind::I64: return 8;
    case StorageKind::I32:
    case StorageKind::I16: return 5;
    case StorageKind::U8: return 4;
    default: return 2;
  }
}

void expect_pair_agrees(PrimitiveCode code, const Item& x, const Item& y, const FrameAgreement& ag,
                        const std::string& what, size_t& calls) {
  // The views look into the items x and y, which the caller keeps alive for the whole call.
  KernelResult fast = complex_select_pair(code, value_typed_view_b(x), value_typed_view_b(y), ag);
  ASSERT_TRUE(fast.has_value()) << what;
  auto slow = pervasive_items(code, &x, y, ag);
  ASSERT_TRUE(slow.has_value()) << what;
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
  // Reached only when both roads gave a result, so the count at the end does not include calls
  // that broke off at an ASSERT.
  ++calls;
}

TEST(PervasiveComplexRules, EveryPairOfEdgeValuesAlongEveryRoad) {
  const StorageKind others[] = {StorageKind::Complex, StorageKind::Boolean, StorageKind::Float, StorageKind::U8,
                                StorageKind::I32,     StorageKind::I16,     StorageKind::I64};
  const PrimitiveCode codes[] = {PLUS, MINUS, TIMES, DIVIDE, EQUAL, NOT_EQUAL};
  size_t calls = 0;
  for (StorageKind other : others)
    for (int side = 0; side < 2; ++side) {
      // Complex against complex is the same on either side, which leaves 2·7 - 1 = 13 ordered
      // pairs of kinds.
      if (side == 1 && other == StorageKind::Complex) continue;
      const StorageKind lk = side == 0 ? StorageKind::Complex : other, rk = side == 0 ? other : StorageKind::Complex;
      // The number of all pairs, 81·81 = 6561 when both sides are complex.
      const size_t a = pool_size(lk), b = pool_size(rk), n = a * b;
      auto id = [](size_t k) { return k; };
      const Item pa = pool_vector(lk, a, id), pb = pool_vector(rk, b, id);
      // Every pair (A[i], B[j]) once, along each road.
      struct Road {
        const char* name;
        PositionalMap l, r;
        Item x, y;
      };
      // Each road reaches all the pairs by one of two orders: A[k / b] with B[k % b], or A[k % a]
      // with B[k / a]. With b = 2, position 5 of the first order is A[2] with B[1]. A side is
      // either written out in full for the identity map or left as the bare pool and spread by its
      // map, and the item road gets the same agreement to compare with.
      const Road roads[] = {
          {"zipped", MAP_IDENTITY, MAP_IDENTITY, pool_vector(lk, n, [&](size_t k) { return k / b; }),
           pool_vector(rk, n, [&](size_t k) { return k % b; })},
          {"outer left", {PositionalMap::Repeated, b}, {PositionalMap::Cyclic, b}, pa, pb},
          {"outer right", {PositionalMap::Cyclic, a}, {PositionalMap::Repeated, a}, pa, pb},
          {"frames right", MAP_IDENTITY, {PositionalMap::Repeated, a}, pool_vector(lk, n, [&](size_t k) { return k % a; }),
           pb},
          {"frames left", {PositionalMap::Repeated, b}, MAP_IDENTITY, pa,
           pool_vector(rk, n, [&](size_t k) { return k % b; })},
          {"frames zipped", MAP_IDENTITY, {PositionalMap::Cyclic, b}, pool_vector(lk, n, [&](size_t k) { return k / b; }),
           pb},
          {"cyclic left", {PositionalMap::Cyclic, a}, MAP_IDENTITY, pa,
           pool_vector(rk, n, [&](size_t k) { return k / a; })},
      };
      for (PrimitiveCode code : codes) {
        const std::string what = "code " + std::to_string(code.id) + "/" + std::to_string(code.variant) + " kinds " +
                                 std::to_string(int(lk)) + "," + std::to_string(int(rk));
        for (const Road& road : roads) {
          FrameAgreement ag{road.l, road.r, Dims{n}, n};
          expect_pair_agrees(code, road.x, road.y, ag, what + " " + road.name, calls);
          if (std::string(road.name) == "zipped") {
            // The same data and maps run again with the shortcuts for known map shapes turned off.
            // The agreement is made anew for each road, so the flag does not carry over.
            ag.general_road_only = true;
            expect_pair_agrees(code, road.x, road.y, ag, what + " general", calls);
          }
        }
        // Each pool value as a scalar on either side.
        for (size_t i = 0; i < a; ++i) {
          // A one-element array holding pool value i, which MAP_SINGLE pairs with the whole pool
          // of the other side.
          const Item s = pool_vector(lk, 1, [&](size_t) { return i; });
          expect_pair_agrees(code, s, pb, {MAP_SINGLE, MAP_IDENTITY, Dims{b}, b}, what + " scalar left", calls);
        }
        for (size_t j = 0; j < b; ++j) {
          const Item s = pool_vector(rk, 1, [&](size_t) { return j; });
          expect_pair_agrees(code, pa, s, {MAP_IDENTITY, MAP_SINGLE, Dims{a}, a}, what + " scalar right", calls);
        }
      }
    }
  // The roads alone make 8 calls for each pair of kinds and code, 13·6·8 = 624 in all. The limit
  // of 702 lies above that, so it is met only if the scalar loops ran as well.
  EXPECT_GT(calls, 13u * 6 * 9);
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
  // Direction, floor and ceiling turn real elements into integers, so a mixture with complex
  // results has no single storage and the kernel fails, as it does for a NaN or an infinity that
  // has no integer. The rounding is tolerant: 2.9999999999999996, the double just below 3, has
  // floor 3. Results with a negative value are expected in I16, while the ceilings 1 and 2 fit U8.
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
    // Rows without expected items never use their kind; Mixed merely fills the field.
    if (c.want.empty()) {
      EXPECT_EQ(r.mark, KernelResult::Mark::Failed) << c.what;
      continue;
    }
    expect_items(r, c.kind, c.want, c.what);
  }
  // The Gaussian floor and ceiling as the number functions give them.
  const std::vector<Complex> g = {{2.5, 1.5}, {-0.5, 0.25}, {0.7, -0.2}};
  // The expected items come from the scalar number functions, so this part checks that the kernel
  // agrees with them and not the floor rule itself, which has its own table of values below.
  for (PrimitiveCode code : {prim::floor, prim::ceiling}) {
    std::vector<Item> want;
    for (const Complex& c : g) want.push_back(*number_monadic(*monadic_op(code), Item::complex(c)));
    expect_items(complex_select_monadic(code, g, zipped(3)), StorageKind::Complex, want, "gaussian");
  }
  // The factorial and every other code have no kernel here.
  const std::vector<Complex> z = {{1.0, 1.0}};
  // These must be declined as NotHandled and not reported as failures.
  for (PrimitiveCode code : {primitive_of(MonadicOp::Factorial), PrimitiveCode{1, 9}, PrimitiveCode{4, 0}})
    EXPECT_EQ(complex_select_monadic(code, z, zipped(1)).mark, KernelResult::Mark::NotHandled);
}

// The monadic functions of the edge pool: all parts real (−0 among them),
// none real, and a mixture, along the identity and the general maps,
// against the item road. Direction, floor and ceiling of a mixture, and of
// real elements without an integer, decline.
TEST(PervasiveComplexMonadic, EdgePoolsAgainstTheItemRoad) {
  // Both signed zeros count as real, so the 81 combinations split into 18 real and 63 unreal ones.
  // A NaN imaginary part goes to the unreal pool because it does not compare equal to zero.
  std::vector<Complex> real, unreal, mixed;
  for (double re : EDGE_PARTS)
    for (double im : EDGE_PARTS) {
      (im == 0.0 ? real : unreal).push_back({re, im});
      mixed.push_back({re, im});
    }
  // The cycle of five reads only the first five elements of a pool. For the real pool these are
  // zeros and a 1, so functions that need integers can succeed there though they decline on the
  // whole pool.
  const PositionalMap maps[] = {MAP_IDENTITY, {PositionalMap::Repeated, 2}, {PositionalMap::Cyclic, 5}};
  size_t answered = 0;
  using M = MonadicOp;
  const MonadicOp ops[] = {M::Conjugate, M::Negate,      M::Direction, M::Reciprocal, M::Magnitude, M::Floor,
                           M::Ceiling,   M::Exponential, M::Logarithm, M::UnitCircle, M::PiTimes,   M::SquareRoot};
  for (const std::vector<Complex>* pool : {&real, &unreal, &mixed})
    for (MonadicOp op : ops) {
      const PrimitiveCode c = primitive_of(op);
      // These functions give integers for real elements, which is the one reason accepted below
      // for a kernel to decline.
      const bool integral = op == M::Direction || op == M::Floor || op == M::Ceiling;
      const Item y = typed(*pool);
      for (PositionalMap m : maps) {
        // Repeating each element twice doubles the result; the other maps keep the length of the
        // pool.
        const size_t n = m.kind == PositionalMap::Repeated ? pool->size() * m.count : pool->size();
        FrameAgreement ag{MAP_SINGLE, m, Dims{n}, n};
        const std::string what = "code " + std::to_string(c.id) + "/" + std::to_string(c.variant) + " pool " +
                                 std::to_string(pool->size()) + " map " + std::to_string(m.kind);
        KernelResult fast = complex_select_monadic(c, std::span<const Complex>(*pool), ag);
        auto slow = pervasive_items(c, nullptr, y, ag);
        if (!fast.has_value()) {
          EXPECT_EQ(fast.mark, KernelResult::Mark::Failed) << what;
          // A refusal is allowed only where real elements take part. The unreal pool has none, so
          // every function must answer there.
          EXPECT_TRUE(integral && pool != &unreal) << what << ": declined";
          continue;
        }
        ++answered;
        ASSERT_TRUE(slow.has_value()) << what;
        std::string why;
        EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
      }
    }
  // The 9 functions without integer results must answer for 3 pools and 3 maps, 81 calls, and the
  // 3 integral ones for the unreal pool on 3 maps, 9 more. Integral answers on the real pool come
  // on top, hence the limit is a lower one.
  EXPECT_GE(answered, 3u * 3 * 9 + 3 * 3);
}

// The monadic edge cases, with the values the item road gives: the floor
// of a NaN part adds nothing, and a reciprocal whose squares overflow or
// underflow is scaled.
TEST(PervasiveComplexMonadic, EdgeCases) {
  struct Case {
    const char* what;
    PrimitiveCode code;
    Complex in;
    Item want;
  };
  // Floor takes the floor of each part and, when the fractions add up to 1 or more, adds 1 to the
  // part with the larger fraction, or to the imaginary part on a tie. So 0.7+0.6i gives 1,
  // 0.6+0.7i gives i, and 1.5+0.5i gives 1+i. Ceiling is the negated floor of the negated number:
  // for 0.7+0.6i the fractions are 0.3 and 0.4, nothing is added, and the result is 1+i.
  const Case cases[] = {
      {"conjugate", {0, 0}, {2.0, 3.0}, Z(2.0, -3.0)},
      {"negate", {0, 1}, {0.0, 1.0}, Z(-0.0, -1.0)},
      {"direction", {0, 2}, {0.0, 2.0}, Z(0.0, 1.0)},
      {"direction 3 4", {0, 2}, {3.0, 4.0}, Z(0.6, 0.8)},
      {"magnitude", {1, 0}, {3.0, 4.0}, F(5.0)},
      {"reciprocal of i", {0, 3}, {0.0, 1.0}, Z(0.0, -1.0)},
      {"reciprocal of an infinite part", {0, 3}, {INF, 1.0}, F(0.0)},
      {"reciprocal, squares overflow", {0, 3}, {1e200, 1e200}, Z(0.5e-200, -0.5e-200)},
      {"reciprocal, squares underflow", {0, 3}, {1e-170, 1e-170}, Z(1.0 / 2e-170, -1.0 / 2e-170)},
      {"floor, equal fractions", {1, 1}, {1.5, 0.5}, Z(1.0, 1.0)},
      {"floor 0.7 0.6", {1, 1}, {0.7, 0.6}, F(1.0)},
      {"floor 0.6 0.7", {1, 1}, {0.6, 0.7}, Z(0.0, 1.0)},
      {"floor 0.25 0.75", {1, 1}, {0.25, 0.75}, Z(0.0, 1.0)},
      {"ceiling 1.5 0.5", {1, 2}, {1.5, 0.5}, F(2.0)},
      {"ceiling 0.7 0.6", {1, 2}, {0.7, 0.6}, Z(1.0, 1.0)},
      {"floor of a NaN part", {1, 1}, {2.0, NaN}, Z(2.0, NaN)},
      {"ceiling of a NaN part", {1, 2}, {2.0, NaN}, Z(2.0, NaN)},
  };
  for (const Case& c : cases) {
    const std::vector<Complex> in = {c.in};
    // As with pairs, one element with a zero imaginary part makes the whole result a float array.
    const StorageKind kind = c.want.tag() == Tag::Float ? StorageKind::Float : StorageKind::Complex;
    expect_items(complex_select_monadic(c.code, in, zipped(1)), kind, {c.want}, c.what);
    auto slow = pervasive_items(c.code, nullptr, typed(in), zipped(1));
    ASSERT_TRUE(slow.has_value()) << c.what;
    EXPECT_TRUE(same_item(read_back(*slow)[0], c.want)) << c.what << " item road: " << item_debug(read_back(*slow)[0]);
  }
  // A keyed hole is the zero: its reciprocal is +∞, its direction 0 (the
  // item road's direction and floor too; its reciprocal of a complex zero
  // item is NaN, and a monadic call meets no hole but here).
  const std::vector<Complex> unreal = {{3.0, 4.0}};
  Ref<PositionalMapData> data = make_ref<PositionalMapData>();
  // The step lists a position for each of the two results: the first reads element 0, and the
  // second has no source, which makes it the hole.
  data->keyed.push_back(KeyedStep{1, 1, {0, NO_POSITION}});
  const FrameAgreement ag{MAP_SINGLE, PositionalMap(PositionalMap::Keyed, data), Dims{2}, 2};
  // The element 3+4i has the reciprocal (3-4i)/25 = 0.12-0.16i. The hole's direction and floor are
  // expected as the float 0 inside a complex array, so a hole does not make the kernel decline the
  // way a stored real element among complex ones does.
  const std::pair<PrimitiveCode, std::vector<Item>> holes[] = {
      {{0, 3}, {Z(0.12, -0.16), F(INF)}}, {{0, 2}, {Z(0.6, 0.8), F(0.0)}}, {{1, 1}, {Z(3.0, 4.0), F(0.0)}}};
  for (const auto& [code, want] : holes) {
    const std::string what = "hole " + std::to_string(code.id) + "/" + std::to_string(code.variant);
    expect_items(complex_select_monadic(code, unreal, ag), StorageKind::Complex, want, what);
    if (code.id == 0 && code.variant == 3) continue;
    auto slow = pervasive_items(code, nullptr, typed(unreal), ag);
    ASSERT_TRUE(slow.has_value()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_item(read_back(*slow)[i], want[i])) << what << " " << i;
  }
}

}  // namespace
}  // namespace kavrel
