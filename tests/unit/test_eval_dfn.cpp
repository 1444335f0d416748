#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <string>

#include "array/array.hpp"
#include "eval/apply_function.hpp"
#include "eval/dfn.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "syntax/source.hpp"
#include "system_function.hpp"

namespace kavrel {
namespace {

TEST(Dfn, ArgumentsAndNames) {
  const Case cases[] = {
      {"{⍵}3", "3"},
      {"2{⍺-⍵}7", "¯5"},
      {"{⍵+1}1 2 3", "<2 3 4>"},
      {"f←{⍵×2} ⋄ f f 3", "12"},
      {"x←10 ⋄ {x+⍵}1", "11"},
      // A frame's parent is where the dfn was written, not its caller.
      {"x←1 ⋄ g←{x} ⋄ {x←2 ⋄ g 0}0", "1"},
      {"{x←⍵ ⋄ {x+⍵}1}5", "6"},
      // An inner call does not see the ⍺ of the dfn around it.
      {"1{{⍺←0 ⋄ ⍺}⍵}2", "0"},
      {"1{{⍺}⍵}2", "VALUE ⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺← @3-6"},
      {"{[⍺ ⍵]}7", "<7>"},
      {"{x←⍵}3", "3"},
      {"{}0", "none"},
      {"{⍺}5", "VALUE ⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺← @1-4"},
      {"{⍵}", "function"},
      {"{⍵ ⍵}", "function"},
  };
  run_cases(cases);
}

TEST(Dfn, PredicatesAndDefaults) {
  const Case cases[] = {
      {"{⍵<0?-⍵;⍵}¯3", "3"},
      {"{⍵<0?-⍵;⍵}4", "4"},
      {"{⍵>0?⍵<10?⍵;0}15", "0"},
      {"{⍵>0?1}¯1", "DOMAIN every predicate failed, so no body applies @0-9"},
      {"{1 0?1;2}0", "LENGTH a predicate requires a Boolean singleton @1-4"},
      {"{2?1;2}0", "DOMAIN a predicate requires a Boolean singleton @1-2"},
      {"{⍵>0?}1", "none"},
      {"{⍺←2 ⋄ ⍺×⍵}3", "6"},
      // The default is never evaluated when ⍺ is given.
      {"4{⍺←÷'a' ⋄ ⍺×⍵}3", "12"},
      {"{⍺← ⋄ ⍵}3", "SYNTAX default argument needs a value @4-7"},
      {"{⍺←{}0 ⋄ ⍵}3", "VALUE default argument requires a value @1-4"},
      {"{⍺←- ⋄ ⍺ ⍵}3", "¯3"},
  };
  run_cases(cases);
}

TEST(Dfn, ErrorGuards) {
  const Case cases[] = {
      {"{∞::42 ⋄ 1÷⍵}'a'", "42"},
      {"{\"domain\"::0 ⋄ ÷⍵}'a'", "0"},
      {"{\"DOMAIN\"::0 ⋄ \"LENGTH\"::1 ⋄ ÷⍵}'a'", "0"},
      {"{(\"LENGTH\" \"DOMAIN\")::7 ⋄ ÷⍵}'a'", "7"},
      {"{\"LENGTH\"::1 ⋄ ÷⍵}'a'", "DOMAIN expected numeric elements @17-19"},
      // Nothing is rolled back: the handler sees x as the error left it.
      {"{x←1 ⋄ ∞::x ⋄ x←2 ⋄ 1÷⍵}'a'", "2"},
      {"{∞::0 ⋄ ⍵>0?1}¯1", "0"},
      // The handler's own error goes to the older guards, not to its own.
      {"{∞::1 ⋄ \"DOMAIN\"::÷'b' ⋄ ÷⍵}'a'", "1"},
      {"{\"DOMAIN\"::÷'b' ⋄ ÷⍵}'a'", "DOMAIN expected numeric elements @11-13"},
      {"{1::0 ⋄ ⍵}0",
       "DOMAIN a guard names error kinds, as in \"DOMAIN\"::, or catches every kind with ∞:: @2-4"},
      {"{\"no way\"::0 ⋄ ⍵}0",
       "DOMAIN a guard names error kinds, as in \"DOMAIN\"::, or catches every kind with ∞:: @9-11"},
      // A guard covers later bodies of the same call.
      {"{∞::5 ⋄ ⍵>0?1 ; ÷'a'}0", "5"},
      // ∞ does not catch UNSUPPORTED.
      {"{∞::0 ⋄ •nosuch ⍵}1", "UNSUPPORTED •nosuch is not supported yet @12-21"},
      {"{\"UNSUPPORTED\"::3 ⋄ •nosuch ⍵}1", "3"},
      {"{\"MINE\"::0 ⋄ ÷⍵}'a'", "DOMAIN expected numeric elements @15-17"},
      {"$e", "VALUE $e is the error a handler caught, and exists only in a handler @0-2"},
  };
  run_cases(cases);
}

TEST(Dfn, ErrorRecord) {
  auto s = session_new();
  auto r = run_source(*s, "{∞::$e ⋄ 1\n  ÷⍵}'a'", RunOptions{});
  ASSERT_FALSE(r.error) << describe(r);
  ASSERT_TRUE(r.value);
  const Item& rec = *r.value;
  ASSERT_EQ(value_count(rec), 5u);
  const AxisInfo* info = rec.as_array().axis_info();
  ASSERT_TRUE(info && info->keys.size() == 1 && info->keys[0]);
  const char* keys[] = {"kind", "message", "source", "line", "column"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(info->keys[0]->keys[i]->text, keys[i]);
  EXPECT_EQ(describe(value_ravel_item(rec, 0)), "\"DOMAIN\"");
  EXPECT_EQ(describe(value_ravel_item(rec, 1)), "\"expected numeric elements\"");
  EXPECT_EQ(describe(value_ravel_item(rec, 2)), "\"<input>\"");
  EXPECT_EQ(describe(value_ravel_item(rec, 3)), "2ₓ");
  EXPECT_EQ(describe(value_ravel_item(rec, 4)), "3ₓ");
}

// A system function that raises the run's interrupt flag and gives 0.
Result<SystemReply> poke(const std::optional<Item>&, const Item&, const CallContext& ctx) {
  EvalControl& control = ctx.session.control;
  control.interrupt->store(true);
  control.countdown = 0;
  return SystemReply{Item::integer(0), false};
}

void bind_poke(Session& s) {
  ASSERT_TRUE(session_bind_value(s, "poke", Outcome(test_system_function("poke", &poke))));
}

TEST(Dfn, InterruptsAndGuards) {
  const Case cases[] = {
      // A guard naming INTERRUPT catches it and the evaluation goes on.
      {"{\"INTERRUPT\"::7 ⋄ poke ⍵}0", "7"},
      {"{\"INTERRUPT\"::1+⍵ ⋄ poke ⍵}2", "3"},
      {"{∞::7 ⋄ poke ⍵}0", "INTERRUPT evaluation interrupted @12-16"},
      // The interrupt wins over the call's own success.
      {"poke 0", "INTERRUPT evaluation interrupted @0-4"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    bind_poke(*s);
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
}

TEST(Dfn, OperatorsFromSourceText) {
  const Case cases[] = {
      {"twice←{⍶⍶⍵} ⋄ ⌽ twice 1 2 3", "<1 2 3>"},
      {"twice←{⍶⍶⍵} ⋄ -twice 4", "4"},
      // An array operand is the operand itself, not a function.
      {"k←{⍶} ⋄ 5 k 0", "5"},
      {"2 (+ {⍺ ⍶ ⍵}) 3", "5"},
      // A dfn that uses ⍹ takes its right operand first.
      {"at←{⍶ ⍹ ⍵} ⋄ (- at ⌽) 1 2", "<¯2 ¯1>"},
      {"pair←{(⍶⍵) ⍹} ⋄ (- pair 7) 4", "<¯4 7>"},
      {"at←{⍶ ⍹ ⍵} ⋄ - at ⌽ 1 2", "<¯2 ¯1>"},
      // ⍢ is the operator itself, ready for another derivation.
      {"r←{⍵=0?⍶⍵;⍶ ⍢ ⍵-1} ⋄ ⌽ r 3", "0"},
      {"at←{⍶ ⍹ ⍵} ⋄ - at", "SYNTAX these grammatical categories do not bind @23-24"},
      {"k←{⍶} ⋄ k 1", "SYNTAX these grammatical categories do not bind @14-15"},
  };
  run_cases(cases);
}

TEST(Dfn, TailCallsRunInConstantDepth) {
  const Case cases[] = {
      {"{⍵=0?0;∇⍵-1}100000", "0"},
      {"f←{⍵=0?⍺;(⍺+1) f (⍵-1)} ⋄ 0 f 30000", "30000"},
      {"{⍵=0?0;(∇⍵-1)}100000", "0"},
      // Mutual recursion in tail position.
      {"e←{⍵=0?1;o ⍵-1} ⋄ o←{⍵=0?0;e ⍵-1} ⋄ e 25001", "0"},
      // Behind a guard the call is not a tail call and the depth runs out.
      // The innermost guarded call catches the depth error and gives its ⍵.
      {"{∞::⍵ ⋄ ⍵=0?0;∇⍵-1}100000", "80003"},
      {"{⍵=0?0;1+∇⍵-1}100000", "LIMIT evaluation depth exceeds 20000 @4-5"},
      // Deep enough to continue on fresh stack segments.
      {"{⍵=0?0;1+∇⍵-1}9000", "9000"},
  };
  run_cases(cases);
}

// A dfn reached through a bound argument in the last position, the argument
// and the dfn in one word, is a tail call as the same call written apart is;
// elsewhere the word's bound function is called as before.
TEST(Dfn, TailCallsThroughABoundLeftArgument) {
  const Case cases[] = {
      {"e←{⍵=0?⍺;(⍺+1)∇ ⍵-1} ⋄ 0 e 1000000", "1000000"},
      {"e←{⍵=0?⍺;⍺∇ ⍵-1} ⋄ 7 e 1000000", "7"},
      {"x←5 ⋄ e←{⍵=0?x;x∇ ⍵-1} ⋄ 3 e 1000000", "5"},
      {"f←{⍵=0?⍺;(⍺+1)f ⍵-1} ⋄ 0 f 30000", "30000"},
      {"e←{⍵=0?⍺;((⍺+1)∇ ⍵-1)} ⋄ 0 e 30000", "30000"},
      // Bound on the right: f↢B Y is Y f B.
      {"e←{⍵=0?⍺;∇↢(⍵-1) ⍺+1} ⋄ 0 e 30000", "30000"},
      {"e←{⍵=0?⍺;(⍺+1)o ⍵-1} ⋄ o←{(⍺+2)e ⍵} ⋄ 0 e 100000", "300000"},
      // Not in the last position, or behind a guard: no tail call.
      {"e←{⍵=0?⍺;1+(⍺+1)∇ ⍵-1} ⋄ 0 e 30000", "LIMIT evaluation depth exceeds 20000 @5-8"},
      {"e←{∞::⍵ ⋄ ⍵=0?⍺;(⍺+1)∇ ⍵-1} ⋄ 0 e 30000", "20002"},
      // Called with two arguments a bound function fails as before.
      {"e←{⍵=0?⍺;1 (⍺+1)∇ ⍵-1} ⋄ 0 e 3",
       "SYNTAX a bound function takes one argument @17-27"},
  };
  run_cases(cases);
  // Each as its spaced form gives: the value, or the error with one call
  // site for the whole chain, the word's.
  for (const auto& [word, spaced] : {std::pair{"(⍺+1)∇ ⍵-1", "(⍺+1) ∇ ⍵-1"}, {"⍺∇ ⍵-1", "⍺ ∇ ⍵-1"}}) {
    for (const char* bottom : {"⍺", "÷'a'", "⍺ ⍺"}) {
      auto s = session_new();
      const std::string head = std::string("e←{⍵=0?") + bottom + ";";
      const RunResult a = run_source(*s, head + word + "} ⋄ 2 e 4", {});
      const RunResult b = run_source(*s, head + spaced + "} ⋄ 2 e 4", {});
      EXPECT_EQ(describe(a), describe(b)) << word << " " << bottom;
      ASSERT_EQ(a.error.has_value(), b.error.has_value());
      if (!a.error) continue;
      ASSERT_EQ(a.error->calls.size(), 2u) << word << " " << bottom;
      EXPECT_EQ(a.error->calls.size(), b.error->calls.size());
      EXPECT_EQ(a.error->calls[0].span.start, head.size()) << word;
    }
  }
}

TEST(Dfn, QuietResultThroughTailCalls) {
  // An assignment's quiet value stays quiet through a tail call, unless a
  // call of the chain was written inside parentheses.
  for (const auto& [source, quiet] : {std::pair{"f←{⍵=0?x←1;∇⍵-1}", true}, {"f←{⍵=0?x←1;(∇⍵-1)}", false}}) {
    auto s = session_new();
    ASSERT_EQ(run(*s, source), "none");
    auto fn = std::get<Ref<FunctionValue>>(*lookup_name(*s, "f").binding);
    auto r = eval_dfn_body(*s, fn, std::nullopt, Item::integer(3));
    ASSERT_TRUE(r) << describe_error(r.error());
    EXPECT_FALSE(r->call);
    EXPECT_EQ(r->outcome.quiet, quiet) << source;
    EXPECT_TRUE(s->frames.empty());
  }
}

TEST(Dfn, LocalClosures) {
  const Case cases[] = {
      {"{{⍵}}0", "DOMAIN result would return a local closure @0-7"},
      {"{f←{⍵+1} ⋄ f ⍵}1", "2"},
      {"{f←{⍵+1} ⋄ [f]}1", "DOMAIN result would return a local closure @0-21"},
      // A local dfn may be passed to other dfns during the call.
      {"apply←{⍺ ⍵} ⋄ {(⍵+1) apply 2}1", "<2 2>"},
      {"{f←{⍵×2} ⋄ g←{x←⍵ ⋄ 1} ⋄ g [f]}1", "1"},
      {"{∇}0", "function"},
  };
  run_cases(cases);
}

TEST(Dfn, TracebackCollectsDfnCalls) {
  auto s = session_new();
  auto r = run_source(*s, "h←{÷⍵} ⋄ g←{1+h(⍵)} ⋄ f←{1+g(⍵)} ⋄ f 'a'", RunOptions{});
  ASSERT_TRUE(r.error);
  ASSERT_EQ(r.error->calls.size(), 3u);
  // Innermost first: h's call inside g, g's inside f, then f's own.
  const uint64_t starts[] = {23, 42, 54};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.error->calls[i].span.start, starts[i]) << i;
}

TEST(Dfn, FrameLimit) {
  // Frames kept alive by closures passed down count toward the limit.
  auto s = session_new();
  for (size_t i = 0; i < FRAME_LIMIT; ++i) s->frames.push();
  EXPECT_EQ(run(*s, "{⍵}0"), "LIMIT lexical frame depth exceeds 20000 @0-5");
  EXPECT_EQ(s->frames.size(), FRAME_LIMIT);
}

TEST(Dfn, ClearedModuleScopesStayWithTheirDfns) {
  auto s = session_new();
  auto module = std::make_shared<ModuleScope>();
  module->names.insert_or_assign("k", Outcome(Item::integer(41)));
  s->module_scopes.push_back(module);
  s->current_module = 1;
  ASSERT_EQ(run(*s, "f←{k+⍵}"), "none");
  NameLookup f = lookup_name(*s, "f");
  ASSERT_TRUE(f.binding);
  Ref<FunctionValue> fn = std::get<Ref<FunctionValue>>(*f.binding);
  session_clear(*s);
  // The map is emptied but stays with the dfn, so its module's bindings
  // (the dfn among them) are freed with it.
  EXPECT_EQ(module.use_count(), 2);
  EXPECT_TRUE(module->names.empty());
  module.reset();
  // A new module in the same place must not lend the dfn its names.
  auto other = std::make_shared<ModuleScope>();
  other->names.insert_or_assign("k", Outcome(Item::integer(0)));
  s->module_scopes.push_back(other);
  auto r = apply_function(*s, fn, std::nullopt, Item::integer(1), SourceSpan{});
  ASSERT_FALSE(r);
  EXPECT_EQ(describe_error(r.error()), "VALUE undefined name: k @5-6");
}

TEST(Dfn, SessionEndFreesModuleDfns) {
  std::weak_ptr<ModuleScope> watch;
  {
    auto s = session_new();
    auto module = std::make_shared<ModuleScope>();
    watch = module;
    s->module_scopes.push_back(std::move(module));
    s->current_module = 1;
    ASSERT_EQ(run(*s, "f←{⍵} ⋄ g←{f ⍵}"), "none");
    EXPECT_EQ(watch.use_count(), 3);
  }
  // The dfns held the map that held them; ending the session broke that.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kavrel
