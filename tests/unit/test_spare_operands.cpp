// A scalar function may write its result over an argument the evaluator
// gives up. The results must be the ones a fresh store gets, and a store
// anybody else holds must never change.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "agreed.hpp"
#include "call_fixture.hpp"
#include "items.hpp"
#include "pervasive/pervasive.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

using namespace test;

const double* float_data(const Item& v) { return static_cast<const double*>(v.as_array().store().data()); }

// Floats with the values the rules treat apart: NaN and the infinities
// (unless finite), both zeros, the extremes and subnormals.
std::vector<double> edgy_floats(size_t n, uint32_t seed, bool finite) {
  const double special[] = {NaN, INF, -INF, 0.0, -0.0, 1e308, -1e308, 5e-324, 1.0, -2.5};
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  std::vector<double> xs(n);
  const size_t first = finite ? 3 : 0;
  for (size_t i = 0; i < n; ++i)
    xs[i] = g() % 4 == 0 ? special[first + g() % (std::size(special) - first)] : u(g);
  return xs;
}

// Every road that writes over an argument against the same call on
// arguments held twice, which must leave them alone: each function, each
// side given up, runs and scalars, float and integer other sides. The
// length spans several kernel blocks and a ragged end.
TEST(SpareOperands, WritingOverGivesTheFreshResultAndOnlyOverAStoreHeldOnce) {
  const size_t n = 5000;
  const PrimitiveCode codes[] = {prim::plus, prim::minus, prim::times, prim::divide, prim::floor, prim::ceiling};
  struct Shape {
    const char* what;
    bool left_run, right_run;
    uint8_t spare;
    bool integer_other;
  };
  const Shape shapes[] = {
      {"run over left", true, true, SPARE_LEFT, false},    {"run over right", true, true, SPARE_RIGHT, false},
      {"both given up", true, true, SPARE_LEFT | SPARE_RIGHT, false},
      {"scalar left", false, true, SPARE_RIGHT, false},    {"scalar right", true, false, SPARE_LEFT, false},
      {"integer run", true, true, SPARE_LEFT, true},       {"integer scalar", false, true, SPARE_RIGHT, true},
  };
  uint32_t seed = 1;
  for (PrimitiveCode code : codes)
    for (const Shape& sh : shapes) {
      // Beside integers a non-finite float makes the pair a sentinel one.
      const std::vector<double> xs = edgy_floats(n, seed++, sh.integer_other),
                                ys = edgy_floats(n, seed++, sh.integer_other);
      std::vector<int32_t> is(n);
      for (size_t i = 0; i < n; ++i) is[i] = int32_t(i % 7) - 3;
      const bool over_left = sh.spare & SPARE_LEFT;
      auto make = [&](bool run, bool is_target, const std::vector<double>& fs) {
        if (sh.integer_other && !is_target) return run ? typed(is) : I(-3);
        return run ? typed(fs) : F(fs[0]);
      };
      auto pair = [&] {
        return std::pair{make(sh.left_run, over_left, xs), make(sh.right_run, !over_left, ys)};
      };
      const std::string what = std::string(sh.what) + " of code " + std::to_string(code.id);
      auto [l0, r0] = pair();
      const FrameAgreement ag = agreed(&l0, r0);
      KernelResult want = pervasive_dispatch(code, &l0, r0, ag);
      ASSERT_TRUE(want.has_value()) << what;

      // Held by the caller alone: the result lies in the given-up store.
      auto [l1, r1] = pair();
      const Item& target = over_left ? l1 : r1;
      const double* before = float_data(target);
      KernelResult got = pervasive_dispatch(code, &l1, r1, ag, sh.spare);
      ASSERT_TRUE(got.has_value()) << what;
      std::string why;
      EXPECT_TRUE(same_result(got.value, want.value, why)) << what << ": " << why;
      EXPECT_EQ(float_data(got.value), before) << what << ": not written over";

      // Held twice: a fresh store, the arguments as they were.
      auto [l2, r2] = pair();
      const Item kept_left = l2, kept_right = r2;
      KernelResult fresh = pervasive_dispatch(code, &l2, r2, ag, sh.spare);
      ASSERT_TRUE(fresh.has_value()) << what;
      EXPECT_TRUE(same_result(fresh.value, want.value, why)) << what << ": " << why;
      auto [l3, r3] = pair();
      if (sh.left_run) {
        EXPECT_TRUE(same_result(kept_left, l3, why)) << what << ": left changed: " << why;
      }
      if (sh.right_run) {
        EXPECT_TRUE(same_result(kept_right, r3, why)) << what << ": right changed: " << why;
      }
    }
}

// Through the evaluator: chains of temporaries give their values, and a
// value that a name, an assignment's result or another argument still holds
// keeps it.
TEST(SpareOperands, ChainsKeepEveryValueStillHeld) {
  CallFixture f;
  struct Case {
    const char* code;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"1+2×⍳5", {1, 3, 5, 7, 9}},
      {"(2×⍳3)+3×⍳3", {0, 5, 10}},
      {"a←2×⍳4 ⋄ b←1+a ⋄ a", {0, 2, 4, 6}},
      {"b←1+a←2×⍳3 ⋄ a", {0, 2, 4}},
      {"x←0.5×⍳3 ⋄ y←(x×x)+x ⋄ x", {0, 0.5, 1}},
      {"x←0.5×⍳3 ⋄ x×x", {0, 0.25, 1}},
      {"(2×⍳4)⌈2.5", {2.5, 2.5, 4, 6}},
      {"2.5⌊2×⍳4", {0, 2, 2.5, 2.5}},
      {"12÷1+⍳3", {12, 6, 4}},
      {"v←1.5+⍳3 ⋄ w←v-0.5 ⋄ v,w", {1.5, 2.5, 3.5, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    Item got = f.value(c.code);
    std::string why;
    EXPECT_TRUE(same_result(got, floats({c.want.size()}, c.want), why)) << c.code << ": " << why;
  }
}

}  // namespace
}  // namespace kavrel
