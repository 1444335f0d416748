/*
 * Checks the help documents, the ]help command that answers from them and the token picking that
 * inspection relies on. Expected pages are mostly fetched through doc_of from the same corpus the
 * tested code reads, so rewording a document leaves the lookup cases alone while a wrong key fails
 * them. The tests move outwards from key lookup, through the form of the corpus and the parsing of
 * command lines, to whole answers, which help_run obtains by running source text in a session. The
 * answer cases share one session, so the names bound at its start must stay bound throughout.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "eval/session.hpp"
#include "execution/output_events.hpp"
#include "inspection/help.hpp"
#include "inspection/inspect.hpp"
#include "symbols/keyboard.hpp"
#include "symbols/symbol_table.hpp"

namespace kavrel {
namespace {

// A missing key gives a text that names it rather than an empty string, so a mistyped key shows
// itself in the failed comparison.
std::string doc_of(std::string_view key) {
  for (const HelpEntry& e : help_entries())
    if (e.key == key) return std::string(e.markdown);
  return "no document " + std::string(key);
}

TEST(Help, EntryLookup) {
  struct Case {
    const char* name;
    const char* key;  // nullptr: no help
  };
  // A name need not be its own key: ⍳ is found under iota, while the word iota finds nothing.
  // Several names can share a document, as the two parentheses do, and •CSV reaches •csv because
  // system names ignore case.
  const Case cases[] = {
      {"⍳", "iota"},          {"iota", nullptr},       {"•CSV", "•csv"},      {"•csv", "•csv"},
      {"$e", "$e"},           {"$x", nullptr},         {"$A", nullptr},       {"(", "parentheses"},
      {")", "parentheses"},   {"[", "brackets"},       {"}", "braces"},       {"\"", "quote"},
      {"'", "quote"},         {"::", "error-guard"},   {"⊖", "reverse-first"}, {"⌿", "slash-bar"},
      {"←", "assign"},        {"⍬", "zilde"},          {"•nosuch", nullptr},  {"⍞", nullptr},
      {"", nullptr},          {"()", nullptr},         {"⍳⍳", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> doc = help_entry_for(c.name);
    if (!c.key) {
      EXPECT_FALSE(doc) << c.name;
      // Going on here keeps a null key away from doc_of, whose string_view parameter must not be
      // built from a null pointer.
      continue;
    }
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(*doc, doc_of(c.key)) << c.name;
  }
}

// The corpus is data: every key the vocabulary needs, in the documents' form,
// with key lines that agree with the layout and links that lead somewhere.
TEST(Help, CorpusIsWholeAndConsistent) {
  std::span<const HelpEntry> entries = help_entries();
  // The count is pinned, so adding or removing a document means changing this number too.
  ASSERT_EQ(entries.size(), 149u);
  std::set<std::string_view> keys;
  // The second part of insert's result is false when the key was already there, so a duplicate key
  // fails here by name.
  for (const HelpEntry& e : entries) EXPECT_TRUE(keys.insert(e.key).second) << e.key;
  for (const SymbolRecord& r : symbol_records()) {
    EXPECT_TRUE(keys.contains(r.name)) << r.name;
    const std::string doc = doc_of(r.name);
    EXPECT_TRUE(doc.starts_with("# `" + std::string(r.glyph) + "` — ")) << r.name;
    // The check runs both ways: a glyph without a key sequence must have no Keys line, and one
    // with a sequence must have exactly the line built from it. Testing for empty first also
    // protects the substr(1) below, which throws on an empty string.
    const std::string keys_text = glyph_key_sequence(r.glyph);
    const size_t at = doc.find("\nKeys: `");
    if (keys_text.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.name;
    } else {
      ASSERT_NE(at, std::string::npos) << r.name;
      const std::string expected = "\nKeys: `Alt-" + keys_text.substr(1) + "`\n";
      // The expected text ends in a newline, so anything extra after the closing backquote fails
      // as well.
      EXPECT_EQ(doc.substr(at, expected.size()), expected) << r.name;
    }
  }
  for (const HelpEntry& e : entries) {
    const std::string_view doc = e.markdown;
    EXPECT_TRUE(doc.starts_with("# `")) << e.key;
    EXPECT_NE(doc.find("\n```kvr\n"), std::string_view::npos) << e.key;
    // A link leads where ]help goes: to a glyph, a system name or a constant (in angle brackets when it is a
    // parenthesis).
    for (size_t at = doc.find("]("); at != std::string_view::npos; at = doc.find("](", at + 2)) {
      // The flag is added as 0 or 1 to step over the opening angle bracket. For "](<(>)" found at
      // 0, from is 3 and end is 4, which leaves "(" as the target; in a plain link the target runs
      // up to the first closing parenthesis.
      const bool angled = doc.substr(at + 2, 3) == "<(>";
      const size_t from = at + 2 + angled;
      const size_t end = doc.find(angled ? ">)" : ")", from);
      const std::string_view target = doc.substr(from, end - from);
      EXPECT_TRUE(help_entry_for(target)) << e.key << " links " << target;
    }
  }
  for (const char* system : {"•c", "•csv", "•ex", "•time", "•literal"}) EXPECT_TRUE(keys.contains(system)) << system;
}

TEST(Help, CommandLines) {
  struct Case {
    const char* line;
    const char* name;  // nullptr: no match
    bool source;
  };
  // The command word ignores case but the option does not, and the option must come last with
  // nothing after it. A tab or the wide space U+3000 separates words as a blank does.
  const Case cases[] = {
      {"]help ⍳", "⍳", false},
      {"]help ⍳ -source", "⍳", true},
      {"]HELP  f\t-source", "f", true},
      {"]help\u3000x", "x", false},
      {"]help", nullptr, false},
      {"]help ⍳ -SOURCE", nullptr, false},
      {"]help ⍳ -source x", nullptr, false},
      {"]helpx ⍳", nullptr, false},
      {"]hel ⍳", nullptr, false},
  };
  for (const Case& c : cases) {
    std::optional<HelpCommand> h = parse_help_command(c.line);
    if (!c.name) {
      EXPECT_FALSE(h) << c.line;
      continue;
    }
    ASSERT_TRUE(h) << c.line;
    EXPECT_EQ(h->name, c.name) << c.line;
    EXPECT_EQ(h->source, c.source) << c.line;
  }
}

TEST(Help, DescriptionsAndMarkdown) {
  struct Case {
    const char* category;
    const char* source;
    std::string doc;
  };
  // Leading comment lines become the help, stripped of their ⍝ marks and outer blanks. A dfn
  // without them falls back to its whole source, and a lone glyph or system name takes its corpus
  // document.
  const Case cases[] = {
      {"function", "{⍝ adds one\n⍝ to its argument\n⍵+1}", "adds one\nto its argument"},
      {"function", "{ ⍝⍝  doubles \n  ⍵×2}", "doubles"},
      {"function", "{⍵+1}", "{⍵+1}"},
      {"function", "⍳", doc_of("iota")},
      {"function", "•time", doc_of("•time")},
      {"operator", "¨", doc_of("each")},
      {"array", "1 2 3", "1 2 3"},
  };
  for (const Case& c : cases) {
    Description d = dfn_doc_text(c.category, c.source);
    // The text stays as given, comments included; help is the part worked out from it.
    EXPECT_EQ(d.text, c.source);
    EXPECT_EQ(d.category, c.category);
    EXPECT_EQ(d.help, c.doc) << c.source;
  }
  const Description defined = dfn_doc_text("function", "{⍝ adds one\n⍵+1}");
  // A described dfn gets a Calls line above its comment. The source view replaces both with the
  // fenced code, and join_help_sections puts the category in front of whichever page was chosen.
  EXPECT_EQ(function_help_markdown(defined, false), "Calls: `f Y` or `X f Y`\n\nadds one");
  EXPECT_EQ(function_help_markdown(defined, true), "```apl\n{⍝ adds one\n⍵+1}\n```");
  EXPECT_EQ(join_help_sections(defined, true), "function\n\n```apl\n{⍝ adds one\n⍵+1}\n```");
  const Description iota = dfn_doc_text("function", "⍳");
  // A primitive's page is its corpus document unchanged, without the Calls line that the dfn
  // received.
  EXPECT_EQ(function_help_markdown(iota, false), doc_of("iota"));
  EXPECT_EQ(join_help_sections(iota, false), "function\n\n" + doc_of("iota"));
  const Description op = dfn_doc_text("operator", "{⍶ ⍵}");
  // An operator gets no Calls line either, so without a comment its source is the whole page.
  EXPECT_EQ(function_help_markdown(op, false), "{⍶ ⍵}");
}

// One ]help answer: its events as "markdown | plain", or the error.
std::string help_run(Session& s, std::string_view input) {
  RunResult r = run_source(s, input, RunOptions{});
  if (r.error) return std::string(error_code_name(r.error->kind.code())) + " " + r.error->message;
  std::string out;
  for (const OutputEvent& e : r.output) {
    // Exactly two entries are accepted, so a further form added to the event would fail the cases
    // rather than go unseen.
    if (e.kind != OutputKind::Display || e.data.size() != 2) return "unexpected event";
    out += e.data.at("text/markdown").text + " | " + e.data.at("text/plain").text;
  }
  return out;
}

TEST(Help, HelpCommandAnswers) {
  auto s = session_new();
  // f carries a doc comment, g has none and v is an array, which gives the cases below one bound
  // name for each kind of page.
  ASSERT_FALSE(run_source(*s, "f←{⍝ adds one\n⍵+1} ⋄ g←{⍵} ⋄ v←1 2", RunOptions{}).error);
  struct Case {
    const char* input;
    std::string answer;
  };
  const std::string iota = doc_of("iota"), csv = doc_of("•csv"), guard = doc_of("error-guard");
  // In a successful answer the plain text is the category, a blank line and the markdown again, so
  // the page appears twice in each expected string. Failures carry only the error's code name and
  // message.
  const Case cases[] = {
      {"]help ⍳", iota + " | function\n\n" + iota},
      {"]help ⍳ -source", "```apl\n⍳\n``` | function\n\n```apl\n⍳\n```"},
      {"]HELP •CSV", csv + " | function\n\n" + csv},
      {"]help ::", guard + " | syntax\n\n" + guard},
      {"]help ←", doc_of("assign") + " | syntax\n\n" + doc_of("assign")},
      {"]help $a", doc_of("$a") + " | syntax\n\n" + doc_of("$a")},
      {"]help ⌿", doc_of("slash-bar") + " | operator\n\n" + doc_of("slash-bar")},
      {"]help f", "Calls: `f Y` or `X f Y`\n\nadds one | function\n\nCalls: `f Y` or `X f Y`\n\nadds one"},
      {"]help f -source",
       "```apl\n{⍝ adds one\n⍵+1}\n``` | function\n\n```apl\n{⍝ adds one\n⍵+1}\n```"},
      {"]help g", "Calls: `f Y` or `X f Y`\n\n{⍵} | function\n\nCalls: `f Y` or `X f Y`\n\n{⍵}"},
      {"]help v", "1 2 | array\n\n1 2"},
      // A superscript has no glyph of its own: its page is at least the text asked for.
      {"]help ⁻¹", "⁻¹ | operator\n\n⁻¹"},
      {"]help ᵀ", "ᵀ | operator\n\nᵀ"},
      {"]help ᵘ", "ᵘ | operator\n\nᵘ"},
      {"]help nosuch", "VALUE name not found: nosuch"},
      {"]help ⍳ -SOURCE", "SYNTAX usage: ]help name [-source]"},
      {"]help", "SYNTAX usage: ]help name [-source]"},
  };
  for (const Case& c : cases) EXPECT_EQ(help_run(*s, c.input), c.answer) << c.input;
  // Program text written before the command is flushed ahead of its answer.
  RunResult r = run_source(*s, "⎕←1\n]help ⍳\n2", RunOptions{});
  ASSERT_FALSE(r.error);
  // The printed 1 and the help answer make up the two events; the final expression 2 adds none.
  ASSERT_EQ(r.output.size(), 2u);
  EXPECT_EQ(r.output[1].data.at("text/markdown").text, iota);
}

TEST(Inspect, NameCharactersAndTokens) {
  for (char32_t c : {U'a', U'Z', U'0', U'9', U'_', U'$', U'•', U'∆', U'⍙', U'é', U'ª', U'λ'})
    EXPECT_TRUE(is_name_character(c)) << uint32_t(c);
  // Unicode counts π and these raised and lowered letters as letters, yet they do not continue a
  // name. That is why mᵀ splits into m and ᵀ in the token cases below.
  for (char32_t c : {U'π', U'ᵀ', U'ᵘ', U'ᵣ', U'ₑ', U'ₓ', U'ⱼ', U' ', U'+', U'⍳', char32_t(0xB4), U'.'})
    EXPECT_FALSE(is_name_character(c)) << uint32_t(c);

  struct Case {
    const char* code;
    size_t cursor;
    const char* token;  // nullptr: none
  };
  // The cursor stands between characters. Where a name ends at it and a glyph begins, the name
  // wins: "x+yy" at 1 gives x. Between two glyphs the right one wins, as "+⍳5" at 1 gives ⍳. A
  // cursor past the end still finds the last token, a blank at the start is skipped, and inside a
  // string or comment there is no token.
  const Case cases[] = {
      {"x+yy", 4, "yy"},     {"x+yy", 3, "yy"},       {"x+yy", 1, "x"},      {"+⍳5", 1, "⍳"},
      {"1 + 2", 1, "1"},     {"1 + 2", 9, "2"},       {" ⍳ ", 0, "⍳"},       {"", 0, nullptr},
      {" ", 0, nullptr},     {"f •csv x", 4, "•csv"}, {"mᵀ", 2, "ᵀ"},        {"mᵀ", 1, "m"},
      {"\"ab", 2, nullptr},  {"a ⍝ b", 5, nullptr},   {"'a", 1, nullptr},    {"\"a\" b", 5, "b"},
      {"$e+1", 1, "$e"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> t = inspect_token(c.code, c.cursor);
    if (!c.token) {
      EXPECT_FALSE(t) << c.code << " @" << c.cursor;
      continue;
    }
    ASSERT_TRUE(t) << c.code << " @" << c.cursor;
    EXPECT_EQ(*t, c.token) << c.code << " @" << c.cursor;
  }
}

}  // namespace
}  // namespace kavrel
