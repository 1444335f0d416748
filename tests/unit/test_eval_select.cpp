/*
 * Exercises assignment to a selected part of an array, first through whole programs and then
 * through the functions beneath it. The table tests pair program text with the text expected back,
 * which for a failing program is its error kind, message and span. Spans count UTF-8 bytes with
 * the end left out: in "x←1 2 3 ⋄ (1↓⍣¯1 x)←0" the arrow, diamond and operator glyphs take three
 * bytes and the high minus two, so 15-25 covers "1↓⍣¯1". Later tests call is_selecting_function
 * and apply_in_selection directly, the second on arrays of position labels in place of values.
 * Tests that hold one session across several runs depend on the order of those runs. The last two
 * cover the exact hash and the check of axis references.
 */
#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <cmath>
#include <string>

#include "array/array.hpp"
#include "eval/assign.hpp"
#include "eval/selection.hpp"
#include "eval/session.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"
#include "number/text.hpp"
#include "search/exact_hash.hpp"
#include "selection/views.hpp"
#include "symbols/enums.hpp"

namespace kavrel {
namespace {

// The expression on the left of the arrow picks positions of the named array, and the
// replacement's items go to those positions in the order the selection lists them. With x as 1 2
// 3, ⌽x lists positions 2 1 0, so 4 5 6 lands as 6 5 4; 2↑⌽x lists 2 1 and leaves position 0
// alone. A modified assignment computes its new items from the old ones: x.[[0 0]],←1 names
// position 0 twice, yet gives 1 1 there and not 1 1 1, because both new items start from the old
// value 1.
TEST(EvalSelect, SelectiveAssignment) {
  const Case cases[] = {
      {"x←1 2 3 ⋄ (2↑x)←8 9 ⋄ x", "<8 9 3>"},
      {"x←1 2 3 ⋄ (¯2↑x)←8 9 ⋄ x", "<1 8 9>"},
      {"x←1 2 3 ⋄ (⌽x)←4 5 6 ⋄ x", "<6 5 4>"},
      {"x←1 2 3 ⋄ (2↑⌽x)←0 ⋄ x", "<1 0 0>"},
      {"x←1 2 3 ⋄ (2↑(⌽x))←7 8 ⋄ x", "<1 8 7>"},
      {"x←1 2 3 4 ⋄ (1↓x)←7 ⋄ x", "<1 7 7 7>"},
      {"x←1 2 3 ⋄ (1 0 1#x)←0 ⋄ x", "<0 2 0>"},
      {"x←1 2 3 ⋄ (2⊃x)←7 ⋄ x", "<1 2 7>"},
      {"x←1 2 3 ⋄ (↑x)←7 ⋄ x", "<7 2 3>"},
      {"x←1 2 3 ⋄ (⊢x)←4 5 6 ⋄ x", "<4 5 6>"},
      {"x←1 2 3 ⋄ (x ⊢ x)←5 ⋄ x", "<5 5 5>"},
      {"m←2 3⍴1 2 3 4 5 6 ⋄ (,m)←6 5 4 3 2 1 ⋄ m", "2,3,:<6 5 4 3 2 1>"},
      {"m←2 2⍴1 2 3 4 ⋄ (⌽m)←2 2⍴5 6 7 8 ⋄ m", "2,2,:<6 5 8 7>"},
      {"m←2 3⍴1 2 3 4 5 6 ⋄ (1 2⌷m)←0 ⋄ m", "2,3,:<1 2 3 4 5 0>"},
      {"m←2 3⍴1 2 3 4 5 6 ⋄ ((1 (0 1))⌷m)←7 8 ⋄ m", "2,3,:<1 2 3 7 8 6>"},
      {"x←1 2 3 ⋄ x₁←9 ⋄ x", "<1 9 3>"},
      {"x←1 2 3 ⋄ x₁⊢←9 ⋄ x", "<1 9 3>"},
      {"v←10 20 30 ⋄ v.[[2 0]]←7 8 ⋄ v", "<8 20 7>"},
      {"x←10 20 30 ⋄ (¯1⌷x)←9 ⋄ x", "<10 20 9>"},
      {"x←1 2 3 ⋄ x.[[0 0]],←1 ⋄ x", "<<1 1> 2 3>"},
      {"x←1 2 3 ⋄ (2↑x)⊢←4 ⋄ x", "<4 4 3>"},
      {"x←1 2 ⋄ x₀←3 4 ⋄ x", "<<3 4> 2>"},
      // Binds and atops of selecting primitives reach the selection on their own.
      {"x←1 2 3 ⋄ ((2↑)∘⌽ x)←8 9 ⋄ x", "<1 9 8>"},
      {"m←2 3⍴1 2 3 4 5 6 ⋄ (⌽(m₁))←7 8 9 ⋄ m", "2,3,:<1 2 3 9 8 7>"},
      {"x←1 2 3 4 ⋄ (2↑⍣2 x)←8 9 ⋄ x", "<8 9 3 4>"},
      {"x←1 2 3 4 ⋄ (1↓⍣2 x)←0 ⋄ x", "<1 2 0 0>"},
      {"x←1 2 3 ⋄ (1↓⍣¯1 x)←0", "DOMAIN function is not valid for selective assignment @15-25"},
      {"x←1 2 3 ⋄ (1↓⍣0.5 x)←0", "DOMAIN function is not valid for selective assignment @15-25"},
      // Keys the selection names are added; a modified assignment adds none.
      {"T←[\"aa\":1 \"bb\":2] ⋄ (\"cc\"⌷T)←3 ⋄ T", "<aa:1 bb:2 cc:3>"},
      {"T←[\"n\":1] ⋄ T.zip←5 ⋄ T", "<n:1 zip:5>"},
      {"T←[\"n\":1] ⋄ T.n,←2 ⋄ T", "<n:<1 2>>"},
      {"T←[\"n\":1] ⋄ T.zip⊢←1", "INDEX missing key: zip @17-18"},
      {"T←[\"n\":1 \"addr\":[\"zip\":5]] ⋄ T.addr.zip←6 ⋄ T", "<n:1 addr:<zip:6>>"},
      {"T←[\"n\":1] ⋄ T.a.b←1 ⋄ T", "<n:1 a:<b:1>>"},
      {"E←⍬ ⋄ (\"k\"⌷E)←1 ⋄ E", "<k:1>"},
  };
  run_cases(cases);
}

// Whether a replacement is spread or stored whole depends on the selection: 1⊃0⊃x is one position,
// so 7 8 becomes a single nested item there, while 2↑0⊃x has two positions and refuses three
// items. When both sides have keys, order is ignored and keys decide. Keys that were not selected
// are passed over, as b is when c and a are picked, but a selected key with no replacement is an
// INDEX error. A plain vector has no keys to match, so a keyed replacement fills it in order,
// giving 5 6.
TEST(EvalSelect, NestedTargetsAndKeyedReplacements) {
  const Case cases[] = {
      // Picks reach inside nested items; a nested item picked whole is replaced whole.
      {"x←(1 2) (3 4) ⋄ (1⊃0⊃x)←9 ⋄ x", "<<1 9> <3 4>>"},
      {"x←(1 (2 3)) 4 ⋄ (1⊃0⊃x)←7 8 ⋄ x", "<<1 <7 8>> 4>"},
      {"x←(1 2) (3 4) ⋄ (1⊃x)←5 ⋄ x", "<<1 2> 5>"},
      {"x←(1 2) (3 4) ⋄ (1↑x)←5 ⋄ x", "<5 <3 4>>"},
      {"x←(1 2) (3 4) ⋄ (1⊃0⊃x)+←10 ⋄ x", "<<1 12> <3 4>>"},
      {"x←(1 2) (3 4) ⋄ (⌽¨x)←(5 6) (7 8) ⋄ x", "<<6 5> <8 7>>"},
      {"x←(1 2) 3 ⋄ (1⊃0⊃x)←1 2 ⋄ x", "<<1 <1 2>> 3>"},
      {"x←(1 2) 3 ⋄ (2↑0⊃x)←1 2 3", "LENGTH replacement shape does not match selection @17-18"},
      {"x←(1 2) ⍬ ⋄ (1⊃x)←7 ⋄ x", "<<1 2> 7>"},
      // Items a selection builds pair with the replacement's items.
      {"x←(1 2) (3 4) ⋄ (2↑¨x)←(5 6) (7 8) ⋄ x", "<<5 6> <7 8>>"},
      {"x←(1 2) (3 4) ⋄ (1↑¨x)+←10 ⋄ x", "<<11 2> <13 4>>"},
      // Modified items must form an array of the selection's shape.
      {"x←(1 2) (3 4) ⋄ (2↑¨x)+←10", "LENGTH invalid modified selection @21-22"},
      // A keyed replacement pairs with the selection by key.
      {"T←[\"a\":1 \"b\":2 \"c\":3] ⋄ (⊢T)←[\"c\":30 \"a\":10 \"b\":20] ⋄ T", "<a:10 b:20 c:30>"},
      {"T←[\"a\":1 \"b\":2] ⋄ (⊢T)+←[\"b\":10 \"a\":20] ⋄ T", "<a:21 b:12>"},
      {"T←[\"a\":1 \"b\":2] ⋄ (⊢T),←[\"b\":10 \"a\":20] ⋄ T", "<a:<1 20> b:<2 10>>"},
      {"T←[\"a\":1 \"b\":2] ⋄ (⊢T)←[\"b\":30]", "INDEX replacement does not supply selected keys @23-26"},
      {"T←[\"a\":1 \"b\":2] ⋄ (∞⌷T)+←[\"b\":20 \"a\":10] ⋄ T", "<a:11 b:22>"},
      {"T←[\"a\":1 \"b\":2] ⋄ T.[[\"b\" \"a\"]]←[\"a\":10 \"b\":20] ⋄ T", "<a:10 b:20>"},
      {"T←[\"a\":1 \"b\":2 \"c\":3] ⋄ T.[[\"c\" \"a\"]]←[\"a\":10 \"b\":20 \"c\":30] ⋄ T", "<a:10 b:2 c:30>"},
      {"x←1 2 ⋄ (∞⌷x)←[\"a\":5 \"b\":6] ⋄ x", "<5 6>"},
      // A replacement of one item serves every position.
      {"x←1 2 3 ⋄ (2↑x)←,7 ⋄ x", "<7 7 3>"},
  };
  run_cases(cases);
}

// The error kind tells which rule was broken: SYNTAX for an expression that cannot be a target,
// VALUE for a name without an array, DOMAIN for a function that does not select, LENGTH and INDEX
// for a replacement or index that does not fit. The rightmost name is the target and is looked up
// first: in (a b)←1 2 with nothing defined, the VALUE error sits on b at 3-4. Once both names hold
// arrays, the error moves to a and becomes SYNTAX.
TEST(EvalSelect, SelectiveAssignmentErrors) {
  const Case cases[] = {
      {"x←1 2 3 ⋄ (x←1)←2", "SYNTAX invalid selective-assignment expression @16-19"},
      {"x←1 2 3 ⋄ (2↑(x←1))←2", "SYNTAX invalid selective-assignment expression @21-24"},
      {"a←1 ⋄ b←2 ⋄ (a b)←1 2", "SYNTAX invalid selective-assignment expression @21-22"},
      {"(a b)←1 2", "VALUE assignment target must be an existing array @3-4"},
      {"(1 2)←3", "SYNTAX selection must end in an array name @1-4"},
      {"x←1 ⋄ (x 1)←3", "SYNTAX a strand can't be assigned: write A.[I]← or (I⌷A)← to assign a selection, or [a b]← "
                         "to assign several names @11-14"},
      {"(1↑⍳3)←0", "SYNTAX selection must end in an array name @8-9"},
      {"x←1 2 3 ⋄ (1⌷)←3", "SYNTAX selection must end in an array name @16-19"},
      {"f←⊢ ⋄ (2↑f)←1", "VALUE assignment target must be an existing array @17-18"},
      {"(2↑⍵)←1", "SYNTAX arguments and operands cannot be assigned here @5-8"},
      {"x←1 2 3 ⋄ (-x)←5", "DOMAIN function is not valid for selective assignment @15-16"},
      {"x←1 2 3 ⋄ (+/x)←5", "DOMAIN function is not valid for selective assignment @15-16"},
      {"x←1 2 3 ⋄ (1⊣x)←5", "DOMAIN function is not valid for selective assignment @16-19"},
      // What lands on fill that the selection introduced is dropped.
      {"x←1 2 3 ⋄ (5↑x)←9 8 7 6 5 ⋄ x", "<9 8 7>"},
      {"x←1 2 3 ⋄ (2↑x)←1 2 3", "LENGTH replacement shape does not match selection @15-16"},
      {"x←1 2 3 ⋄ (7⌷x)←1", "INDEX index is outside the array @16-19"},
  };
  run_cases(cases);
}

// Indexes count from zero, so v₂ of 5 6 7 is 7. In v.[[2 0]] the inner brackets make a list of
// positions on one axis, giving 7 5, while m.[1 0] gives one position per axis and so a single
// item, 7. A key that is absent is reported at the dot before it, not at the name.
TEST(EvalSelect, PathsAfterAnArray) {
  const Case cases[] = {
      {"T←[\"a\":1 \"b\":2] ⋄ T.b", "2"},
      {"T←[\"a\":[\"c\":3]] ⋄ T.a.c", "3"},
      {"m←2 2⍴5 6 7 8 ⋄ m.[1 0]", "7"},
      {"v←5 6 7 ⋄ v.[[2 0]]", "<7 5>"},
      {"v←5 6 7 ⋄ v₂", "7"},
      {"[\"a\":4].a", "4"},
      {"T←[\"a\":1] ⋄ T.(a)", "1"},
      {"T←[\"a\":1] ⋄ T.[a;a]", "<1 1>"},
      {"T←[\"a\":1] ⋄ T.zz", "INDEX missing key: zz @17-18"},
      // A function picked out of a record is a function, not an item.
      {"m←[\"c\":{⍵+1}] ⋄ m.c 2", "3"},
      {"m←[\"a\":[\"c\":-]] ⋄ m.a.c 2", "¯2"},
      {"m←[\"c\":-] ⋄ (\"c\"⊃m) 2", "¯2"},
      {"m←[\"c\":-] ⋄ m.c", "function"},
      {"v←[(-) 1] ⋄ (↑v) 3", "¯3"},
      // After a function the dot stays an operator glyph.
      {"f←⊢ ⋄ f.x", "VALUE undefined name: x @14-15"},
  };
  run_cases(cases);
}

// The runs share one session, and each expectation builds on the x left by the runs before it.
TEST(EvalSelect, TheArrayIsChangedWhereItIsBound) {
  auto s = session_new();
  // y was bound to the same array before the change and must keep 1 2 3: changing x in place must
  // not show through another name.
  EXPECT_EQ(run(*s, "x←1 2 3 ⋄ y←x ⋄ (1↑x)←9 ⋄ y x"), "<<1 2 3> <9 2 3>>");
  // A refused replacement must leave x as it was, which the next run confirms.
  EXPECT_EQ(run(*s, "(2↑x)←1 2 3"), "LENGTH replacement shape does not match selection @1-2");
  EXPECT_EQ(run(*s, "x"), "<9 2 3>");
  // Inside a call the nearest binding changes, even a global one.
  s->frames.push();
  // Makes the next runs evaluate as if inside the call of frame 0. That frame holds no x, so the
  // lookup goes on to the global one.
  s->current_frame = 0;
  // The result is the value assigned last, 5, not the changed array.
  EXPECT_EQ(run(*s, "(1↑x)←0 ⋄ x₂←5"), "5");
  // A dfn that belongs to closure level 0, bound as c in the pushed frame. Storing it in the
  // global x would let it outlive the frame it refers to, so the assignment below must be refused.
  Ref<FunctionValue> dfn = FunctionValue::make_dfn(0, ClosureLevel(uint16_t(0)), 0);
  s->frames[0].names.insert_or_assign("c", Outcome(item_to_rank0_array(Item::function(dfn)).value()));
  EXPECT_EQ(run(*s, "(1↑x)←c"), "DOMAIN array would export a local closure @1-2");
  s->current_frame.reset();
  // Back at the top level, the global x shows both changes made inside the call: 9 2 3 became 0 2
  // 3 and then 0 2 5. The refused assignment of c left no trace.
  EXPECT_EQ(run(*s, "x"), "<0 2 5>");
}

// A scalar's one position is the scalar itself: the new item replaces it,
// the whole replacement where the selection has no shape, else its last item.
TEST(EvalSelect, ScalarTargets) {
  // Taking more than the array holds adds fill, and what is assigned to fill is lost. 2↑x on a
  // scalar is its one position and then a fill, so of 3 4 the 3 stays. ¯4↑x on 1 2 puts two fills
  // in front, so 5 6 are dropped and 7 8 stay.
  const Case cases[] = {
      {"x←1 ⋄ (↑x)←7 ⋄ x", "7"},
      {"x←1 ⋄ (⊢x)←5 ⋄ x", "5"},
      {"x←1 ⋄ (,x)←1 ⋄ x", "1"},
      {"x←1 ⋄ (⌽x)←2 ⋄ x", "2"},
      {"x←1 ⋄ (1↑x)←3 ⋄ x", "3"},
      {"x←1 ⋄ (⍉x)←4 ⋄ x", "4"},
      {"x←1 ⋄ (x ⊢ x)←5 ⋄ x", "5"},
      {"x←1 ⋄ (↑x)←8 9 ⋄ x", "<8 9>"},
      {"x←1 ⋄ (↑x)+←1 ⋄ x", "2"},
      {"x←1 ⋄ (,x)×←3 ⋄ x", "3"},
      {"x←1 ⋄ (,x)←1 2", "LENGTH replacement shape does not match selection @11-12"},
      {"x←1 ⋄ (2↑x)←3 4 ⋄ x", "3"},
      {"x←1 2 ⋄ (¯4↑x)←5 6 7 8 ⋄ x", "<7 8>"},
  };
  run_cases(cases);
}

// A change that throws still leaves the array under its name.
TEST(EvalSelect, ChangeInPlacePutsTheArrayBackWhenItThrows) {
  auto s = session_new();
  EXPECT_EQ(run(*s, "x←1 2 3"), "<1 2 3>");
  ArrayBinding b = existing_array_binding(*s, "x", SourceSpan{}).value();
  // The callback throws while it holds a reference to the array itself. The binding must survive
  // the unwinding, or the next run would find x missing or empty.
  EXPECT_THROW(change_bound(*s, b, [](Item&) { internal_fault("in the middle of a change"); }), InternalFault);
  EXPECT_EQ(run(*s, "x"), "<1 2 3>");
}

// The selector prints through ⎕← as a side effect, so the number of output events is the number of
// times it was evaluated. Modified assignments are included because they read the selection as
// well as write it, which must not evaluate the selector again.
TEST(EvalSelect, SelectorsRunOnce) {
  const Case cases[] = {
      {"x←1 2 3 ⋄ ((⎕←1)⌷x)←9 ⋄ x", "<1 9 3>"},
      {"x←1 2 3 ⋄ ((⎕←1)⌷x)⊢←9 ⋄ x", "<1 9 3>"},
      // Not simple: the static path gives way to the labelled evaluation.
      {"x←1 2 3 ⋄ ((⎕←[[0 1]])⌷x)⊢←5 ⋄ x", "<5 5 3>"},
      {"T←[\"a\":[\"b\":1]] ⋄ ((⎕←\"c\")⌷(\"a\"⊃T))←2 ⋄ T", "<a:<b:1 c:2>>"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    RunOptions o;
    // With echo off, the value of the last statement adds no event of its own to the count.
    o.echo = false;
    RunResult r = run_source(*s, c.source, std::move(o));
    EXPECT_EQ(describe(r), c.expected) << c.source;
    // Zero would mean the selector was skipped, two that it ran again for the read or the write.
    EXPECT_EQ(r.output.size(), 1u) << c.source;
  }
}

// The lookup result is dereferenced unchecked, so g must be the glyph of a known primitive.
Ref<FunctionValue> prim_fn(char32_t g) { return FunctionValue::make_primitive(*primitive_by_glyph(g)); }
Operand fn(char32_t g) { return Operand::function(prim_fn(g)); }
// The question is answered from the function and its valence alone, with no arguments at hand. A
// derived function selects when the functions it calls select in the valence it calls them with.
TEST(EvalSelect, WhichFunctionsSelect) {
  struct Row {
    Ref<FunctionValue> f;
    bool dyadic;
    bool selects;
  };
  // Valence decides several pairs here. Dyadic atop calls its right function with two arguments
  // and its left with one, so ⌽ atop ↑ selects but ⊃ atop ↑ does not, since monadic ⊃ does not.
  // Dyadic over calls its left function with two, so ⊃ over ⌽ does. Before with a bound 2 uses up
  // the left argument of ↑ and selects only when called with one. A power needs a whole, finite
  // count that is not negative: 2 and 2.0 pass, while -1, 1.5 and infinity do not.
  const Row rows[] = {
      {prim_fn(U'⊢'), false, true},
      {prim_fn(U'⍉'), true, true},
      {prim_fn(U','), false, true},
      {prim_fn(U','), true, false},
      {prim_fn(U'⊃'), true, true},
      {prim_fn(U'⊃'), false, false},
      {prim_fn(U'-'), false, false},
      {prim_fn(U'⍳'), false, false},
      {FunctionValue::make_axis(prim_fn(U'↑'), Item::integer(0)), true, true},
      {monadic_op(OperatorKind::Each, fn(U'↑')), true, true},
      {monadic_op(OperatorKind::Each, fn(U'-')), false, false},
      {dyadic_op(OperatorKind::Rank, fn(U'↑'), Operand::item(Item::integer(1))), false, true},
      {dyadic_op(OperatorKind::Before, Operand::item(Item::integer(2)), fn(U'↑')), false, true},
      {dyadic_op(OperatorKind::Before, Operand::item(Item::integer(2)), fn(U'↑')), true, false},
      {dyadic_op(OperatorKind::Atop, fn(U'⌽'), fn(U'↑')), true, true},
      {dyadic_op(OperatorKind::Atop, fn(U'⊃'), fn(U'↑')), true, false},
      {dyadic_op(OperatorKind::Over, fn(U'⊃'), fn(U'⌽')), true, true},
      {dyadic_op(OperatorKind::Over, fn(U'⌽'), fn(U'-')), false, false},
      {dyadic_op(OperatorKind::Power, fn(U'⌽'), Operand::item(Item::integer(2))), false, true},
      {dyadic_op(OperatorKind::Power, fn(U'⌽'), Operand::item(Item::integer(-1))), false, false},
      {dyadic_op(OperatorKind::Power, fn(U'⌽'), Operand::item(Item::real(1.5))), false, false},
      {dyadic_op(OperatorKind::Power, fn(U'⌽'), Operand::item(Item::real(INFINITY))), false, false},
      {dyadic_op(OperatorKind::Power, fn(U'⌽'), Operand::item(Item::real(2.0))), false, true},
      {FunctionValue::make_inverse(prim_fn(U'#')), true, true},
      {FunctionValue::make_inverse(prim_fn(U'⌽')), true, false},
      {FunctionValue::make_inverse(dyadic_op(OperatorKind::Before, Operand::item(Item::integer(1)), fn(U'#'))), false,
       true},
      {FunctionValue::make_fork(prim_fn(U'⊢'), prim_fn(U'↑'), prim_fn(U'⊢')), true, false},
      {FunctionValue::make_dfn(0, ClosureLevel(), 0), false, false},
  };
  // Functions have no text to print here, so a failure is identified by its row number, counted
  // from 0.
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(is_selecting_function(*rows[i].f, rows[i].dyadic), rows[i].selects) << "row " << i;
}

// Keeps three outcomes apart: an error, "none" where the function cannot carry a selection, and
// the selected labels followed by whether they still form an array or have become a single item.
std::string step_text(const Result<std::optional<SelectionStep>>& r) {
  if (!r) return "error " + r.error().message;
  if (!*r) return "none";
  return describe((*r)->selection) + ((*r)->array ? " array" : " item");
}

TEST(EvalSelect, SelectionWalksThroughOperators) {
  auto s = session_new();
  SourceSpan span;
  // Each item is replaced by its position counted from 1, so 10 20 30 turns into labels 1 2 3.
  // Whatever a function then does to the labels shows which positions it picked.
  const Item labels = labelled_copy(vec({10, 20, 30}));
  EXPECT_EQ(describe(labels), "<1ₓ 2ₓ 3ₓ>");
  // Runs one step on the labels, or on sel when given. values carries the real items beside the
  // labels, and array says whether the incoming selection counts as an array.
  auto at = [&](const Ref<FunctionValue>& f, std::optional<Item> left, std::optional<Item> values = std::nullopt,
                bool array = true, const Item* sel = nullptr) {
    return step_text(apply_in_selection(*s, f, left, sel ? *sel : labels, values, array, span));
  };
  EXPECT_EQ(at(prim_fn(U'⌽'), std::nullopt), "<3ₓ 2ₓ 1ₓ> array");
  EXPECT_EQ(at(prim_fn(U'-'), std::nullopt), "none");
  EXPECT_EQ(at(prim_fn(U'↑'), std::nullopt), "1ₓ item");
  EXPECT_EQ(at(prim_fn(U'⌷'), Item::integer(1)), "2ₓ item");
  // The list is wrapped in a rank-0 array so that it means positions 0 and 2 on the one axis.
  // Unwrapped, a two-item vector would mean one position on each of two axes, as in the matrix
  // case below.
  EXPECT_EQ(at(prim_fn(U'⌷'), item_to_rank0_array(vec({0, 2})).value()), "<1ₓ 3ₓ> array");
  // ⊢ passes the selection on as it came, so an incoming item stays an item even though its labels
  // are a vector.
  EXPECT_EQ(at(prim_fn(U'⊢'), std::nullopt, std::nullopt, false), "<1ₓ 2ₓ 3ₓ> item");
  // Atop and over send the selection through both functions, the power n times.
  EXPECT_EQ(at(dyadic_op(OperatorKind::Atop, fn(U'⌽'), fn(U'↑')), Item::integer(2)), "<2ₓ 1ₓ> array");
  // Over applies ⌽ first, giving 3 2 1, and then takes the first, so label 3 remains.
  EXPECT_EQ(at(dyadic_op(OperatorKind::Over, fn(U'↑'), fn(U'⌽')), std::nullopt), "3ₓ item");
  EXPECT_EQ(at(dyadic_op(OperatorKind::Over, fn(U'↑'), fn(U'⊢')), Item::integer(2)), "<1ₓ 2ₓ> array");
  EXPECT_EQ(at(dyadic_op(OperatorKind::Atop, fn(U'-'), fn(U'↑')), Item::integer(2)), "none");
  EXPECT_EQ(at(dyadic_op(OperatorKind::Power, fn(U'⌽'), Operand::item(Item::integer(3))), std::nullopt),
            "<3ₓ 2ₓ 1ₓ> array");
  // The left argument is used again on each round: 1↓ twice leaves the last of three labels.
  EXPECT_EQ(at(dyadic_op(OperatorKind::Power, fn(U'↓'), Operand::item(Item::integer(2))), Item::integer(1)),
            "<3ₓ> array");
  // A count of zero returns the selection untouched, including the flag that it is an item.
  EXPECT_EQ(at(dyadic_op(OperatorKind::Power, fn(U'↓'), Operand::item(Item::integer(0))), Item::integer(1), std::nullopt,
               false),
            "<1ₓ 2ₓ 3ₓ> item");
  EXPECT_EQ(at(dyadic_op(OperatorKind::Power, fn(U'⌽'), Operand::item(Item::integer(-1))), std::nullopt), "none");
  // A fork selects through its right tine only when the values come along.
  auto fork = FunctionValue::make_fork(prim_fn(U'⊣'), prim_fn(U'↑'), prim_fn(U'⌽'));
  EXPECT_EQ(at(fork, Item::integer(2)), "none");
  // The right tine rotates the labels by 2 to 3 1 2, the left tine yields 2, and 2↑ keeps 3 1.
  EXPECT_EQ(at(fork, Item::integer(2), vec({10, 20, 30})), "<3ₓ 1ₓ> array");
  // Commute swaps the arguments of ↑, so here the labels must travel through the left tine, ⌽,
  // while ⊣ supplies the count. The outcome is the same 3 1.
  auto commuted = FunctionValue::make_fork(prim_fn(U'⌽'), monadic_op(OperatorKind::Commute, fn(U'↑')), prim_fn(U'⊣'));
  EXPECT_EQ(at(commuted, Item::integer(2), vec({10, 20, 30})), "<3ₓ 1ₓ> array");
  // On a matrix one position per axis picks an item; a list on an axis keeps an array.
  Item m = labelled_copy(array_from_items({2, 2}, {Item::integer(5), Item::integer(6), Item::integer(7),
                                                   Item::integer(8)}).value());
  // Labels run in row order over the whole matrix: row 1, column 0 of a 2 by 2 is the third item.
  EXPECT_EQ(at(prim_fn(U'⌷'), vec({1, 0}), std::nullopt, true, &m), "3ₓ item");
  Item mixed = array_from_items({2}, {Item::integer(1), vec({0, 1})}).value();
  EXPECT_EQ(at(prim_fn(U'⌷'), mixed, std::nullopt, true, &m), "<3ₓ 4ₓ> array");
  // A single index on a matrix leaves the second axis whole, so row 1 comes back as an array.
  EXPECT_EQ(at(prim_fn(U'⌷'), Item::integer(1), std::nullopt, true, &m), "<3ₓ 4ₓ> array");
}

TEST(EvalUtility, ExactHash) {
  // An empty result means the item has no exact hash, which callers must treat differently from a
  // hash value.
  auto hash = [](const Item& it) -> std::optional<uint64_t> {
    ExactHasher h;
    if (!hash_item_exact(it, h)) return std::nullopt;
    return h.state;
  };
  EXPECT_TRUE(hash(Item::integer(5)));
  // Floats get no hash even when whole, so 5.0 is refused although the integer 5 is accepted.
  EXPECT_FALSE(hash(Item::real(5.0)));
  EXPECT_FALSE(hash(Item::complex(1, 2)));
  // A boolean hashes as the integer it equals, while a character stays apart from its code number:
  // A is 65 but must not match 65.
  EXPECT_EQ(hash(Item::boolean(true)), hash(Item::integer(1)));
  EXPECT_NE(hash(Item::integer(65)), hash(Item::character(U'A')));
  EXPECT_EQ(hash(vec({1, 2})), hash(vec({1, 2})));
  EXPECT_NE(hash(vec({1, 2})), hash(vec({2, 1})));
  // The shape is part of the hash: the same two items as a vector and as a 1 by 2 matrix must
  // differ. The empty arrays below differ by shape alone.
  EXPECT_NE(hash(vec({1, 2})), hash(array_from_items({1, 2}, {Item::integer(1), Item::integer(2)}).value()));
  // One float among the items is enough to refuse the whole array.
  EXPECT_FALSE(hash(array_from_items({2}, {Item::integer(1), Item::real(0.5)}).value()));
  EXPECT_EQ(hash(item_from_rational(Rational(3))), hash(item_from_rational(Rational(3))));
  auto empty = array_empty({0}, Item::integer(0), false).value();
  auto empty2 = array_empty({2, 0}, Item::integer(0), false).value();
  EXPECT_TRUE(hash(empty));
  EXPECT_NE(hash(empty), hash(empty2));
  auto s = session_new();
  EXPECT_EQ(run(*s, "K←[\"a\":1]"), "<a:1>");
  // K must be bound by the run above before at() can find it. A record with keys is refused even
  // though its one value is an integer.
  EXPECT_FALSE(hash(std::get<Item>(s->globals.at("K"))));
}

// An axis may be referred to by number or by name, so a character or a character vector passes
// where a numeric vector fails. NaN is accepted but infinity is not, and an empty list passes
// because nothing in it fails.
TEST(EvalUtility, AxisReferences) {
  const Item text = array_from_items({2}, {Item::character(U'a'), Item::character(U'b')}).value();
  const std::vector<Item> good = {Item::integer(1), Item::real(NAN), Item::character(U'x'), text};
  EXPECT_TRUE(items_are_axis_refs(good));
  EXPECT_FALSE(items_are_axis_refs(std::vector<Item>{Item::integer(1), Item::real(INFINITY)}));
  EXPECT_FALSE(items_are_axis_refs(std::vector<Item>{vec({1, 2})}));
  EXPECT_TRUE(items_are_axis_refs(std::vector<Item>{}));
}

}  // namespace
}  // namespace kavrel
