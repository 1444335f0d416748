#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "items.hpp"
#include "number/ops.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// ---------------------------------------------------------------------------
// Route choice.

PositionalMap rep(uint64_t c) { return {PositionalMap::Repeated, c}; }
PositionalMap cyc(uint64_t c) { return {PositionalMap::Cyclic, c}; }
PositionalMap other(uint8_t kind) { return {kind, 1}; }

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
// Fill kernels.

struct CheckedAdd8 {  // fails where the sum leaves 8 bits
  static uint8_t op(uint8_t a, uint8_t b, bool& ok) {
    unsigned s = unsigned(a) + b;
    ok &= s <= 255;
    return s <= 255 ? uint8_t(s) : 0;
  }
};
struct Minus {
  static int32_t op(int32_t a, int32_t b, bool&) { return a - b; }
};

TEST(PervasiveFill, ModesCountsAndFailures) {
  const uint8_t xs[] = {1, 250, 3, 4};
  Buf<uint8_t> out;
  out.push_back(99);  // kernels append; they never shorten

  EXPECT_TRUE((fill_scalar_left<CheckedAdd8>(out, 0, SliceWithScalar<uint8_t, uint8_t>{xs, xs + 4, 10})));
  EXPECT_EQ(out.size(), 1u);

  // One failing element: all n slots written, 0 in the failed one, flag false.
  EXPECT_FALSE((fill_scalar_right<CheckedAdd8>(out, 4, SliceWithScalar<uint8_t, uint8_t>{xs, xs + 4, 10})));
  EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.end())), (std::vector<uint8_t>{99, 11, 0, 13, 14}));

  const int32_t l[] = {10, 20, 30};
  const int32_t r[] = {1, 2, 3, 4};
  Buf<int32_t> o;
  EXPECT_TRUE((fill_scalar_left<Minus>(o, 3, SliceWithScalar<int32_t, int32_t>{r, r + 3, 100})));
  EXPECT_TRUE((fill_scalar_right<Minus>(o, 3, SliceWithScalar<int32_t, int32_t>{l, l + 3, 100})));
  EXPECT_TRUE((fill_zipped<Minus>(o, 3, zipped_slices(l, 3, r, 4))));  // the shorter length counts
  EXPECT_EQ((std::vector<int32_t>(o.begin(), o.end())),
            (std::vector<int32_t>{99, 98, 97, -90, -80, -70, 9, 18, 27}));

  // Fewer positions than results is a broken invariant, not a short result.
  EXPECT_THROW((fill_zipped<Minus>(o, 4, zipped_slices(l, 3, r, 4))), InternalFault);
  EXPECT_THROW((fill_scalar_left<Minus>(o, 4, SliceWithScalar<int32_t, int32_t>{l, l + 3, 0})), InternalFault);
}

// ---------------------------------------------------------------------------
// Route drivers: every route gives what the general route gives, for each
// consistent pair of maps.

struct Tagged {  // non-commutative and of mixed types: swapped operands show
  static int64_t op(uint8_t a, int32_t b, bool& ok) {
    ok &= b != 13;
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
        auto fast = run_route<Tagged, int64_t, uint8_t, int32_t>(route, ag, l, r, 0, 0);
        auto slow = run_route<Tagged, int64_t, uint8_t, int32_t>({Route::General, 0}, ag, l, r, 0, 0);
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

struct Counted {
  static inline size_t calls = 0;
  static int32_t op(int32_t a, int32_t b, bool& ok) {
    ++calls;
    ok &= a != 4;
    return a + b;
  }
};

TEST(PervasiveRoute, FramesComputeEveryCellAndCheckChunks) {
  // Cell 1 (elements 3 to 5) fails; the later cells still run.
  const std::vector<int32_t> l = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<int32_t> r = {10, 20, 30};
  FrameAgreement ag{MAP_IDENTITY, rep(3), Dims{9}, 9};
  Counted::calls = 0;
  auto got = run_route<Counted, int32_t, int32_t, int32_t>(choose_route(ag.left, ag.right), ag,
                                                           std::span<const int32_t>(l),
                                                           std::span<const int32_t>(r), 0, 0);
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(Counted::calls, 9u);
  EXPECT_THROW((run_route<Counted, int32_t, int32_t, int32_t>({Route::FramesRight, 0}, ag,
                                                              std::span<const int32_t>(l),
                                                              std::span<const int32_t>(r), 0, 0)),
               InternalFault);
  // An identity map over too short an operand.
  FrameAgreement long_ag{MAP_IDENTITY, MAP_IDENTITY, Dims{12}, 12};
  EXPECT_THROW((run_route<Counted, int32_t, int32_t, int32_t>({Route::Zipped, 0}, long_ag,
                                                              std::span<const int32_t>(l),
                                                              std::span<const int32_t>(l), 0, 0)),
               InternalFault);
}

struct Halve {
  static double op(int16_t y, bool& ok) {
    ok &= y != -32768;
    return y / 2.0;
  }
};

TEST(PervasiveRoute, MonadicRuns) {
  const std::vector<int16_t> y = {2, -3, 5};
  auto straight = run_monadic<Halve, double, int16_t>({MAP_SINGLE, MAP_IDENTITY, Dims{3}, 3}, y, 0);
  ASSERT_TRUE(straight.has_value());
  EXPECT_EQ((std::vector<double>(straight->begin(), straight->end())), (std::vector<double>{1.0, -1.5, 2.5}));
  auto repeated = run_monadic<Halve, double, int16_t>({MAP_SINGLE, rep(2), Dims{6}, 6}, y, 0);
  ASSERT_TRUE(repeated.has_value());
  EXPECT_EQ((std::vector<double>(repeated->begin(), repeated->end())),
            (std::vector<double>{1.0, 1.0, -1.5, -1.5, 2.5, 2.5}));
  const std::vector<int16_t> bad = {1, -32768};
  EXPECT_FALSE((run_monadic<Halve, double, int16_t>({MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2}, bad, 0)));
}

// ---------------------------------------------------------------------------
// The entry.

constexpr PrimitiveCode PLUS{0, 0}, MINUS{0, 1}, DIVIDE{0, 3}, NOT{1, 14}, EQUAL{4, 0};

KernelResult apply(PrimitiveCode code, const Item* left, const Item& right) {
  auto ag = frame_agreement_simple(left, right);
  EXPECT_TRUE(ag.has_value());
  return pervasive_apply(code, left, right, *ag);
}

void expect_items(const KernelResult& r, const Dims& dims, const std::vector<Item>& want) {
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r.value.tag(), Tag::Array);
  EXPECT_EQ(r.value.as_array().dims(), dims);
  std::vector<Item> got = read_back(r.value);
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
    KernelResult q = apply(DIVIDE, &v, ten);
    ASSERT_TRUE(q.has_value());
    for (const Item& e : read_back(q.value)) EXPECT_EQ(e.tag(), Tag::Rational);
  }
  expect_items(apply(NOT, nullptr, typed<uint8_t>({0, 1})), {2}, {B(true), B(false)});
  // Exact where the value model is exact: no wrap-around at 64 bits.
  Item big = typed<int64_t>({std::numeric_limits<int64_t>::max()});
  Item one = I(1);
  KernelResult r = apply(PLUS, &big, one);
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(read_back(r.value)[0].tag(), Tag::Integer);

  // Two scalars: a rank-0 array of one item.
  Item two = I(2);
  expect_items(apply(PLUS, &two, two), {}, {I(4)});
}

TEST(PervasiveApply, DeclinesWhatItCannotCompute) {
  Item chars = typed<char32_t>({U'a', U'b'});
  Item one = I(1);
  Item nested = mixed({I(1), vec({I(2), I(3)})});
  Item v = typed<int32_t>({1, 2});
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
      {"a code with no number function", EQUAL, &v, &v},
      {"a code with no monadic function", PrimitiveCode{1, 6}, nullptr, &v},
  };
  for (const Case& c : cases) {
    KernelResult r = apply(c.code, c.left, *c.right);
    EXPECT_EQ(r.mark, KernelResult::Mark::Failed) << c.what;
  }
  Item a = typed<int32_t>({1, 2, 3});
  EXPECT_FALSE(frame_agreement_simple(&a, v).has_value());
}

// ---------------------------------------------------------------------------
// Differential harness: whatever route the entry takes, its answer is the
// item road's answer bit for bit, or it declines. Every scalar code, every
// store kind pair, scalar and array pairings, random data with edge values.

enum class Kind { Bool, U8, I16, I32, I64, I64S, F64, Cplx };
constexpr Kind ALL_KINDS[] = {Kind::Bool, Kind::U8, Kind::I16, Kind::I32, Kind::I64, Kind::I64S, Kind::F64, Kind::Cplx};
constexpr int64_t I64MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t I64MAX = std::numeric_limits<int64_t>::max();
constexpr size_t N = 24;

template <class T>
std::vector<T> with_edges(std::vector<T> edges, std::mt19937_64& rng, T lo, T hi) {
  std::uniform_int_distribution<int64_t> d{int64_t(lo), int64_t(hi)};
  std::vector<T> out;
  for (size_t i = 0; i < N; ++i) out.push_back(i < edges.size() ? edges[i] : T(d(rng)));
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

Item operand_of(Kind k, std::mt19937_64& rng) {
  switch (k) {
    case Kind::Bool: {
      auto xs = with_edges<uint8_t>({0, 1}, rng, 0, 1);
      Buf<uint8_t> b(N);
      for (uint8_t x : xs) b.push_back(x);
      return array_item_new(Dims{N}, Storage::booleans(std::move(b)));
    }
    case Kind::U8: return typed(with_edges<uint8_t>({0, 1, 2, 255, 254}, rng, 0, 255));
    case Kind::I16: return typed(with_edges<int16_t>({0, -1, 256, -32768, 32767}, rng, -300, 300));
    case Kind::I32: return typed(with_edges<int32_t>({0, -1, 65536, INT32_MIN, INT32_MAX}, rng, -100000, 100000));
    case Kind::I64:
      return typed(with_edges<int64_t>({0, -1, I64MIN, I64MIN + 1, I64MAX, I64MAX - 1, (int64_t(1) << 53) + 1,
                                        (int64_t(1) << 43) + 1, (int64_t(1) << 43) - 1},
                                       rng, -(int64_t(1) << 40), int64_t(1) << 40));
    case Kind::I64S:  // the four special codes read as ∞ and NaN
      return typed(with_edges<int64_t>({0, I64MIN, I64MIN + 1, I64MAX, I64MAX - 1, -5, 7}, rng, -1000, 1000), true);
    case Kind::F64: {
      const double edges[] = {0.0, -0.0, INF, -INF, NaN, 8796093022209.0, 8796093022207.0, 9007199254740993.0,
                              -9223372036854775808.0, 255.0, 256.0, -32768.0, 0.5, -2.5};
      std::uniform_real_distribution<double> d(-1000.0, 1000.0);
      std::vector<double> xs;
      for (size_t i = 0; i < N; ++i) xs.push_back(i < std::size(edges) ? edges[i] : std::round(d(rng) * 8) / 8);
      std::shuffle(xs.begin(), xs.end(), rng);
      return typed(xs);
    }
    case Kind::Cplx: {
      std::uniform_real_distribution<double> d(-10.0, 10.0);
      std::vector<Complex> xs = {{0.0, 1.0}, {-0.0, -1.0}, {INF, 0.0}, {1.0, NaN}, {2.0, 0.0}};
      while (xs.size() < N) xs.push_back({std::round(d(rng)), std::round(d(rng))});
      std::shuffle(xs.begin(), xs.end(), rng);
      return typed(xs);
    }
  }
  return Item();
}

bool same_result(const Item& a, const Item& b, std::string& why) {
  if (a.tag() != Tag::Array || b.tag() != Tag::Array) return why = "not arrays", false;
  if (a.as_array().dims() != b.as_array().dims()) return why = "dimensions", false;
  if (a.as_array().store().kind() != b.as_array().store().kind()) return why = "store kind", false;
  std::vector<Item> x = read_back(a), y = read_back(b);
  for (size_t i = 0; i < x.size(); ++i)
    if (!same_item(x[i], y[i])) return why = "element " + std::to_string(i), false;
  return true;
}

// One call both ways; a failure message names the call. Counts the calls
// the entry answered, so that a harness that only sees declines shows up.
void expect_agrees(PrimitiveCode code, const Item* left, const Item& right, const std::string& what,
                   size_t& answered) {
  auto ag = frame_agreement_simple(left, right);
  ASSERT_TRUE(ag.has_value()) << what;
  KernelResult fast = pervasive_apply(code, left, right, *ag);
  ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
  if (!fast.has_value()) return;  // declining is always allowed
  ++answered;
  auto slow = pervasive_apply_items(code, left, right, *ag);
  ASSERT_TRUE(slow.has_value()) << what << ": the item road fails where the entry answered";
  std::string why;
  EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
}

Item first_item(const Item& v) { return item_at(v.as_array().store(), 0); }

TEST(PervasiveDifferential, MonadicCodesOverEveryKind) {
  std::mt19937_64 rng(1501);
  size_t answered = 0;
  for (MonadicOp op : ALL_MONADIC_OPS) {
    PrimitiveCode code{op_primitive_id(op), op_variant(op)};
    for (Kind k : ALL_KINDS) {
      Item y = operand_of(k, rng);
      std::string what = "monadic " + std::to_string(int(op)) + " kind " + std::to_string(int(k));
      expect_agrees(code, nullptr, y, what, answered);
    }
  }
  EXPECT_GT(answered, std::size(ALL_MONADIC_OPS) * std::size(ALL_KINDS) / 2);
}

TEST(PervasiveDifferential, DyadicCodesOverEveryKindPair) {
  std::mt19937_64 rng(1502);
  size_t answered = 0;
  for (DyadicOp op : ALL_DYADIC_OPS) {
    PrimitiveCode code{op_primitive_id(op), op_variant(op)};
    for (Kind lk : ALL_KINDS)
      for (Kind rk : ALL_KINDS) {
        Item x = operand_of(lk, rng), y = operand_of(rk, rng);
        Item xs = first_item(x), ys = first_item(y);
        std::string what =
            "dyadic " + std::to_string(int(op)) + " kinds " + std::to_string(int(lk)) + "," + std::to_string(int(rk));
        expect_agrees(code, &x, y, what + " zipped", answered);
        expect_agrees(code, &xs, y, what + " scalar left", answered);
        expect_agrees(code, &x, ys, what + " scalar right", answered);
      }
  }
  EXPECT_GT(answered, std::size(ALL_DYADIC_OPS) * std::size(ALL_KINDS) * std::size(ALL_KINDS));
}

}  // namespace
}  // namespace kavrel
