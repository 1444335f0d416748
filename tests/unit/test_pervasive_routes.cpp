// The entry's own routes: residue by a scalar divisor, mask multiply,
// pi-times, the circle functions and float rounding, and the rules of the
// sentinel class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "agreed.hpp"
#include "items.hpp"
#include "number/ops.hpp"
#include "pervasive/circular.hpp"
#include "pervasive/entry.hpp"
#include "pervasive/mask_multiply.hpp"
#include "pervasive/pervasive.hpp"
#include "pervasive/integer_reals.hpp"
#include "pervasive/residue.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// The tests push operands through the entry and check two things apart: the values, read back as
// items, and the store kind, since equal values may sit at different widths. The helpers work out
// how the operands' positions pair up and call the entry; tests that need a special pairing build
// it by hand and call the entry or a kernel directly. A route that cannot give an exact answer
// declines with the failed mark, and several tests then ask the item-by-item road for the same
// values. Tests share no mutable state, and random operands come from a fixed seed, so a failing
// run can be repeated.
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
// A code means different functions with and without a left operand: TIMES with a null left side is
// the direction function, as the last circular test uses it.
constexpr PrimitiveCode PLUS{0, 0}, TIMES{0, 2}, RESIDUE{1, 0}, FLOOR{1, 1}, CEILING{1, 2}, CIRCLE{1, 5},
    INVERSE_CIRCLE{1, 6}, PI_TIMES{1, 7};
constexpr KernelResult::Mark FAILED = KernelResult::Mark::Failed;

// Each element serves c consecutive positions: with c = 2, the elements {-1, 4} are read as -1,
// -1, 4, 4.
PositionalMap rep(uint64_t c) { return {PositionalMap::Repeated, c}; }
// The first c elements are read over and over: with c = 2, the elements {-1, 4} are read as -1, 4,
// -1, 4.
PositionalMap cyc(uint64_t c) { return {PositionalMap::Cyclic, c}; }

// A null left makes the call monadic. The agreement is derived from these same operands, so a test
// that wants another pairing must call pervasive_dispatch itself.
KernelResult dispatch(PrimitiveCode code, const Item* left, const Item& right) {
  return pervasive_dispatch(code, left, right, agreed(left, right));
}

// EXPECT does not stop the test, so a declined call returns an empty list before its value is
// touched; the caller's size check then fails as well.
std::vector<Item> items_of(const KernelResult& r) {
  EXPECT_TRUE(r.has_value());
  if (!r.has_value()) return {};
  return read_back(r.value);
}

// Precondition: r holds an array value. Nothing is checked here.
StorageKind kind_of(const KernelResult& r) { return r.value.as_array().store().kind(); }

void expect_same(const KernelResult& r, const std::vector<Item>& want, const std::string& what) {
  std::vector<Item> got = items_of(r);
  // The size check must come before the loop, which indexes want by got's length. ASSERT leaves
  // only this helper, so the calling test carries on after a mismatch.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_item(got[i], want[i])) << what << " at " << i << ": " << item_debug(got[i]) << " vs "
                                            << item_debug(want[i]);
}

std::vector<Item> ints(std::vector<int64_t> xs) {
  std::vector<Item> out;
  for (int64_t x : xs) out.push_back(I(x));
  return out;
}

// ---------------------------------------------------------------------------
// Residue by a scalar divisor.

TEST(PervasiveResidue, ReducedDivisorMultipliers) {
  struct Case {
    int64_t x;
    // hi and lo are the two halves of ⌈2^128 / |x|⌉, left at zero when |x| is a power of two, 1
    // included. The magnitude is unsigned because |−2^63| = 2^63 does not fit int64_t.
    uint64_t hi, lo, magnitude;
  };
  // For 3 the quotient 2^128 / 3 ends in a fraction, so the last digit goes up from 5 to 6. A
  // negative divisor gets the multiplier of its magnitude.
  const Case cases[] = {
      {1, 0, 0, 1},
      {-1, 0, 0, 1},
      {2, 0, 0, 2},
      {-64, 0, 0, 64},
      {MIN, 0, 0, uint64_t(1) << 63},  // a power of two
      {3, 0x5555555555555555u, 0x5555555555555556u, 3},
      {-3, 0x5555555555555555u, 0x5555555555555556u, 3},
      {10, 0x1999999999999999u, 0x999999999999999Au, 10},
      {MAX, 2, 5, uint64_t(MAX)},  // ⌈2^128 / (2^63 − 1)⌉ = 2^65 + 5
  };
  for (const Case& c : cases) {
    ReducedDivisor d = reduced_divisor(c.x);
    EXPECT_EQ(d.multiplier_hi, c.hi) << c.x;
    EXPECT_EQ(d.multiplier_lo, c.lo) << c.x;
    EXPECT_EQ(d.magnitude, c.magnitude) << c.x;
    // Only this field keeps the sign: 3 and -3 agree in the other three, yet their residues
    // differ.
    EXPECT_EQ(d.divisor, c.x);
  }
}

// The floored residue by a plain division, for reference.
int64_t floored_residue(int64_t x, int64_t y) {
  // In 128 bits because −2^63 % −1 overflows int64_t. x must not be zero.
  const __int128 r = __int128(y) % x;
  // C++ remainders take the sign of the dividend, floored ones that of the divisor, so x is added
  // when the signs differ. For x = 3, y = -7: r = -1, giving 2. For x = -3, y = 7: r = 1, giving
  // -2. A zero remainder needs no correction.
  return int64_t(r != 0 && ((r < 0) != (x < 0)) ? r + x : r);
}

TEST(PervasiveResidue, EveryElementIsTheFlooredResidue) {
  std::mt19937_64 rng(4140);
  std::vector<int64_t> divisors = {1,   -1,   2,     -2,        3,         -3,        5,         7,
                                   10,  255,  256,   -255,      -32768,    32767,     INT32_MAX, INT32_MIN,
                                   MAX, MIN,  MIN + 1, int64_t(1) << 62, -(int64_t(1) << 62), 6700417};
  // MIN itself is left out: with it in the list, the calls by 1 and -1 would decline and no
  // element could be compared. It is tried separately inside the loop.
  std::vector<int64_t> ys = {0, 1, -1, 2, -2, MAX, MIN + 1, MAX - 1, 255, -256, int64_t(1) << 62};
  for (int i = 0; i < 40; ++i) {
    // Shifting right by 0 to 62 bits spreads the magnitudes from a few bits to the full width,
    // where unshifted draws would nearly all be huge. The shift can also leave 0.
    divisors.push_back(int64_t(rng()) >> (rng() % 63));
    ys.push_back(int64_t(rng()) >> (rng() % 63));
  }
  // Built after the loop because it takes the final length of ys; one divisor serves every
  // position.
  const FrameAgreement ag{MAP_SINGLE, MAP_IDENTITY, Dims{ys.size()}, ys.size()};
  for (int64_t x : divisors) {
    // A random divisor may have been shifted down to 0, by which the reference cannot divide.
    if (x == 0) continue;
    const ReducedDivisor d = reduced_divisor(x);
    const std::vector<Item> got = items_of(residue_by_scalar<int64_t>(d, x, ys, ag));
    ASSERT_EQ(got.size(), ys.size()) << x;
    for (size_t i = 0; i < ys.size(); ++i)
      EXPECT_EQ(got[i].as_int(), floored_residue(x, ys[i])) << x << " | " << ys[i];
    // −2^63 by ±1: its quotient leaves 64 bits, so the call declines.
    const int64_t low[] = {5, MIN};
    const KernelResult r =
        residue_by_scalar<int64_t>(d, x, std::span<const int64_t>(low), {MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2});
    // The answer is all or nothing: 5 has a residue by 1, but MIN beside it makes the whole call
    // decline.
    EXPECT_EQ(r.has_value(), x != 1 && x != -1) << x;
    if (r.has_value()) {
      EXPECT_EQ(read_back(r.value)[1].as_int(), floored_residue(x, MIN)) << x;
    }
  }
}

TEST(PervasiveResidue, DispatchersByWidth) {
  // At the elements' width where the divisor fits it (bytes by 1 to 255
  // only), else at 64 bits, never narrowed; the item road stores the same
  // values at the narrowest width.
  struct Case {
    int64_t x;
    Item y;
    std::vector<int64_t> want;
    // The width shows which way the call went, which the values cannot: bytes by 255 stay U8,
    // while bytes by 300 come back as I64 although no element changes.
    StorageKind kind;
  };
  // The divisors sit on both sides of the width limits: -32768 fits 16 bits and 32768 does not;
  // 2147483648 is one too large for 32. Bytes by -5 need 64 bits because results such as -4 have
  // no unsigned byte. MIN by 5 gives 5 + MIN, since the signs differ.
  const Case cases[] = {
      {5, typed<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7}), {0, 1, 2, 3, 4, 0, 1, 2}, StorageKind::U8},
      {255, typed<uint8_t>({0, 254, 255}), {0, 254, 0}, StorageKind::U8},
      {1, typed<uint8_t>({0, 254, 255}), {0, 0, 0}, StorageKind::U8},
      {-5, typed<uint8_t>({0, 1, 2, 3, 4, 5, 6, 7}), {0, -4, -3, -2, -1, 0, -4, -3}, StorageKind::I64},
      {300, typed<uint8_t>({0, 17, 255}), {0, 17, 255}, StorageKind::I64},
      {32768, typed<int16_t>({-1, 5, -32768}), {32767, 5, 0}, StorageKind::I64},
      {-32768, typed<int16_t>({-1, 5, 32767}), {-1, -32763, -1}, StorageKind::I16},
      {3, typed<int32_t>({INT32_MIN, -7, 7}), {1, 2, 1}, StorageKind::I32},
      {-3, typed<int32_t>({-7, 7, 0}), {-1, -2, 0}, StorageKind::I32},
      {3, typed<int64_t>({MIN, MAX, -7}), {1, 1, 2}, StorageKind::I64},
      {4, typed<int64_t>({-5, 5, MIN}), {3, 1, 0}, StorageKind::I64},
      {MIN, typed<int64_t>({5, -5, 0, MIN}), {5 + MIN, -5, 0, 0}, StorageKind::I64},
      {1000000007, typed<int64_t>({MAX, -1}), {MAX % 1000000007, 1000000006}, StorageKind::I64},
      {1000000007, typed<uint8_t>({200}), {200}, StorageKind::I64},
      {2147483648, typed<int32_t>({-1, 7}), {2147483647, 7}, StorageKind::I64},
  };
  for (const Case& c : cases) {
    Item x = I(c.x);
    KernelResult r = dispatch(RESIDUE, &x, c.y);
    ASSERT_TRUE(r.has_value()) << c.x;
    EXPECT_EQ(kind_of(r), c.kind) << c.x;
    expect_same(r, ints(c.want), "residue by " + std::to_string(c.x));
    // The item road is held to the same written values instead of to the fast result, so a mistake
    // common to both would still show.
    auto slow = pervasive_items(RESIDUE, &x, c.y, agreed(&x, c.y));
    ASSERT_TRUE(slow.has_value());
    expect_same(KernelResult::of(*slow), ints(c.want), "residue by " + std::to_string(c.x) + " by items");
  }
}

TEST(PervasiveResidue, WhenTheDivisorRouteApplies) {
  Item bytes = typed<uint8_t>({7, 8, 9});
  Item three = I(3);
  Item three_u8 = typed<uint8_t>({3});
  Item zero = I(0);
  Item three_f = F(3.0);
  EXPECT_TRUE(dispatch(RESIDUE, &three, bytes).has_value());
  // A one-element 8-bit array, a zero, a float divisor and a float or
  // Boolean right side leave the route; the integer family answers the
  // integer pairs, the float family those with a float side.
  struct Case {
    // Points at the items declared above, which must outlive the table.
    const Item* x;
    Item y;
  };
  const Case others[] = {{&three_u8, bytes}, {&zero, bytes}, {&three_f, bytes},
                         {&three, typed<double>({7.0, 8.0})}, {&three, vec({B(true), B(false)})}};
  for (const Case& c : others) {
    // The left side serves every position, one-element array or not.
    FrameAgreement ag{MAP_SINGLE, MAP_IDENTITY, Dims{value_count(c.y)}, value_count(c.y)};
    EXPECT_TRUE(pervasive_dispatch(RESIDUE, c.x, c.y, ag).has_value());
  }
  expect_same(pervasive_dispatch(RESIDUE, &three_u8, bytes, {MAP_SINGLE, MAP_IDENTITY, Dims{3}, 3}), ints({1, 2, 0}),
              "3 as bytes");
  // −2^63 by ±1 leaves the route; the integer family takes 1, the item
  // road −1; both give 0.
  Item m = typed<int64_t>({MIN, 5});
  for (int64_t x : {int64_t(1), int64_t(-1)}) {
    Item xi = I(x);
    KernelResult r = dispatch(RESIDUE, &xi, m);
    EXPECT_EQ(r.has_value(), x == 1);
    // Every integer has residue 0 by 1 and by -1, so one expected list fits whichever road
    // answers. value() throws if the item road has no answer either.
    if (!r.has_value()) r = KernelResult::of(pervasive_items(RESIDUE, &xi, m, agreed(&xi, m)).value());
    expect_same(r, ints({0, 0}), "by one");
  }
  // A scalar right side: the route's general walk, a rank-0 result.
  Item y = I(-7);
  KernelResult s = dispatch(RESIDUE, &three, y);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s.value.as_array().dims(), Dims{});
  expect_same(s, ints({2}), "scalar");
  // Repeated and cyclic right maps read by positions.
  Item v = typed<int16_t>({-1, 4});
  // Both read {-1, 4} over four positions, and 3 | -1 is 2 while 3 | 4 is 1. The repeated map
  // therefore gives 2, 2, 1, 1 and the cyclic one 2, 1, 2, 1.
  FrameAgreement rep2{MAP_SINGLE, rep(2), Dims{4}, 4}, cyc2{MAP_SINGLE, cyc(2), Dims{4}, 4};
  expect_same(pervasive_dispatch(RESIDUE, &three, v, rep2), ints({2, 2, 1, 1}), "repeated");
  expect_same(pervasive_dispatch(RESIDUE, &three, v, cyc2), ints({2, 1, 2, 1}), "cyclic");
}

// ---------------------------------------------------------------------------
// Mask multiply.

Item bools(std::vector<uint8_t> xs) {
  Buf<uint8_t> b(xs.size());
  for (uint8_t x : xs) b.push_back(x);
  // The shape is taken from xs, not from b: b is moved in the same expression, and the order in
  // which arguments are evaluated is not fixed.
  return array_item_new(Dims{xs.size()}, Storage::booleans(std::move(b)));
}

TEST(PervasiveMaskMultiply, ProductsAndWidths) {
  Item mask = bools({1, 0, 1, 1});
  struct Case {
    const char* what;
    Item left, right;
    std::vector<int64_t> want;
    StorageKind kind;
  };
  // The width follows the number operand, not the products: a false scalar times 32-bit elements
  // gives zeros, still stored as I32. A scalar number takes the narrowest width that holds it, so
  // 5 gives U8, while 300 and -1 need I16 because the 8-bit store is unsigned.
  const Case cases[] = {
      {"bytes", mask, typed<uint8_t>({200, 7, 0, 255}), {200, 0, 0, 255}, StorageKind::U8},
      {"bytes on the left", typed<uint8_t>({200, 7, 0, 255}), mask, {200, 0, 0, 255}, StorageKind::U8},
      {"scalar 300", mask, I(300), {300, 0, 300, 300}, StorageKind::I16},
      {"scalar 5", I(5), mask, {5, 0, 5, 5}, StorageKind::U8},
      {"scalar ¯1", mask, I(-1), {-1, 0, -1, -1}, StorageKind::I16},
      {"64-bit extremes", mask, typed<int64_t>({MIN, MAX, MAX, -1}), {MIN, 0, MAX, -1}, StorageKind::I64},
      {"32-bit", typed<int32_t>({INT32_MIN, 1, -70000, 3}), mask, {INT32_MIN, 0, -70000, 3}, StorageKind::I32},
      {"zero scalar", B(false), typed<int32_t>({INT32_MIN, 1, -70000, 3}), {0, 0, 0, 0}, StorageKind::I32},
      {"one scalar", typed<int16_t>({-300, 1, 2, 3}), B(true), {-300, 1, 2, 3}, StorageKind::I16},
  };
  for (const Case& c : cases) {
    KernelResult r = dispatch(TIMES, &c.left, c.right);
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(kind_of(r), c.kind) << c.what;
    expect_same(r, ints(c.want), c.what);
  }
}

TEST(PervasiveMaskMultiply, OuterRowsAndRefusals) {
  // Left repeated 4 and right cyclic 4: each Boolean's row of the vector.
  Item l = bools({1, 0, 1});
  Item r = typed<int16_t>({-1, 2, 300, 4});
  // Position p reads the Boolean p / 4 and the number p % 4. Position 5 pairs l[1] = 0 with r[1] =
  // 2 and yields 0, so the whole middle row is zero.
  FrameAgreement ag{rep(4), cyc(4), Dims{3, 4}, 12};
  KernelResult got = mask_multiply<int16_t>(l, r, ag);
  expect_same(got, ints({-1, 2, 300, 4, 0, 0, 0, 0, -1, 2, 300, 4}), "outer");
  EXPECT_EQ(got.value.as_array().dims(), (Dims{3, 4}));
  // Two integer stores, a float beside a Boolean, and two Booleans are no
  // mask products.
  Item a = typed<uint8_t>({1, 2}), b = typed<uint8_t>({3, 4});
  Item m = bools({1, 0}), f = typed<double>({1.0, 2.0});
  // One agreement serves all three refusals, so they can come only from the kinds of the stores.
  FrameAgreement zip{MAP_IDENTITY, MAP_IDENTITY, Dims{2}, 2};
  EXPECT_EQ(mask_multiply<uint8_t>(a, b, zip).mark, FAILED);
  EXPECT_EQ(mask_multiply<uint8_t>(m, f, zip).mark, FAILED);
  EXPECT_EQ(mask_multiply<uint8_t>(m, m, zip).mark, FAILED);
  // Integer pairs go on to the integer family.
  expect_same(pervasive_dispatch(TIMES, &a, b, zip), ints({3, 8}), "integers");
}

// ---------------------------------------------------------------------------
// Pi-times.

TEST(PervasivePiTimes, IntegerAndBooleanStores) {
  expect_same(dispatch(PI_TIMES, nullptr, typed<uint8_t>({0, 1, 2})), {F(0.0), F(PI), F(2 * PI)}, "bytes");
  expect_same(dispatch(PI_TIMES, nullptr, bools({1, 0})), {F(PI), F(0.0)}, "Booleans");
  expect_same(dispatch(PI_TIMES, nullptr, typed<int16_t>({-3})), {F(-3 * PI)}, "16-bit");
  expect_same(dispatch(PI_TIMES, nullptr, typed<int32_t>({INT32_MIN})), {F(double(INT32_MIN) * PI)}, "32-bit");
  // The nearest double of the element, then one rounding.
  KernelResult big = dispatch(PI_TIMES, nullptr, I(9007199254740993));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big.value.as_array().dims(), Dims{});
  expect_same(big, {F(9007199254740992.0 * PI)}, "64-bit scalar");
  // By positions along a repeated map.
  const int64_t ys[] = {1, -2};
  expect_same(integer_reals<int64_t>(MonadicOp::PiTimes, ys, {MAP_SINGLE, rep(2), Dims{4}, 4}),
              {F(PI), F(PI), F(-2 * PI), F(-2 * PI)}, "repeated");
  const int64_t one[] = {1};
  // The identity map asks for two elements where one is given. The kernel must throw here, not
  // read past the end.
  EXPECT_THROW(integer_reals<int64_t>(MonadicOp::PiTimes, one, {MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2}), InternalFault);
}

// ---------------------------------------------------------------------------
// Circle functions and float rounding.

TEST(PervasiveCircular, TableValuesAndDomains) {
  struct Case {
    int code;
    bool inverse;
    double x;
    bool ok;
    double want;  // checked when ok
  };
  // Code 0 is its own inverse, and at 1.5 it would need the root of 1 − 2.25. The inverse of 4
  // keeps its argument's sign: (-2)² − 1 = 3 gives −√3, while 0.5 would need the root of −0.75.
  // The inverse of 7 is refused at ±1, where it would be infinite.
  const Case cases[] = {
      {0, false, 0.6, true, 0.8},
      {0, true, 0.6, true, 0.8},
      {0, false, 1.5, false, 0},
      {0, true, 1.5, false, 0},
      {0, false, NaN, false, 0},
      {1, true, 1.0, true, PI / 2},
      {1, true, 1.0000001, false, 0},
      {1, false, INF, true, NaN},  // sin ∞ is NaN and still succeeds
      {2, true, -1.0, true, PI},
      {2, true, -1.5, false, 0},
      {3, true, INF, true, PI / 2},
      {4, false, 0.0, true, 1.0},
      {4, true, -2.0, true, -std::sqrt(3.0)},
      {4, true, 0.5, false, 0},
      {5, true, 0.0, true, 0.0},
      {6, true, 1.0, true, 0.0},
      {6, true, 0.99, false, 0},
      {7, true, 0.5, true, 0.5 * std::log1p(2.0)},
      {7, true, 1.0, false, 0},
      {7, true, -1.0, false, 0},
      {7, false, NaN, true, NaN},
  };
  for (const Case& c : cases) {
    FloatStep s = circular_function_table[c.code][c.inverse](c.x);
    EXPECT_EQ(s.ok, c.ok) << c.code << (c.inverse ? " inverse " : " ") << c.x;
    // A disagreement about ok has been reported by the line above; comparing values then would
    // only add noise.
    if (s.ok && c.ok) {
      // The difference of two NaNs is never below the tolerance, so same_double has to accept
      // them; the tolerance allows for rounding in the math library.
      EXPECT_TRUE(same_double(s.value, c.want) || std::fabs(s.value - c.want) < 1e-15)
          << c.code << " " << c.x << ": " << s.value;
    }
  }
  // ½ ln 3 ≈ 0.5493, written as a plain number so that the check does not lean on the log1p
  // expression in the table.
  EXPECT_NEAR(circular_function_table[7][1](0.5).value, 0.5493, 1e-4);
}

TEST(PervasiveCircular, RoundingFunctions) {
  struct Case {
    FloatFunction f;
    double x, want;
  };
  // 2.9999999999999996 is the double just below 3 and counts as 3, whereas 2.99 is too far off and
  // goes down to 2. The ceiling treats the double just above 2 the same way.
  const Case cases[] = {
      {tolerant_floor, 2.9999999999999996, 3.0},
      {tolerant_floor, 2.5, 2.0},
      {tolerant_floor, -2.5, -3.0},
      {tolerant_floor, -0.5, -1.0},
      {tolerant_floor, 2.99, 2.0},
      {tolerant_floor, INF, INF},
      {tolerant_floor, -INF, -INF},
      {tolerant_floor, NaN, NaN},
      {tolerant_ceiling, 2.0000000000000004, 2.0},
      {tolerant_ceiling, 2.5, 3.0},
      {tolerant_ceiling, -2.5, -2.0},
      {float_direction, -0.0, 0.0},
      {float_direction, 0.0, 0.0},
      {float_direction, -3.0, -1.0},
      {float_direction, 1e-300, 1.0},
      {float_direction, -INF, -1.0},
      {float_direction, NaN, NaN},
  };
  for (const Case& c : cases) {
    FloatStep s = c.f(c.x);
    EXPECT_TRUE(s.ok);
    EXPECT_TRUE(same_double(s.value, c.want)) << c.x << ": " << s.value;
  }
}

TEST(PervasiveCircular, CircleRouteOfTheEntry) {
  Item xs = typed<double>({0.0, 0.5, -1.0});
  // half holds 1.5, a code that is not whole; whole holds 2.0, which must be taken as the integer
  // code 2.
  Item two = I(2), nine = I(9), minus = I(-1), half = F(1.5), whole = F(2.0), zero = I(0), cplx = Z(1.0, 1.0);
  KernelResult c = dispatch(CIRCLE, &two, xs);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(kind_of(c), StorageKind::Float);
  expect_same(c, {F(1.0), F(std::cos(0.5)), F(std::cos(-1.0))}, "2○");
  expect_same(dispatch(CIRCLE, &whole, xs), items_of(c), "a whole float code");
  Item two_arg = I(2);
  EXPECT_EQ(dispatch(INVERSE_CIRCLE, &two, two_arg).mark, FAILED);  // no real result
  for (const Item* code : {&nine, &minus, &half, &cplx})
    EXPECT_EQ(dispatch(CIRCLE, code, xs).mark, FAILED) << item_debug(*code);
  Item p6 = F(0.6);
  expect_same(dispatch(CIRCLE, &zero, p6), {F(0.8)}, "0○0.6");
  expect_same(dispatch(INVERSE_CIRCLE, &zero, p6), {F(0.8)}, "0○⁻¹0.6");
  // Integer and sentinel operands are read as floats.
  expect_same(dispatch(CIRCLE, &zero, typed<int16_t>({1, 0})), {F(0.0), F(1.0)}, "16-bit");
  // The flag makes MAX stand for ∞, whose arctangent is π/2; 3 is still an ordinary number.
  Item s = typed<int64_t>({MAX, 3}, true);
  Item three = I(3);
  expect_same(dispatch(INVERSE_CIRCLE, &three, s), {F(PI / 2), F(std::atan(3.0))}, "sentinels");
  // An array of codes paired item by item is not the route.
  Item codes = typed<int64_t>({1, 2, 3});
  // The lengths match, so the items could be paired; it is the array of codes that makes the route
  // decline.
  EXPECT_EQ(dispatch(CIRCLE, &codes, xs).mark, FAILED);
  EXPECT_EQ(dispatch(CIRCLE, &two, typed<char32_t>({U'a'})).mark, FAILED);
}

TEST(PervasiveCircular, FloorCeilingAndDirectionRetry) {
  KernelResult r = dispatch(FLOOR, nullptr, typed<double>({1.5, INF, -INF, NaN, -0.5}));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(kind_of(r), StorageKind::I64Sentinel);
  // The raw integers are read here because read_back would turn the codes into floats. ∞ is stored
  // as MAX, −∞ as MIN and NaN as MAX − 1.
  const auto e = r.value.as_array().store().elems<int64_t>();
  EXPECT_EQ((std::vector<int64_t>(e.begin(), e.end())), (std::vector<int64_t>{1, MAX, MIN, MAX - 1, -1}));
  // Finite results take the 64-bit store.
  KernelResult c = dispatch(CEILING, nullptr, typed<double>({1.5, -300.25, 2.0000000000000004}));
  EXPECT_EQ(kind_of(c), StorageKind::I64);
  expect_same(c, ints({2, -300, 2}), "ceiling");
  KernelResult d = dispatch(TIMES, nullptr, typed<double>({-0.0, -3.0, NaN, INF}));
  // Only the NaN needs a code: the direction of ∞ is the ordinary integer 1.
  EXPECT_EQ(kind_of(d), StorageKind::I64Sentinel);
  expect_same(d, {I(0), I(-1), F(NaN), I(1)}, "direction");
  // Nothing finite, a result of 2^63 or more, or another code: declined.
  EXPECT_EQ(dispatch(FLOOR, nullptr, typed<double>({INF, NaN})).mark, FAILED);
  EXPECT_EQ(dispatch(FLOOR, nullptr, typed<double>({1.0, 1e300})).mark, FAILED);
  // −2^63 fits 64 bits, but its bit pattern is the code of −∞, so it cannot be stored as a number.
  EXPECT_EQ(dispatch(FLOOR, nullptr, typed<double>({-9223372036854775808.0, INF})).mark, FAILED);
  EXPECT_EQ(dispatch({1, 4}, nullptr, typed<double>({-1.0, INF})).mark, FAILED);
  EXPECT_TRUE(pervasive_items(FLOOR, nullptr, typed<double>({1.0, 1e300}),
                              {MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2}).has_value());
}

// ---------------------------------------------------------------------------
// The sentinel class.

TEST(PervasiveSentinel, PlainExtremeIntegersAreNotReadAsInfinities) {
  // Beside a sentinel operand, a plain 64-bit operand holding one of the four
  // codes makes the route decline; flagged, the same elements are what they
  // code. Narrower widths and Booleans widen.
  const Item ones = typed<int64_t>(std::vector<int64_t>(100, 1), true);
  for (int64_t code : {MIN, MIN + 1, MAX - 1, MAX}) {
    std::vector<int64_t> xs(100, 7);
    xs[70] = code;  // past the first block of 64
    const Item plain = typed<int64_t>(xs), marked = typed<int64_t>(xs, true), scalar = I(code);
    EXPECT_EQ(dispatch(PLUS, &plain, ones).mark, FAILED) << code;
    EXPECT_EQ(dispatch(PLUS, &scalar, ones).mark, FAILED) << code;
    EXPECT_TRUE(dispatch(PLUS, &marked, ones).has_value()) << code;
  }
  const Item inf_one = typed<int64_t>({MAX, 1}, true);
  // The nearest integers to the codes that are still ordinary. MAX − 2 beside ∞ gives ∞, and MIN +
  // 2 + 1 gives MIN + 3, which is no code either.
  const Item near = typed<int64_t>({MAX - 2, MIN + 2});
  expect_same(dispatch(PLUS, &near, inf_one), {F(INF), I(MIN + 3)}, "beside the codes");
  const Item narrow = typed<int16_t>({-3, 300});
  expect_same(dispatch(PLUS, &narrow, inf_one), {F(INF), I(301)}, "16 bits");
  const Item bits = bools({1, 0});
  expect_same(dispatch(PLUS, &bits, inf_one), {F(INF), I(1)}, "Booleans");

  // (5 ∞) + (2^63 − 1) is exact: the plain operand makes the route decline.
  Item s = typed<int64_t>({5, MAX}, true);
  Item big = I(MAX);
  FrameAgreement ag = agreed(&s, big);
  EXPECT_EQ(pervasive_dispatch(PLUS, &s, big, ag).mark, FAILED);
  // The item road is not bound to 64 bits, so it can give both the exact sum 2^63 + 4 and the ∞
  // beside it.
  auto r = pervasive_items(PLUS, &s, big, ag);
  ASSERT_TRUE(r.has_value());
  std::vector<Item> got = read_back(*r);
  EXPECT_EQ(got[0].tag(), Tag::Rational);  // 2^63 + 4
  EXPECT_TRUE(got[1].is(Tag::Float) && got[1].as_f64() == INF);
}

TEST(PervasiveSentinel, AnswersAreAlwaysFlagged) {
  // The store holds MAX and MAX − 1 without the flag, so they still read as plain integers. Each
  // block needs a new one because marking may change the store in place.
  auto fresh = [] { return KernelResult::of(typed<int64_t>({1, MAX, MAX - 1})); };
  {  // alone: marked in place
    KernelResult r = fresh();
    const Storage* before = &r.value.as_array().store();
    KernelResult m = sentinel_class_answer(std::move(r), true);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(&m.value.as_array().store(), before);
    EXPECT_EQ(m.value.as_array().store().kind(), StorageKind::I64Sentinel);
  }
  {  // still held elsewhere: a marked copy, the other holder untouched
    KernelResult r = fresh();
    // This copy is a second holder of the store. Marking in place would turn its MAX into ∞ behind
    // its back.
    Item other = r.value;
    KernelResult m = sentinel_class_answer(std::move(r), true);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m.value.as_array().store().kind(), StorageKind::I64Sentinel);
    EXPECT_FALSE(other.as_array().store().sentinels());
    std::vector<Item> got = read_back(m.value);
    EXPECT_TRUE(same_item(got[1], F(INF)));
    EXPECT_TRUE(same_item(got[2], F(NaN)));
  }
  {  // codes in the store are marked even when the kernel did not say so
    KernelResult r = fresh();
    Item other = r.value;
    KernelResult m = sentinel_class_answer(std::move(r), false);
    EXPECT_EQ(m.value.as_array().store().kind(), StorageKind::I64Sentinel);
  }
  KernelResult plain = sentinel_class_answer(KernelResult::of(typed<int64_t>({1, 2})), false);
  EXPECT_FALSE(plain.value.as_array().store().sentinels());
  // A float store cannot carry the mark, so an answer said to hold codes is refused there.
  EXPECT_EQ(sentinel_class_answer(KernelResult::of(typed<double>({INF})), true).mark, FAILED);
  // An unhandled call comes out as a failed one, so callers see a single kind of refusal.
  EXPECT_EQ(sentinel_class_answer(KernelResult::not_handled(), false).mark, FAILED);
  EXPECT_TRUE(sentinel_class_answer(KernelResult::of(bools({1})), false).has_value());  // comparisons pass
}

}  // namespace
}  // namespace kavrel
