/*
 * Checks what a run or a call hands to its caller: echo events, MIME bundles, errors with their
 * spans, timings and the source text of functions. Most tests open a fresh session, run a text or
 * call a function value, and compare the rendered result with an expected string, in which @a-b is
 * the error's span. The renderer and timing tests steer stub system functions through variables at
 * namespace scope, so a test has to set those before the call that reads them.
 */
#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "array/rebuild.hpp"
#include "display/labels.hpp"
#include "eval/outcome.hpp"
#include "eval/outside.hpp"
#include "eval/records.hpp"
#include "eval/session.hpp"
#include "eval/system_names.hpp"
#include "eval/timing.hpp"
#include "number/text.hpp"
#include "symbols/enums.hpp"
#include "syntax/source.hpp"
#include "system_function.hpp"

namespace kavrel {
namespace {

RunOptions echoing() {
  RunOptions o;
  o.echo = true;
  return o;
}

// The kinds and plain texts of a run's events, one per line.
std::string events_text(const RunResult& r) {
  std::string out;
  for (const OutputEvent& e : r.output) {
    out += std::string(output_kind_name(e.kind)) + ":";
    // Data that isn't text is printed as the word bytes, so an image entry is compared by its type
    // alone and not by its content.
    for (const auto& [type, data] : e.data) out += " " + type + "=" + (data.tag == MimeData::Tag::Text ? data.text : "bytes");
    out += "\n";
  }
  return out;
}

// The span covers the four characters of its source text, which is why errors raised with it are
// expected to end in @0-4.
SourceSpan test_span() { return SourceSpan{source_new("<t>", "call"), 0, 4}; }

Item text_item(std::string_view t) { return char_vector_of_text(t); }

// A renderer whose answer each test sets.
Result<Item> (*renderer_answer)(const Item&) = nullptr;
Result<SystemReply> test_renderer(const std::optional<Item>&, const Item& right, const CallContext&) {
  // TRY returns early with the error of renderer_answer, so a test can make the renderer fail as
  // well as answer. The pointer starts out null and must be set before this runs.
  return SystemReply{TRY(renderer_answer(right)), false};
}

Ref<FunctionValue> make_renderer() { return test_system_function("•render", &test_renderer); }

// Only a name the table lacks is UNSUPPORTED: every row has its handler.
TEST(SystemNames, EveryRowHasItsHandler) {
  const SystemHandlerColumns& columns = system_handler_columns();
  const std::span<const SystemFunctionEntry> entries = system_functions();
  ASSERT_EQ(columns.functions.size(), entries.size());
  ASSERT_EQ(columns.inverses.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const SystemFunctionEntry& e = entries[i];
    const SystemHandler& h = columns.functions[i];
    // The columns run parallel to the table, so row i is served by slot i. The row's kind decides
    // which pointer of the slot has to be set; a kind without a case here is not checked.
    switch (e.kind) {
      case SystemCallable::Kind::Plain: EXPECT_NE(h.plain, nullptr) << e.name; break;
      case SystemCallable::Kind::ItemHandler: EXPECT_NE(h.item, nullptr) << e.name; break;
      case SystemCallable::Kind::SessionHandler: EXPECT_NE(h.session, nullptr) << e.name; break;
      default: break;
    }
    // The inverse column has a slot for each row, but a row marked NO_SYSTEM_INVERSE may leave it
    // null.
    if (e.inverse_valence != NO_SYSTEM_INVERSE) {
      EXPECT_NE(columns.inverses[i], nullptr) << e.name;
    }
  }
}

TEST(EvalEcho, StatementValuesAreShownAsComputed) {
  struct Case {
    const char* source;
    const char* events;
    const char* value;
  };
  // An assignment gives the run a value without an event: a←1 shows nothing yet the value is 1,
  // and naming a again shows it. Binding a function leaves neither event nor value. A bare
  // function or operator is displayed by its glyph.
  const Case cases[] = {
      {"3", "display: text/plain=3\n", "3"},
      {"1 ⋄ 2 3", "display: text/plain=1\ndisplay: text/plain=2 3\n", "<2 3>"},
      {"a←1", "", "1"},
      {"a←1 ⋄ a", "display: text/plain=1\n", "1"},
      {"+", "display: text/plain=+\n", "function"},
      {"f←+", "", "none"},
      {"+ ⋄ 4", "display: text/plain=+\ndisplay: text/plain=4\n", "4"},
      {"¨", "display: text/plain=¨\n", "operator"},
      {"", "", "none"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    RunResult r = run_source(*s, c.source, echoing());
    EXPECT_EQ(events_text(r), c.events) << c.source;
    EXPECT_EQ(show(r), c.value) << c.source;
  }
  // Without echo a run shows nothing of its own, but ]display still does.
  auto s = session_new();
  RunResult r = run_source(*s, "3 ⋄ +\n]display 4", RunOptions{});
  EXPECT_EQ(events_text(r), "display: text/plain=4\n");
}

// A fault thrown deep in a run (here by the output sink, inside a dfn that
// each applies) ends that run with its error; the session keeps what the
// statements before it did and serves the next input.
TEST(EvalFaults, EndTheRunThatMetThem) {
  auto s = session_new();
  const std::string text = "b←1 ⋄ {⎕←⍵ ⋄ ⍵}¨⍳3";
  RunOptions faulting;
  // Echo stays off in these options, so the sink is reached through ⎕←⍵, in the middle of the each
  // and the dfn call.
  faulting.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>(
      [](OutputEvent&&) { internal_fault("the sink broke"); });
  // The thrown fault comes back as an ordinary result with an error. Its span runs to the end of
  // the text, not to the statement that met the fault. The lambda moves the options away, so it
  // can serve one run only.
  RunResult r = run_serving_faults(*s, INPUT_NAME, text, [&] { return run_source(*s, text, std::move(faulting)); });
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind.name(), "INTERNAL");
  EXPECT_EQ(r.error->message, "internal fault: the sink broke");
  EXPECT_EQ(r.error->span.source->name, INPUT_NAME);
  EXPECT_EQ(r.error->span.end, text.size());
  // The throw skips the rest of the each and of the dfn. If the depth or the frames were left as
  // they stood, the next run would start out nested.
  EXPECT_EQ(s->depth.depth, 0u);
  EXPECT_TRUE(s->frames.empty());
  // b was bound to 1 before the fault, so the sum is 2. The dfn in it also shows that calls still
  // get their frames.
  RunResult next = run_source(*s, "b+{⍵}1", RunOptions{});
  EXPECT_FALSE(next.error);
  EXPECT_EQ(show(next), "2");
  // Exhausted memory is told as such.
  const std::bad_alloc refused;
  EXPECT_EQ(run_fault_error(refused, INPUT_NAME, "x").message, "out of memory");
}

TEST(EvalOutcome, ConversionsBetweenOutcomesAndItems) {
  const SourceSpan span = test_span();
  Ref<FunctionValue> plus = builtin_function_value("+");
  // A function or an operator can travel as an item with its own tag, and outcome_to_value turns
  // it back into the reference it was made from.
  Item fn = expect_value(Outcome(plus), span).value();
  ASSERT_TRUE(fn.is(Tag::Function));
  EXPECT_TRUE(outcome_is_function(outcome_to_value(fn)));
  OperatorIdentity each;
  Item op = expect_value(Outcome(OperatorValue::make_builtin(each)), span).value();
  ASSERT_TRUE(op.is(Tag::Operator));
  Outcome back = outcome_to_value(op);
  ASSERT_TRUE(outcome_is_operator(back));
  // Comparing addresses shows that the round trip hands back the same operator object and not an
  // equal copy.
  EXPECT_EQ(std::get<Ref<OperatorValue>>(back).get(), &op.as_operator());

  // An absent ⍺ and an operator are refused as a dfn's result, while having no value at all is
  // accepted.
  EXPECT_EQ(describe_error(expect_dfn_result(Outcome(AbsentAlpha{}), span).error()),
            "VALUE ⍺ is absent in a call with one argument: it can only be an argument, or get a default from ⍺← @0-4");
  EXPECT_EQ(describe_error(expect_dfn_result(back, span).error()), "SYNTAX a dfn can't return an operator @0-4");
  EXPECT_TRUE(expect_dfn_result(Outcome(NoValue{}), span));

  EXPECT_EQ(expect_text_value(text_item("héllo"), span).value(), "héllo");
  // A single character counts as text of length one, and the empty character vector as empty text.
  EXPECT_EQ(expect_text_value(Item::character(U'x'), span).value(), "x");
  EXPECT_EQ(expect_text_value(text_item(""), span).value(), "");
  EXPECT_EQ(describe_error(expect_text_value(Item::integer(5), span).error()), "DOMAIN expected characters @0-4");
  // Each element here is a character, so the refusal can only come from the rank. The mixed vector
  // below is the reverse: its rank is fine and its second element is not a character.
  Item matrix = array_from_items({1, 2}, {Item::character('a'), Item::character('b')}).value();
  EXPECT_EQ(describe_error(expect_text_value(matrix, span).error()), "RANK expected a unit or vector of characters @0-4");
  Item mixed = array_from_items({2}, {Item::character('a'), Item::integer(1)}).value();
  EXPECT_EQ(describe_error(expect_text_value(mixed, span).error()), "DOMAIN expected characters @0-4");
}

TEST(EvalLiteral, ReadsDataAndRefusesCode) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // Spans count UTF-8 bytes: • takes three, so •literal ends at 10, and after "1 " it covers 2-12.
  // Complaints about what the text holds are placed on the name, not inside the text. The empty
  // text passes the character check and fails for holding no value, whereas [] already fails that
  // check.
  const Case cases[] = {
      {"•literal \"1 2 3\"", "<1 2 3>"},
      {"•literal \"[1 ⋄ 2]\"", "<1 2>"},
      {"•literal \"'a'\"", "a"},
      {"•LITERAL \"(4)\"", "4"},
      {"•literal \"x\"", "DOMAIN •literal reads data, not code: x @0-10"},
      {"•literal \"1 ⍳ 3\"", "DOMAIN •literal reads data, not code: ⍳ @0-10"},
      {"•literal \"[1 (x)]\"", "DOMAIN •literal reads data, not code: x @0-10"},
      {"•literal \"\"", "DOMAIN •literal reads one value @0-10"},
      {"•literal \"1 ⋄ 2\"", "DOMAIN •literal reads one value @0-10"},
      {"•literal 5", "DOMAIN expected characters @0-10"},
      {"•literal []", "DOMAIN expected characters @0-10"},
      // Refused before a single element is made.
      {"•literal \"1000000 1000000⍴0\"", "LIMIT shape exceeds array limits @0-10"},
      {"•literal \"[1 4000000000 4000000000⍴0]\"", "LIMIT shape exceeds array limits @0-10"},
      {"1 •literal \"1\"", "SYNTAX •literal is monadic @2-12"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(show(run_source(*s, c.source, RunOptions{})), c.expected) << c.source;
  }
  auto s = session_new();
  // A text that doesn't parse is reported differently: the error keeps the parser's message and
  // points into a source of its own, named <•literal>.
  RunResult r = run_source(*s, "•literal \"(1\"", RunOptions{});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "unclosed delimiter");
  EXPECT_EQ(r.error->span.source->name, "<•literal>");
}

TEST(EvalMime, RendererMergesIntoTheDefaultBundle) {
  auto s = session_new();
  const SourceSpan span = test_span();
  Ref<FunctionValue> renderer = make_renderer();
  // The renderer is stored with the value itself, so the echo calls below pass the value alone and
  // still reach it.
  Item value = value_axis_info_update(text_item("ab"), renderer).value();

  struct Case {
    Result<Item> (*answer)(const Item&);
    const char* echo;
  };
  // The renderer's record is laid over the default bundle. A text/html entry is added beside
  // text/plain=ab, while a text/plain entry replaces the default one.
  const Case cases[] = {
      {[](const Item&) -> Result<Item> { return keyed({{"text/html", text_item("<b>ab</b>")}}); },
       "display: text/html=<b>ab</b> text/plain=ab\n"},
      {[](const Item& v) -> Result<Item> { return keyed({{"text/plain", text_item("plain " + show(v))}}); },
       "display: text/plain=plain \"ab\"\n"},
      {[](const Item&) -> Result<Item> {
         // A vector of integers becomes the bytes of the entry, where a character vector would
         // become its text.
         return keyed({{"image/png", array_from_items({2}, {Item::integer(137), Item::integer(80)}).value()}});
       },
       "display: image/png=bytes text/plain=ab\n"},
      // A failing renderer falls back to the plain display.
      {[](const Item&) -> Result<Item> { return text_item("no record"); }, "display: text/plain=ab\n"},
      {[](const Item&) -> Result<Item> { return keyed({{"notatype", text_item("x")}}); }, "display: text/plain=ab\n"},
      {[](const Item&) -> Result<Item> { return std::unexpected(make_error(test_span(), ErrorCode::Domain, "no")); },
       "display: text/plain=ab\n"},
  };
  for (const Case& c : cases) {
    renderer_answer = c.answer;
    ASSERT_TRUE(echo_array_value(*s, value, span));
    RunResult r;
    // A moved-from container is left in an unspecified state, so the events are cleared as well.
    // Otherwise a case could start with the events of the one before.
    r.output = std::move(*s->control.events.borrow());
    s->control.events.borrow()->clear();
    EXPECT_EQ(events_text(r), c.echo);
  }

  // Called directly, the renderer's failures come back as errors, where the echo above hid them
  // behind the plain display. The number 5 fails by rank. The vector after it has the right rank
  // but no keys, so it fails by domain.
  renderer_answer = [](const Item&) -> Result<Item> { return Item::integer(5); };
  EXPECT_EQ(describe_error(apply_mime_renderer(*s, value, span).error()),
            "RANK MIME renderer must return a keyed vector @0-4");
  renderer_answer = [](const Item&) -> Result<Item> { return array_from_items({2}, {Item::integer(1), Item::integer(2)}).value(); };
  EXPECT_EQ(describe_error(apply_mime_renderer(*s, value, span).error()),
            "DOMAIN MIME renderer must return a keyed vector @0-4");
  // The result is keyed this time, but 300 is neither text nor within the range of a byte.
  renderer_answer = [](const Item&) -> Result<Item> { return keyed({{"text/html", Item::integer(300)}}); };
  EXPECT_EQ(describe_error(apply_mime_renderer(*s, value, span).error()),
            "DOMAIN MIME bundle must map MIME types to text or bytes @0-4");
  // An interrupt gets through the echo; echo is back on afterwards.
  renderer_answer = [](const Item&) -> Result<Item> {
    return std::unexpected(make_error(test_span(), ErrorCode::Interrupt, "evaluation interrupted"));
  };
  s->control.echo = true;
  auto shown = echo_array_value(*s, value, span);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind, ErrorCode::Interrupt);
  EXPECT_TRUE(s->control.echo);
}

TEST(EvalMime, RendererEchoIsOffWhileItRuns) {
  auto s = session_new();
  renderer_answer = nullptr;
  // The lambda below captures nothing, which a static local allows. Starting the flag at true
  // makes the last check fail if the renderer never ran.
  static bool echo_seen;
  echo_seen = true;
  auto render = [](const std::optional<Item>&, const Item&, const CallContext& ctx) -> Result<SystemReply> {
    echo_seen = ctx.session.control.echo;
    // An empty record is a valid answer, so the call succeeds without adding any type to the
    // bundle.
    return SystemReply{keyed({}), false};
  };
  Item value = value_axis_info_update(Item::integer(1), test_system_function("•render", render)).value();
  s->control.echo = true;
  ASSERT_TRUE(apply_mime_renderer(*s, value, test_span()));
  EXPECT_FALSE(echo_seen);
  EXPECT_TRUE(s->control.echo);
}

TEST(EvalMime, SystemName) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // A left argument may be a MIME type, as in the first case, or hold a function, as in the last.
  // The numbers 1 2 are neither, and the error covers •mime: four bytes precede it and it takes
  // seven, hence @4-11.
  const Case cases[] = {
      {"x←\"text/html\" •mime \"<i>a</i>\" ⋄ x", "\"<i>a</i>\""},
      {"1 2 •mime 3", "DOMAIN •mime needs a function or a MIME type on its left @4-11"},
      {"x←[+] •mime 3 ⋄ x", "<3>"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(show(run_source(*s, c.source, RunOptions{})), c.expected) << c.source;
  }
  // The MIME type's renderer is T↣: applied to the value.
  auto s = session_new();
  RunResult r = run_source(*s, "\"text/html\" •mime 7", RunOptions{});
  ASSERT_TRUE(r.value);
  // The renderer sits in the axis info of an array, so the number 7 comes back as an array
  // although its rank is still 0.
  const AxisInfo* info = r.value->as_array().axis_info();
  ASSERT_TRUE(info && info->renderer);
  EXPECT_EQ(value_rank(*r.value), 0u);
  EXPECT_EQ(function_to_source(*info->renderer), "\"text/html\"↣:");
  // Monadic •mime of a plain value is its default bundle.
  r = run_source(*s, "•mime 1 2", RunOptions{});
  ASSERT_TRUE(r.value);
  auto parts = keyed_parts(*r.value).value();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].key->text, "text/plain");
  EXPECT_EQ(show(parts[0].item), "\"1 2\"");
}

TEST(EvalMime, RendererCountsInTheFrameLevel) {
  // A renderer that captured a frame keeps the array from leaving that frame.
  Ref<FunctionValue> closure = FunctionValue::make_dfn(0, ClosureLevel(3), 0);
  Item plain = array_from_items({2}, {Item::integer(1), Item::integer(2)}).value();
  EXPECT_FALSE(item_closure_level(plain));
  Item rendered = value_axis_info_update(plain, closure).value();
  EXPECT_EQ(item_closure_level(rendered), ClosureLevel(3));
  // A unit carries the level in the same way as a vector, so wrapping a single number doesn't hide
  // the closure.
  EXPECT_EQ(item_closure_level(value_axis_info_update(Item::integer(1), closure).value()), ClosureLevel(3));
}

// Counts its calls; sleeps or fails as a test asks.
int calls = 0;
int sleep_ms = 0;
bool fail_calls = false;
Result<SystemReply> counted(const std::optional<Item>&, const Item&, const CallContext& ctx) {
  const SourceSpan& span = ctx.span;
  // The count goes up before the failure and the sleep, so a refused call is counted too.
  ++calls;
  if (fail_calls) return std::unexpected(make_error(span, ErrorCode::Domain, "refused"));
  if (sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  return SystemReply{Item::integer(0), false};
}

Ref<FunctionValue> counted_function() { return test_system_function("•counted", &counted); }

TEST(EvalTime, TimesFunctionCalls) {
  auto s = session_new();
  const SourceSpan span = test_span();
  // The first error ends the timing: it is passed on after one call and nothing is tried again.
  calls = 0, sleep_ms = 0, fail_calls = true;
  EXPECT_EQ(describe_error(time_function_call(*s, counted_function(), Item::integer(1), span).error()),
            "DOMAIN refused @0-4");
  EXPECT_EQ(calls, 1);

  // A call of 110 ms is long enough to be measured by itself, so it runs once. The result is in
  // seconds, and the bound of 0.1 leaves some room for the clock.
  calls = 0, fail_calls = false, sleep_ms = 110;
  double t = time_function_call(*s, counted_function(), Item::integer(1), span).value();
  EXPECT_EQ(calls, 1);
  EXPECT_GE(t, 0.1);

  // Fast calls run in doubling batches: many calls, a small best time.
  calls = 0, sleep_ms = 0;
  t = time_function_call(*s, counted_function(), Item::integer(1), span).value();
  EXPECT_GT(calls, 1000);
  EXPECT_LT(t, 0.001);
  // Each timed call has to give back the depth it took. After more than a thousand calls a leak
  // would show here.
  EXPECT_EQ(s->depth.depth, 0u);
}

TEST(EvalTime, SystemName) {
  auto s = session_new();
  RunResult r = run_source(*s, "[•nc •ex] •time \"x\"", RunOptions{});
  ASSERT_TRUE(r.value) << show(r);
  // An array of functions on the left gives one time for each function. The times vary between
  // runs, so the tag is checked and not the value.
  ASSERT_EQ(value_count(*r.value), 2u);
  EXPECT_TRUE(value_ravel_item(*r.value, 0).is(Tag::Float));
  // One element that isn't a function spoils the whole left argument. The ten bytes of [•nc 1] and
  // the blank put •time at 10-17.
  EXPECT_EQ(show(run_source(*s, "[•nc 1] •time \"x\"", RunOptions{})),
            "DOMAIN •time needs functions on its left @10-17");
  // A single function gives a float scalar.
  Item one = system_time(*s, Item::function(builtin_function_value("•nc")), text_item("x"), test_span()).value();
  EXPECT_TRUE(one.is(Tag::Float));
}

TEST(EvalSystemNames, TableAndValence) {
  // The size and both ends of the table are pinned, so adding a row means changing these numbers
  // along with it.
  EXPECT_EQ(system_functions().size(), 42u);
  EXPECT_EQ(system_functions().front().name, "•c");
  EXPECT_EQ(system_functions().back().name, "•literal");
  // Lookup ignores case and returns the row with the table's own spelling. A prefix such as •cs is
  // not enough, and a dot that only looks like • doesn't match.
  ASSERT_TRUE(lookup_system_function("•CsV"));
  EXPECT_EQ(lookup_system_function("•CsV")->name, "•csv");
  EXPECT_FALSE(lookup_system_function("•cs"));
  EXPECT_FALSE(lookup_system_function("∙csv"));
  struct Case {
    const char* source;
    const char* expected;
  };
  // Errors use the table's spelling, so •XML is reported as •xml. The mark ⁻¹ adds five bytes to a
  // span: •XML⁻¹ takes eleven and ends at 13 after "1 ". Inverting twice leads back to the
  // function itself, as the last case shows.
  const Case cases[] = {
      {"•NC", "function"},
      {"1 •load \"x\"", "SYNTAX •load is monadic @2-9"},
      {"•nput \"x\"", "SYNTAX •nput needs a left argument @0-7"},
      {"•nosuch 1", "UNSUPPORTED •nosuch is not supported yet @0-9"},
      // Inverses: the inverse's own valence and name, or none at all.
      {"1 •XML⁻¹ 2", "SYNTAX •xml⁻¹ is monadic @2-13"},
      {"•csv⁻¹ 1", "RANK CSV export expects a vector of column vectors @0-11"},
      {"1 •csv⁻¹ 1", "DOMAIN expected text @2-13"},
      {"•hash⁻¹ 1", "DOMAIN this function has no known inverse @0-12"},
      {"1 •nc⁻¹ 1", "DOMAIN this function has no known inverse @2-12"},
      {"(•xml⁻¹⁻¹ \"<a/>\") ≡ •xml \"<a/>\"", "$t"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(show(run_source(*s, c.source, RunOptions{})), c.expected) << c.source;
  }
}

// A run-time callable: its routine sees the payload and the value's mode.
Result<Item> payload_echo(const SystemPayload& p, uint8_t mode, const std::optional<Item>& left, const Item& right,
                          const CallContext& ctx) {
  if (!right.is_number()) return fail(ctx.span, ErrorCode::Domain, "echo refuses");
  // With the text a+, mode 3 and a left argument this gives "a+ 3 left", so the result shows which
  // of the three reached the routine.
  std::string t = p.text->text + " " + std::to_string(mode) + (left ? " left" : "");
  return char_vector_of_text(t);
}

TEST(EvalSystemNames, PayloadCallables) {
  auto s = session_new();
  Ref<SystemPayload> p = make_ref<SystemPayload>();
  p->apply = &payload_echo;
  p->text = make_text("a+");
  static int freed = 0;
  // The initialiser of a static runs once per process, so the count is reset by hand in case the
  // test is repeated.
  freed = 0;
  p->state = &freed;
  p->free_state = [](void* state) noexcept { ++*static_cast<int*>(state); };
  // Both functions share one payload and differ in valence and mode: match takes one or two
  // arguments with mode 3, count takes one with mode 4.
  Ref<FunctionValue> match = payload_system_function(SystemCallable::Kind::Regex, "match", 2, 3, p);
  Ref<FunctionValue> count = payload_system_function(SystemCallable::Kind::Regex, "count", 0, 4, p);
  ASSERT_TRUE(session_bind_value(*s, "m", Outcome(match)));
  ASSERT_TRUE(session_bind_value(*s, "c", Outcome(count)));
  // This drops the test's own hold, so from here on the payload lives through the functions and
  // the session's bindings.
  p = nullptr;
  const Case cases[] = {
      {"m 1", "\"a+ 3\""},
      {"1 m 1", "\"a+ 3 left\""},
      {"c 1", "\"a+ 4\""},
      {"1 c 1", "SYNTAX count is monadic @2-3"},
      {"m 'x'", "DOMAIN echo refuses @0-1"},
      {"m⁻¹ 1", "DOMAIN this function has no known inverse @0-6"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(run_source(*s, c.source, RunOptions{})), c.expected) << c.source;
  // Copies share the payload: its state goes with the last of them.
  s.reset();
  // The bindings m and c went with the session, but match and count still hold the payload. The
  // state may be freed once the second of them is released, and then exactly once.
  EXPECT_EQ(freed, 0);
  match = nullptr;
  EXPECT_EQ(freed, 0);
  count = nullptr;
  EXPECT_EQ(freed, 1);
}


Ref<FunctionValue> prim_fn(const char* glyph) { return builtin_function_value(glyph); }

TEST(EvalLabels, SourceText) {
  auto plus = prim_fn("+"), minus = prim_fn("-"), times = prim_fn("×");
  auto power2 = dyadic_op(OperatorKind::Power, Operand::function(times), Operand::item(Item::real(2)));
  auto train = FunctionValue::make_fork(plus, minus, times);
  // A name parsed this way is not looked up, so a, g and the like can stand in a function without
  // being bound anywhere.
  auto late = [](const char* t) { return parse_function_expression(t).value(); };
  struct Case {
    Ref<FunctionValue> f;
    const char* source;
    const char* label;
  };
  // The label names the outermost node alone, while the source writes out the whole tree. A
  // compound operand gets parentheses, as in (+-×)¨, but a fork on its own doesn't. Names in a
  // fork are kept apart by blanks, as in a b c, where glyphs can stand together.
  const Case cases[] = {
      {FunctionValue::make_glyph_fold({}, plus), "+/", "/"},
      {FunctionValue::make_glyph_fold({.first_axis = true}, plus), "+⌿", "⌿"},
      {FunctionValue::make_glyph_fold({.scan = true, .first_axis = true}, plus), "+⍀", "⍀"},
      {train, "+-×", "fork"},
      {FunctionValue::make_inverse(train), "(+-×)⁻¹", "⁻¹"},
      {power2, "×⍣2", "⍣"},
      {FunctionValue::make_inverse(power2), "(×⍣2)⁻¹", "⁻¹"},
      {FunctionValue::make_inverse(prim_fn("⌽")), "⌽⁻¹", "⁻¹"},
      {FunctionValue::make_fork(late("a"), late("b"), late("c")), "a b c", "fork"},
      {FunctionValue::make_fork(late("a"), plus, late("c")), "a+c", "fork"},
      {dyadic_op(OperatorKind::Atop, Operand::function(plus), Operand::function(power2)),
       "+∘(×⍣2)", "∘"},
      {dyadic_op(OperatorKind::Atop, Operand::function(plus), Operand::function(late("g"))),
       "+∘g", "∘"},
      {dyadic_op(OperatorKind::Atop, Operand::function(plus), Operand::function(late("g h"))),
       "+∘(g h)", "∘"},
      {monadic_op(OperatorKind::Each, Operand::function(train)), "(+-×)¨", "¨"},
      {monadic_op(OperatorKind::Commute, Operand::item(Item::real(2))), "2⍨", "⍨"},
      {FunctionValue::make_axis(plus, Item::real(1)), "+⍠1", "⍠"},
      {builtin_function_value("•csv"), "•csv", "•csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(function_to_source(*c.f), c.source);
    EXPECT_EQ(function_label(*c.f), c.label) << c.source;
  }
}

// A dfn value over the whole of its text, as the parser records it.
Ref<DfnDefinition> dfn_of(const char* text) {
  Ref<DfnDefinition> d = make_ref<DfnDefinition>();
  Ref<SourceText> src = source_new("<t>", std::string("x←") + text);
  // The four bytes of x← come before the dfn, so the span starts at 4. Text taken from the start
  // of the source instead would show the prefix.
  d->span = SourceSpan{src, std::string("x←").size(), src->text.size()};
  return d;
}

TEST(EvalLabels, DfnsShowTheirSource) {
  // The definition is set after construction, and the text is read from it. For a dfn the label is
  // the full source, comment included.
  Ref<FunctionValue> dfn = FunctionValue::make_dfn(0, ClosureLevel(), 0);
  dfn->dfn = dfn_of("{⍵+1 ⍝ add}");
  EXPECT_EQ(function_to_source(*dfn), "{⍵+1 ⍝ add}");
  EXPECT_EQ(function_label(*dfn), "{⍵+1 ⍝ add}");
  // A right operand that is a dfn stays bare.
  auto atop = dyadic_op(OperatorKind::Atop, Operand::function(prim_fn("+")), Operand::function(dfn));
  EXPECT_EQ(function_to_source(*atop), "+∘{⍵+1 ⍝ add}");

  // The operands are written on either side of the definition's text, here - before it and 3 after
  // it. The label leaves both out.
  Ref<FunctionValue> derived = FunctionValue::make_derived_defined(0, std::nullopt, 0, Operand::function(prim_fn("-")),
                                                                   Operand::item(Item::real(3)));
  derived->dfn = dfn_of("{⍶ ⍹ ⍵}");
  EXPECT_EQ(function_to_source(*derived), "-{⍶ ⍹ ⍵}3");
  EXPECT_EQ(function_label(*derived), "{⍶ ⍹ ⍵}");

  Ref<OperatorValue> op = OperatorValue::make_defined(0, ClosureLevel(), 0, SourceSpan{});
  op->dfn = dfn_of("{⍶¨⍵}");
  EXPECT_EQ(operator_glyph(*op), "{⍶¨⍵}");
  // An operand bound to an operator follows the operator's text in parentheses.
  EXPECT_EQ(operator_glyph(*OperatorValue::make_bound(op, Operand::function(prim_fn("+")))), "{⍶¨⍵}(+)");
}

TEST(EvalLabels, BudgetAndParts) {
  Ref<FunctionValue> f = prim_fn("+");
  // The chain is deeper than the renderer will follow. It goes from the outermost each inward, so
  // the innermost levels and the + are cut off.
  for (int i = 0; i < 1200; ++i) f = monadic_op(OperatorKind::Each, Operand::function(f));
  std::string text = function_to_source(*f);
  EXPECT_TRUE(text.starts_with("…¨")) << text.substr(0, 20);
  // A thousand ¨ are written and one … stands for the rest. In bytes that is 3 + 1000 × 2 = 2003.
  EXPECT_EQ(text.size(), std::string("…").size() + 1000 * std::string("¨").size());

  auto power2 = dyadic_op(OperatorKind::Power, Operand::function(prim_fn("×")), Operand::item(Item::real(2)));
  // The budget is passed as a variable and lowered by the call, so a caller can spend one budget
  // over several functions.
  uint64_t budget = RENDER_BUDGET;
  FunctionParts parts = function_parts(*FunctionValue::make_fork(prim_fn("+"), power2, prim_fn("-")), budget);
  EXPECT_EQ(parts.label, "fork");
  ASSERT_EQ(parts.parts.size(), 3u);
  EXPECT_EQ(parts.parts[1].label, "⍣");
  ASSERT_EQ(parts.parts[1].parts.size(), 2u);
  EXPECT_EQ(parts.parts[1].parts[1].label, "2");
  // The tree has six labels, the fork, +, ⍣, ×, 2 and -, while the budget drops by five.
  EXPECT_EQ(budget, RENDER_BUDGET - 5);

  auto bound = OperatorValue::make_bound(OperatorValue::make_builtin(builtin_operator(OperatorKind::Power)),
                                         Operand::item(Item::real(2)));
  EXPECT_EQ(operator_glyph(*bound), "⍣(2)");
  EXPECT_EQ(operator_glyph(*OperatorValue::make_builtin(builtin_operator(OperatorKind::Each))), "¨");
}

TEST(EvalOutside, CallsFromOutside) {
  auto s = session_new();
  Ref<FunctionValue> nc = builtin_function_value("•nc");
  // The number of arguments is checked before the function's own valence: none and three fail by
  // LENGTH, and two get as far as the message about •nc being monadic. The span covers the
  // function's text, five bytes for •nc.
  EXPECT_EQ(show(call_function_value(*s, nc, {}, RunOptions{})), "LENGTH call requires one or two arguments @0-5");
  EXPECT_EQ(show(call_function_value(*s, nc, {Item::integer(1), Item::integer(2), Item::integer(3)}, RunOptions{})),
            "LENGTH call requires one or two arguments @0-5");
  RunResult r = call_function_value(*s, nc, {Item::integer(1), text_item("x")}, RunOptions{});
  EXPECT_EQ(show(r), "SYNTAX •nc is monadic @0-5");
  EXPECT_EQ(r.error->span.source->name, "<call>");
  ASSERT_TRUE(session_assign_name(*s, "x", Item::integer(4)));
  r = call_function_value(*s, nc, {text_item("x")}, echoing());
  EXPECT_EQ(show(r), "2");
  // The display writes this integer as 2ₓ, where show gives a plain 2. The sum of two integer
  // items further down is likewise displayed as 3ₓ.
  EXPECT_EQ(events_text(r), "display: text/plain=2ₓ\n");
  // The text is parsed before anything is called, so the error stands in that text, at the
  // parenthesis left open.
  EXPECT_EQ(show(call_function_text(*s, "(1", {text_item("zz")}, RunOptions{})), "SYNTAX unclosed delimiter @0-1");
  // A primitive's own road answers as the general one: echoed, and its errors in the call's source.
  const Ref<FunctionValue> plus = builtin_function_value("+");
  r = call_function_value(*s, plus, {Item::integer(1), Item::integer(2)}, echoing());
  EXPECT_EQ(show(r), "3");
  EXPECT_EQ(events_text(r), "display: text/plain=3ₓ\n");
  r = call_function_value(*s, plus, {text_item("x"), text_item("y")}, echoing());
  EXPECT_EQ(show(r), "DOMAIN unsupported character arithmetic @0-1");
  EXPECT_EQ(r.error->span.source->name, "<call>");
  EXPECT_EQ(events_text(r), "");
}

// A host calls the same functions over and over: each call's error stands in
// its own function's source whatever the session called before, and a
// function that holds an array is not kept once its caller lets go of it.
TEST(EvalOutside, EachCallHasItsOwnSource) {
  auto s = session_new();
  auto function = [&](const char* text) { return run_source(*s, text, RunOptions{}).function; };
  const Ref<FunctionValue> plus = builtin_function_value("+"), nc = builtin_function_value("•nc");
  const Ref<FunctionValue> dfn = function("{⍺+⍵}"), each = function("+¨"), late = parse_function_expression("-").value();
  Ref<FunctionValue> bound = function("(1 2 3)↣+");
  // The table holds pointers to the references. Copies would keep the function of bound alive and
  // spoil the count taken further down. Some functions follow themselves and others return after a
  // different one, so a source kept from an earlier call would show up as wrong text.
  const std::pair<const Ref<FunctionValue>*, const char*> calls[] = {
      {&plus, "+"},    {&plus, "+"},        {&nc, "•nc"},     {&each, "+¨"},   {&each, "+¨"}, {&plus, "+"},
      {&bound, "[1 2 3]↣+"}, {&bound, "[1 2 3]↣+"}, {&dfn, "{⍺+⍵}"}, {&late, "-"}, {&dfn, "{⍺+⍵}"}, {&plus, "+"},
  };
  for (const auto& [f, source] : calls) {
    // Calling without arguments forces an error for any function, and its source then tells which
    // function the call was taken for.
    RunResult r = call_function_value(*s, *f, {}, RunOptions{});
    ASSERT_TRUE(r.error) << source;
    EXPECT_EQ(r.error->span.source->name, "<call>");
    EXPECT_EQ(r.error->span.source->text, source);
    EXPECT_EQ(r.error->span.end, std::string_view(source).size());
  }
  // This second hold on the function's array keeps it alive, so its reference count can still be
  // read after bound is released.
  Item held = bound->left.as_item();
  const auto count = [&] { return held.as_array().refs.load(); };
  const uint32_t before = count();
  call_function_value(*s, bound, {Item::integer(1)}, RunOptions{});
  bound = {};
  // The count falls by one, the reference the function had. If the session had kept the function
  // after the call, the count would not move.
  EXPECT_EQ(count(), before - 1);
  // A cleared session keeps no function of its calls.
  call_function_value(*s, dfn, {}, RunOptions{});
  EXPECT_EQ(run(*s, "]clear"), "none");
  EXPECT_FALSE(s->called);
}

Result<SystemReply> quiet_reply(const std::optional<Item>&, const Item& r, const CallContext&) {
  // The second field marks the reply as quiet: the value is returned to the caller but gives no
  // event.
  return SystemReply{r, true};
}

// An outcome marked quiet is the call's value but is not shown.
TEST(EvalOutside, QuietResultsAreNotEchoed) {
  auto s = session_new();
  ASSERT_EQ(run(*s, "set←{x←⍵} ⋄ get←{⍵} ⋄ par←{x←⍵ ⋄ x}"), "none");
  auto named = [&](const char* n) { return std::get<Ref<FunctionValue>>(*lookup_name(*s, n).binding); };
  // This routine returns a bare item, which has no field to carry the quiet mark, so its result is
  // displayed.
  auto loud_reply = [](const std::optional<Item>&, const Item& r, const CallContext&) -> Result<Item> { return r; };
  struct Row {
    Ref<FunctionValue> f;
    Item argument;
    const char* events;
  };
  // The last statement decides. set ends in an assignment and stays quiet, while par assigns first
  // and then names x, so it is shown. ⍎ passes on the same distinction from the text it runs. The
  // arguments are reals, so the display is a plain 3 without ₓ.
  const Row rows[] = {
      {named("set"), Item::real(3), ""},
      {named("get"), Item::real(3), "display: text/plain=3\n"},
      {named("par"), Item::real(3), "display: text/plain=3\n"},
      {builtin_function_value("⍎"), text_item("y←3"), ""},
      {builtin_function_value("⍎"), text_item("y←3 ⋄ y"), "display: text/plain=3\n"},
      // Only an item handler's reply may be quiet.
      {test_system_function("•q", quiet_reply), Item::real(3), ""},
      {plain_system_function("•p", 2, loud_reply), Item::real(3), "display: text/plain=3\n"},
  };
  for (const Row& row : rows) {
    RunResult r = call_function_value(*s, row.f, {row.argument}, echoing());
    EXPECT_EQ(show(r), "3") << function_to_source(*row.f);
    EXPECT_EQ(events_text(r), row.events) << function_to_source(*row.f);
  }
}

TEST(EvalOutside, FunctionExpressionsAndBuiltins) {
  // Two statements and an empty text are refused alike, with a span over the whole text. strlen
  // counts bytes as spans do: "a ⋄ b" has seven.
  for (const char* text : {"a ⋄ b", ""}) {
    auto f = parse_function_expression(text);
    ASSERT_FALSE(f) << text;
    EXPECT_EQ(describe_error(f.error()), "SYNTAX call requires one function expression @0-" + std::to_string(strlen(text)));
  }
  // No session is involved, so the name stays unresolved and the function is marked as bound late.
  auto late = parse_function_expression("later").value();
  EXPECT_EQ(late->kind, FunctionKind::Name);
  EXPECT_TRUE(late->has_late_bound);
  EXPECT_EQ(function_to_source(*late), "later");

  EXPECT_EQ(builtin_function_value("+")->kind, FunctionKind::Primitive);
  Ref<FunctionValue> csv = builtin_function_value("•CSV");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->system.name, "•csv");
  // A text that doesn't name one built-in function gives a null reference and no error, so a
  // caller has to test the result. An operator, a train and an unknown system name are among
  // these.
  for (const char* none : {"¨", "+-", "", "x", "•nope"}) EXPECT_FALSE(builtin_function_value(none)) << none;
}

TEST(EvalOutside, BuildAndTakeApart) {
  auto plus = prim_fn("+"), minus = prim_fn("-");
  // A value is accepted as the first part of a fork and is written as the constant function 1⍨. It
  // still counts as one of the three operands when the fork is taken apart.
  auto fork = build_function_value("fork", {Operand::item(Item::real(1)), Operand::function(plus),
                                            Operand::function(minus)});
  ASSERT_TRUE(fork);
  EXPECT_EQ(function_to_source(**fork), "1⍨+-");
  auto head = function_head_name(**fork);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->head, "fork");
  EXPECT_EQ(head->operands.size(), 3u);

  auto inv = build_function_value("⁻¹", {Operand::function(plus)}).value();
  // Building takes ⁻¹ while taking apart reports inverse, and inverse is refused as a head below.
  // A head name can therefore not always be passed back as it is.
  EXPECT_EQ(function_head_name(*inv)->head, "inverse");
  // Inverting an inverse returns the original function object itself, with no second wrapper
  // around it.
  EXPECT_EQ(build_function_value("⁻¹", {Operand::function(inv)}).value().get(), plus.get());
  auto pair = build_function_value("⇄", {Operand::function(plus), Operand::function(minus)}).value();
  // The inverse of a pair is the pair with its sides exchanged, so no ⁻¹ appears in the text.
  EXPECT_EQ(function_to_source(*build_function_value("⁻¹", {Operand::function(pair)}).value()), "-⇄+");
  EXPECT_EQ(function_to_source(*build_function_value("¨", {Operand::function(plus)}).value()), "+¨");
  EXPECT_EQ(function_to_source(*build_function_value("/", {Operand::function(plus)}).value()), "+/");
  EXPECT_EQ(function_to_source(*build_function_value("axis", {Operand::function(plus), Operand::item(Item::real(0))})
                                    .value()),
            "+⍠0");

  struct Bad {
    const char* head;
    std::vector<Operand> operands;
    const char* error;
  };
  // The span covers the head's bytes, hence 0-5 for ⁻¹ and 0-2 for ¨. A wrong number of operands
  // gives the message about construction, a value where a function is needed the one about
  // expressions. A fork takes a value in front, as above, but not in the middle.
  const Bad bad[] = {
      {"fork", {Operand::function(plus), Operand::function(minus)}, "SYNTAX invalid function construction @0-4"},
      {"inverse", {Operand::function(plus)}, "SYNTAX invalid function construction @0-7"},
      {"⁻¹", {Operand::item(Item::integer(1))}, "SYNTAX call requires a function expression @0-5"},
      {"fork", {Operand::function(plus), Operand::item(Item::integer(1)), Operand::function(plus)},
       "SYNTAX call requires a function expression @0-4"},
      {"¨", {Operand::function(plus), Operand::function(plus)}, "SYNTAX invalid function construction @0-2"},
      // Built nodes get the operand checks of derivation.
      {"⍤", {Operand::function(plus), Operand::function(plus)}, "DOMAIN invalid operator operands @0-3"},
      {"/", {Operand::item(Item::integer(2))}, "DOMAIN reduce and scan need a function operand. Replicate with # @0-1"},
  };
  for (const Bad& b : bad) {
    auto f = build_function_value(b.head, b.operands);
    ASSERT_FALSE(f) << b.head;
    EXPECT_EQ(describe_error(f.error()), b.error);
    EXPECT_EQ(f.error().span.source->name, "<function>");
  }

  EXPECT_EQ(function_head_name(*plus)->head, "+");
  EXPECT_TRUE(function_head_name(*plus)->operands.empty());
  // A dfn and an unresolved name have no head, so the result is empty and must be tested before
  // use. A primitive is its own head, with no operands.
  EXPECT_FALSE(function_head_name(*FunctionValue::make_dfn(0, ClosureLevel(), 0)));
  EXPECT_FALSE(function_head_name(*parse_function_expression("f").value()));
}

TEST(EvalOutside, DescribeFunction) {
  auto s = session_new();
  ASSERT_TRUE(session_bind_value(*s, "f", Outcome(FunctionValue::make_glyph_fold({}, prim_fn("+")))));
  // The blanks around the name don't matter. A name standing alone is described by what the
  // session binds to it, here +/. Within f¨ the name is kept as written, and the unbound g is
  // described by its own name.
  Description d = describe_function(parse_function_expression(" f ").value(), *s);
  EXPECT_EQ(d.category, "function");
  EXPECT_EQ(d.text, "+/");
  EXPECT_EQ(describe_function(parse_function_expression("f¨").value(), *s).text, "f¨");
  EXPECT_EQ(describe_function(parse_function_expression("g").value(), *s).text, "g");
}

}  // namespace
}  // namespace kavrel
