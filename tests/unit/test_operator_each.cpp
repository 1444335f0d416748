#include <gtest/gtest.h>

#include <vector>

#include "eval/apply_function.hpp"
#include "operator/cell_loop.hpp"
#include "operator/operators.hpp"
#include "operator_cases.hpp"
#include "system_function.hpp"

namespace kavrel {
namespace {

using operator_tests::check;
using operator_tests::outcome;

TEST(Each, PairsItemsByLeadingAgreement) {
  check({
      {"{⍵+1}¨1 2 3", "<2 3 4>"},
      {"1 2{⍺+⍵}¨10", "<11 12>"},
      {"10{⍺-⍵}¨1 2", "<9 8>"},
      {"(2 3⍴⍳6){⍺×⍵}¨10", "2,3,:<0 10 20 30 40 50>"},
      {"[1 2;3 4]{⍺,⍵}¨10 20", "<<1 2 10> <3 4 20>>"},
      // A matrix against a vector: each row meets one item.
      {"(2 2⍴1 2 3 4){⍺,⍵}¨10 20", "2,2,:<<1 10> <2 10> <3 20> <4 20>>"},
      {"10 20{⍺,⍵}¨2 2⍴1 2 3 4", "2,2,:<<10 1> <10 2> <20 3> <20 4>>"},
      // A leading extent of 1 spreads along the other side's axis.
      {"(1 3⍴⍳3){⍺,⍵}¨4 3⍴10×⍳12", "4,3,:<<0 0> <1 10> <2 20> <0 30> <1 40> <2 50> <0 60> <1 70> <2 80> <0 90> <1 100> <2 110>>"},
      // Axes that are neither leading nor trailing in the result.
      {"(1 2 1⍴5 6){⍺,⍵}¨2 2 2⍴⍳8", "2,2,2,:<<5 0> <5 1> <6 2> <6 3> <5 4> <5 5> <6 6> <6 7>>"},
      // Items are passed themselves and never padded together.
      {"⍳¨1 2 3", "<<0> <0 1> <0 1 2>>"},
      {"{⍵}¨(1 2)(3 4 5)", "<<1 2> <3 4 5>>"},
      // Neither argument an array: one call with the scalars themselves.
      {"5{⍺+⍵}¨6", "11"},
      {"{⍵,⍵}¨7", "<7 7>"},
      // The result keeps the frame's keys.
      {"\"b\"⌷{⍵×10}¨[\"a\":1 \"b\":2]", "20"},
      {"\"b\"⌷10 20{⍺+⍵}¨[\"a\":1 \"b\":2]", "22"},
      // An array operand is the constant function.
      {"3¨1 2", "<3 3>"},
  });
}

TEST(Each, AppliesInOrderAndStopsAtTheFirstError) {
  check({
      {"{⎕←⍵}¨3 1 2", "<3 1 2>|3|1|2"},
      {"1 2 3{⎕←⍺-⍵}¨1 2", "LENGTH frames do not agree @5-20"},
      {"{⎕←⍵ ⋄ ⍵⊃10 20}¨1 5 0", "INDEX Pick coordinate is outside the array @18-21|1|5"},
  });
}

TEST(Each, ScalarPrimitivesApplyWhole) {
  auto s = session_new();
  EXPECT_EQ(outcome(*s, "1 2+¨10 20"), "<11 22>");
  // The whole-argument error, not the each one.
  const std::string each_error = outcome(*s, "1 2 3+¨1 2");
  const std::string plain_error = outcome(*s, "1 2 3+1 2");
  EXPECT_EQ(each_error.substr(0, each_error.find('@')), plain_error.substr(0, plain_error.find('@')));
  EXPECT_EQ(each_error.find("frames"), std::string::npos) << each_error;
  // A primitive without the scalar flag goes item by item.
  EXPECT_EQ(outcome(*s, "⌽¨(1 2)(3 4 5)"), "<<2 1> <5 4 3>>");
}

TEST(Each, EmptyFramesTakeThePrototypeOfOneCall) {
  check({
      {"{⎕←⍵}¨⍬", "<>|0"},
      {"{⍵,⍵}¨⍬", "<>"},
      // The prototype call's value gives the fill.
      {"1↑{⍵,⍵}¨⍬", "<<0 0>>"},
      {"1↑{\"ab\"}¨⍬", "<<' ' ' '>>"},
      {"1↑⍬{⍺,⍵,⍵}¨⍬", "<<0 0 0>>"},
      // An empty left side against a scalar still gives an empty frame.
      {"⍴⍬{⍺,⍵}¨5", "<0ₓ>"},
      {"⍴(0 3⍴0){⍵}¨⍳0", "<0ₓ 3ₓ>"},
  });
}

// The flag as the operand sees it, through a function the test binds.
std::vector<bool> seen_flags;
Result<SystemReply> record_flag(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  // The session's own services: the test's handler runs in a session.
  Session& s = static_cast<Session&>(ctx.session);
  seen_flags.push_back(s.cell_loop_flag);
  return SystemReply{right, false};
}

// Answers an operator for 2, else its argument.
Result<SystemReply> operator_for_two(const std::optional<Item>&, const Item& right, const CallContext&) {
  if (right.is_number() && right.as_f64() == 2) return SystemReply{Item::op(OperatorValue::make_builtin({})), false};
  return SystemReply{right, false};
}

Ref<FunctionValue> test_function(const char* name, ItemHandler h) { return test_system_function(name, h); }

TEST(Each, OutcomesOtherThanValues) {
  auto s = session_new();
  ASSERT_TRUE(session_bind_value(*s, "optwo", Outcome(test_function("•op2", &operator_for_two))));
  EXPECT_EQ(outcome(*s, "optwo¨1 3"), "<1 3>");
  EXPECT_EQ(outcome(*s, "optwo¨1 2 3"), "SYNTAX the operand must return an array, function or no result @0-5");
  // Any call without a result makes the whole each give none, empty frames too.
  EXPECT_EQ(outcome(*s, "{}¨1 2 3"), "none");
  EXPECT_EQ(outcome(*s, "{}¨⍬"), "none");
  // Functions become function items.
  EXPECT_EQ(outcome(*s, "{+}¨1 2"), "<fn fn>");
}

TEST(Each, PrototypeModeOnlyForThePrototypeCall) {
  auto s = session_new();
  ASSERT_TRUE(session_bind_value(*s, "flag", Outcome(test_function("•flag", &record_flag))));
  seen_flags.clear();
  EXPECT_EQ(outcome(*s, "{flag ⍵}¨1 2"), "<1 2>");
  EXPECT_EQ(outcome(*s, "{flag ⍵}¨⍬"), "<>");
  EXPECT_EQ(seen_flags, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(s->cell_loop_flag);
  // Restored after an error, and kept set through nested prototype calls.
  seen_flags.clear();
  EXPECT_EQ(outcome(*s, "{flag ⍵ ⋄ ÷'a'}¨⍬").substr(0, 6), "DOMAIN");
  EXPECT_FALSE(s->cell_loop_flag);
  EXPECT_EQ(outcome(*s, "{{flag ⍵}¨1 2}¨⍬"), "<>");
  EXPECT_EQ(seen_flags, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(s->cell_loop_flag);
}

int interrupt_calls = 0;
Result<SystemReply> interrupt_at_three(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  if (++interrupt_calls == 3) ctx.session.control.interrupt->store(true);
  return SystemReply{right, false};
}

TEST(Each, AnInterruptStopsTheLoop) {
  auto s = session_new();
  ASSERT_TRUE(session_bind_value(*s, "stop", Outcome(test_function("•stop", &interrupt_at_three))));
  interrupt_calls = 0;
  const std::string r = outcome(*s, "{stop ⍵}¨⍳1000");
  EXPECT_EQ(r.substr(0, r.find('@')), "INTERRUPT evaluation interrupted ");
  EXPECT_GE(interrupt_calls, 3);
  EXPECT_LT(interrupt_calls, 100);
}

TEST(Each, GuardOrsTheOldFlag) {
  auto s = session_new();
  {
    PrototypeModeGuard outer(*s, true);
    {
      PrototypeModeGuard inner(*s, false);
      EXPECT_TRUE(s->cell_loop_flag);
    }
    EXPECT_TRUE(s->cell_loop_flag);
  }
  EXPECT_FALSE(s->cell_loop_flag);
}

struct Pair {
  const char* primitive;
  const char* dfn;
};

// Each primitive form in a session of its own gives what its dfn form gives.
template <size_t N>
void expect_dfns_agree(const Pair (&pairs)[N]) {
  for (const Pair& p : pairs) {
    auto a = session_new(), b = session_new();
    EXPECT_EQ(outcome(*a, p.primitive), outcome(*b, p.dfn)) << p.primitive;
  }
}

// The loops apply a primitive operand without apply_function's dispatch:
// each road of theirs gives what the primitive called from a dfn gives.
TEST(CellLoop, PrimitiveOperandsGiveWhatTheirDfnsGive) {
  const Pair pairs[] = {
      {"\"ab\" \"c\",¨\"d\" \"ef\"", "\"ab\" \"c\"{⍺,⍵}¨\"d\" \"ef\""},
      // Stores of the sides' kinds, widened where they differ.
      {"•storage¨1ₓ 2ₓ,¨3ₓ 200000ₓ", "•storage¨1ₓ 2ₓ{⍺,⍵}¨3ₓ 200000ₓ"},
      {"•storage¨(1 2)(3 4.5),¨⊂5 6", "•storage¨(1 2)(3 4.5){⍺,⍵}¨⊂5 6"},
      {"•storage¨(⊂1ₓ 2ₓ),¨(3ₓ 4ₓ)(⊂\"ab\")", "•storage¨(⊂1ₓ 2ₓ){⍺,⍵}¨(3ₓ 4ₓ)(⊂\"ab\")"},
      // One item against many on either side, and a side repeated along an axis.
      {"(⊂\"x\"),¨\"ab\" \"cd\"", "(⊂\"x\"){⍺,⍵}¨\"ab\" \"cd\""},
      {"\"ab\" \"cd\",¨⊂\"x\"", "\"ab\" \"cd\"{⍺,⍵}¨⊂\"x\""},
      {"(2 2⍴\"ab\" \"cd\" 'e' 'f'),¨\"gh\" \"ij\"", "(2 2⍴\"ab\" \"cd\" 'e' 'f'){⍺,⍵}¨\"gh\" \"ij\""},
      {"\"b\"⌷[\"a\":1 \"b\":2],¨[\"b\":3 \"a\":4]", "\"b\"⌷[\"a\":1 \"b\":2]{⍺,⍵}¨[\"b\":3 \"a\":4]"},
      {"⌽¨(1 2)(3 4 5)", "{⌽⍵}¨(1 2)(3 4 5)"},
      // The primitives the evaluator applies itself.
      {"⊃¨(1 2)(3 4)", "{⊃⍵}¨(1 2)(3 4)"},
      {"1⊃¨(1 2)(+ -)", "1{⍺⊃⍵}¨(1 2)(+ -)"},
      {"⍎¨\"1+1\" \"2×3\"", "{⍎⍵}¨\"1+1\" \"2×3\""},
      {"1⊃¨⍬", "1{⍺⊃⍵}¨⍬"},
      // The other loops.
      {"1 2,⊗\"ab\" \"c\"", "1 2{⍺,⍵}⊗\"ab\" \"c\""},
      {"1↑⍬,⊗\"ab\" \"c\"", "1↑⍬{⍺,⍵}⊗\"ab\" \"c\""},
      {"1 2,⍤0 1⊢2 3⍴⍳6", "1 2{⍺,⍵}⍤0 1⊢2 3⍴⍳6"},
      {"\"aba\",⌸1 2 3", "\"aba\"{⍺,⍵}⌸1 2 3"},
  };
  expect_dfns_agree(pairs);
}

TEST(CellLoop, PrimitiveOperandErrorsAndTheDepthLimit) {
  check({
      {"(1 2)(⊂2 2⍴1),¨⊂1 2 3", "LENGTH catenate frames differ @17-18"},
      {"(2 2⍴⍳4),⍤2 1⊢2 3⍴0", "LENGTH catenate frames differ @12-13"},
  });
  // Two levels below the limit the loop's own application is made and each
  // call of the operand fails, as apply_function fails it; three below,
  // every call is made. The counter is where it was either way.
  const Case at_the_limit[] = {
      {"\"ab\" \"c\",¨\"d\" \"ef\"", "LIMIT evaluation depth exceeds 20000 @8-9"},
      {"⌽¨(1 2)(3 4 5)", "LIMIT evaluation depth exceeds 20000 @0-3"},
      {"1 2,⊗3 4", "LIMIT evaluation depth exceeds 20000 @3-4"},
      {"1 2,⍤0 1⊢2 3⍴⍳6", "LIMIT evaluation depth exceeds 20000 @3-4"},
      {"\"aba\",⌸1 2 3", "LIMIT evaluation depth exceeds 20000 @5-6"},
      {"1⊃¨(1 2)(3 4)", "LIMIT evaluation depth exceeds 20000 @1-4"},
  };
  for (const Case& c : at_the_limit) {
    auto s = session_new();
    s->depth.depth = EVAL_DEPTH_LIMIT - 2;
    EXPECT_EQ(outcome(*s, c.source), c.expected);
    EXPECT_EQ(s->depth.depth, EVAL_DEPTH_LIMIT - 2);
    s->depth.depth = EVAL_DEPTH_LIMIT - 3;
    EXPECT_FALSE(outcome(*s, c.source).starts_with("LIMIT")) << c.source;
    EXPECT_EQ(s->depth.depth, EVAL_DEPTH_LIMIT - 3);
  }
}

// A long loop places its small results side by side: each lives on alone,
// any of them kept after the others go.
TEST(CellLoop, LongLoopsOfAPrimitiveOperand) {
  const Pair long_pairs[] = {
      {"(•storage¨X),¨X←(⊂\"w\"),¨⍕¨⍳600", "(•storage¨X),¨X←(⊂\"w\"){⍺,⍵}¨⍕¨⍳600"},
      {"X←(⊂\"w\"),¨⍕¨⍳600 ⋄ K←X[598 3] ⋄ X←0 ⋄ K", "X←(⊂\"w\"){⍺,⍵}¨⍕¨⍳600 ⋄ K←X[598 3] ⋄ X←0 ⋄ K"},
      {"X←(⍳30),⊗⍳30 ⋄ K←⊃X[899] ⋄ X←0 ⋄ •storage K", "X←(⍳30){⍺,⍵}⊗⍳30 ⋄ K←⊃X[899] ⋄ X←0 ⋄ •storage K"},
      {"+/≢¨(⍳1000),¨⍳1000", "+/≢¨(⍳1000){⍺,⍵}¨⍳1000"},
      // Sides of every length up to a few words, in small and wide kinds.
      {"(•storage¨X),¨X←(⍳¨⍳20),¨⌽¨⍳¨⍳20", "(•storage¨X),¨X←(⍳¨⍳20){⍺,⍵}¨⌽¨⍳¨⍳20"},
      {"((⍕¨10*⍳12),¨⊂\"ab\"),¨'c'", "((⍕¨10*⍳12){⍺,⍵}¨⊂\"ab\"){⍺,⍵}¨'c'"},
      {"(•storage¨X),¨X←(0.5+⍳¨⍳6),¨1000×⍳¨⍳6", "(•storage¨X),¨X←(0.5+⍳¨⍳6){⍺,⍵}¨1000×⍳¨⍳6"},
  };
  expect_dfns_agree(long_pairs);
}

TEST(CellLoop, AssemblyOfAnEmptyFrameKeepsShapeAndPrototype) {
  Shape shape(Dims{2, 0});
  Item proto = *array_from_items(Dims{2}, {Item::character('a'), Item::character('b')});
  KindResult<Item> made = array_result_assemble(growing_storage_fresh(0, false).storage, std::move(shape), proto);
  ASSERT_TRUE(made);
  EXPECT_EQ(operator_tests::show(*made), "2,0,:<>");
  EXPECT_EQ(operator_tests::show(fill_item(*made)), "<' ' ' '>");
}

}  // namespace
}  // namespace kavrel
