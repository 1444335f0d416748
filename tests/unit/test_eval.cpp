#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "array/array.hpp"
#include "base/stack.hpp"
#include "eval/outcome.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "symbols/enums.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"
#include "syntax/token.hpp"

namespace kavrel {
namespace {

TEST(RunSource, LiteralsNamesAndAssignment) {
  const Case cases[] = {
      {"", "none"},
      {"3", "3"},
      {"1 2 3", "<1 2 3>"},
      {"\"abc\"", "\"abc\""},
      {"x←3 ⋄ x", "3"},
      {"x←3", "3"},
      {"a←b←5 ⋄ a b", "<5 5>"},
      {"a←1 ⋄ b←2 ⋄ c←3 ⋄ a b c", "<1 2 3>"},
      {"a←1 ⋄ b←2 3 ⋄ a b", "<1 <2 3>>"},
      {"x←1 ⋄ x←2 ⋄ x", "2"},
      {"(2)", "2"},
      {"(x←4) ⋄ x", "4"},
      {"[]", "<>"},
      {"[1 ⋄ 2]", "<1 2>"},
      {"[1;2 3]", "<1 <2 3>>"},
      {"[1 2 ⋄ 3]", "2,2,:<1 2 3 0>"},
      {"(1 2 ⋄ 3)", "<<1 2> <3>>"},
      {"+", "function"},
      {"f←+", "none"},
      {"f←+ ⋄ f", "function"},
      {"¨", "operator"},
      {"(⍣2)", "operator"},
      // A key labels its major cell, not a ravel position.
      {"(\"x\" \"y\"):2 3⍴⍳6", "2,3,:<x:0 1 2 y:3 4 5>"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
}

TEST(RunSource, Errors) {
  const Case cases[] = {
      {"y", "VALUE undefined name: y @0-1"},
      {"1 2 zz", "VALUE undefined name: zz @4-6"},
      {"⍺", "VALUE undefined name: ⍺ @0-3"},
      {"$e", "VALUE $e is the error a handler caught, and exists only in a handler @0-2"},
      {"•nosuch", "UNSUPPORTED •nosuch is not supported yet @0-9"},
      {"←3", "SYNTAX assignment needs a target and value @0-3"},
      {"x←", "SYNTAX assignment needs a target and value @1-4"},
      {"3←4", "SYNTAX assignment needs a name or selection @0-1"},
      {"x←1 2 ⋄ x", "<1 2>"},
      {"1 2 y", "VALUE undefined name: y @4-5"},
      // The span starts at the command's own line, after the line feeds that stand for the code before it.
      {"x←3\n]nope", "SYNTAX unknown user command @1-6"},
      {"x←3\n\n  ]clear now\n", "SYNTAX usage: ]clear @2-15"},
      {"]clear now", "SYNTAX usage: ]clear @0-10"},
      {"]help", "SYNTAX usage: ]help name [-source] @0-5"},
      {"]HELP x -SOURCE", "SYNTAX usage: ]help name [-source] @0-15"},
      {"]help x -source y", "SYNTAX usage: ]help name [-source] @0-17"},
      {"1 +.", "SYNTAX an operator at the end of a run needs a right operand after it @2-4"},
      {"1 ⍣2", "SYNTAX a run must reduce to one value: an array, a function or an operator glyph @2-6"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
}

TEST(RunSource, FailedRunKeepsEarlierBindings) {
  auto s = session_new();
  EXPECT_EQ(run(*s, "a←7 ⋄ nope ⋄ b←1"), "VALUE undefined name: nope @10-14");
  EXPECT_EQ(run(*s, "a"), "7");
  EXPECT_EQ(run(*s, "b"), "VALUE undefined name: b @0-1");
}

TEST(RunSource, AssignmentIsQuietButIsTheValue) {
  auto s = session_new();
  auto src = source_new("<t>", "x←3");
  ParseOutcome p = parse_source(src);
  ASSERT_TRUE(p.complete());
  auto r = eval_statement(*s, p.program[0]);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->quiet);
  EXPECT_EQ(describe(std::get<Item>(r->outcome)), "3");
  EXPECT_EQ(s->depth.depth, 0u);
}

TEST(RunSource, TailStatements) {
  struct TailCase {
    const char* source;
    const char* expected;
    bool quiet;
  };
  const TailCase cases[] = {
      {"x←3", "3", true},
      {"((x←3))", "3", true},
      {"(x←3)⌻'a'", "DOMAIN polynomials require numeric values @7-10", false},
      {"¨", "SYNTAX a dfn can't return an operator @0-2", false},
      {"(1 2)", "<1 2>", false},
  };
  for (const TailCase& c : cases) {
    auto s = session_new();
    auto src = source_new("<t>", c.source);
    ParseOutcome p = parse_source(src);
    ASSERT_TRUE(p.complete()) << c.source;
    auto r = eval_tail_statement(*s, p.program[0], true);
    if (!r) {
      EXPECT_EQ(std::string(error_code_name(r.error().kind.code())) + " " + r.error().message + " @" +
                    std::to_string(r.error().span.start) + "-" + std::to_string(r.error().span.end),
                c.expected)
          << c.source;
      continue;
    }
    ASSERT_FALSE(r->call) << c.source;
    auto& st = r->outcome;
    EXPECT_EQ(describe(std::get<Item>(st.outcome)), c.expected) << c.source;
    EXPECT_EQ(st.quiet, c.quiet) << c.source;
  }
}

TEST(RunSource, UserCommandsSplitTheInput) {
  auto s = session_new();
  // The error of the last segment keeps the line numbers of the whole input.
  auto r = run_source(*s, "x←1\n]clear\nx", RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "undefined name: x");
  EXPECT_EQ(r.error->span.start, 2u);
  EXPECT_EQ(r.error->span.source->text, "\n\nx");
  // A "]" line that closes a bracket of the code above it is code.
  EXPECT_EQ(run(*s, "y←[1\n]\ny"), "<1>");
  EXPECT_EQ(run(*s, "  ]CLEAR  \n7"), "7");
  EXPECT_EQ(run(*s, "y"), "VALUE undefined name: y @0-1");
  // A command gives no value, and later segments replace earlier ones.
  EXPECT_EQ(run(*s, "5\n]clear"), "none");
}

TEST(RunSource, DisplayCommand) {
  auto s = session_new();
  RunOptions o;
  o.echo = false;
  auto r = run_source(*s, "]display x←1 2\nx", std::move(o));
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.output.size(), 1u);
  EXPECT_EQ(r.output[0].kind, OutputKind::Display);
  EXPECT_EQ(r.output[0].data.at("text/plain").text, display_value_text(s->display, *r.value));
  // An empty argument gives no value and no event; a broken one is the command's error.
  r = run_source(*s, "]display", RunOptions{});
  EXPECT_EQ(describe(r), "none");
  EXPECT_TRUE(r.output.empty());
  r = run_source(*s, "]DISPLAY (1", RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->span.source->name, "<display>");
}

TEST(RunSource, ClearRestoresInitialDisplay) {
  auto s = session_new();
  s->initial_display.width = 40;
  s->display.width = 7;
  EXPECT_EQ(run(*s, "]clear"), "none");
  EXPECT_EQ(s->display.width, 40u);
}

struct Lines : StdinAccess {
  std::vector<std::string> lines;
  LineResult read_line(std::string_view) override {
    if (lines.empty()) return std::optional<std::string>();
    std::string l = lines.front();
    lines.erase(lines.begin());
    return std::optional<std::string>(std::move(l));
  }
  InputResult read_all() override { return std::string(); }
};

TEST(RunSource, QuadReadsLinesUntilTheEnd) {
  auto s = session_new();
  auto input = std::make_shared<Lines>();
  input->lines = {"hi"};
  RunOptions o;
  o.stdin_access = input;
  EXPECT_EQ(describe(run_source(*s, "a←⎕ ⋄ b←⎕ ⋄ a b", std::move(o))), "<\"hi\" <>>");
  auto r = run_source(*s, "⎕", RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind.code(), ErrorCode::Io);
}

TEST(RunSource, CallsReachTheDispatchPoint) {
  auto s = session_new();
  EXPECT_EQ(run(*s, "1 → 2"), "SYNTAX call requires a function expression @6-7");
  EXPECT_EQ(run(*s, "'a' → ⌻"), "DOMAIN polynomials require numeric values @8-11");
  EXPECT_EQ(run(*s, "⌻'a'"), "DOMAIN polynomials require numeric values @0-3");
  EXPECT_EQ(run(*s, "1⌻'a'"), "DOMAIN polynomials require numeric values @1-4");
  EXPECT_EQ(s->depth.depth, 0u);
}

TEST(RunSource, BindValueFromOutside) {
  auto s = session_new();
  EXPECT_TRUE(session_assign_name(*s, "v", Item::integer(9)));
  EXPECT_EQ(run(*s, "v"), "9ₓ");
  for (const char* bad : {" v", "⍵", "•csv", "a b", "", "v←1"})
    EXPECT_FALSE(session_assign_name(*s, bad, Item::integer(1))) << bad;
}

TEST(RunSource, InterruptStopsTheRun) {
  auto s = session_new();
  RunOptions o;
  o.interrupt = make_interrupt_flag();
  o.interrupt->store(true);
  auto r = run_source(*s, "1 2 3", std::move(o));
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "evaluation interrupted");
  EXPECT_FALSE(r.value);
}

TEST(RunSource, DepthLimit) {
  auto s = session_new();
  s->depth.depth = EVAL_DEPTH_LIMIT;
  EXPECT_EQ(run(*s, "(1)"), "LIMIT evaluation depth exceeds 20000 @0-3");
  EXPECT_EQ(s->depth.depth, EVAL_DEPTH_LIMIT);
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// Each level takes 32 KiB of stack: 2000 levels would overrun the thread's own.
size_t deep(size_t n) {
  volatile char pad[32768];
  pad[0] = char(n);
  if (n == 0) return pad[0];
  return with_stack_guard([&] { return deep(n - 1) + 1; });
}

TEST(StackGuard, DeepRecursionMovesToFreshSegments) {
  ASSERT_TRUE(remaining_stack().has_value());
  EXPECT_EQ(deep(2000), 2000u);
  // An exception thrown on a segment comes out at the caller.
  EXPECT_THROW(run_on_fresh_segment([](void*) { internal_fault("on a segment"); }, nullptr), InternalFault);
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

// A function tree in a short form: glyphs, (f g h) forks, [kind left right].
std::string tree(const FunctionValue& f);

std::string operand_text(const Operand& o) {
  if (o.is_absent()) return "-";
  if (o.is_function()) return tree(o.as_function());
  return describe(o.as_item());
}

std::string tree(const FunctionValue& f) {
  switch (f.kind) {
    case FunctionKind::Primitive: return std::string(primitive_metadata(f.primitive).glyph);
    case FunctionKind::Fork: return "(" + tree(*f.f) + " " + tree(*f.g) + " " + tree(*f.h) + ")";
    case FunctionKind::DerivedMonadic:
      return "[" + std::string(operator_metadata(operator_code(f.op)).name) + " " +
             operand_text(f.left) + "]";
    case FunctionKind::DerivedDyadic:
      return "[" + std::string(operator_metadata(OperatorCode{f.op.kind, 0}).name) + " " + operand_text(f.left) +
             " " + operand_text(f.right) + "]";
    default: return "?";
  }
}

std::string function_tree(Session& s, std::string_view text) {
  RunResult r = run_source(s, text, RunOptions{});
  if (!r.function) return describe(r);
  return tree(*r.function);
}

TEST(Binding, TrainsBindsAndDerivedFunctions) {
  const Case cases[] = {
      {"(⊢⌽)", "[atop ⊢ ⌽]"},
      {"(⊢⊣⌽)", "(⊢ ⊣ ⌽)"},
      {"(⊢⊣⌽,)", "[atop ⊢ (⊣ ⌽ ,)]"},
      {"(1⊢⌽)", "[atop [before 1 ⊢] ⌽]"},
      {"(⍪⊣⊢⌽)", "[atop ⍪ (⊣ ⊢ ⌽)]"},
      {"(⍪ 1 ⊢ ⌽)", "[atop ⍪ [atop [before 1 ⊢] ⌽]]"},
      {"10⊣", "[before 10 ⊣]"},
      {"a←2 ⋄ a ⊢", "[before 2 ⊢]"},
      {"⌽¨", "[each ⌽]"},
      {"⊢⍣2", "[power ⊢ 2]"},
      {"⊢∘⌽¨", "[each [atop ⊢ ⌽]]"},
      {"⊢∘(⌽¨)", "[atop ⊢ [each ⌽]]"},
      {"+. ×", "[dot + ×]"},
      {"⌽²", "[power ⌽ 2ₓ]"},
      // Binding derives through the operand checks.
      {"⌽ᵀ", "DOMAIN ᵀ transposes an array, not a function @0-3"},
      {"⌽⍤⌽", "DOMAIN invalid operator operands @0-3"},
      {"2/", "DOMAIN reduce and scan need a function operand. Replicate with # @0-1"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(function_tree(*s, c.source), c.expected) << c.source;
  }
}

// A primitive before an array or between two is called without the binding
// loop; a name of the same length bound to the same primitive takes the loop.
// Both roads give the same value or the same error at the same place, and
// look for interrupts as often.
TEST(Binding, PrimitiveCallsAsTheLoopBindsThem) {
  const char* const glyphs[] = {"+", "-", "×", "=", ",", "⍴", "⍳", "÷", "⌽", "⍎", "⊂", "⊃", "↑", "⌊"};
  const char* const forms[] = {
      "1@2",     "x @ y",   "x @ x",     "@ y",         "@ q",      "t @ t",   "'a'@1",    "@ 0",     "1 2@1 2 3",
      "y @ zz",  "zz @ 1",  "@ zz",      "{⍵ @ 1} 2",   "{⍺ @ ⍵} 2", "2 {⍺ @ ⍵} 3", "x @ y @ 1", "(x @ y)", "r @ r",
      "⍬@⍬",     "x @ t ⋄ @ x", "q @ t", "1 2@⊂3",     "k @ k",    "(1 2)@3", "x @ (y)",  "⍺ @ 1",   "e @ 1",
      "u @ u",   "u @ w",   "w @ 2.5",   "0.5 @ u",     "u @ x",    "u @ 1 2", "v @ v",    "u @ v",   "@ u",
  };
  // The values the forms read, which no call may write over.
  const char* const held = "∧/(x≡2 3),(y≡1 2 3),(u≡1.5 2.5),(w≡0.5 1),v≡2 2⍴0.25";

  auto s = session_new();
  for (const char* glyph : glyphs) {
    const std::string name(std::string_view(glyph).size(), 'f');
    const RunResult bound =
        run_source(*s, name + "←" + glyph + " ⋄ x←2 3 ⋄ y←1 2 3 ⋄ q←¯1 ⋄ t←\"1+2\" ⋄ r←- ⋄ k←[\"a\":1 ⋄ \"b\":2] ⋄ e←⍬ ⋄ u←1.5 2.5 ⋄ w←0.5 1 ⋄ v←2 2⍴0.25", {});
    ASSERT_FALSE(bound.error) << glyph;
    for (const char* form : forms) {
      std::string direct = form, looped = form;
      for (size_t at; (at = direct.find('@')) != std::string::npos;) direct.replace(at, 1, glyph);
      for (size_t at; (at = looped.find('@')) != std::string::npos;) looped.replace(at, 1, name);
      const RunResult a = run_source(*s, direct, RunOptions{});
      const uint32_t looks = s->control.countdown;
      const RunResult b = run_source(*s, looped, RunOptions{});
      EXPECT_EQ(describe(a), describe(b)) << direct;
      EXPECT_EQ(looks, s->control.countdown) << direct;
      if (a.error && b.error) {
        EXPECT_EQ(a.error->calls.size(), b.error->calls.size()) << direct;
      }
      EXPECT_EQ(describe(run_source(*s, held, RunOptions{})), describe(run_source(*s, "1=1", RunOptions{})))
          << direct;
    }
  }
}

// A touching word that is a train of two or three parts, applied to the
// argument after it, is called without its function value; the same train in
// parentheses is folded first. Both give the same value, or the same error
// with the same call list; an error of the call itself is at the word, which
// the parentheses widen by one on each side.
TEST(Binding, WordTrainsAsTheirFoldedFunctions) {
  const char* const forms[] = {
      "@ 3",          "@ 1 2 3",       "@ 0",            "@ ¯2.5",      "@ 'a'",         "@ 2 2⍴⍳4",
      "{@ ⍵-1} 4",    "{⍵=0 ? 0 ; @ ⍵-1} 3",             "{⍵=0 ? ÷'a' ; @ ⍵-1} 3",      "@ @ 2",
      "@ ¨ 1 2",      "(3) @ 4",         "g←@ ⋄ g 2",      "x←@ 2 ⋄ x",   "@ ⍬",           "{@ ⍵} ⍳0",
      "@ (1 2) 3",    "@ ⍺",           "{⍺ @ ⍵} 1",      "{⍺←2 ⋄ @ ⍺} 1",
  };
  const char* const trains[] = {
      "1+f", "-f",  "⊢+f", "f+", "1 2+f", "'a'+f", "÷+f", "1+z", "z-⊢", "f⍴⊢", "⍳⌽", "2⍴z", "1+∇", "(1)+f", "⊂+⊢",
  };
  auto s = session_new();
  ASSERT_FALSE(run_source(*s, "f←{⍵×2} ⋄ z←{⍵>1 ? ÷'a' ; -⍵}", {}).error);
  for (const char* train : trains) {
    const std::string word = train, group = "(" + word + ")";
    for (const char* form : forms) {
      std::string lean = form, folded = form;
      std::vector<size_t> words;  // where each word starts in the lean text
      for (size_t at; (at = lean.find('@')) != std::string::npos; words.push_back(at)) lean.replace(at, 1, word);
      for (size_t at; (at = folded.find('@')) != std::string::npos;) folded.replace(at, 1, group);
      const RunResult a = run_source(*s, lean, RunOptions{});
      const RunResult b = run_source(*s, folded, RunOptions{});
      ASSERT_EQ(bool(a.error), bool(b.error)) << lean << " " << describe(a) << " " << describe(b);
      if (!a.error) {
        EXPECT_EQ(describe(a), describe(b)) << lean;
        continue;
      }
      EXPECT_EQ(error_message(*a.error), error_message(*b.error)) << lean;
      EXPECT_EQ(a.error->calls.size(), b.error->calls.size()) << lean;
      const SourceSpan &sa = a.error->span, &sb = b.error->span;
      if (!sa.source || sa.source->text != lean) {
        EXPECT_EQ(describe_error(*a.error), describe_error(*b.error)) << lean;
        continue;
      }
      // A byte of the lean text in the folded one: one on inside a word, two
      // after it; a span that is a whole word also takes its parentheses.
      auto moved = [&](size_t p, bool end) {
        size_t q = p;
        for (size_t w : words) q += (end ? p > w + word.size() : p >= w + word.size()) ? 2 : (end ? p > w : p >= w);
        return q;
      };
      const bool whole = std::find(words.begin(), words.end(), sa.start) != words.end() &&
                         sa.end == sa.start + word.size();
      EXPECT_EQ(sb.start, moved(sa.start, false) - whole) << lean;
      EXPECT_EQ(sb.end, moved(sa.end, true) + whole) << lean;
    }
  }
  EXPECT_EQ(s->depth.depth, 0u);
  EXPECT_TRUE(s->frames.empty());
}

// The unfolded trains at their spans: an error of a part's call is at the
// word, one inside a dfn part at the dfn's own text, with the word's call.
TEST(Binding, WordTrainErrors) {
  auto s = session_new();
  ASSERT_FALSE(run_source(*s, "z←{÷⍵}", {}).error);
  const Case cases[] = {
      // Spans count bytes: ÷ is two, ⊢ and ⍺ three.
      {"(÷+⊢) 'a'", "DOMAIN expected numeric elements @0-8"},
      {"÷+⊢ 'a'", "DOMAIN expected numeric elements @0-6"},
      {"1 2+⊢ 1 2 3", "LENGTH array shapes do not agree @0-7"},
      {"1+⊢ ⍺", "VALUE undefined name: ⍺ @6-9"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  const RunResult r = run_source(*s, "1+z 'a'", {});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(describe_error(*r.error), "DOMAIN expected numeric elements @5-7");  // in z's own text
  ASSERT_EQ(r.error->calls.size(), 1u);
  EXPECT_EQ(r.error->calls[0].span.start, 0u);
  EXPECT_EQ(r.error->calls[0].span.end, 3u);
  // A non-tail recursion written with touching words reaches the depth limit
  // where the folded train does.
  EXPECT_EQ(run(*s, "{⍵=0 ? 0 ; 1+∇ ⍵-1} 100000"), run(*s, "{⍵=0 ? 0 ; (1+∇) ⍵-1} 100000"));
  EXPECT_EQ(run(*s, "{⍵=0 ? 0 ; 1+∇ ⍵-1} 6000"), "6000");
}

// Atops and binds wait for the operators; forks are applied here.
TEST(Binding, ForksApplied) {
  const Case cases[] = {
      // (f g h) Y is (f Y) g (h Y); X (f g h) Y is (X f Y) g (X h Y).
      {"(⊢ + ⌽) 1 2 3", "<4 4 4>"},
      {"1 2 3 (⊢ - ⊣) 3 2 1", "<2 0 ¯2>"},
      {"f←⊢ + ⌽ ⋄ f 1 2", "<3 3>"},
      {"(⊢ ⊣ - ⌽) 1 2", "<¯1 1>"},
      {"(÷ + ⌽) 'a'", "DOMAIN expected numeric elements @0-10"},
  };
  run_cases(cases);
}

// Binding reads a superscript operator by its code, whatever its form.
TEST(Binding, SuperscriptTokensCarryTheirCode) {
  auto tokens = tokenize(source_new("<t>", "fᵀ gᵘ h²"));
  ASSERT_TRUE(tokens);
  const std::pair<size_t, OperatorCode::Super> expected[] = {
      {1, OperatorCode::Super::Transpose}, {3, OperatorCode::Super::Unique}, {5, OperatorCode::Super::Integer}};
  for (const auto& [at, super] : expected) {
    const Token& t = (*tokens)[at];
    ASSERT_EQ(t.kind, TokenKind::Operator) << at;
    EXPECT_EQ(t.op.code, (OperatorCode{OperatorKind::Superscript, uint8_t(super)})) << at;
  }
}

TEST(Binding, ValuesStrandsAndSuperscripts) {
  const Case cases[] = {
      {"a←1 ⋄ b←2 ⋄ c←3 ⋄ d←4 ⋄ a b c d", "<1 2 3 4>"},
      {"a←1 ⋄ b←2 3 ⋄ a b a", "<1 <2 3> 1>"},
      {"⊢ 1 2 3", "<1 2 3>"},
      {"1 2 ⊣ 3", "<1 2>"},
      {"a←1 2 ⋄ ⌽ a", "<2 1>"},
      {"2↑⌽1 2 3", "<3 2>"},
      {"m←2 3⍴1 2 3 4 5 6 ⋄ mᵀ", "3,2,:<1 4 2 5 3 6>"},
      {"⊢ᵘ", ":<fn>"},
      {"v←1 2 ⋄ ⊢ v ᵀ", "<1 2>"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
}

TEST(Binding, Errors) {
  const Case cases[] = {
      {"1ᵘ", "DOMAIN ᵘ makes a scalar that holds a function. Enclose a subject with ⊂ @0-1"},
      {"¨1", "SYNTAX these grammatical categories do not bind @0-2"},
      {"1 ∘", "SYNTAX these grammatical categories do not bind @0-1"},
      {"⊢ ∘ ¨", "SYNTAX these grammatical categories do not bind @0-3"},
      {"f←+.", "SYNTAX these grammatical categories do not bind @4-5"},
      {"x←1 2 3 ⋄ (1 x)←2", "SYNTAX invalid selective-assignment expression @15-16"},
      {"x←1 2 3 ⋄ (⍬ x)←2", "SYNTAX invalid selective-assignment expression @15-18"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
}

// A frame stands in for a dfn called with one argument: ⍺ is absent there.
TEST(Binding, AbsentAlphaDropsOut) {
  const Case cases[] = {
      {"⍺ ⊢ 1 2", "<1 2>"},
      {"⍺ 1 2", "<1 2>"},
      {"[⍺ 5]", "<5>"},
      {"1 ⍺", "1"},
      {"⍺ ¨", "VALUE ⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺← @0-3"},
      {"⍺ ∘ ⊢", "VALUE ⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺← @0-3"},
      {"x←⍺", "VALUE ⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺← @1-4"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    s->frames.push();
    s->current_frame = 0;
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
  // A function applied to ⍺ gives absent ⍺.
  auto s = session_new();
  s->frames.push();
  s->current_frame = 0;
  auto p = parse_source(source_new("<t>", "⊢ ⍺"));
  ASSERT_TRUE(p.complete());
  auto r = eval_statement(*s, p.program[0]);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<AbsentAlpha>(r->outcome));
}

}  // namespace
}  // namespace kavrel

namespace kavrel {
namespace {

Result<StatementResult> tail_run(Session& s, const char* text) {
  ParseOutcome p = parse_source(source_new("<t>", text));
  KV_CHECK(p.complete(), "test source parses");
  return eval_tail_statement(s, p.program[0], true);
}

TEST(Statements, OnlyTheLastCallOfADfnIsATailCall) {
  auto s = session_new();
  ASSERT_FALSE(run_source(*s, "g←{⍵+1}", RunOptions{}).error);
  auto r = tail_run(*s, "g 1 2");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->call);
  EXPECT_EQ(r->call->fn->kind, FunctionKind::Dfn);
  EXPECT_FALSE(r->call->left);
  EXPECT_EQ(describe(r->call->right), "<1 2>");
  r = tail_run(*s, "(5 g 1)");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->call);
  EXPECT_EQ(describe(*r->call->left), "5");
  // With more to its left, or inside an assignment, the call is made at once.
  for (auto [text, value] : {std::pair{"1 ⊣ g 1", "1"}, {"x←g 1", "2"}, {"⊢ g 1", "2"}}) {
    r = tail_run(*s, text);
    ASSERT_TRUE(r) << text;
    EXPECT_FALSE(r->call) << text;
    EXPECT_EQ(describe(std::get<Item>(r->outcome.outcome)), value) << text;
  }
  // A primitive in tail position is performed.
  r = tail_run(*s, "⌽ 1 2");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->call);
  EXPECT_EQ(describe(std::get<Item>(r->outcome.outcome)), "<2 1>");
  EXPECT_EQ(s->depth.depth, 0u);
}

}  // namespace
}  // namespace kavrel
