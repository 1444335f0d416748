// The scalar functions whose results leave their argument's store: the
// float-valued and exact monadic functions of integer stores, ⍟ of two
// integer operands, and monadic ⍲ ⍱ on the dyadic roads, each against the
// item road.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "agreed.hpp"
#include "items.hpp"
#include "number/ops.hpp"
#include "pervasive/integer_reals.hpp"
#include "pervasive/pervasive.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t TWO_52 = int64_t(1) << 52;

KernelResult monadic(PrimitiveCode code, const Item& y) {
  return pervasive_dispatch(code, nullptr, y, agreed(nullptr, y));
}

Item booleans(const std::vector<uint8_t>& bits) {
  Buf<uint8_t> b(bits.size());
  for (uint8_t x : bits) b.push_back(x);
  return array_item_new(Dims{bits.size()}, Storage::booleans(std::move(b)));
}

// The entry's answer, which must be there, against the item road's.
void expect_answer(PrimitiveCode code, const Item* x, const Item& y, const std::string& what) {
  const FrameAgreement ag = agreed(x, y);
  KernelResult fast = pervasive_dispatch(code, x, y, ag);
  ASSERT_TRUE(fast.has_value()) << what << ": declined";
  auto slow = pervasive_items(code, x, y, ag);
  ASSERT_TRUE(slow.has_value()) << what;
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

// √ is exact where the element is a square, near 2^52 and 2^63 too, and a
// whole float root that is not exact stays a float: the store is integers,
// floats or items as the results are.
TEST(PervasiveIntegerReals, SquareRootsExactWhereSquare) {
  const PrimitiveCode ROOT = primitive_of(MonadicOp::SquareRoot);
  const int64_t n = 94906265;  // the float root of n² + 1 < 2^53 rounds to n
  const int64_t big = 3037000499;  // the largest root below 2^63
  struct Case {
    const char* what;
    std::vector<int64_t> in;
    StorageKind store;
  };
  const Case cases[] = {
      {"squares", {0, 1, 4, 9, 1 << 30}, StorageKind::U8},
      {"no square", {2, 3, 5, n * n + 1}, StorageKind::Float},
      {"both", {16, 17}, StorageKind::Mixed},
      {"squares beyond 2^52", {int64_t(67108865) * 67108865, big * big, big * big - 1}, StorageKind::Mixed},
      {"beyond 2^53", {(int64_t(1) << 53) + 1, MAX, MAX - 1, (int64_t(1) << 62)}, StorageKind::Mixed},
  };
  for (const Case& c : cases) {
    Item y = typed(c.in);
    KernelResult r = monadic(ROOT, y);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(store_class(r.value.as_array().store().kind()), store_class(c.store)) << c.what;
    expect_answer(ROOT, nullptr, y, c.what);
  }
  // A square's root beside a float root that is whole.
  KernelResult r = monadic(ROOT, typed(std::vector<int64_t>{n * n + 1, n * n}));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(same_item(read_back(r.value)[0], F(double(n))));
  EXPECT_TRUE(same_item(read_back(r.value)[1], I(n)));
  // A negative element's root is complex; ⍟ and ! decline it too.
  for (MonadicOp op : {MonadicOp::SquareRoot, MonadicOp::Logarithm, MonadicOp::Factorial})
    for (const Item& y : {typed(std::vector<int16_t>{4, -1}), typed(std::vector<int64_t>{4, -1})})
      EXPECT_EQ(monadic(primitive_of(op), y).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(monadic(primitive_of(MonadicOp::Factorial), typed(std::vector<int32_t>{3, 21})).mark,
            KernelResult::Mark::Failed);
}

// Every code of the integer reals over every integer kind, runs across a
// block and its tail, under each target, against the item road.
TEST(PervasiveIntegerReals, EveryKindUnderEveryTarget) {
  std::mt19937_64 rng(9717);
  const MonadicOp ops[] = {MonadicOp::PiTimes, MonadicOp::Exponential, MonadicOp::Logarithm,
                           MonadicOp::UnitCircle, MonadicOp::SquareRoot, MonadicOp::Factorial};
  const size_t lengths[] = {1, 7, 2048 + 37};
  auto draw = [&](int64_t hi) { return int64_t(rng() % uint64_t(hi)); };
  auto square_below = [&](int64_t hi) {
    const int64_t k = draw(int64_t(std::sqrt(double(hi))));
    return k * k;
  };
  // Squares and small values among random ones, the edges at the front;
  // factorials on 0 to 20 only.
  auto values = [&](std::vector<int64_t> edges, int64_t hi, size_t count, bool small) {
    std::vector<int64_t> xs;
    for (size_t i = 0; i < count; ++i) {
      if (small) xs.push_back(draw(21));
      else if (i < edges.size()) xs.push_back(edges[i]);
      else if (i % 5 == 0) xs.push_back(square_below(hi));
      else xs.push_back(draw(hi));
    }
    std::shuffle(xs.begin(), xs.end(), rng);
    return xs;
  };
  size_t answered = 0;
  for_each_target([&](const simd::Target&) {
    for (MonadicOp op : ops)
      for (size_t count : lengths) {
        const bool small = op == MonadicOp::Factorial;
        const std::string what = "op " + std::to_string(int(op)) + " length " + std::to_string(count);
        auto one = [&](const Item& y, const std::string& kind) {
          expect_answer(primitive_of(op), nullptr, y, what + " " + kind);
          ++answered;
        };
        std::vector<int64_t> u8 = values({0, 255, 254, 1}, 256, count, small);
        std::vector<int64_t> i16 = values({0, 256, 32767, 32761}, 32768, count, small);
        std::vector<int64_t> i32 = values({0, int64_t(1) << 30, 2147395600, 2147483647}, 2147483648, count, small);
        std::vector<int64_t> i64 = values({(int64_t(1) << 31), (int64_t(1) << 43) + 1, (int64_t(1) << 43) - 1,
                                           (int64_t(1) << 53) + 1, MAX, 9223372030926249001, TWO_52 - 1},
                                          MAX, count, small);
        std::vector<uint8_t> bits(count);
        for (uint8_t& b : bits) b = uint8_t(rng() & 1);
        one(booleans(bits), "Boolean");
        one(typed(std::vector<uint8_t>(u8.begin(), u8.end())), "u8");
        one(typed(std::vector<int16_t>(i16.begin(), i16.end())), "i16");
        one(typed(std::vector<int32_t>(i32.begin(), i32.end())), "i32");
        one(typed(i64), "i64");
        // Below 2^51, where the lanes convert without 64-bit conversions.
        const int64_t root51 = 47453132;  // the largest root below 2^51
        one(typed(values({(int64_t(1) << 51) - 1, root51 * root51, root51 * root51 - 1, 0}, int64_t(1) << 51, count,
                         small)),
            "i64 below 2^51");
        if (op == MonadicOp::Factorial || op == MonadicOp::SquareRoot || op == MonadicOp::Logarithm) continue;
        // The signed kinds with their least elements.
        std::vector<int64_t> signed64 = i64;
        signed64[0] = std::numeric_limits<int64_t>::min(), signed64[count / 2] = -1;
        one(typed(signed64), "i64 signed");
        std::vector<int16_t> signed16(i16.begin(), i16.end());
        signed16[0] = -32768;
        one(typed(signed16), "i16 signed");
      }
  });
  EXPECT_GT(answered, 0u);
}

// ⍟ of two integer operands takes the float logarithm of their doubles:
// vector and scalar on either side, Booleans, and the edges; a negative
// one has a complex result.
TEST(PervasiveIntegerReals, LogarithmOfIntegerPairs) {
  const PrimitiveCode LOG = primitive_of(DyadicOp::Logarithm);
  std::mt19937_64 rng(9718);
  std::vector<int64_t> xs = {0, 1, 2, 10, 255, 256, int64_t(1) << 31, (int64_t(1) << 53) + 1, MAX};
  while (xs.size() < 2100) xs.push_back(int64_t(1 + rng() % 100000));
  std::vector<int64_t> ys(xs.rbegin(), xs.rend());
  const Item x = typed(xs), y = typed(ys);
  const Item x16 = typed(std::vector<int16_t>(ys.size(), 7)), base = I(10), one = I(1);
  std::vector<uint8_t> bits(ys.size());
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i & 1);
  const Item b = booleans(bits);
  expect_answer(LOG, &x, y, "two vectors");
  expect_answer(LOG, &base, y, "a scalar base");
  expect_answer(LOG, &x, base, "a scalar argument");
  expect_answer(LOG, &x16, y, "16 and 64 bits");
  expect_answer(LOG, &one, b, "Booleans");
  expect_answer(LOG, &b, b, "Boolean pairs");
  const Item negative = typed(std::vector<int32_t>{4, -8});
  EXPECT_EQ(pervasive_dispatch(LOG, &base, negative, agreed(&base, negative)).mark, KernelResult::Mark::Failed);
}

// Integer bases under one float exponent: whole ones below 64 by exact
// products up to 2^53 and pow beyond, any other by the block of doubles or
// pow, under each target.
TEST(PervasiveIntegerReals, IntegerBasesUnderAFloatExponent) {
  const PrimitiveCode POWER = primitive_of(DyadicOp::Power);
  std::mt19937_64 rng(9719);
  std::vector<int64_t> bases = {0, 1, -1, 2, -2, 255, 256, -32768, int64_t(1) << 31, (int64_t(1) << 43) + 1,
                                (int64_t(1) << 53) + 1, MAX, std::numeric_limits<int64_t>::min(), 94906267};
  while (bases.size() < 2100) bases.push_back(int64_t(rng() % 20001) - 10000);
  std::shuffle(bases.begin(), bases.end(), rng);
  std::vector<int32_t> narrow, unsigned_narrow;
  for (int64_t b : bases) narrow.push_back(int32_t(b % 100000)), unsigned_narrow.push_back(std::abs(narrow.back()));
  const Item wide = typed(bases), mid = typed(narrow), positive = typed(unsigned_narrow);
  for_each_target([&](const simd::Target&) {
    for (double e : {0.0, -0.0, 1.0, 2.0, 3.0, 4.0, 7.0, 12.0, 31.0, 63.0, 64.0, -1.0, -2.0}) {
      const Item y = F(e);
      expect_answer(POWER, &wide, y, "64-bit bases to " + std::to_string(e));
      expect_answer(POWER, &mid, y, "32-bit bases to " + std::to_string(e));
    }
    // A negative base has complex powers under these.
    for (double e : {0.5, 2.5, -1.5}) expect_answer(POWER, &positive, F(e), "bases to " + std::to_string(e));
  });
}

// k ! n in floats: a whole k (within the tolerance) takes its product of
// factors, fewer of them for a whole n, zero where n < k; a negative or
// fractional k, a negative whole n, and a product too long for the typed
// road go the item road, which the entry's answer matches either way.
TEST(PervasiveFloatBinomial, AgainstTheItemRoad) {
  const PrimitiveCode BINOMIAL = primitive_of(DyadicOp::Binomial);
  const std::vector<double> ks = {0.0, 1.0, 2.0, 3.0, 2.0000000000000004, 5.0, 40.0, 1.0 + 1e-15};
  const std::vector<double> ns = {0.0,  1.0, 2.5, 7.0, 10.0, -3.5, 1e300, INF, NaN,
                                  -0.0, 3.0, 39.0, 40.0, 41.0, 100.0, 2.9999999999999996, 1e6};
  std::vector<double> kv, nv;
  for (double k : ks)
    for (double n : ns) kv.push_back(k), nv.push_back(n);
  const Item k = floats(Dims{kv.size()}, kv), n = floats(Dims{nv.size()}, nv);
  expect_answer(BINOMIAL, &k, n, "pairs");
  for (double s : ks) {
    const Item scalar = F(s);
    expect_answer(BINOMIAL, &scalar, n, "k " + std::to_string(s));
  }
  const Item ints = typed(std::vector<int32_t>{0, 1, 2, 5, 1000, 7});
  expect_answer(BINOMIAL, &ints, floats(Dims{6}, {3.5, 2.0, 2.0, 4.0, 1e6, 7.0}), "integer k");
  const Item three = I(3);
  expect_answer(BINOMIAL, &three, n, "integer scalar k");
  // Declined to the item road, which has them.
  for (double bad : {-1.0, 2.5, 2000.0}) {
    const Item x = F(bad), y = floats(Dims{2}, {5000.0, 2.0});
    EXPECT_FALSE(pervasive_dispatch(BINOMIAL, &x, y, agreed(&x, y)).has_value()) << bad;
  }
}

// k ! n of integers within 64 bits, exact: the products up to the largest
// that fits, zero where n < k; one beyond 64 bits, and a negative operand,
// go the item road.
TEST(PervasiveIntegerBinomial, ExactWithin64Bits) {
  const PrimitiveCode BINOMIAL = primitive_of(DyadicOp::Binomial);
  const Item k = typed(std::vector<int64_t>{0, 1, 2, 3, 33, 31, 5, 10, 62, 1, 2, 7});
  const Item n = typed(std::vector<int64_t>{0, 7, 1, 3, 66, 62, 6000, 4, 62, MAX, 3037000500, 1000});
  expect_answer(BINOMIAL, &k, n, "within 64 bits");
  const Item two = I(2);
  expect_answer(BINOMIAL, &two, typed(std::vector<int32_t>{0, 1, 2, 65535, 1000000}), "2 ! a vector");
  expect_answer(BINOMIAL, &k, I(40), "a vector ! 40");
  const Item bits = booleans({0, 1, 1});
  expect_answer(BINOMIAL, &bits, booleans({1, 1, 0}), "Booleans");
  // C(67, 33), C(2^32, 3) and 2 ! the largest integer leave 64 bits; a
  // negative k or n has a signed formula.
  const std::pair<int64_t, int64_t> beyond[] = {{33, 67}, {3, int64_t(1) << 32}, {2, MAX}, {-1, 5}, {2, -3}};
  for (const auto& [a, b] : beyond) {
    const Item x = typed(std::vector<int64_t>{1, a}), y = typed(std::vector<int64_t>{1, b});
    EXPECT_FALSE(pervasive_dispatch(BINOMIAL, &x, y, agreed(&x, y)).has_value()) << a << " ! " << b;
  }
}

// + of an integer or float store and ⌊ ⌈ of an integer store are the store
// itself, shared; + ⌊ ⌈ ⍲ of a Boolean store are its values as integers,
// ⌊ ⌈ ⍲ of floats are made anew, and along another map each is.
TEST(PervasiveConjugate, AStoreThatIsItsOwnResultIsHandedBack) {
  const PrimitiveCode PLUS = primitive_of(MonadicOp::Conjugate), FLOOR = primitive_of(MonadicOp::Floor),
                      CEILING = primitive_of(MonadicOp::Ceiling), SQUARE = primitive_of(MonadicOp::Square);
  const Item wide = typed(std::vector<int64_t>{1, -5, MAX}), narrow = typed(std::vector<int16_t>{300, -2}),
             bytes = typed(std::vector<uint8_t>{0, 255}), reals = floats(Dims{3}, {-0.0, NaN, 2.5}),
             b = booleans({1, 0, 1});
  const std::pair<PrimitiveCode, const Item*> shared[] = {
      {PLUS, &wide},     {PLUS, &narrow},     {PLUS, &reals},     {FLOOR, &wide}, {FLOOR, &bytes},
      {CEILING, &narrow}, {CEILING, &bytes}};
  for (const auto& [code, y] : shared) {
    KernelResult r = monadic(code, *y);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(&r.value.as_array().store(), &y->as_array().store()) << code.id << "/" << code.variant;
    expect_answer(code, nullptr, *y, "itself");
  }
  for (PrimitiveCode code : {FLOOR, CEILING, SQUARE}) {
    KernelResult f = monadic(code, reals);
    ASSERT_TRUE(f.has_value());
    EXPECT_NE(&f.value.as_array().store(), &reals.as_array().store());
    KernelResult i = monadic(code, b);
    ASSERT_TRUE(i.has_value());
    EXPECT_EQ(i.value.as_array().store().kind(), StorageKind::U8);
    expect_answer(code, nullptr, b, "Booleans");
  }
  KernelResult r = monadic(PLUS, b);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r.value.as_array().store().kind(), StorageKind::U8);
  const Item y = typed(std::vector<int32_t>{7, 8});
  const FrameAgreement twice{MAP_SINGLE, {PositionalMap::Repeated, 2}, Dims{4}, 4};
  KernelResult both = pervasive_dispatch(PLUS, nullptr, y, twice);
  ASSERT_TRUE(both.has_value());
  const std::vector<Item> got = read_back(both.value);
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(same_item(got[i], I(i < 2 ? 7 : 8))) << i;
}

// ⍲ and ⍱ of a store are its × and + with itself: exact integers one
// width up or beyond 64 bits on the item road, floats and complex numbers
// as they multiply.
TEST(PervasiveIntegerReals, SquareAndDoubleOnTheDyadicRoads) {
  const PrimitiveCode SQUARE = primitive_of(MonadicOp::Square), DOUBLE = primitive_of(MonadicOp::Double);
  const Item cases[] = {
      typed(std::vector<uint8_t>{0, 1, 200, 255}),
      typed(std::vector<int16_t>{-32768, 32767, 3}),
      typed(std::vector<int32_t>{46341, -46340, 1}),
      typed(std::vector<int64_t>{3037000499, -2, 1}),
      typed(std::vector<double>{-0.0, 1e200, NaN, 2.5}),
      typed(std::vector<Complex>{{1.0, 2.0}, {-0.0, 0.0}, {INF, 1.0}}),
      booleans({0, 1, 1}),
  };
  for (const Item& y : cases) {
    const std::string what = "kind " + std::to_string(int(y.as_array().store().kind()));
    expect_answer(SQUARE, nullptr, y, what + " square");
    expect_answer(DOUBLE, nullptr, y, what + " double");
  }
  // A square past 64 bits has no typed result; the item road's is exact.
  EXPECT_EQ(monadic(SQUARE, typed(std::vector<int64_t>{3037000500})).mark, KernelResult::Mark::Failed);
}

}  // namespace
}  // namespace kavrel
