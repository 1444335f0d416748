#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <string>

#include "array/array.hpp"
#include "base/quick_roads.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"

namespace kavrel {
namespace {

TEST(EvalAssign, NamesModifiedAndDestructuring) {
  const Case cases[] = {
      {"x←3 ⋄ (x)←4 ⋄ x", "4"},
      {"((x))←5 ⋄ x", "5"},
      {"1⊣x←2", "1"},
      {"1⊣x←2 ⋄ x", "2"},
      {"x←3 ⋄ y←x⊢←4 ⋄ x y", "<4 4>"},
      {"x←10 ⋄ x⊢←3 ⋄ x", "3"},
      {"f←⊢ ⋄ x←1 ⋄ x(f)←4 ⋄ x", "4"},
      // Spaced, the arrow takes only the last run: f is rebound and x f is a strand.
      {"f←⊢ ⋄ x←1 ⋄ x f←4", "<1 4>"},
      {"x←1 2 ⋄ x,←3 ⋄ x", "<1 2 3>"},
      {"x←⍬ ⋄ x,←3 ⋄ x,←4 5 ⋄ x", "<3 4 5>"},
      {"x←1 2 ⋄ x,←\"a\" ⋄ x", "<1 2 'a'>"},
      {"[a b]←10 20 ⋄ a b", "<10 20>"},
      {"[a b]←5 ⋄ a b", "<5 5>"},
      {"[a b]←,7 ⋄ a b", "<7 7>"},
      {"[a a]←1 2 ⋄ a", "1"},
      {"[a [b c]]←1 (2 3) ⋄ a b c", "<1 2 3>"},
      {"[(x) y]←1 2 ⋄ x y", "<1 2>"},
      {"[a b]←1 2 ⋄ [a b],←3 4 ⋄ a b", "<<1 3> <2 4>>"},
      {"K←[\"a\":1 \"b\":2] ⋄ [b a]←K ⋄ a b", "<1 2>"},
      {"K←[\"a\":1 \"b\":2] ⋄ [b]←K ⋄ b", "2"},
  };
  run_cases(cases);
}

TEST(EvalAssign, TargetErrors) {
  const Case cases[] = {
      {"←3", "SYNTAX assignment needs a target and value @0-3"},
      {"x←", "SYNTAX assignment needs a target and value @1-4"},
      {"3←4", "SYNTAX assignment needs a name or selection @0-1"},
      {"y+←1", "VALUE assignment target must be an existing array @0-1"},
      {"y⊢←1", "VALUE assignment target must be an existing array @0-1"},
      // A name bound to a function or an operator, touching its function,
      // is a modified target all the same, and no array; spaced, the
      // function alone is the target.
      {"g←⊢ ⋄ g⊢←1", "VALUE assignment target must be an existing array @12-13"},
      {"g←+ ⋄ g+⍨←1", "VALUE assignment target must be an existing array @10-11"},
      {"o←¨ ⋄ o+←1", "VALUE assignment target must be an existing array @11-12"},
      {"g←+ ⋄ g +← 1", "SYNTAX assignment needs a name or selection @12-13"},
      {"[a b c]←1 2", "LENGTH destructuring needs one item for each name @0-7"},
      {"[a b]←2 2⍴1 2 3 4", "LENGTH destructuring needs one item for each name @0-5"},
      {"[]←1 2", "LENGTH destructuring needs one item for each name @0-2"},
      {"K←[\"a\":1 \"b\":2] ⋄ [c]←K", "VALUE no item has the key c @23-24"},
      {"K←[\"a\":1 \"b\":2] ⋄ [(c)]←K", "SYNTAX a keyed value destructures into names @23-26"},
      {"⍵←1", "SYNTAX arguments and operands cannot be assigned here @0-3"},
      {"∇←1", "SYNTAX arguments and operands cannot be assigned here @0-3"},
      {"⍵+←1", "SYNTAX arguments and operands cannot be assigned here @0-3"},
      {"⎕←⊢", "DOMAIN output requires a subject @0-3"},
      {"•nosuch←1", "UNSUPPORTED •nosuch is not supported yet @0-9"},
      {"x←⊢⊢←1", "SYNTAX assignment needs a name or selection @4-7"},
      {"x←1 ⋄ x(1)←2", "SYNTAX a strand can't be assigned: write A.[I]← or (I⌷A)← to assign a selection, or [a b]← to "
                        "assign several names @10-14"},
  };
  run_cases(cases);
}

TEST(EvalAssign, FailedAssignmentKeepsTheBinding) {
  auto s = session_new();
  EXPECT_EQ(run(*s, "g←+ ⋄ g+←1"), "VALUE assignment target must be an existing array @10-11");
  EXPECT_EQ(run(*s, "g 2"), "2");
  EXPECT_EQ(run(*s, "x←1 2 ⋄ [a b]←3 4 ⋄ [c x d]←5 6"), "LENGTH destructuring needs one item for each name @28-35");
  EXPECT_EQ(run(*s, "x a b"), "<<1 2> 3 4>");
  // A missing key fails before any name is assigned.
  EXPECT_EQ(run(*s, "K←[\"p\":7] ⋄ [q p]←K"), "VALUE no item has the key q @17-18");
  EXPECT_EQ(run(*s, "p"), "VALUE undefined name: p @0-1");
  // Pairs go from the last: those assigned before a nested failure keep their values.
  EXPECT_EQ(run(*s, "[[q r] p]←(2 3 4) 1"), "LENGTH destructuring needs one item for each name @1-6");
  EXPECT_EQ(run(*s, "p"), "1");
}

TEST(EvalAssign, OutputIsExplicitAndKeepsTheValue) {
  auto s = session_new();
  RunOptions o;
  o.echo = false;
  RunResult r = run_source(*s, "y←⎕←1 2", std::move(o));
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.output.size(), 1u);
  EXPECT_EQ(r.output[0].kind, OutputKind::Explicit);
  EXPECT_EQ(r.output[0].data.at("text/plain").text, "1 2");
  EXPECT_EQ(run(*s, "y"), "<1 2>");
}

TEST(EvalAssign, GrowingInPlaceLeavesOtherHoldersAlone) {
  auto s = session_new();
  EXPECT_EQ(run(*s, "x←1 2 ⋄ y←x ⋄ x,←3 ⋄ y x"), "<<1 2> <1 2 3>>");
  // Held once, the store itself grows.
  EXPECT_EQ(run(*s, "z←1 2 3"), "<1 2 3>");
  const Storage* before = &std::get<Item>(s->globals.at("z")).as_array().store();
  EXPECT_EQ(run(*s, "z,←4"), "4");
  EXPECT_EQ(&std::get<Item>(s->globals.at("z")).as_array().store(), before);
  EXPECT_EQ(run(*s, "z"), "<1 2 3 4>");
  // So does the name's array assigned its own catenation, where nobody else holds it.
  EXPECT_EQ(run(*s, "z←z,5"), "<1 2 3 4 5>");
  if (quick_roads_on()) {
    EXPECT_EQ(&std::get<Item>(s->globals.at("z")).as_array().store(), before);
  }
  EXPECT_EQ(run(*s, "w←z ⋄ z←z,6 ⋄ w z"), "<<1 2 3 4 5> <1 2 3 4 5 6>>");
}

// A text run again keeps its parsed program, literals and all: a value that
// a run leaves holding one of them holds it alone, and grows in place.
TEST(EvalAssign, AValueOfARepeatedTextsLiteralGrowsInPlace) {
  auto s = session_new();
  run(*s, "f←{+/⍵}");
  EXPECT_EQ(run(*s, "z←f 1 2 3"), "6");
  EXPECT_EQ(run(*s, "z←f 1 2 3"), "6");
  run(*s, "f←{⍵}");
  EXPECT_EQ(run(*s, "z←f 1 2 3"), "<1 2 3>");
  const Storage* before = &std::get<Item>(s->globals.at("z")).as_array().store();
  EXPECT_EQ(run(*s, "z,←4"), "4");
  EXPECT_EQ(&std::get<Item>(s->globals.at("z")).as_array().store(), before);
  EXPECT_EQ(run(*s, "z←f 1 2 3 ⋄ z"), "<1 2 3>");
  EXPECT_EQ(run(*s, "z←f 1 2 3 ⋄ z"), "<1 2 3>");
}

// A frame stands in for a running dfn call.
void enter_frame(Session& s) {
  s.frames.push();
  s.current_frame = s.frames.size() - 1;
}

Item closure_item() {
  Ref<FunctionValue> f = FunctionValue::make_dfn(0, ClosureLevel(uint16_t(0)), 0);
  return item_to_rank0_array(Item::function(std::move(f))).value();
}

TEST(EvalAssign, InsideACallAssignmentIsLocalAndModifiedIsNearest) {
  auto s = session_new();
  EXPECT_EQ(run(*s, "x←1 ⋄ n←1 2"), "<1 2>");
  enter_frame(*s);
  EXPECT_EQ(run(*s, "x←5 ⋄ n,←3 ⋄ x"), "5");
  s->current_frame.reset();
  EXPECT_EQ(run(*s, "x n"), "<1 <1 2 3>>");
  // A closure over the frame may not go into a global array.
  s->current_frame = 0;
  s->frames[0].names.insert_or_assign("c", Outcome(closure_item()));
  EXPECT_EQ(run(*s, "n,←c"), "DOMAIN array would export a local closure @0-1");
  EXPECT_EQ(run(*s, "n⊢←c"), "DOMAIN array would export a local closure @0-1");
  EXPECT_EQ(run(*s, "m←1 ⋄ m,←c ⋄ ⍴m"), "<2ₓ>");
  s->current_frame.reset();
  EXPECT_EQ(run(*s, "n"), "<1 2 3>");
}

TEST(EvalAssign, SpecialNamesInACall) {
  auto s = session_new();
  enter_frame(*s);
  EXPECT_EQ(run(*s, "⍵←1 2 ⋄ ⍵,←3 ⋄ ⍵"), "<1 2 3>");
  EXPECT_EQ(run(*s, "⍺←1"), "SYNTAX arguments and operands cannot be assigned here @0-3");
  EXPECT_EQ(run(*s, "x←⍺"), "VALUE ⍺ is absent in a call with one argument: it can only be an argument, or get a "
                           "default from ⍺← @1-4");
}

}  // namespace
}  // namespace kavrel
