/*
 * Runs short programs that ask about, list, erase and show the source of names, then calls the C++
 * functions beneath them where a test needs a hand-built frame or a direct result. In the table
 * tests run turns values and errors alike into text, with show rendering the values, so one string
 * comparison covers both. run_cases gives each case a new session with the same setup, so a name
 * erased by one case is present again for the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "eval/session.hpp"
#include "inspection/help.hpp"
#include "inspection/names.hpp"
#include "number/text.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// Vectors print in angle brackets and other ranks put their extents first, each followed by a
// comma: a 2 by 1 matrix holding 2 and 3 gives "2,1,<2 3>". Nested items are rendered by the same
// rules.
std::string show(const Item& it) {
  if (it.is_number()) return number_text(it, true);
  if (it.is(Tag::Array)) {
    // The count test sends an empty vector on to print as "<>" even if it can be read as text, so
    // an empty name list has one expected form.
    if (auto t = value_as_text(it); t && value_rank(it) == 1 && value_count(it) > 0) return "\"" + (*t)->text + "\"";
    std::string s;
    auto dims = value_dims(it);
    if (dims.size() != 1)
      for (uint64_t d : dims) s += std::to_string(d) + ",";
    s += "<";
    for (size_t i = 0; i < value_count(it); ++i) s += (i ? " " : "") + show(value_ravel_item(it, i));
    return s + ">";
  }
  return "?";
}

std::string run(Session& s, std::string_view text) {
  RunResult r = run_source(s, text, RunOptions{});
  if (r.error) return std::string(error_code_name(r.error->kind.code())) + " " + r.error->message;
  if (r.value) return show(*r.value);
  return r.function ? "function" : "none";
}

struct Case {
  const char* source;
  const char* expected;
};

void run_cases(std::span<const Case> cases, const char* setup) {
  for (const Case& c : cases) {
    auto s = session_new();
    run(*s, setup);
    EXPECT_EQ(run(*s, c.source), c.expected) << c.source;
  }
}

TEST(Inspection, NameClasses) {
  // The result 0 means a well-formed name that is not bound, while ¯1 means the text is no name at
  // all. Several names give one class each, and a two-row argument gives a two-row result.
  const Case cases[] = {
      {"•nc \"x\"", "2"},
      {"•nc \"f\"", "3"},
      {"•nc \"op\"", "4"},
      {"•nc \"•csv\"", "3"},
      {"•nc \"•CSV\"", "3"},
      {"•nc \"•nosuch\"", "0"},
      {"•nc \"nope\"", "0"},
      {"•nc \"1+\"", "¯1"},
      {"•nc \"\"", "¯1"},
      {"•nc \" x\"", "¯1"},
      {"•nc \"+\"", "¯1"},
      {"•nc 'x'", "2"},
      {"•nc \"x\" \"nope\" \"f\"", "<2 0 3>"},
      {"•nc [\"x\" ⋄ \"f\"]", "2,1,<2 3>"},
      {"•nc 1 2", "DOMAIN expected a name string"},
      {"•nc \"x\" 1", "DOMAIN expected a name string"},
  };
  run_cases(cases, "x←1 ⋄ f←+ ⋄ op←¨");
}

TEST(Inspection, EraseAndSource) {
  // Erasing an unbound name still answers 1; the 0 cases are ⍵, a system name and text that is not
  // one name. For •src an array is a DOMAIN error but an unbound or malformed name is a VALUE
  // error.
  const Case cases[] = {
      {"•ex \"x\" ⋄ •nc \"x\"", "0"},
      {"•ex \"x\"", "1"},
      {"•ex \"nope\"", "1"},
      {"•ex \"⍵\"", "0"},
      {"•ex \"•csv\"", "0"},
      {"•ex \"x f\"", "0"},
      {"•ex \"x\" \"f\" ⋄ •nc \"x\" \"f\"", "<0 0>"},
      {"•src \"f\"", "\"+\""},
      {"•src \"op\"", "\"¨\""},
      {"•src \"•CSV\"", "\"•csv\""},
      {"•src \"f\" \"op\"", "<\"+\" \"¨\">"},
      {"•src \"x\"", "DOMAIN cannot inspect name: x"},
      {"•src \"nope\"", "VALUE cannot inspect name: nope"},
      {"•src \"1+\"", "VALUE cannot inspect name: 1+"},
      {"•src 5", "DOMAIN expected a name string"},
  };
  run_cases(cases, "x←1 ⋄ f←+ ⋄ op←¨");
}

TEST(Inspection, NameLists) {
  // The setup binds b before ab and a, so the first case also shows that the list is sorted.
  // Several classes give their names in one list, and a prefix matching nothing gives an empty
  // list, not an error.
  const Case cases[] = {
      {"•nl 2", "<\"a\" \"ab\" \"b\">"},
      {"\"a\" •nl 2 3", "<\"a\" \"ab\" \"af\">"},
      {"'b' •nl 2", "<\"b\">"},
      {"•nl 3 4", "<\"af\" \"op\">"},
      {"\"zz\" •nl 2", "<>"},
      {"•nl 1", "DOMAIN name classes are 2, 3 and 4"},
      {"•nl 2 5", "DOMAIN name classes are 2, 3 and 4"},
      {"•nl [2 3 ⋄ 3 4]", "RANK •nl needs a class or class vector"},
      {"•nl 2.5", "DOMAIN invalid name class"},
      {"•nl \"a\"", "DOMAIN invalid name class"},
      {"1 •nl 2", "DOMAIN •nl prefix must be a string"},
  };
  run_cases(cases, "b←1 ⋄ ab←2 ⋄ a←3 ⋄ af←+ ⋄ op←¨");
}

TEST(Inspection, FramesComeFirstAndErasingUncovers) {
  auto s = session_new();
  run(*s, "g←1 ⋄ h←2");
  // The frame binds g as a function over the session's array g, so the class reported for g tells
  // which of the two layers answered.
  LexicalFrame frame;
  frame.names.emplace("g", Outcome(FunctionValue::make_primitive(PrimitiveCode{0, 0})));
  frame.names.emplace("⍵", Outcome(Item::integer(5)));
  s->frames.push() = std::move(frame);
  s->current_frame = 0;
  const int64_t all[] = {2, 3, 4};
  // ⍵ is bound in the frame but left out of the list, although name_class below reports it as an
  // array.
  EXPECT_EQ(visible_names(*s, all, ""), (std::vector<std::string>{"g", "h"}));
  const int64_t arrays[] = {2};
  // g is judged by its frame binding alone; the hidden array g does not count for class 2.
  EXPECT_EQ(visible_names(*s, arrays, ""), (std::vector<std::string>{"h"}));
  EXPECT_EQ(name_class(*s, "g"), 3);
  EXPECT_EQ(erase_name(*s, "⍵"), 0);
  EXPECT_EQ(name_class(*s, "⍵"), 2);
  EXPECT_EQ(erase_name(*s, "g"), 1);
  // Erasing removed just the frame's g, so the class falls from 3 to the 2 of the session's g←1.
  EXPECT_EQ(name_class(*s, "g"), 2);
}

// The calls below need a span but these tests read no position from it, so an empty source is
// enough.
const SourceSpan SPAN{make_source("<inspect>", ""), 0, 0};

TEST(Inspection, SortedNamesAndDescriptions) {
  auto s = session_new();
  run(*s, "csa←1 ⋄ cb←2");
  // A prefix without the • does not bring in •csv; with it, the case of the letters is ignored.
  EXPECT_EQ(sorted_names(*s, "cs"), (std::vector<std::string>{"csa"}));
  for (const char* prefix : {"•c", "•C"}) {
    std::vector<std::string> names = sorted_names(*s, prefix);
    EXPECT_EQ(names, (std::vector<std::string>{"•c", "•copy", "•csv"})) << prefix;
  }
  // The total includes the two names bound above, so a change to the built-in names changes this
  // number.
  EXPECT_EQ(sorted_names(*s, "").size(), 44u);

  auto d = describe_by_category(*s, "::", SPAN).value();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->category, "syntax");
  // An unbound name is not an error: the call succeeds and the optional inside is empty.
  EXPECT_FALSE(describe_by_category(*s, "unbound", SPAN).value());
  EXPECT_FALSE(describe_by_category(*s, "•nosuch", SPAN).value());
  d = describe_by_category(*s, "cb", SPAN).value();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->category, "array");
  EXPECT_EQ(d->text, "2");
  d = describe_by_category(*s, "⍴", SPAN).value();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->category, "function");
  d = describe_by_category(*s, "⌿", SPAN).value();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->category, "operator");
  EXPECT_EQ(d->text, "⌿");
  d = describe_by_category(*s, "•Time", SPAN).value();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->category, "function");
  // The description carries the system name's lower-case spelling, not the one asked with.
  EXPECT_EQ(d->text, "•time");
}

TEST(Help, DocCommentLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"⍝ first\r\n  ⍝⍝  second  \n⍝\nf←{⍵}\n⍝ later", {"first", "second", ""}},
      {"⍝ a\n\n⍝ b", {"a"}},
      {"⍝ a\n⍝\n⍝ b", {}},  // a lone ⍝ (three bytes) gives an empty line
      {"x\n⍝ a", {}},
      {"", {}},
  };
  // The lone ⍝ keeps the block going, so b is still read here, whereas the blank line in the case
  // before ends it after a.
  cases[2].lines = {"a", "", "b"};
  for (const Case& c : cases) EXPECT_EQ(doc_comment_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace kavrel
