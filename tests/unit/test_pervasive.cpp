#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "agreement/agreement.hpp"
#include "array/keys.hpp"
#include "agreed.hpp"
#include "call_fixture.hpp"
#include "items.hpp"
#include "number/compare.hpp"
#include "number/ops.hpp"
#include "pervasive/boolean.hpp"
#include "pervasive/characters.hpp"
#include "pervasive/circular.hpp"
#include "pervasive/compare_scalar.hpp"
#include "pervasive/entry.hpp"
#include "pervasive/families.hpp"
#include "pervasive/float_rules.hpp"
#include "pervasive/inner.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/pervasive.hpp"
#include "pervasive/sentinel.hpp"
#include "primitive/apply_scalar.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// ---------------------------------------------------------------------------
// Route choice.

PositionalMap rep(uint64_t c) { return {PositionalMap::Repeated, c}; }
PositionalMap cyc(uint64_t c) { return {PositionalMap::Cyclic, c}; }
PositionalMap other(uint8_t kind) { return {kind, 1}; }

struct MapPair {
  PositionalMap l, r;
};

// A map pair for each route, scalars on either side included.
std::vector<MapPair> route_map_pairs() {
  return {{MAP_IDENTITY, MAP_IDENTITY}, {MAP_SINGLE, MAP_IDENTITY}, {MAP_IDENTITY, MAP_SINGLE},
          {MAP_IDENTITY, rep(4)},       {rep(4), MAP_IDENTITY},       {rep(4), cyc(4)},
          {MAP_IDENTITY, cyc(4)},       {cyc(4), rep(4)},             {cyc(4), MAP_IDENTITY},
          {rep(3), rep(3)},             {MAP_SINGLE, rep(6)},         {cyc(6), MAP_SINGLE}};
}

TEST(PervasiveRoute, TableOfMapPairs) {
  struct Case {
    PositionalMap l, r;
    RouteChoice want;
  };
  const Case cases[] = {
      {MAP_SINGLE, MAP_IDENTITY, {Route::ScalarLeft, 0}},
      {MAP_SINGLE, MAP_SINGLE, {Route::General, 0}},
      {MAP_SINGLE, rep(3), {Route::General, 0}},  // a faster route exists but is not taken
      {MAP_SINGLE, cyc(3), {Route::General, 0}},
      {MAP_IDENTITY, MAP_SINGLE, {Route::ScalarRight, 0}},
      {MAP_IDENTITY, MAP_IDENTITY, {Route::Zipped, 0}},
      {MAP_IDENTITY, rep(4), {Route::FramesRight, 4}},
      {rep(4), MAP_IDENTITY, {Route::FramesLeft, 4}},
      {rep(4), cyc(4), {Route::OuterLeft, 4}},
      {rep(4), cyc(5), {Route::General, 0}},
      {MAP_IDENTITY, cyc(1), {Route::OuterLeft, 1}},  // equal counts tested before count 1
      {MAP_IDENTITY, cyc(5), {Route::FramesZipped, 5}},
      {rep(4), rep(4), {Route::General, 0}},
      {rep(4), MAP_SINGLE, {Route::General, 0}},
      {MAP_IDENTITY, other(5), {Route::General, 0}},
      {cyc(3), rep(3), {Route::OuterRight, 3}},
      {cyc(1), MAP_IDENTITY, {Route::OuterRight, 1}},
      {cyc(3), MAP_IDENTITY, {Route::CyclicLeft, 3}},
      {cyc(3), rep(2), {Route::General, 0}},
      {cyc(3), MAP_SINGLE, {Route::General, 0}},
      {other(3), MAP_IDENTITY, {Route::General, 0}},
      {other(5), MAP_SINGLE, {Route::General, 0}},
  };
  for (const Case& c : cases) {
    RouteChoice got = choose_route(c.l, c.r);
    EXPECT_EQ(got, c.want) << int(c.l.kind) << "/" << c.l.count << " vs " << int(c.r.kind) << "/" << c.r.count
                           << ": got route " << int(got.route) << " cell " << got.cell;
  }
}

// A forcing holds for its scope and gives back the roads before it, so that
// nested forcings and an early return leave the ordinary roads behind; the
// general road alone is the agreement's to ask, whatever the forcing.
TEST(PervasiveRoute, ForcedRoadsNestAndRestore) {
  FrameAgreement zip{MAP_IDENTITY, MAP_IDENTITY, Dims{4}, 4};
  ASSERT_NE(agreement_route(zip).route, Route::General);
  {
    ForcedRoads outer({.skip_special_routes = true});
    {
      ForcedRoads inner({.skip_special_routes = false});
      EXPECT_FALSE(ForcedRoads::skip_special_routes());
    }
    EXPECT_TRUE(ForcedRoads::skip_special_routes());
    EXPECT_NE(agreement_route(zip).route, Route::General);
  }
  EXPECT_FALSE(ForcedRoads::skip_special_routes());
  zip.general_road_only = true;
  EXPECT_EQ(agreement_route(zip).route, Route::General);
}

TEST(PervasiveRoute, PositionalMapPositions) {
  const std::vector<uint64_t> rep3 = {0, 0, 0, 1, 1, 1, 2};
  const std::vector<uint64_t> cyc3 = {0, 1, 2, 0, 1, 2, 0};
  for (uint64_t i = 0; i < rep3.size(); ++i) {
    EXPECT_EQ(positional_map_get(MAP_SINGLE, i), 0u);
    EXPECT_EQ(positional_map_get(MAP_IDENTITY, i), i);
    EXPECT_EQ(positional_map_get(rep(3), i), rep3[i]);
    EXPECT_EQ(positional_map_get(cyc(3), i), cyc3[i]);
  }
}

// ---------------------------------------------------------------------------
// The roads of whole runs.

struct CheckedAdd8 {  // fails where the sum leaves 8 bits
  static constexpr bool fallible = true;
  static uint8_t apply(uint8_t a, uint8_t b, Fail& f) {
    unsigned s = unsigned(a) + b;
    f |= unsigned(s > 255);
    return s <= 255 ? uint8_t(s) : 0;
  }
};
struct Minus {
  static constexpr bool fallible = false;
  static int32_t apply(int32_t a, int32_t b, Fail&) { return a - b; }
};

// The roads over whole runs: a scalar on either side, two runs side by side.
// One failing element fails the run; fewer elements than results is a
// broken invariant, not a short result.
TEST(PervasiveFill, RoadsAndFailures) {
  auto values = [](const auto& out) {
    EXPECT_TRUE(out.has_value());
    using T = std::decay_t<decltype((*out)[0])>;
    return out ? std::vector<T>(out->begin(), out->end()) : std::vector<T>();
  };
  const uint8_t xs[] = {1, 250, 3, 4}, fits[] = {1, 245, 3, 4}, ten[] = {10};
  const FrameAgreement as4{MAP_IDENTITY, MAP_SINGLE, Dims{4}, 4};
  EXPECT_FALSE((run_route<CheckedAdd8>({Route::ScalarRight, 0}, as4, std::span<const uint8_t>(xs),
                                       std::span<const uint8_t>(ten))));
  EXPECT_EQ(values(run_route<CheckedAdd8>({Route::ScalarRight, 0}, as4, std::span<const uint8_t>(fits),
                                          std::span<const uint8_t>(ten))),
            (std::vector<uint8_t>{11, 255, 13, 14}));

  const int32_t l[] = {10, 20, 30}, r[] = {1, 2, 3}, hundred[] = {100};
  const FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{3}, 3}, as{MAP_IDENTITY, MAP_SINGLE, Dims{3}, 3},
      aa{MAP_IDENTITY, MAP_IDENTITY, Dims{3}, 3};
  using S = std::span<const int32_t>;
  EXPECT_EQ(values(run_route<Minus>({Route::ScalarLeft, 0}, sa, S(hundred), S(r))), (std::vector<int32_t>{99, 98, 97}));
  EXPECT_EQ(values(run_route<Minus>({Route::ScalarRight, 0}, as, S(l), S(hundred))),
            (std::vector<int32_t>{-90, -80, -70}));
  EXPECT_EQ(values(run_route<Minus>({Route::Zipped, 0}, aa, S(l), S(r))), (std::vector<int32_t>{9, 18, 27}));

  const FrameAgreement four{MAP_IDENTITY, MAP_IDENTITY, Dims{4}, 4}, sa4{MAP_SINGLE, MAP_IDENTITY, Dims{4}, 4};
  EXPECT_THROW((run_route<Minus>({Route::Zipped, 0}, four, S(l), S(r))), InternalFault);
  EXPECT_THROW((run_route<Minus>({Route::ScalarLeft, 0}, sa4, S(hundred), S(l))), InternalFault);
}

// A rule that binds its scalar: the bound form computes once what apply
// computes per element, and the scalar roads give what the general road
// gives.
struct ShiftedProduct {  // x × y + x
  static constexpr bool fallible = false;
  static int64_t apply(int64_t x, int64_t y, Fail&) { return x * y + x; }
  struct Left {
    int64_t x;
    int64_t apply(int64_t y, Fail&) const { return x * (y + 1); }
  };
  struct Right {
    int64_t y1;  // y + 1
    int64_t apply(int64_t x, Fail&) const { return x * y1; }
  };
  static Left bind_left(int64_t x) { return {x}; }
  static Right bind_right(int64_t y) { return {y + 1}; }
};

TEST(PervasiveFill, BoundScalars) {
  const std::vector<int64_t> v = {3, -2, 0, 7, 11};
  const std::vector<int64_t> five = {5};
  for (auto [l, r] : {std::pair{MAP_SINGLE, MAP_IDENTITY}, std::pair{MAP_IDENTITY, MAP_SINGLE}}) {
    const bool scalar_left = map_is_single(l);
    FrameAgreement ag{l, r, Dims{5}, 5};
    const std::span<const int64_t> x = scalar_left ? std::span<const int64_t>(five) : v;
    const std::span<const int64_t> y = scalar_left ? std::span<const int64_t>(v) : five;
    auto fast = run_route<ShiftedProduct>(choose_route(l, r), ag, x, y);
    auto slow = run_route<ShiftedProduct>({Route::General, 0}, ag, x, y);
    ASSERT_TRUE(fast && slow);
    EXPECT_EQ((std::vector<int64_t>(fast->begin(), fast->end())), (std::vector<int64_t>(slow->begin(), slow->end())));
  }
}

// ---------------------------------------------------------------------------
// Route drivers: every route gives what the general route gives, for each
// consistent pair of maps.

struct Tagged {  // non-commutative and of mixed types: swapped operands show
  static constexpr bool fallible = true;
  static int64_t apply(uint8_t a, int32_t b, Fail& f) {
    f |= unsigned(b == 13);
    return b == 13 ? 0 : int64_t(a) * 100000 + b;
  }
};

size_t operand_size(PositionalMap m, size_t n) {
  if (map_is_single(m)) return 1;
  return m.kind == PositionalMap::Repeated ? n / m.count : m.count;
}

TEST(PervasiveRoute, EveryRouteEqualsTheGeneralRoute) {
  const PositionalMap maps[] = {MAP_SINGLE, MAP_IDENTITY, rep(3), rep(4), cyc(1), cyc(3), cyc(4)};
  const size_t n = 12;
  std::mt19937_64 rng(4102);
  std::uniform_int_distribution<int32_t> d(0, 40);
  for (PositionalMap lm : maps)
    for (PositionalMap rm : maps) {
      FrameAgreement ag{lm, rm, Dims{n}, n};
      std::vector<uint8_t> l(operand_size(lm, n));
      std::vector<int32_t> r(operand_size(rm, n));
      for (auto& x : l) x = uint8_t(d(rng));
      for (int round = 0; round < 2; ++round) {
        for (auto& y : r) y = d(rng) + (round == 0 ? 100 : 0);  // round 1 may hold failing 13s
        RouteChoice route = choose_route(lm, rm);
        auto fast = run_route<Tagged, uint8_t, int32_t>(route, ag, l, r);
        auto slow = run_route<Tagged, uint8_t, int32_t>({Route::General, 0}, ag, l, r);
        std::string what = std::to_string(int(lm.kind)) + "/" + std::to_string(lm.count) + " vs " +
                           std::to_string(int(rm.kind)) + "/" + std::to_string(rm.count) + " route " +
                           std::to_string(int(route.route));
        ASSERT_EQ(fast.has_value(), slow.has_value()) << what;
        if (!fast) continue;
        ASSERT_EQ(fast->size(), n) << what;
        EXPECT_EQ((std::vector<int64_t>(fast->begin(), fast->end())),
                  (std::vector<int64_t>(slow->begin(), slow->end())))
            << what;
      }
    }
}

struct FailsAtFour {
  static constexpr bool fallible = true;
  static int32_t apply(int32_t a, int32_t b, Fail& f) {
    f |= unsigned(a == 4);
    return a + b;
  }
};

TEST(PervasiveRoute, FramesFailAndCheckChunks) {
  // Cell 1 (elements 3 to 5) fails, which fails the whole call.
  const std::vector<int32_t> l = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<int32_t> r = {10, 20, 30};
  FrameAgreement ag{MAP_IDENTITY, rep(3), Dims{9}, 9};
  auto got = run_route<FailsAtFour>(choose_route(ag.left, ag.right), ag, std::span<const int32_t>(l),
                                    std::span<const int32_t>(r));
  EXPECT_FALSE(got.has_value());
  EXPECT_THROW((run_route<FailsAtFour>({Route::FramesRight, 0}, ag, std::span<const int32_t>(l),
                                       std::span<const int32_t>(r))),
               InternalFault);
  // An identity map over too short an operand.
  FrameAgreement long_ag{MAP_IDENTITY, MAP_IDENTITY, Dims{12}, 12};
  EXPECT_THROW((run_route<FailsAtFour>({Route::Zipped, 0}, long_ag, std::span<const int32_t>(l),
                                       std::span<const int32_t>(l))),
               InternalFault);
}

// A run looks for an interrupt once per block of elements: lent an
// interrupted evaluation, it stops and answers none, and the lender holds
// the error.
TEST(PervasiveRoute, ARunStopsWhenItsEvaluationIsInterrupted) {
  const size_t n = 4 * size_t(POLL_BLOCK_ELEMENTS);
  const std::vector<uint8_t> ones(n, 1);
  const FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n};
  for (bool interrupted : {false, true}) {
    EvalControl control;
    control.interrupt->store(interrupted);
    KernelPolling polling(control, SourceSpan{});
    auto r = run_route<CheckedAdd8>(agreement_route(ag), ag, std::span<const uint8_t>(ones),
                                    std::span<const uint8_t>(ones));
    EXPECT_EQ(r.has_value(), !interrupted);
    EXPECT_EQ(polling.outcome().has_value(), !interrupted);
    if (interrupted) {
      EXPECT_EQ(polling.outcome().error().kind, ErrorCode::Interrupt);
    }
  }
}

struct Halve {
  static constexpr bool fallible = true;
  static double apply(int16_t y, Fail& f) {
    f |= unsigned(y == -32768);
    return y / 2.0;
  }
};

TEST(PervasiveRoute, MonadicRuns) {
  const std::vector<int16_t> y = {2, -3, 5};
  auto straight = run_monadic<Halve>({MAP_SINGLE, MAP_IDENTITY, Dims{3}, 3}, std::span<const int16_t>(y));
  ASSERT_TRUE(straight.has_value());
  EXPECT_EQ((std::vector<double>(straight->begin(), straight->end())), (std::vector<double>{1.0, -1.5, 2.5}));
  auto repeated = run_monadic<Halve>({MAP_SINGLE, rep(2), Dims{6}, 6}, std::span<const int16_t>(y));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ((std::vector<double>(repeated->begin(), repeated->end())),
            (std::vector<double>{1.0, 1.0, -1.5, -1.5, 2.5, 2.5}));
  const std::vector<int16_t> bad = {1, -32768};
  EXPECT_FALSE((run_monadic<Halve>({MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2}, std::span<const int16_t>(bad))));
}

// ---------------------------------------------------------------------------
// The entry.

constexpr PrimitiveCode PLUS{0, 0}, MINUS{0, 1}, DIVIDE{0, 3}, NOT{1, 14}, EQUAL{4, 0};

// A call as the product makes it of two operands: the typed routes, then
// the item road with the call's rules.
Result<Item> apply(PrimitiveCode code, const Item* left, const Item& right) {
  CallFixture call;
  return primitive_result_assemble(code, left ? std::optional<Item>(*left) : std::nullopt, right, call.ctx, false,
                                   agreed(left, right));
}

void expect_items(const Result<Item>& r, const Dims& dims, const std::vector<Item>& want) {
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->tag(), Tag::Array);
  EXPECT_EQ(r->as_array().dims(), dims);
  std::vector<Item> got = read_back(*r);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same_item(got[i], want[i])) << i << ": " << item_debug(got[i]) << " vs " << item_debug(want[i]);
}

TEST(PervasiveApply, PairsScalarsAndArraysInOrder) {
  Item v = typed<int16_t>({1, 2, 3});
  Item ten = I(10);
  expect_items(apply(MINUS, &ten, v), {3}, {I(9), I(8), I(7)});
  expect_items(apply(MINUS, &v, ten), {3}, {I(-9), I(-8), I(-7)});
  Item w = typed<double>({0.5, -0.0, INF});
  expect_items(apply(MINUS, &v, w), {3}, {F(0.5), F(2.0), F(-INF)});
  expect_items(apply(MINUS, nullptr, w), {3}, {F(-0.5), F(0.0), F(-INF)});
  expect_items(apply(DIVIDE, &w, ten), {3}, {F(0.05), F(-0.0), F(INF)});
  {  // integers divide exactly
    Result<Item> q = apply(DIVIDE, &v, ten);
    ASSERT_TRUE(q.has_value());
    for (const Item& e : read_back(*q)) EXPECT_EQ(e.tag(), Tag::Rational);
  }
  expect_items(apply(NOT, nullptr, typed<uint8_t>({0, 1})), {2}, {B(true), B(false)});
  // Exact where the value model is exact: no wrap-around at 64 bits.
  Item big = typed<int64_t>({std::numeric_limits<int64_t>::max()});
  Item one = I(1);
  Result<Item> r = apply(PLUS, &big, one);
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(read_back(*r)[0].tag(), Tag::Integer);

  // Two scalars: a rank-0 array of one item.
  Item two = I(2);
  expect_items(apply(PLUS, &two, two), {}, {I(4)});
}

// The typed routes and the item road by the number rules alone leave these
// to the call's rules.
TEST(PervasiveApply, NumberRulesLeaveWhatTheyCannotCompute) {
  Item chars = typed<char32_t>({U'a', U'b'});
  Item one = I(1);
  Item nested = mixed({I(1), vec({I(2), I(3)})});
  Item v = typed<int32_t>({1, 2});
  Item cplx = Z(1.0, 2.0);
  struct Case {
    const char* what;
    PrimitiveCode code;
    const Item* left;
    const Item* right;
  };
  const Case cases[] = {
      {"character with number", PLUS, &chars, &one},
      {"monadic on characters", MINUS, nullptr, &chars},
      {"nested operand", PLUS, &one, &nested},
      {"a code with no number function", PrimitiveCode{4, 7}, &v, &v},
      {"an order of complex numbers", PrimitiveCode{4, 2}, &one, &cplx},
      {"a code with no monadic function", PrimitiveCode{1, 6}, nullptr, &v},
  };
  for (const Case& c : cases) {
    const FrameAgreement ag = agreed(c.left, *c.right);
    EXPECT_EQ(pervasive_dispatch(c.code, c.left, *c.right, ag).mark, KernelResult::Mark::Failed) << c.what;
    EXPECT_FALSE(pervasive_items(c.code, c.left, *c.right, ag).has_value()) << c.what;
  }
}

TEST(PervasiveApply, ComparisonsOnTheItemRoad) {
  Item x = typed<double>({1.0, NaN, 2.0, 1.0 + 1e-15});
  Item y = typed<int32_t>({1, 1, 3, 1});
  struct Case {
    uint8_t variant;
    std::vector<Item> want;
  };
  const Case cases[] = {
      {0, {B(true), B(false), B(false), B(true)}},  // tolerant =
      {1, {B(false), B(true), B(true), B(false)}},
      {2, {B(false), B(false), B(true), B(false)}},  // NaN is unordered: the four orders are false
      {3, {B(true), B(false), B(true), B(true)}},
      {4, {B(false), B(false), B(false), B(false)}},
      {5, {B(true), B(false), B(false), B(true)}},
  };
  for (const Case& c : cases) expect_items(apply({4, c.variant}, &x, y), Dims{4}, c.want);
}

// ---------------------------------------------------------------------------
// Result builders and typed conversions.

template <class T>
Buf<T> buf_of(std::vector<T> xs) {
  Buf<T> b(xs.size());
  for (T x : xs) b.push_back(x);
  return b;
}

TEST(PervasiveResults, NarrowingChoosesTheNarrowestIntegerWidth) {
  struct Case {
    std::vector<int64_t> values;
    StorageKind want;
  };
  const Case cases[] = {
      {{0, 1, 1, 0}, StorageKind::U8},  // never Boolean
      {{}, StorageKind::U8},
      {{255}, StorageKind::U8},
      {{-1, 0}, StorageKind::I16},
      {{256}, StorageKind::I16},
      {{-32768, 32767}, StorageKind::I16},
      {{-32769}, StorageKind::I32},
      {{INT32_MIN, INT32_MAX}, StorageKind::I32},
      {{int64_t(1) << 31}, StorageKind::I64},
      {{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}, StorageKind::I64},
  };
  for (const Case& c : cases) {
    KernelResult r = array_from_i64_results_narrowed(Dims{c.values.size()}, buf_of(c.values));
    ASSERT_TRUE(r.has_value());
    const Storage& s = r.value.as_array().store();
    EXPECT_EQ(s.kind(), c.want) << c.values.size();
    EXPECT_FALSE(s.sentinels());
    std::vector<Item> got = read_back(r.value);
    ASSERT_EQ(got.size(), c.values.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].as_int(), c.values[i]);
  }
  // Narrower inputs narrow too, and a vector already at its width is kept.
  KernelResult a = array_from_i32_results_narrowed(Dims{2}, buf_of<int32_t>({-5, 300}));
  EXPECT_EQ(a.value.as_array().store().kind(), StorageKind::I16);
  KernelResult b = array_from_i16_results_narrowed(Dims{2}, buf_of<int16_t>({7, 200}));
  EXPECT_EQ(b.value.as_array().store().kind(), StorageKind::U8);
  KernelResult c = array_from_u8_results_narrowed(Dims{1}, buf_of<uint8_t>({1}));
  EXPECT_EQ(c.value.as_array().store().kind(), StorageKind::U8);
}

TEST(PervasiveResults, PlainBuildersKeepTheKernelsWidth) {
  EXPECT_EQ(array_from_byte_results(Dims{2}, buf_of<uint8_t>({0, 1})).value.as_array().store().kind(),
            StorageKind::Boolean);
  EXPECT_EQ(array_from_u8_results(Dims{1}, buf_of<uint8_t>({1})).value.as_array().store().kind(), StorageKind::U8);
  EXPECT_EQ(array_from_i16_results(Dims{1}, buf_of<int16_t>({1})).value.as_array().store().kind(), StorageKind::I16);
  EXPECT_EQ(array_from_i32_results(Dims{1}, buf_of<int32_t>({1})).value.as_array().store().kind(), StorageKind::I32);
  EXPECT_EQ(array_from_i64_results(Dims{1}, buf_of<int64_t>({1})).value.as_array().store().kind(), StorageKind::I64);
  KernelResult f = array_from_f64_results(Dims{1, 2}, buf_of<double>({-0.0, NaN}));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f.value.as_array().store().kind(), StorageKind::Float);
  EXPECT_EQ(f.value.as_array().dims(), (Dims{1, 2}));
}

TEST(PervasiveResults, RefusedConstructionIsTheFailedMark) {
  // Counts that differ from the dimensions' product.
  EXPECT_EQ(array_from_byte_results(Dims{3}, buf_of<uint8_t>({1})).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(array_from_i64_results_narrowed(Dims{2000000000}, buf_of<int64_t>({1})).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(array_from_f64_results(Dims{0}, buf_of<double>({1.0})).mark, KernelResult::Mark::Failed);
}

TEST(PervasiveResults, IntegerConversionsExtendOrCut) {
  const int16_t i16[] = {-1, 300};
  const uint8_t u8[] = {255, 0};
  const int64_t i64[] = {-1, 0x1234567890};
  auto i32_of_i16 = storage_as_i32({IntegerWidth::I16, i16, 2});
  EXPECT_EQ(std::vector<int32_t>(i32_of_i16.span().begin(), i32_of_i16.span().end()), (std::vector<int32_t>{-1, 300}));
  auto i32_of_u8 = storage_as_i32({IntegerWidth::U8, u8, 2});
  EXPECT_EQ(i32_of_u8.span()[0], 255);
  auto i64_of_u8 = storage_as_i64({IntegerWidth::U8, u8, 2});
  EXPECT_EQ(i64_of_u8.span()[0], 255);
  auto u8_of_i64 = storage_as_u8({IntegerWidth::I64, i64, 2});
  EXPECT_EQ(u8_of_i64.span()[0], 255);
  EXPECT_EQ(u8_of_i64.span()[1], 0x90);
  auto i16_of_i64 = storage_as_i16({IntegerWidth::I64, i64, 2});
  EXPECT_EQ(i16_of_i64.span()[1], int16_t(0x7890));
  // The wanted width is borrowed, not copied.
  auto same = storage_as_i16({IntegerWidth::I16, i16, 2});
  EXPECT_EQ(same.data(), i16);
  const uint8_t bytes[] = {0, 1, 255};
  EXPECT_EQ(bytes_widen_i64(bytes)[2], 255);
}

// A long widening copy looks once a block: told to stop, it leaves zeros
// where it did not copy, and its caller's polling holds the interrupt.
TEST(PervasiveResults, AWideningCopyStopsWhenInterrupted) {
  const size_t n = 4 * size_t(POLL_BLOCK_ELEMENTS);
  const std::vector<uint8_t> sevens(n, 7);
  for (bool interrupted : {false, true}) {
    EvalControl control;
    control.interrupt->store(interrupted);
    KernelPolling polling(control, SourceSpan{});
    const Converted<int64_t> w = storage_as_i64({IntegerWidth::U8, sevens.data(), n});
    ASSERT_EQ(w.size(), n);
    EXPECT_EQ(w.span()[0], 7);
    EXPECT_EQ(w.span()[n - 1], interrupted ? 0 : 7);
    EXPECT_EQ(polling.outcome().has_value(), !interrupted);
  }
}

// The last element of a result as a double (a complex one's real part);
// none for a failed one.
std::optional<double> last_of(const KernelResult& r) {
  if (!r.has_value()) return std::nullopt;
  const TypedView v = value_typed_view(r.value);
  return visit_view(v, []<class T>(std::span<const T> s, auto) -> std::optional<double> {
    if constexpr (std::is_same_v<T, Complex>) return s.back().re;
    else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, char32_t>) return double(s.back());
    else return std::nullopt;
  });
}

// The other passes over a whole long store around the typed kernels look
// once a block too: told to stop, the join of an inner product's rows, the
// screen of its float side, the builders of complex and sentinel results and
// float rounding's scan for a finite element fail, and the conversions leave zeros where they did not write; the
// caller's polling holds the interrupt. Without one each gives its answer.
TEST(PervasiveResults, LongPassesStopWhenInterrupted) {
  const size_t n = 4 * size_t(POLL_BLOCK_ELEMENTS);
  Buf<uint8_t> ones;
  ones.fill_n(n, 1);
  const Item bits = array_item_new(Dims{n}, Storage::booleans(std::move(ones)));
  const Item reals = typed(std::vector<double>(n, 1.5)), narrow = typed(std::vector<uint8_t>(n, 7));
  const Item wide = typed(std::vector<int32_t>(n, 70000)), complexes = typed(std::vector<Complex>(n, {1.0, 2.0}));
  const Item sentinels = typed(std::vector<int64_t>(n, 5), true);
  const auto join = [](const Item& a, const Item& b) {
    return [=] { return last_of(join_product_rows({a, b}, Dims{2, n})); };
  };
  struct Pass {
    const char* what;
    std::function<std::optional<double>()> run;
    std::optional<double> whole;       // its last element, uninterrupted
    std::optional<double> stopped;     // and interrupted: none where it fails
  };
  const Pass passes[] = {
      {"join of Booleans", join(bits, bits), 1, std::nullopt},
      {"join of floats", join(reals, reals), 1.5, std::nullopt},
      {"join of integers, narrowed", join(narrow, wide), 70000, std::nullopt},
      {"join of floats and complexes", join(complexes, reals), 1.5, std::nullopt},
      {"screen of the float side",
       [&] { return std::optional<double>(product_floats_screened(prim::floor, value_typed_view(reals))); }, 1, 0},
      {"complex results all real", [&] {
         Buf<Complex> b;
         b.fill_n(n, Complex{2.0, 0.0});
         return last_of(array_from_complex_results(Dims{n}, std::move(b)));
       }, 2, std::nullopt},
      {"sentinel results without a code", [&] {
         Buf<int64_t> b;
         b.fill_n(n, 9);
         bool specials = false;
         return last_of(sentinel_results_array(Dims{n}, std::move(b), specials));
       }, 9, std::nullopt},
      {"sentinels as floats", [&] { return std::optional<double>(values_as_f64(sentinels)->span().back()); }, 5, 0},
      {"integers as complexes", [&] { return std::optional<double>(values_as_complex(narrow)->span().back().re); }, 7, 0},
      {"float floor's scan for a finite element, none there", [&] {
         const std::vector<double> v(n, INFINITY);
         return last_of(float_rounding_retry(prim::floor, v, FrameAgreement{MAP_SINGLE, MAP_IDENTITY, Dims{n}, n}));
       }, std::nullopt, std::nullopt},
  };
  for (const Pass& p : passes)
    for (bool interrupted : {false, true}) {
      EvalControl control;
      control.interrupt->store(interrupted);
      KernelPolling polling(control, SourceSpan{});
      EXPECT_EQ(p.run(), interrupted ? p.stopped : p.whole) << p.what << " " << interrupted;
      EXPECT_EQ(polling.outcome().has_value(), !interrupted) << p.what;
    }
}

TEST(PervasiveResults, ValueConversions) {
  auto s = values_as_f64(typed<int64_t>({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 1, std::numeric_limits<int64_t>::min() + 1, 7}, true));
  ASSERT_TRUE(s.has_value());
  const double want[] = {-INF, INF, NaN, NaN, 7.0};
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(same_double(s->span()[i], want[i])) << i;
  // Without the flag the same values are plain integers.
  auto plain = values_as_f64(typed<int64_t>({std::numeric_limits<int64_t>::max() - 1}));
  EXPECT_EQ(plain->span()[0], 9223372036854775806.0);
  Item fl = typed<double>({1.5, -0.0});
  auto borrowed = values_as_f64(fl);
  EXPECT_EQ(borrowed->data(), fl.as_array().store().elems<double>().data());  // not copied
  EXPECT_EQ(values_as_f64(I(3))->span()[0], 3.0);
  EXPECT_EQ(values_as_f64(B(true))->span()[0], 1.0);
  EXPECT_EQ(values_as_f64(typed<int16_t>({-3}))->span()[0], -3.0);
  EXPECT_FALSE(values_as_f64(typed<Complex>({{1.0, 0.0}})).has_value());
  EXPECT_FALSE(values_as_f64(Z(1.0, 0.0)).has_value());
  EXPECT_FALSE(values_as_f64(C(U'a')).has_value());
  EXPECT_FALSE(values_as_f64(mixed({I(1), F(2.0)})).has_value());

  Buf<uint8_t> bb = buf_of<uint8_t>({0, 1});
  auto c = values_as_complex(array_item_new(Dims{2}, Storage::booleans(std::move(bb))));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->span()[0].re, 0.0);
  EXPECT_EQ(c->span()[1].re, 1.0);
  EXPECT_EQ(c->span()[1].im, 0.0);
  auto cs = values_as_complex(typed<int64_t>({std::numeric_limits<int64_t>::max()}, true));
  EXPECT_EQ(cs->span()[0].re, INF);
  Item z = typed<Complex>({{1.0, 2.0}});
  EXPECT_EQ(values_as_complex(z)->data(), z.as_array().store().elems<Complex>().data());
  EXPECT_FALSE(values_as_complex(C(U'a')).has_value());
}

// ---------------------------------------------------------------------------
// Boolean kernels.

Item bools(std::vector<uint8_t> xs) { return array_item_new(Dims{xs.size()}, Storage::booleans(buf_of(xs))); }

std::vector<int64_t> ints_of(const Item& v) {
  std::vector<int64_t> out;
  for (const Item& it : read_back(v)) out.push_back(it.tag() == Tag::Boolean ? int64_t(it.as_bool()) : it.as_int());
  return out;
}

TEST(PervasiveBoolean, TruthTablesOfTheTenOperations) {
  struct Case {
    PrimitiveCode code;
    std::vector<int64_t> want;  // for l r = 0 0, 0 1, 1 0, 1 1
  };
  const Case cases[] = {
      {{1, 11}, {0, 0, 0, 1}}, {{1, 1}, {0, 0, 0, 1}},  {{1, 10}, {0, 1, 1, 1}}, {{1, 2}, {0, 1, 1, 1}},
      {{1, 12}, {1, 1, 1, 0}}, {{1, 13}, {1, 0, 0, 0}}, {{4, 0}, {1, 0, 0, 1}},  {{4, 1}, {0, 1, 1, 0}},
      {{4, 2}, {0, 1, 0, 0}},  {{4, 3}, {1, 1, 0, 1}},  {{4, 4}, {0, 0, 1, 0}},  {{4, 5}, {1, 0, 1, 1}},
  };
  const uint8_t l[] = {0, 0, 1, 1}, r[] = {0, 1, 0, 1};
  for (const Case& c : cases) {
    std::string what = std::to_string(c.code.id) + "/" + std::to_string(c.code.variant);
    FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{4}, 4};
    KernelResult got = boolean_dispatch(c.code, l, r, ag);
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_EQ(got.value.as_array().store().kind(), StorageKind::Boolean) << what;
    EXPECT_EQ(ints_of(got.value), c.want) << what;
    // Each scalar on its own side gives the same table entries.
    for (size_t k = 0; k < 2; ++k) {
      const uint8_t s[] = {uint8_t(k)};
      FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2}, as{MAP_IDENTITY, MAP_SINGLE, Dims{2}, 2};
      const uint8_t run[] = {0, 1};
      EXPECT_EQ(ints_of(boolean_dispatch(c.code, s, run, sa).value),
                (std::vector<int64_t>{c.want[2 * k], c.want[2 * k + 1]}))
          << what << " scalar left " << k;
      EXPECT_EQ(ints_of(boolean_dispatch(c.code, run, s, as).value), (std::vector<int64_t>{c.want[k], c.want[2 + k]}))
          << what << " scalar right " << k;
    }
  }
}

TEST(PervasiveBoolean, OtherCodesAreNotHandledAndTheEntryAnswersThem) {
  const uint8_t one[] = {1};
  FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{1}, 1};
  EXPECT_EQ(boolean_dispatch({0, 0}, one, one, ag).mark, KernelResult::Mark::NotHandled);  // +
  EXPECT_EQ(boolean_dispatch({4, 6}, one, one, ag).mark, KernelResult::Mark::NotHandled);
  Item b = bools({1, 1}), c = bools({1, 0});
  KernelResult sum = pervasive_dispatch({0, 0}, &b, c, agreed(&b, c));
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(ints_of(sum.value), (std::vector<int64_t>{2, 1}));
  // A Boolean scalar beside a Boolean array: 0<B is B, 1<B all zeros, B≤1 and B≥0 all ones.
  Item z = B(false), o = B(true);
  Item v = bools({0, 1, 1, 0});
  auto apply = [&](PrimitiveCode code, const Item& x, const Item& y) {
    KernelResult r = pervasive_dispatch(code, &x, y, agreed(&x, y));
    EXPECT_EQ(r.value.as_array().store().kind(), StorageKind::Boolean);
    return ints_of(r.value);
  };
  EXPECT_EQ(apply({4, 2}, z, v), (std::vector<int64_t>{0, 1, 1, 0}));
  EXPECT_EQ(apply({4, 2}, o, v), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(apply({4, 3}, v, o), (std::vector<int64_t>{1, 1, 1, 1}));
  EXPECT_EQ(apply({4, 5}, v, z), (std::vector<int64_t>{1, 1, 1, 1}));
}

TEST(PervasiveBoolean, ParityOfRows) {
  // Rows 1 0 1 1, 0 0 and 0 0 0 as (count of ones, length).
  EXPECT_EQ(boolean_parity_not_equal(3, 4), 1);
  EXPECT_EQ(boolean_parity_equal(3, 4), 0);
  EXPECT_EQ(boolean_parity_equal(0, 2), 1);
  EXPECT_EQ(boolean_parity_equal(0, 3), 0);
  EXPECT_EQ(boolean_parity_not_equal(0, 3), 0);
}

// ---------------------------------------------------------------------------
// Differential harness: whatever route the entry takes, its answer is the
// item road's answer bit for bit, or it declines. Every scalar code, every
// store kind pair, scalar and array pairings, random data with edge values.

// I64S holds the four special codes; I64SFinite and I64SBits are sentinel
// stores without a code, of small integers and of 0 and 1; Char is not a
// number and stays out of ALL_KINDS.
enum class Kind { Bool, U8, I16, I32, I64, I64S, F64, Cplx, I64SFinite, I64SBits, Char, F64Whole };
constexpr Kind ALL_KINDS[] = {Kind::Bool, Kind::U8, Kind::I16, Kind::I32, Kind::I64, Kind::I64S, Kind::F64, Kind::Cplx};
constexpr int64_t I64MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64MAX = std::numeric_limits<int64_t>::max();
constexpr size_t N = 24;

// count elements: the edges first (as many as fit), then random ones, shuffled.
template <class T>
std::vector<T> with_edges(std::vector<T> edges, std::mt19937_64& rng, T lo, T hi, size_t count = N) {
  std::uniform_int_distribution<int64_t> d{int64_t(lo), int64_t(hi)};
  std::vector<T> out;
  for (size_t i = 0; i < count; ++i) out.push_back(i < edges.size() ? edges[i] : T(d(rng)));
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

Item operand_of(Kind k, std::mt19937_64& rng, size_t count = N) {
  switch (k) {
    case Kind::Bool: {
      auto xs = with_edges<uint8_t>({0, 1}, rng, 0, 1, count);
      Buf<uint8_t> b(count);
      for (uint8_t x : xs) b.push_back(x);
      return array_item_new(Dims{count}, Storage::booleans(std::move(b)));
    }
    case Kind::U8: return typed(with_edges<uint8_t>({0, 1, 2, 255, 254}, rng, 0, 255, count));
    case Kind::I16: return typed(with_edges<int16_t>({0, -1, 256, -32768, 32767}, rng, -300, 300, count));
    case Kind::I32:
      return typed(with_edges<int32_t>({0, -1, 65536, INT32_MIN, INT32_MAX}, rng, -100000, 100000, count));
    case Kind::I64:
      return typed(with_edges<int64_t>({0, -1, I64MIN, I64MIN + 1, I64MAX, I64MAX - 1, (int64_t(1) << 53) + 1,
                                        (int64_t(1) << 43) + 1, (int64_t(1) << 43) - 1},
                                       rng, -(int64_t(1) << 40), int64_t(1) << 40, count));
    case Kind::I64S:  // the four special codes read as ∞ and NaN
      return typed(with_edges<int64_t>({0, I64MIN, I64MIN + 1, I64MAX, I64MAX - 1, -5, 7}, rng, -1000, 1000, count),
                   true);
    case Kind::I64SFinite:
      return typed(with_edges<int64_t>({0, 1, -1, 2, -2, 3}, rng, -1000, 1000, count), true);
    case Kind::I64SBits: return typed(with_edges<int64_t>({0, 1}, rng, 0, 1, count), true);
    case Kind::F64: {
      const double edges[] = {0.0, -0.0, INF, -INF, NaN, 8796093022209.0, 8796093022207.0, 9007199254740993.0,
                              -9223372036854775808.0, 255.0, 256.0, -32768.0, 0.5, -2.5};
      std::uniform_real_distribution<double> d(-1000.0, 1000.0);
      std::vector<double> xs;
      for (size_t i = 0; i < count; ++i) xs.push_back(i < std::size(edges) ? edges[i] : std::round(d(rng) * 8) / 8);
      std::shuffle(xs.begin(), xs.end(), rng);
      return typed(xs);
    }
    case Kind::F64Whole: {
      // Whole floats, in the domain of every float rule; now and then one
      // edge value that fails some.
      std::vector<double> xs;
      for (size_t i = 0; i < count; ++i) xs.push_back(double(1 + rng() % 60));
      const double edges[] = {0.5, -0.0, 0.0, INF, NaN, -3.0, 1e13};
      if (count % 4 == 1) xs[rng() % count] = edges[rng() % std::size(edges)];
      return typed(xs);
    }
    case Kind::Cplx: {
      std::uniform_real_distribution<double> d(-10.0, 10.0);
      std::vector<Complex> xs = {{0.0, 1.0}, {-0.0, -1.0}, {INF, 0.0}, {1.0, NaN}, {2.0, 0.0}};
      xs.resize(std::min(xs.size(), count));
      while (xs.size() < count) xs.push_back({std::round(d(rng)), std::round(d(rng))});
      std::shuffle(xs.begin(), xs.end(), rng);
      return typed(xs);
    }
    case Kind::Char: {
      std::vector<char32_t> xs;
      for (size_t i = 0; i < count; ++i) xs.push_back(U"ab \u00e9"[rng() % 4]);
      return typed(xs);
    }
  }
  return Item();
}

// One call both ways; a failure message names the call. Counts the calls
// the entry answered, so that a harness that only sees declines shows up.
void expect_agrees(PrimitiveCode code, const Item* left, const Item& right, const std::string& what,
                   size_t& answered) {
  const FrameAgreement ag = agreed(left, right);
  KernelResult fast = pervasive_dispatch(code, left, right, ag);
  ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
  if (!fast.has_value()) return;  // declining is always allowed
  ++answered;
  auto slow = pervasive_items(code, left, right, ag);
  ASSERT_TRUE(slow.has_value()) << what << ": the item road fails where the entry answered";
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

Item first_item(const Item& v) { return item_at(v.as_array().store(), 0); }

// Every dyadic scalar code: the number functions and the six comparisons.
std::vector<PrimitiveCode> dyadic_codes() {
  std::vector<PrimitiveCode> out;
  for (DyadicOp op : ALL_DYADIC_OPS) out.push_back(primitive_of(op));
  for (uint8_t v = 0; v <= 5; ++v) out.push_back({4, v});
  return out;
}

std::string code_name(PrimitiveCode c) { return std::to_string(c.id) + "/" + std::to_string(c.variant); }

TEST(PervasiveDifferential, MonadicCodesOverEveryKind) {
  std::mt19937_64 rng(1501);
  size_t answered = 0;
  for (MonadicOp op : ALL_MONADIC_OPS) {
    PrimitiveCode code = primitive_of(op);
    for (Kind k : ALL_KINDS) {
      Item y = operand_of(k, rng);
      std::string what = "monadic " + std::to_string(int(op)) + " kind " + std::to_string(int(k));
      expect_agrees(code, nullptr, y, what, answered);
    }
  }
  // Several monadic functions have no typed route for most kinds: the item
  // road answers them.
  EXPECT_GT(answered, std::size(ALL_MONADIC_OPS) * std::size(ALL_KINDS) / 3);
}

TEST(PervasiveDifferential, DyadicCodesOverEveryKindPair) {
  std::mt19937_64 rng(1502);
  size_t answered = 0;
  const std::vector<PrimitiveCode> codes = dyadic_codes();
  for (PrimitiveCode code : codes) {
    for (Kind lk : ALL_KINDS)
      for (Kind rk : ALL_KINDS) {
        Item x = operand_of(lk, rng), y = operand_of(rk, rng);
        Item xs = first_item(x), ys = first_item(y);
        std::string what =
            "dyadic " + code_name(code) + " kinds " + std::to_string(int(lk)) + "," + std::to_string(int(rk));
        expect_agrees(code, &x, y, what + " zipped", answered);
        expect_agrees(code, &xs, y, what + " scalar left", answered);
        expect_agrees(code, &x, ys, what + " scalar right", answered);
      }
  }
  EXPECT_GT(answered, codes.size() * std::size(ALL_KINDS) * std::size(ALL_KINDS));
}

// The first k elements of an array, in a store of the same kind.
Item prefix(const Item& v, size_t k) {
  const Storage& s = v.as_array().store();
  return visit_view(storage_kind(s), [&]<class T, StorageKind K>(std::span<const T> xs, std::integral_constant<StorageKind, K>) {
    if constexpr (K == StorageKind::Mixed) {
      return Item();
    } else {
      Buf<T> b(k);
      for (size_t i = 0; i < k; ++i) b.push_back(xs[i]);
      if constexpr (K == StorageKind::Boolean) return array_item_new(Dims{k}, Storage::booleans(std::move(b)));
      else if constexpr (K == StorageKind::I64Sentinel) return array_item_new(Dims{k}, Storage::integers(std::move(b), true));
      else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char32_t>) return array_item_new(Dims{k}, Storage::integers(std::move(b)));
      else if constexpr (std::is_same_v<T, double>) return array_item_new(Dims{k}, Storage::floats(std::move(b)));
      else if constexpr (std::is_same_v<T, Complex>) return array_item_new(Dims{k}, Storage::complexes(std::move(b)));
      else return array_item_new(Dims{k}, Storage::characters(std::move(b)));
    }
  });
}

// An integer operand as the entry hands it to the sentinel kernel.
Converted<int64_t> widened(const Item& v) {
  const TypedView t = value_typed_view_b(v);
  const IntegerWidth w = t.kind == StorageKind::Boolean || t.kind == StorageKind::U8 ? IntegerWidth::U8
                         : t.kind == StorageKind::I16                             ? IntegerWidth::I16
                         : t.kind == StorageKind::I32                             ? IntegerWidth::I32
                                                                                  : IntegerWidth::I64;
  return storage_as_i64({w, t.data, t.count});
}

// The typed roads' answer to one call, which must be the item road's, with
// a sentinel result marked exactly when it holds a special code. Counts the calls
// and the answers, so that a family that declines everything shows up.
struct Tally {
  size_t calls = 0, answered = 0;
};

void expect_typed_agrees(const KernelResult& fast, PrimitiveCode code, const Item& x, const Item& y,
                         const FrameAgreement& ag, const std::string& what, Tally& tally) {
  ++tally.calls;
  ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
  if (!fast.has_value()) return;  // declining is always allowed
  ++tally.answered;
  auto slow = pervasive_items(code, &x, y, ag);
  ASSERT_TRUE(slow.has_value()) << what << ": the item road fails where a family answered";
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
  // A plain 64-bit store may hold the codes' values as integers; beside a
  // sentinel operand they are codes, and marked.
  const Storage& st = fast.value.as_array().store();
  auto sentinel_side = [](const Item& v) { return value_typed_view(v).kind == StorageKind::I64Sentinel; };
  if (st.variant() == StoreVariant::Integer && st.width() == IntegerWidth::I64 &&
      (sentinel_side(x) || sentinel_side(y))) {
    EXPECT_EQ(st.sentinels(), i64s_hold_sentinel(st.elems<int64_t>().data(), st.size())) << what << ": mark";
  }
}

void expect_typed_agrees(PrimitiveCode code, const Item& x, const Item& y, const FrameAgreement& ag,
                         const std::string& what, Tally& tally) {
  expect_typed_agrees(pervasive_dispatch(code, &x, y, ag), code, x, y, ag, what, tally);
}

std::string map_name(PositionalMap m) { return std::to_string(m.kind) + "/" + std::to_string(m.count); }

// The frames, outer and cyclic roads and the general walk for every code and
// kind pair, against the item road: each operand cut to the length its map
// reads; once as chosen, once on the general road alone, once without the
// special routes.
TEST(PervasiveDifferential, DyadicCodesOverMapPairs) {
  std::mt19937_64 rng(1503);
  struct Pair {
    PositionalMap l, r;
  };
  const Pair pairs[] = {{MAP_IDENTITY, rep(4)}, {rep(4), MAP_IDENTITY}, {rep(4), cyc(4)}, {MAP_IDENTITY, cyc(4)},
                        {cyc(4), rep(4)},       {cyc(4), MAP_IDENTITY}, {rep(3), rep(3)}, {MAP_SINGLE, rep(6)},
                        {cyc(6), MAP_SINGLE},   {MAP_SINGLE, MAP_IDENTITY}, {MAP_IDENTITY, MAP_SINGLE}};
  const std::pair<bool, bool> switches[] = {{false, false}, {true, false}, {false, true}};
  Tally tally;
  const std::vector<PrimitiveCode> codes = dyadic_codes();
  for (PrimitiveCode code : codes) {
    for (Kind lk : ALL_KINDS)
      for (Kind rk : ALL_KINDS)
        for (const Pair& p : pairs) {
          auto len = [](PositionalMap m) -> size_t {
            return m.kind == PositionalMap::Single ? 1 : m.kind == PositionalMap::Cyclic ? m.count : N / m.count;
          };
          Item x = prefix(operand_of(lk, rng), len(p.l)), y = prefix(operand_of(rk, rng), len(p.r));
          FrameAgreement ag{p.l, p.r, Dims{N}, N};
          const std::string what = "dyadic " + code_name(code) + " kinds " + std::to_string(int(lk)) + "," +
                                   std::to_string(int(rk)) + " maps " + map_name(p.l) + " " + map_name(p.r);
          for (auto [general, skip] : switches) {
            ForcedRoads on({.skip_special_routes = skip});
            ag.general_road_only = general;
            expect_typed_agrees(code, x, y, ag, what + (general ? " general" : "") + (skip ? " unspecial" : ""),
                                tally);
          }
        }
  }
  EXPECT_GT(tally.answered, tally.calls / 10);
}

// Every family on the engine along every road, with cells and runs of 1 to
// 40, 63 to 65 and one past a block of elements, against the item road; a
// floor on each family's answers, under each target. The general road
// alone runs on a few of the lengths.
TEST(PervasiveDifferential, EveryFamilyAlongEveryRoad) {
  std::mt19937_64 rng(1505);
  using K = Kind;
  const auto dy = [](DyadicOp op) { return primitive_of(op); };
  std::vector<PrimitiveCode> comparisons;
  for (uint8_t v = 0; v <= 5; ++v) comparisons.push_back({4, v});
  auto with = [](std::vector<PrimitiveCode> a, std::vector<PrimitiveCode> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Family {
    const char* name;
    std::vector<PrimitiveCode> codes;
    std::vector<std::pair<Kind, Kind>> kinds;
    size_t floor_percent;  // of the calls that must be answered
    bool long_runs;        // also one past a block
    bool sentinel_kernel = false;
  };
  const Family families[] = {
      {"boolean",
       with(comparisons, {dy(DyadicOp::Minimum), dy(DyadicOp::Maximum), dy(DyadicOp::Gcd), dy(DyadicOp::Lcm),
                          dy(DyadicOp::Nand), dy(DyadicOp::Nor)}),
       {{K::Bool, K::Bool}},
       100,
       true},
      {"mask", {dy(DyadicOp::Multiply)}, {{K::Bool, K::U8}, {K::I16, K::Bool}, {K::Bool, K::I32}, {K::I64, K::Bool}}, 100,
       false},
      {"characters", {{4, 0}, {4, 1}}, {{K::Char, K::Char}}, 100, false},
      {"complex",
       {dy(DyadicOp::Add), dy(DyadicOp::Subtract), dy(DyadicOp::Multiply), dy(DyadicOp::Divide), {4, 0}, {4, 1}},
       {{K::Cplx, K::Cplx}, {K::Cplx, K::F64}, {K::I32, K::Cplx}, {K::Bool, K::Cplx}},
       90,
       false},
      {"float",
       with(comparisons, {dy(DyadicOp::Add), dy(DyadicOp::Subtract), dy(DyadicOp::Multiply), dy(DyadicOp::Divide),
                          dy(DyadicOp::Minimum), dy(DyadicOp::Maximum)}),
       {{K::F64, K::F64}, {K::F64, K::Bool}, {K::U8, K::F64}, {K::F64, K::I16}, {K::I32, K::F64}, {K::F64, K::I64},
        {K::I64, K::F64}, {K::Bool, K::F64}, {K::F64, K::I64S}},
       // ⌊ ⌈ of a mixed pair decline a NaN or an infinity on the float side.
       80,
       true},
      {"integer",
       with(comparisons, {dy(DyadicOp::Add), dy(DyadicOp::Subtract), dy(DyadicOp::Multiply), dy(DyadicOp::Divide),
                          dy(DyadicOp::Residue), dy(DyadicOp::Minimum), dy(DyadicOp::Maximum), dy(DyadicOp::Power),
                          dy(DyadicOp::Gcd), dy(DyadicOp::Lcm), dy(DyadicOp::Nand), dy(DyadicOp::Nor)}),
       {{K::U8, K::U8}, {K::I16, K::I16}, {K::I32, K::I32}, {K::I64, K::I64}, {K::U8, K::I32}, {K::I16, K::U8},
        {K::Bool, K::I16}, {K::I64, K::U8}, {K::Bool, K::Bool}},
       // The random edge values leave many quotients, powers and logic
       // operands without an integer answer.
       40,
       true},
      {"float real",
       {dy(DyadicOp::Residue), dy(DyadicOp::Power), dy(DyadicOp::Logarithm), dy(DyadicOp::PiTimes),
        dy(DyadicOp::Root), dy(DyadicOp::Gcd), dy(DyadicOp::Lcm)},
       {{K::F64Whole, K::F64Whole}, {K::F64Whole, K::U8}, {K::Bool, K::F64Whole}, {K::F64Whole, K::I16},
        {K::I32, K::F64Whole}, {K::F64, K::F64}, {K::I64, K::F64}},
       // The signed and edge operands fail ⍟ √ ∨ ∧ and a fractional power.
       40,
       true},
      {"sentinel",
       with(comparisons, {dy(DyadicOp::Add), dy(DyadicOp::Subtract), dy(DyadicOp::Multiply), dy(DyadicOp::Divide),
                          dy(DyadicOp::Residue), dy(DyadicOp::Minimum), dy(DyadicOp::Maximum), dy(DyadicOp::Power),
                          dy(DyadicOp::Gcd), dy(DyadicOp::Lcm), dy(DyadicOp::Nand), dy(DyadicOp::Nor)}),
       {{K::I64S, K::I64S}, {K::I64SFinite, K::I64SFinite}, {K::I64SBits, K::I64SBits}, {K::I32, K::I64S},
        {K::Bool, K::I64SFinite}, {K::I64SFinite, K::U8}},
       40,
       true,
       true},
  };
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {63, 64, 65}) lengths.push_back(n);
  const size_t past_block = KERNEL_BLOCK + 1;
  lengths.push_back(past_block);
  for_each_target([&](const simd::Target&) {
    for (const Family& f : families) {
      Tally tally;
      for (size_t n : lengths) {
        if (n == past_block && !f.long_runs) continue;
        const size_t k = n == past_block ? 2 : 3;  // cells
        struct Road {
          PositionalMap l, r;
          size_t lc, rc, count;
        };
        const Road roads[] = {
            {MAP_IDENTITY, MAP_IDENTITY, n, n, n},      {MAP_SINGLE, MAP_IDENTITY, 1, n, n},
            {MAP_IDENTITY, MAP_SINGLE, n, 1, n},        {MAP_IDENTITY, rep(n), k * n, k, k * n},
            {rep(n), MAP_IDENTITY, k, k * n, k * n},    {rep(n), cyc(n), k, n, k * n},
            {MAP_IDENTITY, cyc(n), k * n, n, k * n},    {cyc(n), rep(n), n, k, k * n},
            {cyc(n), MAP_IDENTITY, n, k * n, k * n},    {rep(k), rep(k), n, n, k * n},
        };
        const bool general_too = n == 1 || n == 2 || n == 17 || n == 65;
        for (PrimitiveCode code : f.codes)
          for (auto [lk, rk] : f.kinds)
            for (const Road& road : roads) {
              Item x = operand_of(lk, rng, road.lc), y = operand_of(rk, rng, road.rc);
              FrameAgreement ag{road.l, road.r, Dims{road.count}, road.count};
              const std::string what = std::string(f.name) + " " + code_name(code) + " kinds " +
                                       std::to_string(int(lk)) + "," + std::to_string(int(rk)) + " maps " +
                                       map_name(road.l) + " " + map_name(road.r) + " n " + std::to_string(n);
              // The sentinel kernel is called as the entry calls it, so that
              // operands without a code (which the entry computes as
              // integers) reach it too.
              auto check = [&](const std::string& how) {
                if (!f.sentinel_kernel) return expect_typed_agrees(code, x, y, ag, how, tally);
                KernelResult fast = run_sentinel_integer_kernel(code, widened(x).span(), widened(y).span(), ag);
                expect_typed_agrees(fast, code, x, y, ag, how, tally);
              };
              check(what);
              if (general_too) {
                ag.general_road_only = true;
                check(what + " general");
              }
            }
      }
      EXPECT_GE(tally.answered * 100, tally.calls * f.floor_percent)
          << f.name << ": " << tally.answered << " of " << tally.calls << " answered";
    }
  });
}

// The float family over every pair of its edge values, for each pair of
// element types: zipped, with each value as a scalar on either side, and on
// the general road alone, against the item road. The finite pools reach the
// ⌊ ⌈ kernels of mixed pairs, which decline NaN and infinities.
const double SNaN = std::numeric_limits<double>::signaling_NaN();
std::vector<double> float_pool(bool finite) {
  std::vector<double> xs = {0.0, -0.0, 5e-324, 1e-310, 1.0, 1.0 + 1e-15, 1.0 - 1e-15, 1.0 + 3e-14, 1.0 - 3e-14,
                            1.00000000000001, 1.0000000000000102, 0.99999999999999, 0.9999999999999899,
                            1e14 - 1, 1e14, 1e14 + 1, 1e15 - 11, 1e15, 1e15 + 11, 0.1, 0.3, 2.5, -2.5, 1e300,
                            1.7e308, -1.7e308, 9007199254740992.0, 9223372036854775808.0};
  if (!finite)
    for (double x : {INF, -INF, NaN, SNaN}) xs.push_back(x);
  return xs;
}

template <class T>
Item typed_pool(Kind k, const std::vector<T>& xs) {
  if (k != Kind::Bool) return typed(xs);
  Buf<uint8_t> b(xs.size());
  for (T x : xs) b.push_back(uint8_t(x));
  return array_item_new(Dims{xs.size()}, Storage::booleans(std::move(b)));
}

// A pool of one side's element type, as doubles for the float side.
std::vector<int64_t> integer_pool(Kind k) {
  switch (k) {
    case Kind::Bool: return {0, 1};
    case Kind::U8: return {0, 1, 2, 254, 255};
    case Kind::I16: return {0, 1, -1, 255, 256, 32767, -32767, -32768};
    case Kind::I32: return {0, 1, -1, 32768, INT32_MAX, INT32_MIN, 1000000};
    default:
      return {0, 1, -1, (int64_t(1) << 53) + 1, (int64_t(1) << 53) - 1, I64MAX, I64MIN, int64_t(1) << 31,
              100000000000000};
  }
}

Item pool_vector(Kind k, const std::vector<double>& fs, const std::vector<int64_t>& is, size_t reps, bool outer) {
  // outer: each value reps times in a row; else the whole pool reps times.
  auto spread = [&](auto pool) {
    std::vector<typename decltype(pool)::value_type> out;
    for (size_t i = 0; i < pool.size() * reps; ++i) out.push_back(outer ? pool[i / reps] : pool[i % pool.size()]);
    return out;
  };
  auto cast = [&]<class T>(std::type_identity<T>) {
    std::vector<T> xs;
    for (int64_t v : is) xs.push_back(T(v));
    return typed_pool(k, spread(xs));
  };
  switch (k) {
    case Kind::F64: return typed(spread(fs));
    case Kind::Bool:
    case Kind::U8: return cast(std::type_identity<uint8_t>{});
    case Kind::I16: return cast(std::type_identity<int16_t>{});
    case Kind::I32: return cast(std::type_identity<int32_t>{});
    default: return cast(std::type_identity<int64_t>{});
  }
}

TEST(PervasiveDifferential, FloatEdgePoolsPairwise) {
  using K = Kind;
  const std::pair<Kind, Kind> kinds[] = {{K::F64, K::F64}, {K::F64, K::Bool}, {K::F64, K::U8}, {K::F64, K::I16},
                                         {K::F64, K::I32}, {K::F64, K::I64}, {K::Bool, K::F64}, {K::U8, K::F64},
                                         {K::I16, K::F64}, {K::I32, K::F64}, {K::I64, K::F64}};
  std::vector<PrimitiveCode> codes;
  for (uint8_t v = 0; v <= 5; ++v) codes.push_back({4, v});
  for (DyadicOp op : {DyadicOp::Add, DyadicOp::Subtract, DyadicOp::Multiply, DyadicOp::Divide, DyadicOp::Minimum,
                      DyadicOp::Maximum})
    codes.push_back(primitive_of(op));
  const std::pair<bool, bool> switches[] = {{false, false}, {true, false}, {false, true}};
  Tally tally;
  for (bool finite : {false, true}) {
    const std::vector<double> fs = float_pool(finite);
    for (auto [lk, rk] : kinds) {
      const std::vector<int64_t> li = integer_pool(lk), ri = integer_pool(rk);
      const size_t ln = lk == K::F64 ? fs.size() : li.size(), rn = rk == K::F64 ? fs.size() : ri.size();
      // Every pair once, zipped; then each left value over the right pool.
      Item x = pool_vector(lk, fs, li, rn, true), y = pool_vector(rk, fs, ri, ln, false);
      Item lone = pool_vector(lk, fs, li, 1, true), rone = pool_vector(rk, fs, ri, 1, true);
      const size_t n = ln * rn;
      FrameAgreement zipped{MAP_IDENTITY, MAP_IDENTITY, Dims{n}, n};
      FrameAgreement outer{rep(rn), cyc(rn), Dims{n}, n};
      FrameAgreement sl{MAP_SINGLE, MAP_IDENTITY, Dims{rn}, rn}, sr{MAP_IDENTITY, MAP_SINGLE, Dims{ln}, ln};
      for (PrimitiveCode code : codes)
        for (auto [general, skip] : switches) {
          ForcedRoads on({.skip_special_routes = skip});
          for (FrameAgreement* ag : {&zipped, &outer, &sl, &sr}) ag->general_road_only = general;
          const std::string what = code_name(code) + " kinds " + std::to_string(int(lk)) + "," +
                                   std::to_string(int(rk)) + (finite ? " finite" : "") + (general ? " general" : "") +
                                   (skip ? " unspecial" : "");
          expect_typed_agrees(code, x, y, zipped, what + " zipped", tally);
          expect_typed_agrees(code, lone, rone, outer, what + " outer", tally);
          for (size_t i = 0; i < ln; i += 7) {
            Item one = item_at(lone.as_array().store(), i);
            expect_typed_agrees(code, one, rone, sl, what + " scalar left " + std::to_string(i), tally);
          }
          for (size_t i = 0; i < rn; i += 7) {
            Item one = item_at(rone.as_array().store(), i);
            expect_typed_agrees(code, lone, one, sr, what + " scalar right " + std::to_string(i), tally);
          }
        }
    }
  }
  EXPECT_GE(tally.answered * 100, tally.calls * 85) << tally.answered << " of " << tally.calls;
}

// One case of the float family through both roads: the item road on the two
// numbers, and the kernel on arrays of them, zipped and with either side a
// scalar. No want: the kernel declines on every road.
void expect_float_case(const char* what, PrimitiveCode code, const Item& x, const Item& y,
                       const std::optional<Item>& want) {
  auto as_array = [](const Item& v) {
    if (v.is(Tag::Float)) return typed(std::vector<double>{v.as_f64(), v.as_f64()});
    if (v.is(Tag::Boolean)) return bools({uint8_t(v.as_bool()), uint8_t(v.as_bool())});
    return typed(std::vector<int64_t>{v.as_int(), v.as_int()});
  };
  if (want) {
    const FrameAgreement one{MAP_SINGLE, MAP_SINGLE, Dims{}, 1};
    auto slow = pervasive_items(code, &x, y, one);
    ASSERT_TRUE(slow.has_value()) << what;
    if (slow->is(Tag::Array)) *slow = read_back(*slow).at(0);
    EXPECT_TRUE(same_item(*slow, *want)) << what << ": item road " << item_debug(*slow);
  }
  Item xs = as_array(x), ys = as_array(y);
  const FrameAgreement zipped{MAP_IDENTITY, MAP_IDENTITY, Dims{2}, 2}, left{MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2},
      right{MAP_IDENTITY, MAP_SINGLE, Dims{2}, 2};
  struct Road {
    const Item *l, *r;
    const FrameAgreement* ag;
  };
  for (const Road& road : {Road{&xs, &ys, &zipped}, Road{&x, &ys, &left}, Road{&xs, &y, &right}}) {
    ForcedRoads on({.skip_special_routes = true});
    KernelResult fast = pervasive_dispatch(code, road.l, *road.r, *road.ag);
    if (!want) {
      EXPECT_FALSE(fast.has_value()) << what << ": the kernel answered";
      continue;
    }
    ASSERT_TRUE(fast.has_value()) << what << ": the kernel declined";
    for (const Item& got : read_back(fast.value))
      EXPECT_TRUE(same_item(got, *want)) << what << ": kernel " << item_debug(got);
  }
}

// The rules that can fail, over every pair of the edge pools one pair a
// call, so that one failing pair does not hide the others: a kernel that
// answers agrees with the item road.
TEST(PervasiveDifferential, FloatRealRulesPairwise) {
  using K = Kind;
  const std::pair<Kind, Kind> kinds[] = {{K::F64, K::F64}, {K::F64, K::Bool}, {K::F64, K::U8}, {K::F64, K::I16},
                                         {K::F64, K::I32}, {K::F64, K::I64}, {K::Bool, K::F64}, {K::U8, K::F64},
                                         {K::I16, K::F64}, {K::I32, K::F64}, {K::I64, K::F64}};
  std::vector<PrimitiveCode> codes;
  for (DyadicOp op : {DyadicOp::Residue, DyadicOp::Power, DyadicOp::Logarithm, DyadicOp::PiTimes, DyadicOp::Root,
                      DyadicOp::Gcd, DyadicOp::Lcm})
    codes.push_back(primitive_of(op));
  const std::vector<double> fs = float_pool(false);
  const FrameAgreement one{MAP_IDENTITY, MAP_IDENTITY, Dims{1}, 1};
  Tally tally;
  for (auto [lk, rk] : kinds) {
    const std::vector<int64_t> li = integer_pool(lk), ri = integer_pool(rk);
    const size_t ln = lk == K::F64 ? fs.size() : li.size(), rn = rk == K::F64 ? fs.size() : ri.size();
    auto single = [&](Kind k, const std::vector<int64_t>& is, size_t i) {
      return k == K::F64 ? pool_vector(k, {fs[i]}, {}, 1, true) : pool_vector(k, {}, {is[i]}, 1, true);
    };
    for (size_t i = 0; i < ln; ++i)
      for (size_t j = 0; j < rn; ++j) {
        Item x = single(lk, li, i), y = single(rk, ri, j);
        for (PrimitiveCode code : codes)
          expect_typed_agrees(code, x, y, one,
                              code_name(code) + " kinds " + std::to_string(int(lk)) + "," + std::to_string(int(rk)) +
                                  " pair " + std::to_string(i) + "," + std::to_string(j),
                              tally);
      }
  }
  EXPECT_GE(tally.answered * 100, tally.calls * 50) << tally.answered << " of " << tally.calls;
}

// Exact cases through both roads: the tolerance at its edges, signed zeros,
// NaN and the infinities, and the conversions of 64-bit integers.
TEST(PervasiveFloat, ExactCasesOnBothRoads) {
  const PrimitiveCode EQ{4, 0}, NE{4, 1}, LT{4, 2}, LE{4, 3}, GT{4, 4}, GE{4, 5};
  const auto dy = [](DyadicOp op) { return primitive_of(op); };
  const PrimitiveCode MIN = dy(DyadicOp::Minimum), MAX = dy(DyadicOp::Maximum), SUB = dy(DyadicOp::Subtract),
                      DIV = dy(DyadicOp::Divide), ADD = dy(DyadicOp::Add);
  struct Case {
    const char* what;
    PrimitiveCode code;
    Item x, y, want;
  };
  const Case cases[] = {
      {"1 equals the last float above it within the tolerance", EQ, F(1.0), F(1.00000000000001), B(true)},
      {"and not the next one", EQ, F(1.0), F(1.0000000000000102), B(false)},
      {"below 1 too", EQ, F(0.99999999999999), F(1.0), B(true)},
      {"and not the next one below", NE, F(0.9999999999999899), F(1.0), B(true)},
      {"the tolerance is inclusive", EQ, F(1e14), F(1e14 + 1), B(true)},
      {"1e15 and 1e15+11 differ", EQ, F(1e15), F(1e15 + 11), B(false)},
      {"tolerantly equal is not less", LT, F(1.0), F(1.00000000000001), B(false)},
      {"one past the tolerance is less", LT, F(1.0), F(1.0000000000000102), B(true)},
      {"tolerantly equal is not greater", GT, F(1e15 + 10), F(1e15), B(false)},
      {"tolerantly equal is at most", LE, F(1.00000000000001), F(1.0), B(true)},
      {"and at least", GE, F(0.99999999999999), F(1.0), B(true)},
      {"the least subnormal is not zero", EQ, F(5e-324), F(0.0), B(false)},
      {"-0 equals 0", EQ, F(-0.0), I(0), B(true)},
      {"infinity equals itself", EQ, F(INF), F(INF), B(true)},
      {"infinity is not near the largest float", EQ, F(INF), F(1.7976931348623157e308), B(false)},
      {"opposite huge floats differ without overflowing to equal", EQ, F(1.7e308), F(-1.7e308), B(false)},
      {"NaN is unequal to itself", EQ, F(NaN), F(NaN), B(false)},
      {"and unequal for ≠", NE, F(NaN), F(NaN), B(true)},
      {"NaN is not at most infinity", LE, F(NaN), F(INF), B(false)},
      {"NaN is not at least an integer", GE, I(3), F(NaN), B(false)},
      {"2^53+1 reads as 2^53", EQ, I((int64_t(1) << 53) + 1), F(9007199254740992.0), B(true)},
      {"2^63-1 reads as 2^63", SUB, I(I64MAX), F(9223372036854775808.0), F(0.0)},
      {"the quotient of integers stays a float", DIV, I(6), F(3.0), F(2.0)},
      {"-0 plus an exact 0 is +0", ADD, F(-0.0), I(0), F(0.0)},
      {"-0 below +0 for two floats", MIN, F(0.0), F(-0.0), F(-0.0)},
      {"and for ⌈", MAX, F(-0.0), F(0.0), F(0.0)},
      {"a NaN gives way to a number", MIN, F(NaN), F(-2.5), F(-2.5)},
      {"on either side", MAX, F(3.0), F(SNaN), F(3.0)},
      {"a float -0 below an exact 0", MIN, F(-0.0), I(0), F(-0.0)},
      {"the exact 0 above a float -0", MAX, F(-0.0), I(0), F(0.0)},
      {"the exact 0 on the left", MIN, I(0), F(-0.0), F(-0.0)},
      {"and ⌈ on the left", MAX, I(0), F(-0.0), F(0.0)},
      {"a Boolean 0 as well", MIN, B(false), F(-0.0), F(-0.0)},
      {"whole results of ⌊ stay floats", MIN, F(2.0), I(3), F(2.0)},
  };
  for (const Case& c : cases) expect_float_case(c.what, c.code, c.x, c.y, c.want);
}

// The float rules on the roads of whole runs: a scalar of another type
// converted once, the mirrored + of a Boolean array and a float scalar equal
// to its twin, and a failing element reported.
TEST(PervasiveFloat, RoadsOfTheRules) {
  namespace fr = float_rules;
  const double xs[] = {2.0, 0.5, -0.0};
  const uint8_t eight[] = {8}, bits[] = {1, 0, 1, 1};
  const double quarter[] = {0.25};
  const FrameAgreement as3{MAP_IDENTITY, MAP_SINGLE, Dims{3}, 3}, aa3{MAP_IDENTITY, MAP_IDENTITY, Dims{3}, 3},
      sa4{MAP_SINGLE, MAP_IDENTITY, Dims{4}, 4}, as4{MAP_IDENTITY, MAP_SINGLE, Dims{4}, 4};
  auto out =
      run_route<fr::Log>({Route::ScalarRight, 0}, as3, std::span<const double>(xs), std::span<const uint8_t>(eight));
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0], 3.0);
  EXPECT_EQ((*out)[1], -3.0);
  EXPECT_EQ(std::bit_cast<uint64_t>((*out)[2]), std::bit_cast<uint64_t>(-0.0));
  auto left = run_route<fr::Plus>({Route::ScalarLeft, 0}, sa4, std::span<const double>(quarter),
                                  std::span<const uint8_t>(bits));
  auto right = run_route<fr::Plus>({Route::ScalarRight, 0}, as4, std::span<const uint8_t>(bits),
                                   std::span<const double>(quarter));
  ASSERT_TRUE(left.has_value() && right.has_value());
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*left)[i], (*right)[i]) << i;
  const double bases[] = {2.0, -2.0, 4.0}, values[] = {8.0, 8.0, 16.0};
  using S = std::span<const double>;
  EXPECT_FALSE((run_route<fr::Log>({Route::Zipped, 0}, aa3, S(bases), S(values))));
  auto less = run_route<fr::Less>({Route::Zipped, 0}, aa3, S(bases), S(values));
  ASSERT_TRUE(less.has_value());
  EXPECT_EQ((std::vector<uint8_t>(less->begin(), less->end())), (std::vector<uint8_t>{1, 1, 1}));
}

// | * ⍟ π √ ∨ ∧ through both roads, and the elements that have no real value
// under the kernel's rules: those decline the call on every road (no want).
TEST(PervasiveFloat, RealRulesOnBothRoads) {
  const auto dy = [](DyadicOp op) { return primitive_of(op); };
  const PrimitiveCode RES = dy(DyadicOp::Residue), POW = dy(DyadicOp::Power), LOG = dy(DyadicOp::Logarithm),
                      PIR = dy(DyadicOp::PiTimes), ROOT = dy(DyadicOp::Root), GCD = dy(DyadicOp::Gcd),
                      LCM = dy(DyadicOp::Lcm);
  const std::optional<Item> FAILS;
  struct Case {
    const char* what;
    PrimitiveCode code;
    Item x, y;
    std::optional<Item> want;
  };
  const Case cases[] = {
      {"residue takes the sign of the modulus", RES, F(3), F(-7), F(2)},
      {"a negative modulus", RES, F(-3), I(7), F(-2)},
      {"both negative", RES, F(-3), F(-7), F(-1)},
      {"a fractional value", RES, F(3), F(7.5), F(1.5)},
      {"an integer value below zero", RES, F(255), I(-1), F(254)},
      {"an integer modulus", RES, I(2), F(-5), F(1)},
      {"0 | y is y", RES, F(0), I(7), F(7)},
      {"-0 | -0 is -0", RES, F(-0.0), F(-0.0), F(-0.0)},
      {"0 | NaN is NaN", RES, F(0), F(NaN), F(NaN)},
      {"a zero result is +0", RES, F(3), F(-0.0), F(0.0)},
      {"an infinite value gives +0", RES, F(-3), F(INF), F(0.0)},
      {"an infinite modulus gives NaN", RES, F(INF), I(5), F(NaN)},
      {"0.1 | 0.3 is 0", RES, F(0.1), F(0.3), F(0.0)},
      {"0.2 | 1 is 0", RES, F(0.2), B(true), F(0.0)},
      {"just below a multiple is 0", RES, F(1), F(0.9999999999999999), F(0.0)},
      {"further below is not", RES, F(1), F(0.999999999999), F(0.999999999999)},
      {"1e15+1 within the tolerance of a multiple of 3", RES, F(3), I(1000000000000001), F(0.0)},
      {"no multiply-add: the remainder of 0.1 | 4.699999999999953", RES, F(0.1), F(4.699999999999953),
       F(-4.707345624410664e-14)},
      {"2 * 3", POW, F(2), I(3), F(8)},
      {"4 * 0.5", POW, F(4), F(0.5), F(2)},
      {"a negative base, whole exponent", POW, F(-8), F(-1), F(-0.125)},
      {"0 * -1 is +inf", POW, F(0), I(-1), F(INF)},
      {"-0 * -1 is -inf", POW, F(-0.0), I(-1), F(-INF)},
      {"NaN * 0 is 1", POW, F(NaN), B(false), F(1)},
      {"1 * NaN is 1", POW, I(1), F(NaN), F(1)},
      {"-0 * 0.5 is +0", POW, F(-0.0), F(0.5), F(0.0)},
      {"-2 * inf", POW, F(-2), F(INF), F(INF)},
      {"-0.5 * inf", POW, F(-0.5), F(INF), F(0.0)},
      {"-2 * NaN", POW, F(-2), F(NaN), F(NaN)},
      {"a huge exponent is whole", POW, F(-2), F(1e300), F(INF)},
      {"-8 * (1÷3) has no real value", POW, F(-8), F(1.0 / 3), FAILS},
      {"nor -1 * 0.5", POW, F(-1), F(0.5), FAILS},
      {"nor -inf * 0.5", POW, F(-INF), F(0.5), FAILS},
      {"nor an integer base", POW, I(-8), F(0.5), FAILS},
      {"2 ⍟ 8", LOG, F(2), I(8), F(3)},
      {"0.5 ⍟ 8", LOG, F(0.5), F(8), F(-3)},
      {"10 ⍟ 1000 is the quotient of two logarithms", LOG, I(10), F(1000), F(2.9999999999999996)},
      {"1 ⍟ 5", LOG, F(1), F(5), F(INF)},
      {"1 ⍟ 1", LOG, F(1), B(true), F(NaN)},
      {"0 ⍟ 5", LOG, F(0), F(5), F(-0.0)},
      {"0 ⍟ 0.5", LOG, B(false), F(0.5), F(0.0)},
      {"0.5 ⍟ 0", LOG, F(0.5), I(0), F(INF)},
      {"-0 is not below zero", LOG, F(-0.0), F(5), F(-0.0)},
      {"2 ⍟ -0", LOG, F(2), F(-0.0), F(-INF)},
      {"inf ⍟ 2", LOG, F(INF), F(2), F(0.0)},
      {"NaN ⍟ 2", LOG, F(NaN), F(2), F(NaN)},
      {"0.5 ⍟ 1 is -0", LOG, F(0.5), B(true), F(-0.0)},
      {"a negative base has no real logarithm", LOG, F(-2), F(8), FAILS},
      {"nor a negative value", LOG, F(2), I(-8), FAILS},
      {"nor -inf", LOG, F(2), F(-INF), FAILS},
      {"nor a negative integer base", LOG, I(-2), F(8), FAILS},
      {"1 π 2", PIR, F(1), F(2), F(1.5707963267948966)},
      {"2 π 3", PIR, I(2), F(3), F(2.0943951023931953)},
      {"the quotient is rounded first", PIR, F(1), I(13), F(0.24166097335306103)},
      {"1 π 0", PIR, F(1), I(0), F(INF)},
      {"1 π -0", PIR, F(1), F(-0.0), F(-INF)},
      {"0 π 0", PIR, F(0), F(0), F(NaN)},
      {"x π 1", PIR, F(2), B(true), F(2 * 3.141592653589793)},
      {"2 √ 9", ROOT, F(2), F(9), F(3)},
      {"-2 √ 4", ROOT, F(-2), I(4), F(0.5)},
      {"1 √ y", ROOT, F(1), F(7.5), F(7.5)},
      {"3 √ -8", ROOT, I(3), F(-8), F(-2)},
      {"an odd degree copies the sign", ROOT, F(5), I(-32), F(-2)},
      {"-3 √ -8", ROOT, F(-3), F(-8), F(-0.5)},
      {"0.5 √ 4", ROOT, F(0.5), F(4), F(16)},
      {"-2 √ 0", ROOT, F(-2), I(0), F(INF)},
      {"-2 √ -0", ROOT, F(-2), F(-0.0), F(-INF)},
      {"4 √ -0", ROOT, F(4), F(-0.0), F(-0.0)},
      {"2 √ NaN", ROOT, F(2), F(NaN), F(NaN)},
      {"3 √ -inf", ROOT, F(3), F(-INF), F(-INF)},
      {"-2 √ inf", ROOT, F(-2), F(INF), F(0.0)},
      {"a subnormal degree is a degree", ROOT, F(5e-324), F(0.5), F(0.0)},
      {"of 2 as well", ROOT, F(5e-324), I(2), F(INF)},
      {"and negative", ROOT, F(-5e-324), F(2), F(0.0)},
      {"-2 √ a Boolean 0", ROOT, F(-2), B(false), F(INF)},
      {"an even root of a negative value", ROOT, F(2), F(-4), FAILS},
      {"4 √ -16", ROOT, F(4), I(-16), FAILS},
      {"0.5 √ -4", ROOT, F(0.5), F(-4), FAILS},
      {"an integer even degree", ROOT, I(2), F(-4), FAILS},
      {"a subnormal degree of a negative value", ROOT, F(5e-324), F(-2), FAILS},
      {"degree 0", ROOT, F(0), F(5), FAILS},
      {"degree -0", ROOT, F(-0.0), F(5), FAILS},
      {"degree inf", ROOT, F(INF), F(5), FAILS},
      {"degree -inf", ROOT, F(-INF), F(5), FAILS},
      {"degree NaN", ROOT, F(NaN), F(NaN), FAILS},
      {"12 ∨ 18", GCD, F(12), F(18), F(6)},
      {"never below zero", GCD, F(-12), I(18), F(6)},
      {"on the right too", GCD, I(12), F(-18), F(6)},
      {"0 ∨ -7", GCD, F(0), F(-7), F(7)},
      {"0 ∨ 0", GCD, F(0), F(0), F(0.0)},
      {"-0 ∨ 5", GCD, F(-0.0), I(5), F(5)},
      {"x ∨ 1 of a Boolean", GCD, F(-6), B(true), F(1)},
      {"just below the bound", GCD, F(10000000), F(9999999), F(1)},
      {"0 ∨ 99999999999999", GCD, F(0), F(99999999999999.0), F(99999999999999.0)},
      {"2 ∨ 4.9e13", GCD, F(2), F(4.9e13), F(2)},
      {"4 ∧ 6", LCM, F(4), F(6), F(12)},
      {"the sign of the product", LCM, F(-4), I(6), F(-12)},
      {"4 ∧ -6", LCM, F(4), F(-6), F(-12)},
      {"-4 ∧ -6", LCM, I(-4), F(-6), F(12)},
      {"0 ∧ -5 is +0", LCM, F(0), F(-5), F(0.0)},
      {"-0 ∧ 5 is +0", LCM, F(-0.0), F(5), F(0.0)},
      {"0 ∧ 0", LCM, F(0), I(0), F(0.0)},
      {"the product just below the bound", LCM, F(10000000), F(9999999), F(99999990000000.0)},
      {"x ∧ 1 of a Boolean", LCM, F(-7), B(true), F(-7)},
      {"a fraction has no exact gcd", GCD, F(1.5), F(3), FAILS},
      {"nor inf", GCD, F(INF), F(3), FAILS},
      {"nor -inf on the right", GCD, F(3), F(-INF), FAILS},
      {"nor NaN", LCM, F(NaN), I(3), FAILS},
      {"nor a fraction in lcm", LCM, F(3), F(0.5), FAILS},
      {"the product at the exact bound", GCD, F(10000000), F(10000000), F(10000000)},
      {"a magnitude at the exact bound", GCD, F(0), F(1e14), F(1e14)},
      {"2 ∧ 5e13", LCM, F(2), F(5e13), F(5e13)},
      {"a remainder just past the tolerance", GCD, F(3), I(100000000000000), F(1)},
      {"a remainder within the tolerance", GCD, F(3), I(100000000000007), F(2.99999999999997)},
      {"whose lcm is not whole", LCM, F(7), F(123456789012345), F(123456789012345.0 / 2.3333333333333397 * 7)},
      {"a magnitude at 2^53", GCD, F(0), F(0x1p53), FAILS},
      {"a 64-bit integer at 2^53", LCM, F(3), I(int64_t(1) << 53), FAILS},
  };
  for (const Case& c : cases) expect_float_case(c.what, c.code, c.x, c.y, c.want);
}

// Every comparison of every array kind with scalars around the edges of the
// tolerant and the exact kernels, on both sides, against the item road.
TEST(PervasiveDifferential, ComparisonsWithOneScalar) {
  std::mt19937_64 rng(1504);
  const double two43 = 8796093022208.0;
  std::vector<Item> scalars;
  for (double s : {0.0, -0.0, INF, -INF, NaN, 3.0, 3.5, -2.5, two43, two43 - 1, -two43, -two43 + 1, -1.0, 300.0,
                   255.0, 256.0, -32768.0, -32769.0, 2147483648.0, -2147483649.0, 1.0 + 1e-15, 1.0 - 1e-15,
                   9007199254740992.0, 9007199254740994.0, -9223372036854775808.0, 9223372036854775808.0,
                   1e300, 5e-324, 8796093022209.5})
    scalars.push_back(F(s));
  for (int64_t a : {int64_t(3), int64_t(-1), (int64_t(1) << 53) + 1, I64MAX, I64MIN}) scalars.push_back(I(a));
  scalars.push_back(B(true));
  size_t answered = 0;
  for (uint8_t v = 0; v <= 5; ++v)
    for (Kind k : ALL_KINDS) {
      Item a = operand_of(k, rng);
      for (const Item& s : scalars) {
        std::string what = "comparison " + std::to_string(v) + " kind " + std::to_string(int(k)) + " with " +
                           item_debug(s);
        expect_agrees({4, v}, &a, s, what + " on the right", answered);
        expect_agrees({4, v}, &s, a, what + " on the left", answered);
      }
    }
  EXPECT_GT(answered, 6 * std::size(ALL_KINDS) * scalars.size());
  // An empty array keeps its shape.
  Item none = typed<double>({});
  Result<Item> e = apply({4, 2}, &none, F(1.5));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->as_array().dims(), (Dims{0}));
  EXPECT_EQ(e->as_array().store().kind(), StorageKind::Boolean);
}

TEST(PervasiveCompareScalar, KernelsDirectly) {
  using C = CompareOp;
  const double xs[] = {1.0, 1.0 + 2e-16, 0.999, NaN, INF, -0.0};
  auto eq = compare_scalar_tolerant<double>(C::Equal, xs, 1.0 + 1e-15);
  ASSERT_TRUE(eq.has_value());
  EXPECT_EQ(std::vector<uint8_t>(eq->begin(), eq->end()), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
  auto lt = compare_scalar_tolerant<double>(C::Less, xs, 1.0 + 1e-15);
  EXPECT_EQ(std::vector<uint8_t>(lt->begin(), lt->end()), (std::vector<uint8_t>{0, 0, 1, 0, 0, 1}));
  auto ne_inf = compare_scalar_tolerant<double>(C::NotEqual, xs, INF);
  EXPECT_EQ(std::vector<uint8_t>(ne_inf->begin(), ne_inf->end()), (std::vector<uint8_t>{1, 1, 1, 1, 0, 1}));
  auto lt_inf = compare_scalar_tolerant<double>(C::Less, xs, INF);
  EXPECT_EQ(std::vector<uint8_t>(lt_inf->begin(), lt_inf->end()), (std::vector<uint8_t>{1, 1, 1, 0, 0, 1}));
  EXPECT_FALSE(compare_scalar_tolerant<double>(C::Equal, xs, NaN).has_value());
  const uint8_t bytes[] = {0, 7, 255};
  struct Case {
    CompareOp op;
    int64_t a;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {{C::Equal, -1, {0, 0, 0}},       {C::NotEqual, -1, {1, 1, 1}},  {C::Less, -1, {0, 0, 0}},
                        {C::GreaterEqual, -1, {1, 1, 1}}, {C::Equal, 300, {0, 0, 0}},    {C::LessEqual, 300, {1, 1, 1}},
                        {C::Greater, 300, {0, 0, 0}},     {C::Equal, 255, {0, 0, 1}},    {C::Less, 7, {1, 0, 0}},
                        {C::LessEqual, 7, {1, 1, 0}}};
  for (const Case& c : cases) {
    Buf<uint8_t> got = compare_scalar_exact<uint8_t>(c.op, bytes, c.a);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), c.want) << int(c.op) << " " << c.a;
  }
  const int32_t words[] = {INT32_MIN, 0, INT32_MAX};
  Buf<uint8_t> big = compare_scalar_exact<int32_t>(C::Less, words, int64_t(1) << 40);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.end()), (std::vector<uint8_t>{1, 1, 1}));
  for (CompareOp op : {C::Equal, C::NotEqual, C::Less, C::LessEqual, C::Greater, C::GreaterEqual})
    EXPECT_EQ(mirrored_comparison(mirrored_comparison(op)), op);
  EXPECT_EQ(mirrored_comparison(C::Less), C::Greater);
  EXPECT_EQ(mirrored_comparison(C::LessEqual), C::GreaterEqual);
}

// Integers up to 32 bits against a non-whole float take whole bounds at
// their own width; each answer must be the converted element's against the
// interval, around both bounds, the type's limits and a bound past them.
template <class T>
void expect_interval_tests_agree(const char* type) {
  using C = CompareOp;
  constexpr double tmin = std::numeric_limits<T>::min(), tmax = std::numeric_limits<T>::max();
  std::vector<double> scalars = {2.5, -2.5, 3.0 + 1e-15, 3.0 - 1e-15, -3.0 + 1e-15, 0.5, -0.5, 1e-300, -1e-300,
                                 INF, -INF, tmax + 0.5, tmin - 0.5, tmax - 0.5, tmin + 0.5, 1e12 + 0.5, -1e12 - 0.5};
  if (tmin != 0) scalars.push_back(-0.5 - tmax);
  for (double s : scalars) {
    std::vector<T> xs = {T(tmin), T(tmax), T(0), T(1)};
    const double c = std::clamp(std::round(s), tmin, tmax);
    for (double d = -2; d <= 2; ++d)
      if (c + d >= tmin && c + d <= tmax) xs.push_back(T(c + d));
    const auto [lo, hi] = *float_tolerant_interval(s);
    for (C op : {C::Equal, C::NotEqual, C::Less, C::LessEqual, C::Greater, C::GreaterEqual}) {
      std::optional<Buf<uint8_t>> got = compare_scalar_tolerant<T>(op, xs, s);
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(got->size(), xs.size());
      for (size_t i = 0; i < xs.size(); ++i) {
        const double x = double(xs[i]);
        const bool in = lo <= x && x <= hi;
        const bool want = op == C::Equal ? in : op == C::NotEqual ? !in : op == C::Less ? x < lo
                        : op == C::LessEqual ? x <= hi : op == C::Greater ? x > hi : x >= lo;
        EXPECT_EQ((*got)[i], uint8_t(want)) << type << " " << int(op) << " " << double(xs[i]) << " vs " << s;
      }
    }
  }
}

TEST(PervasiveCompareScalar, NarrowIntegersAgainstTheInterval) {
  expect_interval_tests_agree<uint8_t>("u8");
  expect_interval_tests_agree<int16_t>("i16");
  expect_interval_tests_agree<int32_t>("i32");
}

// = and ≠ between characters on every route, and the orders, which the
// entry leaves to the item road.
TEST(PervasiveDifferential, CharacterEquality) {
  std::mt19937_64 rng(1505);
  const std::vector<char32_t> edges = {U' ', U'a', U'A', U'b', U'B', 0, 0x10FFFF, U'é', U'e'};
  auto chars = [&](size_t k) {
    std::vector<char32_t> xs;
    for (size_t i = 0; i < k; ++i) xs.push_back(edges[rng() % edges.size()]);
    return typed(xs);
  };
  struct Pair {
    PositionalMap l, r;
  };
  const Pair pairs[] = {{MAP_IDENTITY, MAP_IDENTITY}, {MAP_SINGLE, MAP_IDENTITY}, {MAP_IDENTITY, MAP_SINGLE},
                        {MAP_IDENTITY, rep(4)},       {rep(4), MAP_IDENTITY},       {rep(4), cyc(4)},
                        {MAP_IDENTITY, cyc(4)},       {cyc(4), rep(4)},             {cyc(4), MAP_IDENTITY},
                        {rep(3), rep(3)},             {MAP_SINGLE, rep(6)}};
  auto len = [](PositionalMap m) -> size_t {
    return m.kind == PositionalMap::Single ? 1 : m.kind == PositionalMap::Cyclic ? m.count : N / m.count;
  };
  size_t answered = 0;
  for (uint8_t v = 0; v <= 2; ++v)
    for (const Pair& p : pairs)
      for (int rounds = 0; rounds < 4; ++rounds) {
        Item x = chars(len(p.l)), y = chars(len(p.r));
        if (rounds == 0 && map_is_single(p.l)) x = C(U' ');
        FrameAgreement ag{p.l, p.r, Dims{N}, N};
        std::string what = "character comparison " + std::to_string(v) + " maps " + std::to_string(p.l.kind) + "/" +
                           std::to_string(p.l.count) + " " + std::to_string(p.r.kind) + "/" + std::to_string(p.r.count);
        KernelResult fast = pervasive_dispatch({4, v}, &x, y, ag);
        ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
        if (v == 2) {
          EXPECT_EQ(fast.mark, KernelResult::Mark::Failed) << what;
          continue;
        }
        ASSERT_TRUE(fast.has_value()) << what;
        ++answered;
        auto slow = pervasive_items({4, v}, &x, y, ag);
        ASSERT_TRUE(slow.has_value()) << what;
        std::string why;
        EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
      }
  EXPECT_EQ(answered, 2 * std::size(pairs) * 4);
}

TEST(PervasiveCharacters, CodePointsOnly) {
  Item abc = typed<char32_t>({U'a', U'b', U'c'});
  expect_items(apply({4, 0}, &abc, C(U'b')), Dims{3}, {B(false), B(true), B(false)});
  expect_items(apply({4, 1}, &abc, C(U'b')), Dims{3}, {B(true), B(false), B(true)});
  Item upper = typed<char32_t>({U'A', U'b', U'C'});
  expect_items(apply({4, 0}, &abc, upper), Dims{3}, {B(false), B(true), B(false)});
  // A character beside a number, and any code but = and ≠, decline.
  const Item b98 = I(98);
  EXPECT_EQ(pervasive_dispatch({4, 0}, &abc, b98, agreed(&abc, b98)).mark, KernelResult::Mark::Failed);
  const char32_t l[] = {U'a'}, r[] = {U'a'};
  FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{1}, 1};
  EXPECT_EQ(character_equality_dispatch({4, 2}, l, r, ag).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(character_equality_dispatch({0, 0}, l, r, ag).mark, KernelResult::Mark::Failed);
  EXPECT_TRUE(character_equality_dispatch({4, 0}, l, r, ag).has_value());
}

// ---------------------------------------------------------------------------
// The entry's own routes against the item road: residue by a scalar divisor,
// circle codes, mask products, π and the float rounding retry. Each call is
// the decision alone, without the item road behind it; `must` marks the
// calls a route has to answer, so that a route that always declines shows.

void expect_route_agrees(PrimitiveCode code, const Item* left, const Item& right, const FrameAgreement& ag,
                         const std::string& what, bool must, size_t& answered) {
  KernelResult fast = pervasive_dispatch(code, left, right, ag);
  ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
  if (must) {
    EXPECT_TRUE(fast.has_value()) << what << ": the route declined";
  }
  if (!fast.has_value()) return;
  ++answered;
  auto slow = pervasive_items(code, left, right, ag);
  ASSERT_TRUE(slow.has_value()) << what << ": the item road fails where the route answered";
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

size_t map_length(PositionalMap m) {
  return m.kind == PositionalMap::Single ? 1 : m.kind == PositionalMap::Cyclic ? m.count : N / m.count;
}


const PositionalMap RIGHT_MAPS[] = {MAP_IDENTITY, rep(4), cyc(6)};

bool is_integer_store(Kind k) { return k == Kind::U8 || k == Kind::I16 || k == Kind::I32 || k == Kind::I64; }

TEST(PervasiveRoutesDifferential, ScalarDivisors) {
  std::mt19937_64 rng(4140);
  const int64_t divisors[] = {1,     -1,     2,         -2,        3,         -3,       5,       -5,
                              7,     64,     255,       256,       -256,      300,      32767,   32768,
                              -32768, -32769, INT32_MAX, int64_t(1) << 31, INT32_MIN, (int64_t(1) << 40) + 1,
                              I64MAX, I64MIN, I64MIN + 1, 0};
  size_t answered = 0;
  for (int64_t d : divisors)
    for (Kind k : ALL_KINDS)
      for (PositionalMap m : RIGHT_MAPS) {
        Item x = I(d);
        Item y = prefix(operand_of(k, rng), map_length(m));
        FrameAgreement ag{MAP_SINGLE, m, Dims{N}, N};
        const bool by_one = d == 1 || d == -1;
        const bool must = is_integer_store(k) && d != 0 && !(k == Kind::I64 && by_one);
        std::string what = "residue by " + std::to_string(d) + " kind " + std::to_string(int(k)) + " map " +
                           map_name(m);
        expect_route_agrees({1, 0}, &x, y, ag, what, must, answered);
        // The divisor as a one-element byte array is no scalar integer.
        if (d > 0 && d < 256) {
          Item xb = typed<uint8_t>({uint8_t(d)});
          expect_route_agrees({1, 0}, &xb, y, ag, what + " as bytes", false, answered);
        }
      }
  EXPECT_GT(answered, std::size(divisors) * 4 * std::size(RIGHT_MAPS) * 3 / 4);
}

TEST(PervasiveRoutesDifferential, CircleCodes) {
  std::mt19937_64 rng(4106);
  std::uniform_real_distribution<double> unit(-0.999, 0.999), wide(1.0, 50.0);
  std::vector<double> inside = {-1.0, 1.0, 0.0, -0.0, 0.5, -0.5}, outside = {1.0, 2.0, INF};
  while (inside.size() < N) inside.push_back(unit(rng));
  while (outside.size() < N) outside.push_back(wide(rng));
  const Item unit_floats = typed(inside), big_floats = typed(outside);
  std::vector<Item> codes;
  for (int64_t c = -1; c <= 9; ++c) codes.push_back(I(c));
  for (double c : {1.5, 2.0, 3.0000000000000004, -0.0}) codes.push_back(F(c));
  codes.push_back(B(true));
  codes.push_back(Z(1.0, 0.0));
  codes.push_back(typed<int16_t>({4, 9}));  // an array code: its first element
  size_t answered = 0;
  for (uint8_t v : {uint8_t(5), uint8_t(6)})
    for (const Item& code : codes)
      for (PositionalMap m : RIGHT_MAPS) {
        std::vector<std::pair<std::string, Item>> rights;
        for (Kind k : ALL_KINDS) rights.push_back({"kind " + std::to_string(int(k)), operand_of(k, rng)});
        rights.push_back({"unit floats", unit_floats});
        rights.push_back({"large floats", big_floats});
        int64_t c = -1;
        if (code.is(Tag::Integer)) c = code.as_int();
        if (code.is(Tag::Boolean)) c = 1;
        if (code.is(Tag::Float) && (code.as_f64() == 2.0 || code.as_f64() == 0.0)) c = int64_t(code.as_f64());
        for (auto& [name, full] : rights) {
          Item y = prefix(full, map_length(m));
          FrameAgreement ag{MAP_SINGLE, m, Dims{N}, N};
          const bool real = name != "kind 7";
          bool must = false;
          if (v == 5) must = real && c >= 1 && c <= 7;
          if (name == "unit floats") must = c >= 0 && c <= 7 && (v == 5 || (c != 4 && c != 6 && c != 7));  // ±1 included
          if (name == "large floats" && v == 6) must = c == 3 || c == 5 || c == 6;
          std::string what = "circle " + std::to_string(v) + " code " + item_debug(code) + " " + name + " map " +
                             map_name(m);
          expect_route_agrees({1, v}, &code, y, ag, what, must, answered);
        }
      }
  EXPECT_GT(answered, 2 * 8 * std::size(RIGHT_MAPS) * 4);
}

TEST(PervasiveRoutesDifferential, MaskPairs) {
  std::mt19937_64 rng(4110);
  const std::vector<MapPair> pairs = route_map_pairs();
  const Kind integers[] = {Kind::U8, Kind::I16, Kind::I32, Kind::I64};
  size_t answered = 0;
  for (Kind k : integers)
    for (const MapPair& p : pairs)
      for (bool mask_left : {true, false}) {
        Item mask = prefix(operand_of(Kind::Bool, rng), map_length(mask_left ? p.l : p.r));
        Item ints = prefix(operand_of(k, rng), map_length(mask_left ? p.r : p.l));
        if (map_is_single(mask_left ? p.l : p.r)) mask = first_item(mask);
        if (map_is_single(mask_left ? p.r : p.l)) ints = first_item(ints);
        FrameAgreement ag{p.l, p.r, Dims{N}, N};
        const Item& x = mask_left ? mask : ints;
        const Item& y = mask_left ? ints : mask;
        std::string what = "mask product kind " + std::to_string(int(k)) + (mask_left ? " mask left" : " mask right") +
                           " maps " + map_name(p.l) + " " + map_name(p.r);
        expect_route_agrees({0, 2}, &x, y, ag, what, true, answered);
      }
  // Integer scalars of every width beside Boolean arrays.
  for (int64_t a : {int64_t(0), int64_t(5), int64_t(255), int64_t(300), int64_t(-1), int64_t(70000), I64MIN, I64MAX})
    for (int round = 0; round < 3; ++round) {
      Item mask = operand_of(Kind::Bool, rng), x = I(a);
      FrameAgreement sa{MAP_SINGLE, MAP_IDENTITY, Dims{N}, N}, as{MAP_IDENTITY, MAP_SINGLE, Dims{N}, N};
      expect_route_agrees({0, 2}, &x, mask, sa, "scalar " + std::to_string(a) + " left", true, answered);
      expect_route_agrees({0, 2}, &mask, x, as, "scalar " + std::to_string(a) + " right", true, answered);
    }
}

TEST(PervasiveRoutesDifferential, PiTimesAndRoundingRetry) {
  std::mt19937_64 rng(4104);
  size_t answered = 0;
  for (Kind k : ALL_KINDS)
    for (PositionalMap m : RIGHT_MAPS) {
      Item y = prefix(operand_of(k, rng), map_length(m));
      FrameAgreement ag{MAP_SINGLE, m, Dims{N}, N};
      const bool integral = k == Kind::Bool || is_integer_store(k);
      std::string what = "pi times kind " + std::to_string(int(k)) + " map " + map_name(m);
      expect_route_agrees({1, 7}, nullptr, y, ag, what, integral, answered);
      Item s = first_item(y);
      FrameAgreement one{MAP_SINGLE, MAP_SINGLE, Dims{}, 1};
      expect_route_agrees({1, 7}, nullptr, s, one, what + " scalar", integral, answered);
    }
  // Floats for floor, ceiling and direction: with the special values, all
  // finite, nothing finite, and beyond 2^63.
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  auto floats = [&](std::vector<double> edges, bool random) {
    while (random && edges.size() < N) edges.push_back(std::round(d(rng) * 4) / 4);
    std::shuffle(edges.begin(), edges.end(), rng);
    return edges;
  };
  struct Operand {
    const char* what;
    std::vector<double> xs;
    bool must;
  };
  const Operand operands[] = {
      {"specials", floats({INF, -INF, NaN, -0.0, 0.0, 2.9999999999999996, 2.0000000000000004, -2.5, 0.5,
                           4611686018427387904.0, -9223372036854774784.0, 1e15 + 0.5},
                          true),
       true},
      {"finite", floats({-0.0, -0.5, 255.5, 256.0, -32768.5, 2147483648.0, -1e-300}, true), true},
      {"small", floats({0.25, 0.75, 1.0}, false), true},
      {"only specials", floats({INF, NaN, -INF}, false), false},
      {"beyond 2^63", floats({1.0, 9223372036854775808.0, INF}, false), false},
  };
  for (const Operand& o : operands)
    for (PrimitiveCode code : {PrimitiveCode{1, 1}, PrimitiveCode{1, 2}, PrimitiveCode{0, 2}})
      for (PositionalMap m : {MAP_IDENTITY, rep(1), cyc(3)}) {
        const size_t n = m.kind == PositionalMap::Cyclic ? 3 * o.xs.size() : o.xs.size();
        std::vector<double> xs(o.xs.begin(), o.xs.begin() + (m.kind == PositionalMap::Cyclic ? 3 : o.xs.size()));
        Item y = typed(xs);
        FrameAgreement ag{MAP_SINGLE, m, Dims{n}, n};
        const bool must = o.must && !(m.kind == PositionalMap::Cyclic && std::string(o.what) != "small");
        std::string what = std::string("rounding ") + code_name(code) + " " + o.what + " map " + map_name(m);
        expect_route_agrees(code, nullptr, y, ag, what, must, answered);
      }
  EXPECT_GT(answered, 5 * std::size(RIGHT_MAPS) * 2);
}

// ---------------------------------------------------------------------------
// Sentinel-integer kernels on the harness's data, called as the entry calls
// them: whatever they answer is the item road's answer, codes marked.

void expect_sentinel_agrees(KernelResult fast, PrimitiveCode code, const Item* left, const Item& right,
                            const FrameAgreement& ag, const std::string& what, size_t& answered) {
  if (!fast.has_value()) return;
  ++answered;
  const Storage& s = fast.value.as_array().store();
  if (s.variant() == StoreVariant::Integer && s.width() == IntegerWidth::I64) {
    EXPECT_EQ(s.sentinels(), i64s_hold_sentinel(s.elems<int64_t>().data(), s.size())) << what << ": mark";
  }
  auto slow = pervasive_items(code, left, right, ag);
  ASSERT_TRUE(slow.has_value()) << what;
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

TEST(PervasiveDifferential, SentinelKernels) {
  std::mt19937_64 rng(4131);
  size_t answered = 0;
  for (MonadicOp op : ALL_MONADIC_OPS) {
    const PrimitiveCode code = primitive_of(op);
    Item y = operand_of(Kind::I64S, rng);
    const FrameAgreement ag = agreed(nullptr, y);
    bool specials = false;
    KernelResult fast = sentinel_integer_monadic_kernel(code, value_typed_view(y).span<int64_t>(), ag, specials);
    if (fast.has_value() && specials) fast.value = mark_i64_sentinels(std::move(fast.value));
    expect_sentinel_agrees(std::move(fast), code, nullptr, y, ag, "monadic " + code_name(code), answered);
  }
  // The other side of a sentinel operand: another one, or a narrower
  // integer widened as the entry widens it.
  const Kind others[] = {Kind::I64S, Kind::Bool, Kind::U8, Kind::I16, Kind::I32};
  for (PrimitiveCode code : dyadic_codes())
    for (Kind k : others) {
      Item s = operand_of(Kind::I64S, rng), o = operand_of(k, rng);
      Item os = first_item(o);
      const std::pair<const Item*, const Item*> pairs[] = {{&s, &o}, {&o, &s}, {&s, &os}, {&os, &s}};
      for (auto [l, r] : pairs) {
        if (l->tag() == Tag::Float || r->tag() == Tag::Float) continue;  // a float joins the float class
        const FrameAgreement ag = agreed(l, *r);
        KernelResult fast = run_sentinel_integer_kernel(code, widened(*l).span(), widened(*r).span(), ag);
        ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled);
        expect_sentinel_agrees(std::move(fast), code, l, *r, ag,
                               "dyadic " + code_name(code) + " with kind " + std::to_string(int(k)), answered);
      }
    }
  // Six monadic codes and eleven dyadic ones answer nearly every call.
  EXPECT_GT(answered, 180u);
}

// ---------------------------------------------------------------------------
// The float and complex family hooks, called directly: each answer is the
// item road's bit for bit, each decline one whose item-road result no typed
// kernel builds, and every code a hook has no kernel for is not handled.

// The stores a hook builds for a code: floats, integers at any width,
// complex results (which may fall back to floats), or none at all.
enum class Builds { Floats, Integers, Complexes, Nothing };
bool builds_store(Builds b, StorageKind k) {
  switch (b) {
    case Builds::Nothing: return false;
    case Builds::Floats: return k == StorageKind::Float;
    case Builds::Integers: return uint8_t(k) <= uint8_t(StorageKind::I64);
    case Builds::Complexes: break;
  }
  return k == StorageKind::Float || k == StorageKind::Complex;
}

struct HookTally {
  size_t answered = 0, declined = 0;
};

void expect_hook_agrees(const KernelResult& fast, PrimitiveCode code, const Item* left, const Item& right,
                        const FrameAgreement& ag, const std::string& what, HookTally& tally, bool may_fail,
                        Builds builds) {
  auto slow = pervasive_items(code, left, right, ag);
  if (!fast.has_value()) {
    ASSERT_EQ(fast.mark, KernelResult::Mark::Failed) << what;
    EXPECT_TRUE(may_fail) << what << ": a kernel that never fails declined";
    EXPECT_TRUE(!slow || !builds_store(builds, slow->as_array().store().kind()))
        << what << ": declined a result the kernel builds";
    ++tally.declined;
    return;
  }
  ++tally.answered;
  ASSERT_TRUE(slow.has_value()) << what << ": the item road fails where the hook answered";
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

// A monadic operand under each map a monadic walk takes: the identity, one
// item for every position, repeated items, a cycle; and a true scalar.
struct MonadicShape {
  const char* name;
  PositionalMap map;
};
const MonadicShape MONADIC_SHAPES[] = {
    {"identity", MAP_IDENTITY}, {"single", MAP_SINGLE}, {"repeated", rep(3)}, {"cyclic", cyc(5)}};

size_t read_length(PositionalMap m) {
  return m.kind == PositionalMap::Single ? 1 : m.kind == PositionalMap::Cyclic ? m.count : N / m.count;
}

std::vector<double> float_values(std::mt19937_64& rng, bool finite) {
  std::vector<double> xs = {0.0,  -0.0, 2.9999999999999996, 2.99999, 2.5, -2.5, 1.0000000000000002, -1.2, -1.0,
                            -2.0, 5.0,  170.5,  1e-310, -9223372036854775808.0, 9223372036854774784.0, 4.5e15};
  if (!finite) xs.insert(xs.end(), {INF, -INF, NaN, 1e300, 9223372036854775808.0});
  std::uniform_real_distribution<double> d(-40.0, 40.0);
  while (xs.size() < N) xs.push_back(std::round(d(rng) * 8) / 8);
  std::shuffle(xs.begin(), xs.end(), rng);
  return xs;
}

// Complex runs of three sorts: every imaginary part zero (−0 among them),
// none zero, and a mixture with infinities and NaN.
std::vector<Complex> complex_values(std::mt19937_64& rng, int sort) {
  std::uniform_real_distribution<double> d(-6.0, 6.0);
  auto part = [&] { return std::round(d(rng) * 4) / 4; };
  std::vector<Complex> xs;
  if (sort == 0) xs = {{1.5, -0.0}, {-0.0, 0.0}, {2.9999999999999996, 0.0}, {-2.5, -0.0}, {-1.0, 0.0}};
  if (sort == 1) xs = {{0.0, 1.0}, {-0.0, -1.0}, {2.5, 1e-300}, {1e300, 1e300}, {-1.25, 2.9999999999999996}};
  if (sort == 2) xs = {{INF, 0.0}, {1.0, NaN}, {NaN, 0.0}, {0.0, -INF}, {2.0, 0.0}, {0.0, -0.0}, {1.0, 1.0}};
  while (xs.size() < N) {
    const double re = part();
    double im = sort == 0 ? 0.0 : part();
    if (sort == 1 && im == 0.0) im = 0.5;
    xs.push_back({re, im});
  }
  std::shuffle(xs.begin(), xs.end(), rng);
  return xs;
}

Item cut(const Item& v, size_t k) { return prefix(v, k); }

template <class Hook, class BuildsOf>
void monadic_hook_over_shapes(Hook hook, const Item& full, PrimitiveCode code, const std::string& what,
                              HookTally& tally, bool may_fail, BuildsOf builds_of) {
  for (const MonadicShape& s : MONADIC_SHAPES) {
    Item y = cut(full, read_length(s.map));
    FrameAgreement ag{MAP_SINGLE, s.map, Dims{N}, N};
    const std::string w = what + " " + s.name;
    KernelResult fast = hook(code, value_typed_view_b(y), ag);
    if (fast.mark == KernelResult::Mark::NotHandled) return;
    expect_hook_agrees(fast, code, nullptr, y, ag, w, tally, may_fail, builds_of(y));
  }
  Item scalar = first_item(full);
  const FrameAgreement ag = agreed(nullptr, scalar);
  KernelResult fast = hook(code, value_typed_view_b(scalar), ag);
  if (fast.mark != KernelResult::Mark::NotHandled)
    expect_hook_agrees(fast, code, nullptr, scalar, ag, what + " scalar", tally, may_fail, builds_of(scalar));
}

std::vector<PrimitiveCode> monadic_codes() {
  std::vector<PrimitiveCode> out;
  for (MonadicOp op : ALL_MONADIC_OPS) out.push_back(primitive_of(op));
  out.push_back(prim::circle_inverse);
  return out;
}

TEST(PervasiveDifferential, FloatMonadicKernel) {
  std::mt19937_64 rng(4121);
  using M = MonadicOp;
  const MonadicOp handled[] = {M::Conjugate, M::Negate,      M::Direction, M::Reciprocal, M::Magnitude,
                               M::Floor,     M::Ceiling,     M::Exponential, M::Logarithm, M::UnitCircle,
                               M::PiTimes,   M::SquareRoot, M::Factorial};
  auto hook = [](PrimitiveCode c, const TypedView& v, const FrameAgreement& ag) {
    return float_monadic_kernel(c, v.span<double>(), ag);
  };
  HookTally tally;
  for (PrimitiveCode code : monadic_codes()) {
    const std::optional<MonadicOp> op = monadic_op(code);
    const bool is_handled = op && std::ranges::count(handled, *op) > 0;
    const double one = 1.0;
    FrameAgreement ag1{MAP_SINGLE, MAP_IDENTITY, Dims{1}, 1};
    EXPECT_EQ(float_monadic_kernel(code, std::span<const double>(&one, 1), ag1).mark == KernelResult::Mark::NotHandled,
              !is_handled)
        << code_name(code);
    const bool integral = code == prim::floor || code == prim::ceiling || code == prim::times;
    const Builds builds = integral ? Builds::Integers : code == prim::circle ? Builds::Complexes : Builds::Floats;
    for (int round = 0; round < 6; ++round) {
      Item full = typed(float_values(rng, round % 2 == 0));
      monadic_hook_over_shapes(hook, full, code, "float " + code_name(code) + " round " + std::to_string(round),
                               tally, true, [&](const Item&) { return builds; });
    }
  }
  EXPECT_GT(tally.answered, 12u * 6 * 3);
}

TEST(PervasiveDifferential, ComplexMonadicSelector) {
  std::mt19937_64 rng(4105);
  using M = MonadicOp;
  const MonadicOp handled[] = {M::Conjugate,   M::Negate,    M::Direction,  M::Reciprocal, M::Magnitude, M::Floor,
                               M::Ceiling,     M::Exponential, M::Logarithm, M::UnitCircle, M::PiTimes, M::SquareRoot};
  auto hook = [](PrimitiveCode c, const TypedView& v, const FrameAgreement& ag) {
    // An element whose imaginary part is zero reads back as a float scalar:
    // the kernel is handed it as the complex store held it.
    if (v.kind == StorageKind::Float) {
      const Complex z{*v.as<double>(), 0.0};
      return complex_select_monadic(c, std::span<const Complex>(&z, 1), ag);
    }
    return complex_select_monadic(c, v.span<Complex>(), ag);
  };
  HookTally tally;
  for (PrimitiveCode code : monadic_codes()) {
    const std::optional<MonadicOp> op = monadic_op(code);
    const bool is_handled = op && std::ranges::count(handled, *op) > 0;
    const Complex one{1.0, 1.0};
    FrameAgreement ag1{MAP_SINGLE, MAP_IDENTITY, Dims{1}, 1};
    EXPECT_EQ(complex_select_monadic(code, std::span<const Complex>(&one, 1), ag1).mark ==
                  KernelResult::Mark::NotHandled,
              !is_handled)
        << code_name(code);
    for (int round = 0; round < 6; ++round) {
      Item full = typed(complex_values(rng, round % 3));
      // Direction, floor and ceiling give integers when every element is
      // real, and build nothing for a mixture.
      const bool integral = code == prim::floor || code == prim::ceiling || code == prim::times;
      auto builds_of = [&](const Item& y) {
        size_t reals = 0, count = 0;
        for (const Item& e : y.is(Tag::Array) ? read_back(y) : std::vector<Item>{y}) {
          reals += e.tag() != Tag::Complex;
          ++count;
        }
        if (code == prim::residue) return Builds::Floats;
        if (!integral || reals == 0) return Builds::Complexes;
        return reals == count ? Builds::Integers : Builds::Nothing;
      };
      monadic_hook_over_shapes(hook, full, code, "complex " + code_name(code) + " round " + std::to_string(round),
                               tally, true, builds_of);
    }
  }
  EXPECT_GT(tally.answered, 7u * 6 * 3);
}

// The thirteen pairs (complex with each kind, each kind with complex) on
// every map pair the routes know, scalars on either side included.
TEST(PervasiveDifferential, ComplexPairSelectors) {
  std::mt19937_64 rng(4106);
  const std::vector<MapPair> pairs = route_map_pairs();
  const Kind others[] = {Kind::Bool, Kind::U8, Kind::I16, Kind::I32, Kind::I64, Kind::F64, Kind::Cplx};
  auto handled = [](PrimitiveCode c) {
    const std::optional<DyadicOp> op = dyadic_op(c);
    return (op && is_arithmetic(*op)) || c == prim::equal || c == prim::not_equal;
  };
  HookTally tally;
  size_t floats = 0;
  for (PrimitiveCode code : dyadic_codes())
    for (Kind k : others)
      for (int side = 0; side < 2; ++side)
        for (const MapPair& p : pairs) {
          Item z = typed(complex_values(rng, int(rng() % 3)));
          Item o = operand_of(k, rng);
          if (k == Kind::Cplx && rng() % 2) {
            // Near neighbours of the left elements, for the tolerance.
            std::vector<Complex> near;
            for (const Item& e : read_back(z)) {
              const Complex c = e.tag() == Tag::Complex ? e.as_complex() : Complex{e.as_f64(), 0.0};
              near.push_back(rng() % 2 ? Complex{c.re * (1 + 3e-15), c.im} : Complex{c.re, c.im * (1 - 2e-14)});
            }
            o = typed(near);
          }
          Item x = cut(side == 0 ? z : o, read_length(p.l)), y = cut(side == 0 ? o : z, read_length(p.r));
          FrameAgreement ag{p.l, p.r, Dims{N}, N};
          const std::string what = "complex pair " + code_name(code) + " kind " + std::to_string(int(k)) +
                                   (side == 0 ? " on the right" : " on the left") + " maps " +
                                   std::to_string(p.l.kind) + "/" + std::to_string(p.l.count) + " " +
                                   std::to_string(p.r.kind) + "/" + std::to_string(p.r.count);
          KernelResult fast = complex_select_pair(code, value_typed_view_b(x), value_typed_view_b(y), ag);
          if (!handled(code)) {
            EXPECT_EQ(fast.mark, KernelResult::Mark::NotHandled) << what;
            continue;
          }
          const bool cmp = compare_op(code).has_value();
          expect_hook_agrees(fast, code, &x, y, ag, what, tally, false, cmp ? Builds::Integers : Builds::Complexes);
          if (fast.has_value() && fast.value.as_array().store().kind() == StorageKind::Float) ++floats;
        }
  EXPECT_EQ(tally.declined, 0u);
  EXPECT_GT(tally.answered, 6u * 7 * 2 * std::size(pairs) - 1);
  EXPECT_GT(floats, 0u);  // some results fall back to floats
  // Sides the entry converts first, and pairs without a complex side.
  Item z = typed(complex_values(rng, 1));
  Item s = operand_of(Kind::I64S, rng);
  Item f = operand_of(Kind::F64, rng);
  FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{N}, N};
  EXPECT_EQ(complex_select_pair({0, 0}, value_typed_view_b(z), value_typed_view_b(s), ag).mark,
            KernelResult::Mark::NotHandled);
  EXPECT_EQ(complex_select_pair({0, 0}, value_typed_view_b(f), value_typed_view_b(f), ag).mark,
            KernelResult::Mark::NotHandled);
}

// ---------------------------------------------------------------------------
// Keyed maps with holes: the typed families and the item road must read a
// position that one side's keys lack alike.

// A vector shape keyed k<first> ... k<first + n - 1>.
Shape keyed_vector_shape(size_t first, size_t n) {
  std::vector<Text> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(make_text("k" + std::to_string(first + i)));
  return *shape_set_axis_keys(Shape(Dims{n}), {*axis_keys_new(std::move(keys))});
}

// Overlapping key ranges (holes on both sides) and a reordering (none).
struct KeyedPairing {
  size_t left_first, right_first;
  bool reversed;
};
constexpr KeyedPairing KEYED_PAIRINGS[] = {{0, N / 2, false}, {N / 3, 0, false}, {0, 0, true}};

FrameAgreement keyed_agreement(const KeyedPairing& p) {
  Shape right = keyed_vector_shape(p.right_first, N);
  if (p.reversed) {
    std::vector<Text> keys;
    for (size_t i = N; i-- > 0;) keys.push_back(make_text("k" + std::to_string(i)));
    right = *shape_set_axis_keys(Shape(Dims{N}), {*axis_keys_new(std::move(keys))});
  }
  auto ag = agree_frames(keyed_vector_shape(p.left_first, N), right);
  KV_CHECK(ag.has_value(), "keyed shapes that do not agree");
  return std::move(*ag);
}

void expect_dispatch_agrees(PrimitiveCode code, const Item& x, const Item& y, const FrameAgreement& ag,
                            const std::string& what, size_t& answered) {
  KernelResult fast = pervasive_dispatch(code, &x, y, ag);
  if (!fast.has_value()) return;
  ++answered;
  auto slow = pervasive_items(code, &x, y, ag);
  ASSERT_TRUE(slow.has_value()) << what << ": the item road fails where a family answered";
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

TEST(PervasiveDifferential, KeyedMapsWithHoles) {
  std::mt19937_64 rng(1601);
  size_t answered = 0;
  const std::vector<PrimitiveCode> codes = dyadic_codes();
  for (const KeyedPairing& p : KEYED_PAIRINGS) {
    const FrameAgreement ag = keyed_agreement(p);
    ASSERT_EQ(ag.right.kind, PositionalMap::Keyed);
    for (PrimitiveCode code : codes)
      for (Kind lk : ALL_KINDS)
        for (Kind rk : ALL_KINDS) {
          Item x = operand_of(lk, rng), y = operand_of(rk, rng);
          const std::string what = "keyed " + code_name(code) + " kinds " + std::to_string(int(lk)) + "," +
                                   std::to_string(int(rk)) + " from " + std::to_string(p.right_first);
          expect_dispatch_agrees(code, x, y, ag, what, answered);
        }
  }
  // The random edge values make many calls decline, as they do along the
  // simple maps; enough answer to hold every family to the item road.
  EXPECT_GT(answered, codes.size() * std::size(ALL_KINDS) * std::size(ALL_KINDS) / 10 * std::size(KEYED_PAIRINGS));
}

// Axes paired by name across a transposition: a strided map, no holes.
TEST(PervasiveDifferential, StridedMapsFromNamedAxes) {
  std::mt19937_64 rng(1602);
  auto named = [](Dims d, const char* a, const char* b) {
    return shape_set_axis_names(Shape(std::move(d)), {make_text(a), make_text(b)});
  };
  auto ag = agree_frames(named({4, 6}, "x", "y"), named({6, 4}, "y", "x"));
  ASSERT_TRUE(ag.has_value());
  ASSERT_EQ(ag->right.kind, PositionalMap::Strided);
  size_t answered = 0;
  const std::vector<PrimitiveCode> codes = dyadic_codes();
  for (PrimitiveCode code : codes)
    for (Kind lk : ALL_KINDS)
      for (Kind rk : ALL_KINDS) {
        Item x = operand_of(lk, rng), y = operand_of(rk, rng);
        const std::string what = "strided " + code_name(code) + " kinds " + std::to_string(int(lk)) + "," +
                                 std::to_string(int(rk));
        expect_dispatch_agrees(code, x, y, *ag, what, answered);
      }
  EXPECT_GT(answered, codes.size() * std::size(ALL_KINDS) * std::size(ALL_KINDS) / 10);
}

TEST(PervasiveDifferential, KeyedCharacterHolesReadAsBlanks) {
  const FrameAgreement ag = keyed_agreement(KEYED_PAIRINGS[0]);
  Buf<char32_t> a(N), b(N);
  for (size_t i = 0; i < N; ++i) {
    a.push_back(i % 3 ? U' ' : U'a');
    b.push_back(i % 2 ? U' ' : U'a');
  }
  const Item x = array_item_new(Dims{N}, Storage::characters(std::move(a)));
  const Item y = array_item_new(Dims{N}, Storage::characters(std::move(b)));
  size_t answered = 0;
  for (uint8_t v : {0, 1}) expect_dispatch_agrees({4, v}, x, y, ag, "characters " + std::to_string(v), answered);
  EXPECT_EQ(answered, 2u);
  // A hole against a blank is equal.
  KernelResult eq = pervasive_dispatch({4, 0}, &x, y, ag);
  ASSERT_TRUE(eq.has_value());
  EXPECT_TRUE(item_at(eq.value.as_array().store(), 1).as_bool());  // x holds a blank, y a hole
  EXPECT_TRUE(item_at(eq.value.as_array().store(), N + 1).as_bool());  // x a hole, y a blank
}

}  // namespace
}  // namespace kavrel
