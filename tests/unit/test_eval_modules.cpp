#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <filesystem>
#include <string>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "eval/modules.hpp"
#include "eval/records.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

const std::string FIXTURES = (std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "modules").string();

std::string load(const std::string& file) { return "•load \"" + FIXTURES + "/" + file + "\""; }

// Errors by kind and message only: module paths differ between machines.
std::string run_shown(Session& s, const std::string& text, bool echo = false) {
  RunOptions o;
  o.echo = echo;
  RunResult r = run_source(s, text, std::move(o));
  return r.error ? error_message(*r.error) : show(r);
}

TEST(EvalModules, LoadGivesTheRecordOfPublicNames) {
  auto s = session_new();
  EXPECT_EQ(run_shown(*s, "a←7 ⋄ " + load("record.kvr")), "<a:1 c:fn>");
  // The caller's names are untouched and the module's stay in its scope.
  EXPECT_EQ(run_shown(*s, "a"), "7");
  EXPECT_EQ(run_shown(*s, "_b"), "VALUE undefined name: _b");
  ASSERT_EQ(s->module_scopes.size(), 1u);
  EXPECT_EQ(s->module_scopes[0]->names.size(), 3u);
  // No cache: a second load runs the file again in a new scope.
  EXPECT_EQ(run_shown(*s, load("record.kvr")), "<a:1 c:fn>");
  EXPECT_EQ(s->module_scopes.size(), 2u);
  EXPECT_EQ(s->current_module, 0u);
  EXPECT_TRUE(s->loading.empty());
}

TEST(EvalModules, ModuleValuesAreNotEchoed) {
  auto s = session_new();
  RunOptions o;
  o.echo = true;
  RunResult r = run_source(*s, "m←" + load("record.kvr") + " ⋄ 1", std::move(o));
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.output.size(), 1u);
  EXPECT_EQ(r.output[0].data.at("text/plain").text, "1");
  EXPECT_TRUE(s->control.echo);
}

TEST(EvalModules, RelativePathsFollowTheModuleFile) {
  auto s = session_new();
  // outer.kvr loads ./sub/inner.kvr, whose •nl sees its own names only.
  EXPECT_EQ(run_shown(*s, "q←1 ⋄ " + load("outer.kvr")), "<inner:<y:1 z:<\"y\">>>");
  EXPECT_EQ(resolve_relative_path(SourceSpan{source_new("<input>", "x"), 0, 1}, "./a.kvr"), "./a.kvr");
  EXPECT_EQ(resolve_relative_path(SourceSpan{source_from_path("/m/n/f.kvr", "x"), 0, 1}, "../a.kvr"), "/m/n/../a.kvr");
  EXPECT_EQ(resolve_relative_path(SourceSpan{source_from_path("/m/n/f.kvr", "x"), 0, 1}, "a.kvr"), "a.kvr");
}

TEST(EvalModules, LoadFailures) {
  auto s = session_new();
  RunResult r = run_source(*s, load("cycle.kvr"), RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(error_message(*r.error), "DOMAIN load cycle: ./cycle.kvr is already loading");
  // Raised by the inner call, in the module file; the outer •load is its call site.
  EXPECT_EQ(r.error->span.source->name, FIXTURES + "/cycle.kvr");
  ASSERT_EQ(r.error->calls.size(), 1u);
  EXPECT_EQ(r.error->calls[0].span.source->name, "<input>");
  EXPECT_TRUE(s->loading.empty());
  EXPECT_EQ(s->current_module, 0u);
  EXPECT_FALSE(s->current_frame);
  EXPECT_EQ(run_shown(*s, "x"), "VALUE undefined name: x");

  r = run_source(*s, load("failing.kvr"), RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(error_message(*r.error), "VALUE undefined name: zz");
  EXPECT_EQ(r.error->span.source->name, FIXTURES + "/failing.kvr");
  ASSERT_EQ(r.error->calls.size(), 1u);
  EXPECT_EQ(r.error->calls[0].span.start, 0u);

  const std::string missing = FIXTURES + "/missing.kvr";
  r = run_source(*s, load("missing.kvr"), RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ErrorCode::Io);
  EXPECT_TRUE(r.error->message.starts_with(missing + ": ")) << r.error->message;
  EXPECT_EQ(run_shown(*s, load("latin1.kvr")), "IO " + FIXTURES + "/latin1.kvr: the file is not valid UTF-8");
  r = run_source(*s, "•load \"" + FIXTURES + "/sub\"", RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, ErrorCode::Io);
  EXPECT_TRUE(r.error->message.starts_with(FIXTURES + "/sub: ")) << r.error->message;
  EXPECT_EQ(run_shown(*s, "•load 3"), "DOMAIN expected characters");
  EXPECT_EQ(run_shown(*s, "•load [1 2 ⋄ 3 4]"), "RANK expected a unit or vector of characters");
}

// A module's dfns hold its map, which holds them: ]clear empties the maps so
// that neither outlives the session's hold, and a map still held elsewhere
// lends nothing to code loaded later.
TEST(EvalModules, ClearEmptiesHeldModuleScopes) {
  auto s = session_new();
  ASSERT_EQ(run_shown(*s, load("record.kvr")), "<a:1 c:fn>");
  ModuleRef held = s->module_scopes[0];
  ASSERT_EQ(run_shown(*s, "]clear"), "none");
  EXPECT_TRUE(s->module_scopes.empty());
  EXPECT_TRUE(held->names.empty());
}

SourceSpan call_span() { return SourceSpan{source_new("<t>", "T⍎Y"), 0, 5}; }

std::string execute(Session& s, const std::optional<Item>& scope, std::string_view text) {
  auto r = execute_text(s, scope, char_vector_of_text(text), call_span());
  if (!r) return error_message(r.error());
  if (auto* it = std::get_if<Item>(&r->outcome)) return show(*it);
  return "other";
}

TEST(EvalScopes, KeysBecomeNames) {
  auto s = session_new();
  Item t = keyed({{"a", Item::integer(1)}, {"b", Item::integer(2)}});
  ASSERT_TRUE(session_assign_name(*s, "rate", Item::real(0.5)));
  ASSERT_TRUE(session_assign_name(*s, "b", Item::integer(9)));
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"a b", "<1 2>"},
      {"a rate", "<1 0.5>"},
      {"a←5 ⋄ a", "5"},
      {"zz", "VALUE undefined name: zz"},
  };
  for (const Case& c : cases) EXPECT_EQ(execute(*s, t, c.text), c.expected) << c.text;
  // Assignments stay in the scope: neither T nor the globals change.
  EXPECT_EQ(show(t), "<a:1 b:2>");
  EXPECT_EQ(run_shown(*s, "b"), "9");
  EXPECT_EQ(run_shown(*s, "a"), "VALUE undefined name: a");
  EXPECT_TRUE(s->frames.empty());
  EXPECT_FALSE(s->current_frame);

  // A failing statement carries the scope's call site.
  auto r = scope_execute(*s, t, call_span(), source_new("<execute>", "zz"));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().calls.size(), 1u);
  EXPECT_EQ(r.error().calls[0].span.source->name, "<t>");

  for (const Item& bad : {Item::integer(1), array_from_items({2}, {Item::integer(1), Item::integer(2)}).value()})
    EXPECT_EQ(execute(*s, bad, "1"), "DOMAIN a scope must be a keyed vector");
  // Without a scope the text runs in the session itself.
  EXPECT_EQ(execute(*s, std::nullopt, "b←3 ⋄ b rate"), "<3 0.5>");
  EXPECT_EQ(run_shown(*s, "b"), "3");
  auto bad_text = execute_text(*s, std::nullopt, Item::integer(1), call_span());
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(error_message(bad_text.error()), "DOMAIN expected characters");
}

TEST(EvalScopes, DotApplicationAndAlpha) {
  auto s = session_new();
  Item t = keyed({{"price", array_from_items({2}, {Item::integer(2), Item::integer(3)}).value()}});
  ParseOutcome p = parse_source(source_new("<t>", "(price 4)"));
  ASSERT_TRUE(p.complete());
  auto r = scope_evaluate(*s, t, call_span(), p.program[0][0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(show(std::get<Item>(*r)), "<<2 3> 4>");

  // Inside a dfn's frame, ⍺ is carried into the scope unless T has it.
  LexicalFrame dfn;
  dfn.names.emplace("⍺", Outcome(Item::integer(7)));
  s->frames.push() = std::move(dfn);
  s->current_frame = 0;
  EXPECT_EQ(execute(*s, t, "⍺"), "7");
  EXPECT_EQ(execute(*s, keyed({{"⍺", Item::integer(8)}}), "⍺"), "8");
  EXPECT_EQ(s->frames.size(), 1u);
  EXPECT_EQ(s->current_frame, std::optional<size_t>(0));
}

TEST(EvalScopes, FromSourceText) {
  const Case cases[] = {
      {"⍎\"1+2\"", "3"},
      {"⍎\"x←4 ⋄ x+1\" ⋄ x", "4"},
      {"T←[\"a\":1 \"b\":2] ⋄ T⍎\"a+b\"", "3"},
      {"T←[\"a\":1] ⋄ (T⍎\"a←5 ⋄ a+1\") T.a", "<6 1>"},
      {"T←[\"price\":(2 3) \"qty\":(10 20)] ⋄ T.(price×qty)", "<20 60>"},
      {"T←[\"price\":(2 3)] ⋄ rate←0.5 ⋄ T.(price×rate)", "<1 1.5>"},
      {"T←[\"a\":1] ⋄ T.(a←2) ⋄ T.a", "1"},
      // A scope inside a dfn still sees the dfn's ⍺.
      {"T←[\"b\":1] ⋄ 10 {T.(⍺+b)} 0", "11"},
      {"T←[\"a\":1] ⋄ T.({⍵+a})", "DOMAIN result would return a local closure @16-27"},
      {"(1 2)⍎\"1\"", "DOMAIN a scope must be a keyed vector @5-8"},
      {"⍎1", "DOMAIN expected characters @0-3"},
      // The text's errors point into the text.
      {"⍎\"1+zz\"", "VALUE undefined name: zz @2-4"},
  };
  run_cases(cases);
}

TEST(EvalScopes, EchoOfStatementsBeforeTheLast) {
  auto s = session_new();
  s->control.echo = true;
  auto r = run_source_in_scope(*s, source_new("<execute>", "1 ⋄ x←2 ⋄ 3 ⋄ 4"), call_span());
  ASSERT_TRUE(r);
  auto events = s->control.events.borrow();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].data.at("text/plain").text, "1");
  EXPECT_EQ((*events)[1].data.at("text/plain").text, "3");
}

}  // namespace
}  // namespace kavrel
