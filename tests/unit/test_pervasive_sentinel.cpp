#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "items.hpp"
#include "number/ops.hpp"
#include "pervasive/families.hpp"
#include "pervasive/pervasive.hpp"
#include "pervasive/sentinel.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

constexpr int64_t P_INF = std::numeric_limits<int64_t>::max();
constexpr int64_t N_INF = std::numeric_limits<int64_t>::min();
constexpr int64_t NAN_HI = P_INF - 1;
constexpr int64_t NAN_LO = N_INF + 1;
constexpr int64_t NEAR_CODE = -(P_INF - 1);  // ordinary, but its negation is a code

PositionalMap rep(uint64_t c) { return {PositionalMap::Repeated, c}; }
PositionalMap cyc(uint64_t c) { return {PositionalMap::Cyclic, c}; }

Item sentinels(std::vector<int64_t> xs) { return typed<int64_t>(std::move(xs), true); }

std::vector<int64_t> raw(const Item& v) {
  const auto& b = v.as_array().store().elems<int64_t>();
  return std::vector<int64_t>(b.begin(), b.end());
}

std::vector<int64_t> ints_of(const Item& v) {
  std::vector<int64_t> out;
  for (const Item& it : read_back(v)) out.push_back(it.as_int());
  return out;
}

// What the entry does with the monadic kernel's answer: mark when asked.
KernelResult monadic_as_entry(PrimitiveCode code, const Item& y, const FrameAgreement& ag) {
  bool specials = false;
  KernelResult r = sentinel_integer_monadic_kernel(code, value_typed_view(y).span<int64_t>(), ag, specials);
  if (r.has_value() && specials) {
    // Built with its mark already; the entry's marking changes nothing.
    EXPECT_TRUE(r.value.as_array().store().sentinels());
    r.value = mark_i64_sentinels(std::move(r.value));
  }
  return r;
}

// ---------------------------------------------------------------------------
// Monadic kernel.

TEST(SentinelMonadic, RulesOfTheHandledCodes) {
  struct Case {
    const char* what;
    PrimitiveCode code;
    std::vector<int64_t> in;
    std::vector<int64_t> want;  // raw results; empty: the kernel fails
    StorageKind kind;
  };
  const Case cases[] = {
      {"negate", {0, 1}, {5, P_INF}, {-5, N_INF}, StorageKind::I64Sentinel},
      {"negate NaN codes", {0, 1}, {NAN_LO, NAN_HI, 3}, {NAN_HI, NAN_HI, -3}, StorageKind::I64Sentinel},
      {"negate just inside the codes", {0, 1}, {P_INF - 2, N_INF + 3, N_INF}, {-(P_INF - 2), P_INF - 2, P_INF},
       StorageKind::I64Sentinel},
      {"negating -(2^63-2) fails", {0, 1}, {NEAR_CODE, P_INF}, {}, StorageKind::I64Sentinel},
      {"magnitude of -(2^63-2) fails", {1, 0}, {NEAR_CODE, P_INF}, {}, StorageKind::I64Sentinel},
      {"magnitude", {1, 0}, {N_INF, -7, NAN_LO, 2}, {P_INF, 7, NAN_HI, 2}, StorageKind::I64Sentinel},
      {"direction", {0, 2}, {N_INF, 0, 7, P_INF}, {-1, 0, 1, 1}, StorageKind::I16},
      {"direction keeps NaN codes", {0, 2}, {NAN_LO, -9, NAN_HI}, {NAN_LO, -1, NAN_HI}, StorageKind::I64Sentinel},
      {"conjugate", {0, 0}, {1, N_INF, NAN_LO}, {1, N_INF, NAN_LO}, StorageKind::I64Sentinel},
      {"floor", {1, 1}, {-3, P_INF}, {-3, P_INF}, StorageKind::I64Sentinel},
      {"ceiling", {1, 2}, {P_INF, 40000}, {P_INF, 40000}, StorageKind::I64Sentinel},
      {"reciprocal of a code", {0, 3}, {1, -1, P_INF}, {}, StorageKind::I64Sentinel},
      {"NOT of a code", {1, 14}, {0, 1, P_INF}, {}, StorageKind::Boolean},
  };
  for (const Case& c : cases) {
    Item y = sentinels(c.in);
    FrameAgreement ag{MAP_SINGLE, MAP_IDENTITY, Dims{c.in.size()}, c.in.size()};
    KernelResult r = monadic_as_entry(c.code, y, ag);
    if (c.want.empty()) {
      EXPECT_EQ(r.mark, KernelResult::Mark::Failed) << c.what;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r.value.as_array().store().kind(), c.kind) << c.what;
    if (c.kind == StorageKind::I64Sentinel) {
      EXPECT_EQ(raw(r.value), c.want) << c.what;
    }
    auto slow = pervasive_items(c.code, nullptr, y, ag);
    ASSERT_TRUE(slow.has_value()) << c.what;
    std::string why;
    EXPECT_TRUE(same_result(r.value, *slow, why)) << c.what << ": " << why;
  }
}

TEST(SentinelMonadic, OtherCodesEmptyResultsAndHoles) {
  Item y = sentinels({4, P_INF});
  FrameAgreement ag{MAP_SINGLE, MAP_IDENTITY, Dims{2}, 2};
  bool specials = false;
  for (PrimitiveCode code : {PrimitiveCode{1, 3}, PrimitiveCode{1, 8}, PrimitiveCode{1, 13}, PrimitiveCode{2, 0},
                             PrimitiveCode{4, 0}}) {
    EXPECT_EQ(sentinel_integer_monadic_kernel(code, raw(y), ag, specials).mark, KernelResult::Mark::NotHandled)
        << int(code.id) << "/" << int(code.variant);
  }
  EXPECT_FALSE(specials);
  // No result: an empty array in the operation's store.
  FrameAgreement none{MAP_SINGLE, MAP_IDENTITY, Dims{0, 3}, 0};
  KernelResult neg = sentinel_integer_monadic_kernel({0, 1}, {}, none, specials);
  ASSERT_TRUE(neg.has_value());
  EXPECT_EQ(neg.value.as_array().dims(), (Dims{0, 3}));
  EXPECT_EQ(neg.value.as_array().store().kind(), StorageKind::I64);
  KernelResult no = sentinel_integer_monadic_kernel({1, 14}, {}, none, specials);
  EXPECT_EQ(no.value.as_array().store().kind(), StorageKind::Boolean);
  // A repeated map that reads only the ordinary elements: NOT and reciprocal succeed.
  const std::vector<int64_t> v = {1, 0, P_INF};
  FrameAgreement two{MAP_SINGLE, rep(2), Dims{4}, 4};
  KernelResult r = sentinel_integer_monadic_kernel({1, 14}, std::span<const int64_t>(v.data(), 2), two, specials);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(read_back(r.value).size(), 4u);
  EXPECT_TRUE(same_item(read_back(r.value)[2], B(true)));
}

// Random sentinel operands with every code and the values next to them,
// through identity, repeated and cyclic maps, against the item road.
TEST(SentinelMonadic, AgreesWithTheItemRoad) {
  std::mt19937_64 rng(4120);
  const std::vector<int64_t> edges = {0, 1, -1, N_INF, NAN_LO, NAN_HI, P_INF, NEAR_CODE, P_INF - 2, N_INF + 3, 255, -32768};
  std::uniform_int_distribution<int64_t> d(-1000, 1000);
  auto operand = [&](size_t k, int flavour) {
    std::vector<int64_t> xs;
    for (size_t i = 0; i < k; ++i) {
      if (flavour == 1) xs.push_back(edges[3 + rng() % 4]);  // codes only
      else if (flavour == 2) xs.push_back(i == 0 ? P_INF : d(rng));
      else xs.push_back(rng() % 3 == 0 ? edges[rng() % edges.size()] : d(rng));
    }
    return sentinels(xs);
  };
  struct Shape {
    PositionalMap map;
    size_t len;
  };
  const Shape shapes[] = {{MAP_IDENTITY, 12}, {rep(3), 4}, {cyc(5), 5}};
  size_t answered = 0, calls = 0;
  for (MonadicOp op : ALL_MONADIC_OPS) {
    PrimitiveCode code{op_primitive_id(op), op_variant(op)};
    for (const Shape& s : shapes)
      for (int flavour = 0; flavour < 3; ++flavour)
        for (int round = 0; round < 4; ++round) {
          Item y = operand(s.len, flavour);
          FrameAgreement ag{MAP_SINGLE, s.map, Dims{12}, 12};
          std::string what = "code " + std::to_string(code.id) + "/" + std::to_string(code.variant) + " map " +
                             std::to_string(s.map.kind) + " flavour " + std::to_string(flavour);
          ++calls;
          KernelResult fast = monadic_as_entry(code, y, ag);
          if (!fast.has_value()) continue;
          ++answered;
          auto slow = pervasive_items(code, nullptr, y, ag);
          ASSERT_TRUE(slow.has_value()) << what;
          std::string why;
          EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
        }
  }
  EXPECT_GT(answered, calls / 4);
}

// ---------------------------------------------------------------------------
// The dyadic kernel through its adapter.

KernelResult dyadic(PrimitiveCode code, const Item& x, const Item& y, const FrameAgreement& ag) {
  return run_sentinel_integer_kernel(code, value_typed_view_b(x).span<int64_t>(), value_typed_view_b(y).span<int64_t>(), ag);
}

TEST(SentinelDyadic, ResultsHoldingCodesAreAlwaysMarked) {
  FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{3}, 3};
  Item x = sentinels({5, P_INF, 2}), y = sentinels({1, 1, N_INF});
  KernelResult sum = dyadic({0, 0}, x, y, ag);
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum.value.as_array().store().kind(), StorageKind::I64Sentinel);
  EXPECT_EQ(raw(sum.value), (std::vector<int64_t>{6, P_INF, N_INF}));
  // Codes only: the item road's float store; no code at all: plain integers.
  Item inf = sentinels({P_INF, P_INF, N_INF});
  KernelResult codes = dyadic({0, 0}, inf, inf, ag);
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(codes.value.as_array().store().kind(), StorageKind::Float);
  KernelResult plain = dyadic({1, 1}, x, sentinels({3, 1, P_INF}), ag);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain.value.as_array().store().kind(), StorageKind::U8);
  EXPECT_EQ(ints_of(plain.value), (std::vector<int64_t>{3, 1, 2}));
  EXPECT_FALSE(plain.value.as_array().store().sentinels());
}

TEST(SentinelDyadic, ExactResultsThatLeaveTheRangeFail) {
  FrameAgreement ag{MAP_IDENTITY, MAP_SINGLE, Dims{2}, 2};
  struct Case {
    PrimitiveCode code;
    int64_t a, b;
  };
  const Case cases[] = {
      {{0, 0}, P_INF - 2, 1},        // lands on the NaN code
      {{0, 0}, P_INF - 2, 5},        // leaves 64 bits
      {{0, 1}, N_INF + 2, 1},        // lands on the other NaN code
      {{0, 1}, N_INF + 2, 2},        // lands on −∞'s code
      {{0, 2}, int64_t(1) << 62, 2},  // 2^63
      {{0, 2}, -(int64_t(1) << 62), 2},
  };
  for (const Case& c : cases) {
    Item x = sentinels({c.a, N_INF}), y = sentinels({c.b});
    EXPECT_EQ(dyadic(c.code, x, y, ag).mark, KernelResult::Mark::Failed) << c.a << " " << c.b;
  }
  Item x = sentinels({1, P_INF}), y = sentinels({2});
  EXPECT_EQ(dyadic({1, 0}, x, y, ag).mark, KernelResult::Mark::Failed);  // not handled leaves as failed
  EXPECT_EQ(dyadic({1, 3}, x, y, ag).mark, KernelResult::Mark::Failed);
}

TEST(SentinelDyadic, MarkingNeverLeavesCodesUnmarked) {
  // Held only here: marked in place.
  Item alone = typed<int64_t>({P_INF, 3});
  const Array* before = &alone.as_array();
  KernelResult r = with_sentinel_mark(std::move(alone));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(&r.value.as_array(), before);
  EXPECT_TRUE(r.value.as_array().store().sentinels());
  // Held elsewhere too: a marked copy, the other holder's value unchanged.
  Item shared = typed<int64_t>({P_INF, 3});
  Item other = shared;
  KernelResult c = with_sentinel_mark(std::move(shared));
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c.value.as_array().store().sentinels());
  EXPECT_TRUE(same_item(read_back(c.value)[0], F(INF)));
  EXPECT_FALSE(other.as_array().store().sentinels());
  EXPECT_EQ(read_back(other)[0].as_int(), P_INF);
  // A store that cannot carry the mark is no answer.
  EXPECT_EQ(with_sentinel_mark(typed<int32_t>({1})).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(with_sentinel_mark(typed<double>({INF})).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(with_sentinel_mark(I(3)).mark, KernelResult::Mark::Failed);
}

std::vector<PrimitiveCode> dyadic_codes() {
  std::vector<PrimitiveCode> out;
  for (DyadicOp op : ALL_DYADIC_OPS) out.push_back({op_primitive_id(op), op_variant(op)});
  for (uint8_t v = 0; v <= 5; ++v) out.push_back({4, v});
  return out;
}

TEST(SentinelDyadic, AgreesWithTheItemRoadOnEveryRoute) {
  std::mt19937_64 rng(4131);
  const std::vector<int64_t> edges = {0,        1,         -1,        N_INF,    NAN_LO,         NAN_HI,
                                      P_INF,    NEAR_CODE, P_INF - 2, N_INF + 2, int64_t(1) << 62, -(int64_t(1) << 40)};
  std::uniform_int_distribution<int64_t> d(-50, 50);
  auto operand = [&](size_t k) {
    std::vector<int64_t> xs;
    for (size_t i = 0; i < k; ++i) xs.push_back(rng() % 3 == 0 ? edges[rng() % edges.size()] : d(rng));
    xs[0] = rng() % 2 ? P_INF : NAN_LO;  // keep the operand a sentinel one
    return sentinels(xs);
  };
  struct Pair {
    PositionalMap l, r;
  };
  const Pair pairs[] = {{MAP_IDENTITY, MAP_IDENTITY}, {MAP_SINGLE, MAP_IDENTITY}, {MAP_IDENTITY, MAP_SINGLE},
                        {MAP_IDENTITY, rep(4)},       {rep(4), MAP_IDENTITY},       {rep(4), cyc(4)},
                        {MAP_IDENTITY, cyc(4)},       {cyc(4), rep(4)},             {cyc(4), MAP_IDENTITY},
                        {rep(3), rep(3)}};
  auto len = [](PositionalMap m) -> size_t {
    return m.kind == PositionalMap::Single ? 1 : m.kind == PositionalMap::Cyclic ? m.count : 12 / m.count;
  };
  size_t answered = 0, handled_calls = 0;
  for (PrimitiveCode code : dyadic_codes())
    for (const Pair& p : pairs)
      for (int round = 0; round < 6; ++round) {
        Item x = operand(len(p.l)), y = operand(len(p.r));
        FrameAgreement ag{p.l, p.r, Dims{12}, 12};
        std::string what = "code " + std::to_string(code.id) + "/" + std::to_string(code.variant) + " maps " +
                           std::to_string(p.l.kind) + "/" + std::to_string(p.l.count) + " " +
                           std::to_string(p.r.kind) + "/" + std::to_string(p.r.count);
        KernelResult fast = dyadic(code, x, y, ag);
        ASSERT_NE(fast.mark, KernelResult::Mark::NotHandled) << what;
        const bool handled = code.id == 4 || (code.id == 0 && code.variant <= 2) ||
                             (code.id == 1 && (code.variant == 1 || code.variant == 2));
        handled_calls += handled;
        if (!fast.has_value()) {
          EXPECT_TRUE(!handled || code.id == 0) << what << ": only arithmetic may fail";
          continue;
        }
        EXPECT_TRUE(handled) << what;
        ++answered;
        auto slow = pervasive_items(code, &x, y, ag);
        ASSERT_TRUE(slow.has_value()) << what;
        std::string why;
        EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
      }
  EXPECT_GT(answered, handled_calls / 3);
}

}  // namespace
}  // namespace kavrel
