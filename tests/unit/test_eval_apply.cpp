/*
 * Builds function values by hand or from source text, applies them, and compares the printed
 * result or error with a literal. A node normally goes through derive_function, which checks
 * operands and chooses the final kind, and then through apply_function with a session. Errors
 * print as a kind, a message and @start-end, where the offsets count UTF-8 bytes and the end is
 * exclusive, so the text given to span_of_text decides those numbers. The session carries name
 * bindings, the depth counter and the frame stack, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <string>

#include "array/array.hpp"
#include "eval/apply_function.hpp"
#include "eval/derive.hpp"
#include "eval/late_bound.hpp"
#include "eval/outside.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "symbols/enums.hpp"
#include "syntax/source.hpp"
#include "system_function.hpp"

namespace kavrel {
namespace {

using FV = FunctionValue;

Ref<FV> prim_fn(uint8_t id, uint8_t variant = 0) { return FV::make_primitive(PrimitiveCode{id, variant}); }
// Shared nodes, not fresh ones for each use: the inverse tests compare pointers to show that the
// original operand comes back rather than a copy.
const Ref<FV> PLUS = prim_fn(0, 0), MINUS = prim_fn(0, 1), TIMES = prim_fn(0, 2);

Item I(int64_t v) { return Item::integer(v); }
// The span of the whole of a text, for calls made here.
SourceSpan span_of_text(std::string_view text) {
  // The span covers the text from byte 0 to its size, so "call" reports @0-4 and "op" reports
  // @0-2.
  auto src = source_new("<test>", text);
  return SourceSpan{src, 0, text.size()};
}

// For nodes that must derive successfully. The error text is streamed, so r.error() is read only
// when the expectation fails. Tests that expect a refusal call derive_function directly with their
// own span.
Ref<FV> derived(Ref<FV> node) {
  auto r = derive_function(std::move(node), span_of_text("x"));
  EXPECT_TRUE(r) << describe_error(r.error());
  return *r;
}

// std::get throws if the name is bound to something other than a function, so run the defining
// assignment first.
Ref<FV> function_named(Session& s, const std::string& name) {
  NameLookup found = lookup_name(s, name);
  EXPECT_TRUE(found.binding) << name;
  return std::get<Ref<FV>>(*found.binding);
}

// A nullopt left argument makes the call monadic. The source text "call" is also what an error's
// call list shows when this call is recorded as a call site.
Result<Outcome> call(Session& s, const Ref<FV>& f, std::optional<Item> left, Item right) {
  return apply_function(s, f, left, right, span_of_text("call"));
}

TEST(Apply, ScalarStandins) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // Offsets are bytes: in 9○1 the circle glyph takes three bytes, so the operator spans @1-4,
  // while ÷ takes two and gives @0-2. Equality accepts a character beside a number, but ordering
  // with < demands numbers.
  const Case cases[] = {
      {"1+2", "3"},
      {"1 2 3+10", "<11 12 13>"},
      {"1 2 3×1 2 3", "<1 4 9>"},
      {"-1 2", "<¯1 ¯2>"},
      {"(1 (2 3))+10", "<11 <12 13>>"},
      {"1 2=1 3", "<$t $f>"},
      {"'a'='a' 'b'", "<$t $f>"},
      {"'a'≠1", "$t"},
      {"[]+1", "<>"},
      {"1 2+1 2 3", "LENGTH array shapes do not agree @3-4"},
      {"[1 2 ⋄ 3 4]+1 2", "2,2,:<2 3 5 6>"},
      {"[1 2 3 ⋄ 4 5 6]+1 2 3", "LENGTH array shapes do not agree @17-18"},
      {"÷'a'", "DOMAIN expected numeric elements @0-2"},
      {"1 2÷'a' 2", "DOMAIN expected numeric elements @3-5"},
      {"1<'a'", "DOMAIN expected numeric elements @1-2"},
      {"9○1", "DOMAIN circle code must be from 0 to 8 @1-4"},
  };
  // A new session for each row keeps one row's state from reaching the next.
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
}

TEST(Apply, DepthLimitAndCounter) {
  auto s = session_new();
  // One level below the limit there is room for exactly this call. At the limit itself the call is
  // refused. The counter must read the same afterwards in both cases, or repeated calls would
  // drift towards the limit.
  s->depth.depth = EVAL_DEPTH_LIMIT - 1;
  EXPECT_EQ(describe(call(*s, PLUS, I(1), I(2))), "3ₓ");
  EXPECT_EQ(s->depth.depth, EVAL_DEPTH_LIMIT - 1);
  s->depth.depth = EVAL_DEPTH_LIMIT;
  EXPECT_EQ(describe(call(*s, PLUS, I(1), I(2))), "LIMIT evaluation depth exceeds 20000 @0-4");
  EXPECT_EQ(s->depth.depth, EVAL_DEPTH_LIMIT);
}

TEST(Apply, CommuteAndConstants) {
  auto s = session_new();
  // With two arguments the operands swap, so 2 and 7 give 7-2 = 5. With one, the right argument
  // serves on both sides: 7-7 = 0.
  Ref<FV> swap = derived(monadic_op(OperatorKind::Commute, Operand::function(MINUS)));
  EXPECT_EQ(describe(call(*s, swap, I(2), I(7))), "5ₓ");
  EXPECT_EQ(describe(call(*s, swap, std::nullopt, I(7))), "0ₓ");
  // A⍨ gives A whatever the arguments.
  Ref<FV> three = constant_function(I(3));
  EXPECT_EQ(describe(call(*s, three, I(1), vec({4, 5}))), "3ₓ");
  EXPECT_EQ(describe(call(*s, three, std::nullopt, I(9))), "3ₓ");
}

// The handlers have no other way to report back, so they write their position in the call order
// here. Reset all three before each application; a value of 0 then means the handler did not run.
int fork_order = 0;
int f_seen = 0, h_seen = 0;
// Returns the right argument unchanged, so a test can tell its contribution from the 10 that
// record_h gives.
Result<SystemReply> record_f(const std::optional<Item>&, const Item& r, const CallContext&) {
  f_seen = ++fork_order;
  return SystemReply{r, false};
}
// Takes its place in the order before checking the argument, so a refused call still counts as
// having run. The error uses the span from the context, which is the caller's.
Result<SystemReply> record_h(const std::optional<Item>&, const Item& r, const CallContext& ctx) {
  const SourceSpan& span = ctx.span;
  h_seen = ++fork_order;
  if (!r.is_number()) return std::unexpected(make_error(span, ErrorCode::Domain, "h refuses"));
  return SystemReply{Item::integer(10), false};
}

// Valence 0 refuses a left argument, 1 requires one, and 2 accepts both forms. A null handler is
// allowed and makes the call fail as unsupported.
Ref<FV> system_fn(const char* name, ItemHandler h, uint8_t valence = 2) {
  return test_system_function(name, h, valence);
}

TEST(Apply, ForkAppliesHBeforeF) {
  auto s = session_new();
  // Applied to 3, h gives 10 and f gives 3, so the middle function computes 3-10 = ¯7. The result
  // alone would not reveal the order, hence the recorded positions.
  Ref<FV> fork = derived(FV::make_fork(system_fn("•f", record_f), MINUS, system_fn("•h", record_h)));
  fork_order = f_seen = h_seen = 0;
  EXPECT_EQ(describe(call(*s, fork, std::nullopt, I(3))), "¯7ₓ");
  EXPECT_EQ(h_seen, 1);
  EXPECT_EQ(f_seen, 2);
  // An error in h stops before f.
  fork_order = f_seen = h_seen = 0;
  EXPECT_EQ(describe(call(*s, fork, I(1), Item::character('a'))), "DOMAIN h refuses @0-4");
  EXPECT_EQ(f_seen, 0);
}

TEST(Apply, SystemFunctionValence) {
  auto s = session_new();
  EXPECT_EQ(describe(call(*s, system_fn("•load", record_f, 0), I(1), I(2))), "SYNTAX •load is monadic @0-4");
  EXPECT_EQ(describe(call(*s, system_fn("•pair", record_f, 1), std::nullopt, I(2))),
            "SYNTAX •pair needs a left argument @0-4");
  EXPECT_EQ(describe(call(*s, system_fn("•any", record_f, 2), I(1), I(2))), "2ₓ");
  EXPECT_EQ(describe(call(*s, system_fn("•later", nullptr), std::nullopt, I(2))),
            "UNSUPPORTED •later is not supported yet @0-4");
}

TEST(Apply, ErrorsOfPrimitivesAddNoCallSite) {
  auto s = session_new();
  // A primitive fails at the span it was called with and adds nothing to the call list. Calling
  // the user-defined f, whose body runs the same kind of failure, adds one entry that points at
  // the outer call.
  auto r = call(*s, prim_fn(0, 3), std::nullopt, Item::character('a'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().calls.empty());
  ASSERT_EQ(run(*s, "f←{÷⍵}"), "none");
  r = call(*s, function_named(*s, "f"), std::nullopt, Item::character('a'));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().calls.size(), 1u);
  EXPECT_EQ(r.error().calls[0].span.source->text, "call");
}

TEST(Apply, EachAndReduceStandins) {
  auto s = session_new();
  Ref<FV> each = derived(monadic_op(OperatorKind::Each, Operand::function(MINUS)));
  EXPECT_EQ(describe(call(*s, each, std::nullopt, vec({1, 2}))), "<¯1ₓ ¯2ₓ>");
  // The single left argument is reused for every item: 10-1 and 10-2.
  EXPECT_EQ(describe(call(*s, each, I(10), vec({1, 2}))), "<9ₓ 8ₓ>");
  // 3¨ applies the constant 3 to every item.
  Ref<FV> threes = derived(monadic_op(OperatorKind::Each, Operand::item(I(3))));
  EXPECT_EQ(describe(call(*s, threes, std::nullopt, vec({7, 8}))), "<3ₓ 3ₓ>");
  Ref<FV> minus_reduce =
      derived(monadic_op(OperatorKind::Fold, Operand::function(MINUS)));
  // Derivation gives a fold over a primitive its own kind. Subtraction makes the direction
  // visible, since folding from the left would give (1-2)-3 = ¯4.
  ASSERT_EQ(minus_reduce->kind, FunctionKind::GlyphFold);
  // Folds from the right: 1-(2-3).
  EXPECT_EQ(describe(call(*s, minus_reduce, std::nullopt, vec({1, 2, 3}))), "2ₓ");
}

TEST(Derive, OperandRules) {
  const SourceSpan sp = span_of_text("op");
  // Turns either outcome into text, so accepted and refused nodes can be checked in the same way.
  auto err = [&](Ref<FV> node) {
    auto r = derive_function(std::move(node), sp);
    return r ? std::string("ok") : describe_error(r.error());
  };
  EXPECT_EQ(err(monadic_op(OperatorKind::Fold, Operand::item(I(2)))),
            "DOMAIN reduce and scan need a function operand. Replicate with # @0-2");
  // A superscript integer is a power and needs a function, while a superscript transpose needs an
  // array. Both mismatches end in the same message.
  EXPECT_EQ(err(monadic_op(OperatorKind::Superscript, Operand::item(I(2)), uint8_t(OperatorCode::Super::Integer), 2)),
            "DOMAIN ᵀ transposes an array, not a function @0-2");
  EXPECT_EQ(err(monadic_op(OperatorKind::Superscript, Operand::function(PLUS), uint8_t(OperatorCode::Super::Transpose))),
            "DOMAIN ᵀ transposes an array, not a function @0-2");
  EXPECT_EQ(err(monadic_op(OperatorKind::Atop, Operand::function(PLUS))),
            "DOMAIN operator needs a function operand @0-2");
  EXPECT_EQ(err(dyadic_op(OperatorKind::Each, Operand::function(PLUS), Operand::function(PLUS))),
            "DOMAIN invalid operator operands @0-2");
  EXPECT_EQ(err(dyadic_op(OperatorKind::Rank, Operand::function(PLUS), Operand::function(PLUS))),
            "DOMAIN invalid operator operands @0-2");
  // The vector is checked for rank first and emptiness next. The index must be a unit, so even a
  // one-item vector is refused. For two items, index 2 is out of range but ¯2 is accepted.
  EXPECT_EQ(err(dyadic_op(OperatorKind::Agenda, Operand::item(I(0)), Operand::item(I(1)))),
            "RANK agenda needs a vector of functions @0-2");
  EXPECT_EQ(err(dyadic_op(OperatorKind::Agenda, Operand::item(I(0)), Operand::item(*array_empty({0}, I(0), false)))),
            "DOMAIN agenda needs a nonempty vector of functions @0-2");
  EXPECT_EQ(err(dyadic_op(OperatorKind::Agenda, Operand::item(I(2)), Operand::item(vec({4, 5})))),
            "INDEX index is outside the array @0-2");
  EXPECT_EQ(err(dyadic_op(OperatorKind::Agenda, Operand::item(vec({0})), Operand::item(vec({4, 5})))),
            "RANK agenda index must be a unit @0-2");
  EXPECT_EQ(err(dyadic_op(OperatorKind::Agenda, Operand::item(I(-2)), Operand::item(vec({4, 5})))), "ok");

  // Arrays become constant functions where a function is wanted.
  Ref<FV> atop = derived(dyadic_op(OperatorKind::Atop, Operand::item(I(1)), Operand::function(PLUS)));
  ASSERT_TRUE(atop->left.is_function());
  // A constant function is stored as Commute with an array operand, so code that looks at op.kind
  // meets Commute here.
  EXPECT_EQ(atop->left.as_function().op.kind, OperatorKind::Commute);
  Ref<FV> agenda = derived(dyadic_op(OperatorKind::Agenda, Operand::item(I(0)), Operand::item(vec({4, 5}))));
  // The conversion reaches inside the agenda vector: its numbers have become function items.
  EXPECT_TRUE(value_ravel_item(agenda->right.as_item(), 1).is(Tag::Function));
  Ref<FV> axis = derived(dyadic_op(OperatorKind::Axis, Operand::function(PLUS), Operand::item(I(2))));
  EXPECT_EQ(axis->kind, FunctionKind::Axis);
  // A superscript count is rewritten as the dyadic Power operator with the count as right operand,
  // so later code handles one form of power.
  Ref<FV> squared =
      derived(monadic_op(OperatorKind::Superscript, Operand::function(PLUS), uint8_t(OperatorCode::Super::Integer), 2));
  EXPECT_EQ(squared->kind, FunctionKind::DerivedDyadic);
  EXPECT_EQ(squared->op.kind, OperatorKind::Power);
  EXPECT_EQ(squared->right.as_item().as_int(), 2);
}

TEST(Derive, Inverses) {
  const SourceSpan sp = span_of_text("inv");
  // A superscript of ¯1 becomes an Inverse node rather than a Power by ¯1. Inverting that node
  // unwraps it and returns the original PLUS.
  Ref<FV> inv =
      derived(monadic_op(OperatorKind::Superscript, Operand::function(PLUS), uint8_t(OperatorCode::Super::Integer), -1));
  ASSERT_EQ(inv->kind, FunctionKind::Inverse);
  EXPECT_EQ(inv->f, PLUS);
  EXPECT_EQ(*inverse_function(inv, sp), PLUS);
  // An explicit pair is inverted by exchanging its two operands, without inverting either of them.
  Ref<FV> pair = derived(dyadic_op(OperatorKind::InversePair, Operand::function(PLUS), Operand::function(MINUS)));
  Ref<FV> swapped = *inverse_function(pair, sp);
  EXPECT_EQ(swapped->kind, FunctionKind::DerivedDyadic);
  EXPECT_EQ(&swapped->left.as_function(), MINUS.get());
  EXPECT_EQ(&swapped->right.as_function(), PLUS.get());
}

TEST(Derive, RankFitsPrimitive) {
  struct Case {
    char32_t glyph;
    uint64_t rank;
    bool fits;
  };
  const Case cases[] = {
      {U'-', 0, true}, {U'-', 3, true},   // cell by cell at rank 0
      {U'⍳', 1, false}, {U'⍳', 9, false},  // not cell by cell
      {U'<', 5, false},                     // no monadic form
  };
  // The glyph is cast to int because a char32_t cannot be written to a narrow stream.
  for (const Case& c : cases)
    EXPECT_EQ(rank_fits_primitive(*primitive_by_glyph(c.glyph), c.rank), c.fits) << int(c.glyph) << " " << c.rank;
}

TEST(Derive, PowerMatchStep) {
  // Each step applies f (with the bound left argument) and tests y g state:
  // 3, 10-3 = 7 (7<3 fails), 10-7 = 3 (3<7 holds); a fixed point tests by ≡.
  const Case cases[] = {
      {"10 -⍣< 3", "3"},
      {"+⍣= 3", "3"},
      {"{⌈⍵÷2}⍣∞⊢9", "1ₓ"},
      // A test that is not one Boolean keeps its kind under the operator's message.
      {"×⍣+ 3", "DOMAIN power predicate must return a Boolean singleton @0-6"},
      {"+⍣= 1 2", "LENGTH power predicate must return a Boolean singleton @0-5"},
  };
  // The ∞ row runs 9, 5, 3, 2, 1, 1 and stops because the last two states match. In the last row
  // the comparison yields two Booleans, which is a length error rather than a domain error.
  run_cases(cases);
  const SourceSpan sp = span_of_text("pow");
  // The flag asks for the inverse of the commuted function, so the Inverse node wraps a Commute
  // node instead of MINUS itself.
  auto inv = inverse_or_commuted_inverse(MINUS, true, sp);
  ASSERT_TRUE(inv);
  ASSERT_EQ((*inv)->kind, FunctionKind::Inverse);
  EXPECT_EQ((*inv)->f->op.kind, OperatorKind::Commute);
}

TEST(Derive, FrameLevelsAndLateFlags) {
  auto s = session_new();
  EXPECT_FALSE(derived(monadic_op(OperatorKind::Each, Operand::function(PLUS)))->closure_level);
  Ref<FV> dfn = FV::make_dfn(1, 3, 0);
  // Set before deriving, because the derived node takes its closure level from its operands. Level
  // 3 passes up through Over, while a primitive operand leaves the level empty.
  dfn->captured_frame = 3;
  Ref<FV> over = derived(dyadic_op(OperatorKind::Over, Operand::function(derived(dfn)), Operand::function(PLUS)));
  EXPECT_EQ(over->closure_level, ClosureLevel(3));
  // Parsing a bare name sets the flag without needing g to be bound. Derivation copies the flag
  // upward, which tells application that the tree has names to resolve.
  Ref<FV> late = *parse_function_expression("g");
  EXPECT_TRUE(late->has_late_bound);
  EXPECT_TRUE(derived(monadic_op(OperatorKind::Each, Operand::function(late)))->has_late_bound);
  // Functions inside array operands do not count.
  std::vector<Item> inside{Item::function(late)};
  EXPECT_FALSE(constant_function(*array_from_items({1}, std::move(inside)))->has_late_bound);
}

TEST(Derive, DfnOperators) {
  auto s = session_new();
  ASSERT_EQ(run(*s, "twice←{⍶⍶⍵} ⋄ pair←{(⍶⍵) ⍹}"), "none");
  // std::get throws if the name does not hold an operator.
  auto op_named = [&](const char* n) { return std::get<Ref<OperatorValue>>(*lookup_name(*s, n).binding); };
  const SourceSpan sp = span_of_text("op");
  // A default Operand stands for an absent one. Negating twice turns 4 into ¯4 and back into 4.
  auto twice = derive_from_operator_value(op_named("twice"), Operand::function(MINUS), Operand(), sp);
  ASSERT_TRUE(twice) << describe_error(twice.error());
  EXPECT_EQ(describe(call(*s, *twice, std::nullopt, I(4))), "4ₓ");
  auto pair = derive_from_operator_value(op_named("pair"), Operand::function(MINUS), Operand::item(I(7)), sp);
  ASSERT_TRUE(pair) << describe_error(pair.error());
  EXPECT_EQ(describe(call(*s, *pair, std::nullopt, I(4))), "<¯4ₓ 7ₓ>");
  // The operand count must match the definition exactly: pair mentions ⍹ and cannot do without it,
  // and twice does not and refuses an extra one.
  EXPECT_EQ(describe_error(derive_from_operator_value(op_named("pair"), Operand::function(MINUS), Operand(), sp).error()),
            "DOMAIN this operator takes two operands @0-2");
  EXPECT_EQ(describe_error(
                derive_from_operator_value(op_named("twice"), Operand::function(MINUS), Operand::item(I(1)), sp).error()),
            "DOMAIN this operator takes one operand @0-2");
}

TEST(LateBound, ResolvedAtEachApplication) {
  auto s = session_new();
  // Parsed once, before g exists, and reused below, so each change of result comes from the
  // current binding and not from a new parse.
  Ref<FV> g = *parse_function_expression("g");
  ASSERT_EQ(run(*s, "g←{⍵+1}"), "none");
  EXPECT_EQ(describe(call(*s, g, std::nullopt, I(1))), "2");
  ASSERT_EQ(run(*s, "g←{⍵×10}"), "none");
  EXPECT_EQ(describe(call(*s, g, std::nullopt, I(1))), "10");
  // Rebuilt above the late-bound part.
  Ref<FV> each = derived(monadic_op(OperatorKind::Each, Operand::function(g)));
  EXPECT_EQ(describe(call(*s, each, std::nullopt, vec({1, 2}))), "<10 20>");
  ASSERT_EQ(run(*s, "g←3"), "3");
  // The span @0-1 belongs to the parsed text "g", not to the text "call".
  EXPECT_EQ(describe(call(*s, g, std::nullopt, I(1))), "SYNTAX call requires a function expression @0-1");
  // Binds g to a node that itself looks up g, so resolution would never end without its limit of
  // 128 levels.
  ASSERT_TRUE(session_bind_value(*s, "g", Outcome(g)));
  EXPECT_EQ(describe(call(*s, g, std::nullopt, I(1))), "LIMIT late-bound function resolution exceeds 128 levels @0-1");
  // The failed resolutions above must also give back the depth they took.
  EXPECT_EQ(s->depth.depth, 0u);
}

TEST(LateBound, RebuildErrorsShowTheUnresolvedSource) {
  auto s = session_new();
  ASSERT_EQ(run(*s, "g←-"), "none");
  // A node that derivation would refuse, made by hand so that only its
  // rebuild checks it.
  Ref<FV> node = dyadic_op(OperatorKind::Rank, Operand::function(*parse_function_expression("g")),
                           Operand::function(FV::make_primitive(*primitive_by_glyph(U'⌽'))));
  // Derivation normally sets this flag. Since the node skips derivation, it is set by hand, or
  // application would not rebuild the node.
  node->has_late_bound = true;
  auto r = call(*s, node, std::nullopt, I(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(describe_error(r.error()), "DOMAIN invalid operator operands @0-7");
  // The rebuild makes its own source from the node's text. It shows the name g rather than the -
  // it resolves to, and the seven bytes of g⍤⌽ give @0-7.
  EXPECT_EQ(r.error().span.source->name, "<call>");
  EXPECT_EQ(r.error().span.source->text, "g⍤⌽");
}

TEST(LateBound, TextSeesNoLocals) {
  auto s = session_new();
  ASSERT_TRUE(session_bind_value(*s, "lf", Outcome(*parse_function_expression("h"))));
  ASSERT_EQ(run(*s, "h←{⍵+100}"), "none");
  // The local h would return 1. The answer 101 shows that lf resolves h at session level, even
  // though it is called where a local h exists.
  EXPECT_EQ(run(*s, "{h←{⍵} ⋄ lf ⍵}1"), "101");
  EXPECT_TRUE(s->frames.empty());
}

}  // namespace
}  // namespace kavrel
