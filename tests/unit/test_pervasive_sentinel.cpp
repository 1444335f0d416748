#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "agreed.hpp"
#include "items.hpp"
#include "number/ops.hpp"
#include "pervasive/families.hpp"
#include "pervasive/kernel.hpp"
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
    PrimitiveCode code = primitive_of(op);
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

// The kernels' one-compare code test is the value model's test.
TEST(SentinelCodes, TheKernelsTestIsTheValueModels) {
  for (int64_t v : {N_INF, NAN_LO, N_INF + 2, N_INF + 3, int64_t(-1), int64_t(0), int64_t(1), int64_t(2),
                    P_INF - 3, P_INF - 2, NAN_HI, P_INF, int64_t(1) << 62, -(int64_t(1) << 62)})
    EXPECT_EQ(sentinel_code(v), is_sentinel_value(v)) << v;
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
  // Codes only: still the marked store, whose prototype is the integer 0;
  // no code at all: plain integers.
  Item inf = sentinels({P_INF, P_INF, N_INF});
  KernelResult codes = dyadic({0, 0}, inf, inf, ag);
  ASSERT_TRUE(codes.has_value());
  EXPECT_EQ(codes.value.as_array().store().kind(), StorageKind::I64Sentinel);
  EXPECT_EQ(raw(codes.value), (std::vector<int64_t>{P_INF, P_INF, N_INF}));
  EXPECT_TRUE(same_item(fill_item(codes.value), I(0)));
  KernelResult plain = dyadic({1, 1}, x, sentinels({3, 1, P_INF}), ag);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain.value.as_array().store().kind(), StorageKind::I64);  // kept as computed, never narrowed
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
      {{0, 2}, -(int64_t(1) << 62), 2},  // lands on −∞'s code
      {{0, 3}, NEAR_CODE, -1},           // the quotient lands on the NaN code
      {{1, 3}, -2, 63},                  // −2^63
      {{1, 10}, NEAR_CODE, 0},           // gcd 2^63−2
      {{1, 11}, (int64_t(1) << 62) - 1, 2},  // lcm 2^63−2
  };
  for (const Case& c : cases) {
    // The second element is computable under every policy (−∞ + 1 is −∞,
    // −∞ ⌊ 2 is −∞), except under strict: x and y alone there.
    const bool strict = c.code.id == 1;
    Item x = strict ? sentinels({c.a}) : sentinels({c.a, N_INF}), y = sentinels({c.b});
    FrameAgreement one{MAP_IDENTITY, MAP_SINGLE, Dims{1}, 1};
    EXPECT_EQ(dyadic(c.code, x, y, strict ? one : ag).mark, KernelResult::Mark::Failed)
        << int(c.code.id) << "/" << int(c.code.variant) << ": " << c.a << " " << c.b;
  }
  // Neither the code on the left nor the one on the right has a residue or a power.
  Item x = sentinels({1, P_INF}), y = sentinels({2});
  EXPECT_EQ(dyadic({1, 0}, x, y, ag).mark, KernelResult::Mark::Failed);
  EXPECT_EQ(dyadic({1, 3}, x, y, ag).mark, KernelResult::Mark::Failed);
  // Codes that are not handled at all fail too.
  EXPECT_EQ(dyadic({1, 4}, x, y, ag).mark, KernelResult::Mark::Failed);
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

// The twelve number functions of the eighteen (the six comparisons are id 4).
bool handled_dyadic(DyadicOp op) {
  using D = DyadicOp;
  for (D h : {D::Add, D::Subtract, D::Multiply, D::Divide, D::Residue, D::Minimum, D::Maximum, D::Power, D::Gcd,
              D::Lcm, D::Nand, D::Nor})
    if (op == h) return true;
  return false;
}

std::vector<PrimitiveCode> dyadic_codes() {
  std::vector<PrimitiveCode> out;
  for (DyadicOp op : ALL_DYADIC_OPS) out.push_back(primitive_of(op));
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
        const std::optional<DyadicOp> op = dyadic_op(code);
        const bool handled = code.id == 4 || handled_dyadic(*op);
        const bool never_fails = code.id == 4 || op == DyadicOp::Minimum || op == DyadicOp::Maximum;
        handled_calls += handled;
        if (!fast.has_value()) {
          EXPECT_FALSE(never_fails) << what << ": comparisons, ⌊ and ⌈ never fail";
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

// The edge cases of the eighteen functions, one item each: the raw result
// and whether the store is marked, or a failed call.
TEST(SentinelDyadic, EdgeCasesOfTheFunctions) {
  constexpr int64_t FAILS = 42;  // a marker: the call must fail
  const PrimitiveCode plus{0, 0}, minus{0, 1}, times{0, 2}, divide{0, 3}, residue{1, 0}, floor{1, 1},
      ceiling{1, 2}, power{1, 3}, gcd{1, 10}, lcm{1, 11}, nand{1, 12}, nor{1, 13}, eq{4, 0}, ne{4, 1}, lt{4, 2},
      gt{4, 4};
  struct Case {
    PrimitiveCode code;
    int64_t x, y, want;
  };
  const Case cases[] = {
      {divide, 7, 2, FAILS},         {divide, 6, -3, -2},         {divide, 5, 0, FAILS},
      {divide, P_INF, 0, P_INF},     {divide, N_INF, 0, N_INF},   {divide, 0, P_INF, FAILS},
      {divide, P_INF, P_INF, NAN_HI}, {divide, P_INF, -4, N_INF},
      {residue, 3, -7, 2},           {residue, -3, 7, -2},        {residue, 0, 7, 7},
      {residue, 3, P_INF, FAILS},    {residue, 0, P_INF, FAILS},  {residue, -1, -(P_INF - 2), 0},
      {gcd, 4, -6, 2},               {gcd, 0, 0, 0},              {gcd, P_INF, 3, FAILS},
      {gcd, 0, NEAR_CODE, FAILS},    {lcm, -4, 6, -12},           {lcm, 0, 5, 0},
      {lcm, NAN_LO, 2, FAILS},       {power, 2, 62, int64_t(1) << 62},
      {power, 2, 63, FAILS},         {power, 5, 0, 1},            {power, 0, 0, 1},
      {power, 2, -1, FAILS},         {power, 1, 1000001, FAILS},  {power, 1, 1000000, 1},
      {power, -2, 63, FAILS},        {power, -2, 62, int64_t(1) << 62},
      {plus, P_INF - 2, 1, FAILS},   {plus, P_INF - 2, 2, FAILS}, {plus, P_INF - 2, 3, FAILS},
      {plus, P_INF, -P_INF + 1, P_INF}, {plus, P_INF, N_INF, NAN_HI}, {plus, NAN_LO, 1, NAN_HI},
      {times, 0, P_INF, NAN_HI},     {times, N_INF, -3, P_INF},   {times, -(int64_t(1) << 62), 2, FAILS},
      {minus, 5, P_INF, N_INF},      {minus, P_INF, P_INF, NAN_HI}, {minus, P_INF, N_INF, P_INF},
      {minus, 5, NAN_HI, NAN_HI},
      {ceiling, NAN_HI, NAN_LO, NAN_LO}, {ceiling, NAN_LO, 5, 5},  {ceiling, 5, NAN_HI, 5},
      {floor, N_INF, 5, N_INF},      {ceiling, P_INF, 5, P_INF},  {ceiling, 3, 5, 5},
      {floor, P_INF, 5, 5},          {ceiling, N_INF, 5, 5},
      {eq, P_INF, P_INF, 1},         {eq, NAN_HI, NAN_HI, 0},     {eq, NAN_HI, NAN_LO, 0},
      {ne, NAN_HI, NAN_LO, 1},       {ne, 3, NAN_HI, 1},          {lt, N_INF, 5, 1},
      {lt, N_INF, P_INF, 1},         {gt, NAN_HI, 5, 0},          {gt, P_INF, P_INF - 2, 1},
      {nand, 1, 1, 0},               {nand, 0, 1, 1},             {nor, 0, 0, 1},
      {nor, 1, 0, 0},                {nand, 2, 1, FAILS},         {nor, -1, 0, FAILS},
      {nand, P_INF, 1, FAILS},       {nor, NAN_LO, 0, FAILS},
  };
  FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{1}, 1};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.code.id) + "/" + std::to_string(c.code.variant) + " (" +
                             std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
    KernelResult r = dyadic(c.code, sentinels({c.x}), sentinels({c.y}), ag);
    if (c.want == FAILS) {
      EXPECT_EQ(r.mark, KernelResult::Mark::Failed) << what;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << what;
    const Storage& st = r.value.as_array().store();
    if (c.code.id == 4 || c.code == nand || c.code == nor) {
      EXPECT_EQ(st.kind(), StorageKind::Boolean) << what;
      EXPECT_TRUE(same_item(read_back(r.value)[0], B(c.want != 0))) << what;
    } else if (is_sentinel_value(c.want)) {
      // A single code is every element: the marked store all the same.
      EXPECT_EQ(st.kind(), StorageKind::I64Sentinel) << what;
      EXPECT_TRUE(same_item(read_back(r.value)[0], F(f64_of_sentinel(c.want)))) << what;
    } else {
      EXPECT_EQ(st.kind(), StorageKind::I64) << what;
      EXPECT_EQ(raw(r.value), std::vector<int64_t>{c.want}) << what;
    }
  }
}

// Every pair of the edge values under the eighteen functions, one item per
// call beside an ordinary one: the kernel gives the item road's answer, and
// it answers wherever the item road's result is one its policy keeps.
TEST(SentinelDyadic, EveryPairOfEdgeValues) {
  const int64_t values[] = {N_INF, NAN_LO, NAN_HI, P_INF, 0, 1, -1, 2, -2, P_INF - 2, N_INF + 2};
  std::vector<PrimitiveCode> codes = dyadic_codes();
  FrameAgreement ag{MAP_IDENTITY, MAP_IDENTITY, Dims{2}, 2};
  size_t answered = 0;
  for (PrimitiveCode code : codes) {
    const std::optional<DyadicOp> op = dyadic_op(code);
    if (code.id != 4 && !handled_dyadic(*op)) continue;
    for (int64_t a : values)
      for (int64_t b : values) {
        const std::string what = std::to_string(code.id) + "/" + std::to_string(code.variant) + " (" +
                                 std::to_string(a) + ", " + std::to_string(b) + ")";
        // The ordinary pair (1, 1) beside, which every function computes.
        Item x = sentinels({a, 1}), y = sentinels({b, 1});
        KernelResult fast = dyadic(code, x, y, ag);
        auto slow = pervasive_items(code, &x, y, ag);
        // Where the item road gives an ordinary integer from ordinary
        // operands (a power by a negative exponent aside), or a non-finite
        // float from a special operand under + - × ÷, the kernel answers
        // (a zero divisor of two ordinary operands is the item road's).
        bool must = false;
        if (slow && (op != DyadicOp::Power || b >= 0)) {
          const Item first = read_back(*slow)[0];
          const bool ordinary = !is_sentinel_value(a) && !is_sentinel_value(b);
          if (first.is(Tag::Integer) || first.is(Tag::Boolean))
            must = ordinary && !(first.is(Tag::Integer) && is_sentinel_value(first.as_int()));
          if (first.is(Tag::Float)) must = code.id == 0 && !ordinary && !std::isfinite(first.as_f64());
          if (code.id == 4 || op == DyadicOp::Minimum || op == DyadicOp::Maximum) must = true;
          if (op == DyadicOp::Nand || op == DyadicOp::Nor) must = (a == 0 || a == 1) && (b == 0 || b == 1);
        }
        if (!fast.has_value()) {
          EXPECT_FALSE(must) << what << ": declined";
          continue;
        }
        ++answered;
        ASSERT_TRUE(slow.has_value()) << what;
        std::string why;
        EXPECT_TRUE(same_result(fast.value, *slow, why)) << what << ": " << why;
        const Storage& st = fast.value.as_array().store();
        if (st.variant() == StoreVariant::Integer && st.width() == IntegerWidth::I64) {
          EXPECT_EQ(st.sentinels(), i64s_hold_sentinel(st.elems<int64_t>().data(), st.size())) << what;
        }
      }
  }
  EXPECT_GT(answered, 18u * 121 / 2);
}

// The operands are read, never changed: a plain store beside a sentinel one
// keeps its flag clear, and a result is a store of its own.
TEST(SentinelDyadic, OperandsStayAsTheyWere) {
  Item plain = typed<int64_t>({3, 4, 5});
  Item held = plain;
  Item inf = sentinels({P_INF, 1, 2});
  const FrameAgreement ag = agreed(&plain, inf);
  KernelResult r = pervasive_dispatch({0, 0}, &plain, inf, ag);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r.value.as_array().store().sentinels());
  EXPECT_FALSE(plain.as_array().store().sentinels());
  EXPECT_NE(&r.value.as_array().store(), &inf.as_array().store());
  EXPECT_EQ(raw(held), (std::vector<int64_t>{3, 4, 5}));
  EXPECT_EQ(raw(inf), (std::vector<int64_t>{P_INF, 1, 2}));
  // ⌈ of a code-free result beside ∞ held elsewhere: a fresh marked store.
  Item other = inf;
  KernelResult m = pervasive_dispatch({1, 2}, &inf, plain, ag);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(raw(m.value), (std::vector<int64_t>{P_INF, 4, 5}));
  EXPECT_TRUE(m.value.as_array().store().sentinels());
  EXPECT_TRUE(other.as_array().store().sentinels());
}

}  // namespace
}  // namespace kavrel
