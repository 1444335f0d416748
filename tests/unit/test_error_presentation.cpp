// Errors as text: titles, kind names, positions, excerpts and tracebacks.
#include <gtest/gtest.h>

#include "error/presentation.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"

using namespace kavrel;

namespace {

// Gives the byte range of part in the source, where occurrence 0 is the first match. Offsets count
// bytes, not columns, so ← moves them on by three.
SourceSpan span_of(const Ref<SourceText>& src, std::string_view part, size_t occurrence = 0) {
  size_t at = src->text.find(part);
  while (occurrence--) at = src->text.find(part, at + 1);
  EXPECT_NE(at, std::string::npos) << part;
  return SourceSpan{src, at, at + part.size()};
}

std::string excerpt(const SourceSpan& s, std::string_view label = "-->") {
  std::string out;
  StringSink sink(out);
  EXPECT_TRUE(format_span_excerpt(s, label, sink));
  return out;
}

}  // namespace

TEST(ErrorPresentation, Titles) {
  // Unsupported, Interrupt and Timeout stand alone, while the other titles, a custom name
  // included, end in ERROR.
  struct Case {
    ErrorKind kind;
    const char* title;
  };
  for (const Case& c : {Case{ErrorCode::Syntax, "SYNTAX ERROR"}, Case{ErrorCode::Domain, "DOMAIN ERROR"},
                        Case{ErrorCode::Io, "IO ERROR"}, Case{ErrorCode::Unsupported, "UNSUPPORTED"},
                        Case{ErrorCode::Interrupt, "INTERRUPT"}, Case{ErrorCode::Timeout, "TIMEOUT"},
                        Case{ErrorKind::custom(make_text("MY_ERROR")), "MY_ERROR ERROR"}})
    EXPECT_EQ(error_kind_title(c.kind), c.title);
}

TEST(ErrorPresentation, KindFromName) {
  // Built-in names match in any case. Other names become custom kinds if they hold letters, digits
  // or underscores; a hyphen, space, exclamation mark or empty name gives no kind. Upper-casing
  // follows Unicode and may lengthen the name, as ß turns into SS.
  struct Case {
    const char* name;
    std::optional<const char*> title;  // nothing: no kind
  };
  for (const Case& c : {Case{"domain", "DOMAIN ERROR"}, Case{"Domain", "DOMAIN ERROR"}, Case{"rank", "RANK ERROR"},
                        Case{"interrupt", "INTERRUPT"}, Case{"my_error", "MY_ERROR ERROR"},
                        Case{"straße", "STRASSE ERROR"}, Case{"ошибка2", "ОШИБКА2 ERROR"}, Case{"my-error", {}},
                        Case{"", {}}, Case{"two words", {}}, Case{"bad!", {}}}) {
    std::optional<ErrorKind> k = error_kind_from_name(c.name);
    // Stops the test on a mismatch, so inside the branch below the expected title is known to
    // exist before it is read.
    ASSERT_EQ(k.has_value(), c.title.has_value()) << c.name;
    if (k) {
      EXPECT_EQ(error_kind_title(*k), *c.title) << c.name;
    }
  }
  // A built-in name never becomes a custom kind.
  EXPECT_EQ(error_kind_from_name("LeNgTh")->code(), ErrorCode::Length);
}

TEST(ErrorPresentation, RenderExcerptText) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"abc", "abc"}, Case{"\tx", "    x"}, Case{"ab\tx", "ab  x"}, Case{"abcd\tx", "abcd    x"},
                        Case{"a\r", "a\\r"}, Case{"a\nb", "a\\nb"}, Case{"\x1b[", "\\u{1b}["},
                        Case{"\x7f", "\\u{7f}"}, Case{"\u0085", "\\u{85}"}, Case{"漢\tx", "漢  x"},
                        // the escape's own width counts towards the tab stop
                        Case{"\x01\tx", "\\u{1}   x"}}) {
    EXPECT_EQ(render_excerpt_text(c.in), c.out) << c.in;
  }
  // The explicit length is needed because a view built from a C string would end at the zero byte
  // and be empty.
  EXPECT_EQ(render_excerpt_text(std::string_view("\0", 1)), "\\u{0}");
}

TEST(ErrorPresentation, LineAndColumn) {
  // Byte offsets here are 3 for the tab, 4 for x, 5 to 7 for 漢, 8 for y, 9 for the carriage return
  // and 11 for z. The tab spans columns 1 to 4 and 漢 spans 6 and 7, which puts x at column 5 and y
  // at 8.
  Ref<SourceText> src = make_source("<expression>", "ab\n\tx漢y\r\nz");
  struct Case {
    uint64_t start;
    uint64_t line, column;
  };
  for (Case c : {Case{0, 1, 1}, Case{2, 1, 3}, Case{3, 2, 1}, Case{4, 2, 5}, Case{5, 2, 6}, Case{8, 2, 8},
                 Case{9, 2, 9}, Case{11, 3, 1}}) {
    LineColumn lc = span_line_column(SourceSpan{src, c.start, c.start});
    EXPECT_EQ(lc.line, c.line) << c.start;
    EXPECT_EQ(lc.column, c.column) << c.start;
  }
}

TEST(ErrorPresentation, Excerpts) {
  Ref<SourceText> src = make_source("<expression>", "x←1\ny←1 2+3 4 5\n\tz漢字\u0301w\nlast");
  // Positions and carets are in display columns although spans are in bytes. On the third line the
  // tab takes columns 1 to 4, z is at 5, the two wide characters cover 6 to 9 and w is at 10. An
  // empty span still gets one caret.
  struct Case {
    SourceSpan span;
    const char* text;
  };
  const Case cases[] = {
      {span_of(src, "+"), " --> <expression>:2:6\ny←1 2+3 4 5\n     ^"},
      {span_of(src, "x"), " --> <expression>:1:1\nx←1\n^"},
      {SourceSpan{src, 0, 0}, " --> <expression>:1:1\nx←1\n^"},
      // past its first line: carets up to the line's end, that line alone
      {SourceSpan{src, src->text.find("3 4"), src->text.find("last")}, " --> <expression>:2:7\ny←1 2+3 4 5\n      ^^^^^"},
      // starting on the line feed: one caret just after the last character
      {SourceSpan{src, src->text.find('\n'), src->text.find('\n') + 1}, " --> <expression>:1:4\nx←1\n   ^"},
      // the tab expands to 4 columns, wide characters take 2, combining marks 0
      {span_of(src, "漢字\u0301"), " --> <expression>:3:6\n    z漢字\u0301w\n     ^^^^"},
      {span_of(src, "w"), " --> <expression>:3:10\n    z漢字\u0301w\n         ^"},
  };
  for (const Case& c : cases) EXPECT_EQ(excerpt(c.span), c.text);
  // The label takes the place of the arrow, which is how a traceback introduces its call sites.
  EXPECT_EQ(excerpt(span_of(src, "last"), "called from"), " called from <expression>:4:1\nlast\n^^^^");
}

TEST(ErrorPresentation, CarriageReturnsAndOddNames) {
  // In the name the tab becomes a single space and the control character an escape, so the header
  // stays on one line. The carriage return before the line feed is shown as part of the code line.
  Ref<SourceText> src = make_source("dir\tname\x07.kvr", "a\r\nb+c\r\n");
  EXPECT_EQ(excerpt(span_of(src, "+")), " --> dir name\\u{7}.kvr:2:2\nb+c\\r\n ^");
}

TEST(ErrorPresentation, TracebackWithOneCall) {
  Ref<SourceText> src = make_source("<expression>", "f←{⍵÷0}\nab  1+'x'\nf 2");
  EvalError e = make_error(span_of(src, "1+'"), ErrorCode::Domain, "expected numbers");
  // The call is looked up by "f 2" because a bare "f" would match the definition on the first
  // line; the span then covers just the one letter.
  e.calls.push_back(CallSite{SourceSpan{src, src->text.find("f 2"), src->text.find("f 2") + 1}});
  EXPECT_EQ(error_display_text(e),
            "DOMAIN ERROR: expected numbers\n"
            " --> <expression>:2:5\n"
            "ab  1+'x'\n"
            "    ^^^\n"
            " called from <expression>:3:1\n"
            "f 2\n"
            "^");
}

TEST(ErrorPresentation, ControlCharactersInMessagesAreEscapedAsInExcerpts) {
  // A character the source holds raw reads in the message as it reads in the line below it.
  for (const std::string_view c : {std::string_view("\0", 1), std::string_view("\x01"), std::string_view("\x1b")}) {
    auto s = session_new();
    // Built from the view and not from a C string, so the zero byte in the first round stays in
    // the source.
    const std::string source = "1 " + std::string(c) + " 2";
    const RunResult r = run_source(*s, source, RunOptions{});
    ASSERT_TRUE(r.error);
    const std::string shown = render_excerpt_text(c);
    EXPECT_EQ(error_display_text(*r.error), "SYNTAX ERROR: " + shown + " is not supported yet\n --> <input>:1:3\n1 " +
                                                shown + " 2\n  " + std::string(shown.size(), '^'));
  }
  // A message's own line feeds and tabs stay; a carriage return and C1 controls do not.
  Ref<SourceText> src = make_source("<expression>", "x");
  const EvalError e = make_error(SourceSpan{src, 0, 1}, ErrorCode::Domain, "one\n\ttwo\r\u0085\u009b2J");
  EXPECT_EQ(error_display_text(e), "DOMAIN ERROR: one\n\ttwo\\r\\u{85}\\u{9b}2J\n --> <expression>:1:1\nx\n^");
}

TEST(ErrorPresentation, TracebackCallCounts) {
  // Call k sits on line k+2, so each excerpt names its call by its line.
  std::string text = "boom\n";
  for (int k = 0; k < 8; ++k) text += "call" + std::to_string(k) + "\n";
  Ref<SourceText> src = make_source("f.kvr", text);
  // Builds an error with n call sites, pushed in the order in which the traceback prints them.
  auto with_calls = [&](int n) {
    EvalError e = make_error(span_of(src, "boom"), ErrorCode::Interrupt, "evaluation interrupted");
    for (int k = 0; k < n; ++k) e.calls.push_back(CallSite{span_of(src, "call" + std::to_string(k))});
    return error_display_text(e);
  };
  auto call_text = [](int k) {
    return "\n called from f.kvr:" + std::to_string(k + 2) + ":1\ncall" + std::to_string(k) + "\n^^^^^";
  };
  const std::string head = "INTERRUPT: evaluation interrupted\n --> f.kvr:1:1\nboom\n^^^^";
  EXPECT_EQ(with_calls(0), head);
  // Six calls are the longest list printed in full. From seven on, the first three and last three
  // remain and a line counts those between: one for seven calls, and two, calls 3 and 4, for
  // eight.
  std::string six = head;
  for (int k = 0; k < 6; ++k) six += call_text(k);
  EXPECT_EQ(with_calls(6), six);
  EXPECT_EQ(with_calls(7), head + call_text(0) + call_text(1) + call_text(2) + "\n ... 1 more calls" + call_text(4) +
                               call_text(5) + call_text(6));
  EXPECT_EQ(with_calls(8), head + call_text(0) + call_text(1) + call_text(2) + "\n ... 2 more calls" + call_text(5) +
                               call_text(6) + call_text(7));
}

TEST(ErrorPresentation, SinkFailureStopsWriting) {
  struct FailAfter final : TextSink {
    // Counts the writes still accepted and also drops on a refused one, so -1 at the end means
    // exactly one refusal.
    int left;
    std::string out;
    explicit FailAfter(int n) : left(n) {}
    bool write(std::string_view t) override {
      if (left-- <= 0) return false;
      out += t;
      return true;
    }
  };
  Ref<SourceText> src = make_source("s", "a\nb");
  EvalError e = make_error(span_of(src, "a"), ErrorCode::Domain, "m");
  for (int k = 0; k < 3; ++k) e.calls.push_back(CallSite{span_of(src, "b")});
  FailAfter sink(2);
  EXPECT_FALSE(format_error_traceback(e, sink));
  // This text has to arrive in exactly two writes. Splitting the formatter's output differently
  // changes what the sink holds, even when the full traceback reads the same.
  EXPECT_EQ(sink.out, "DOMAIN ERROR: m\n --> s:1:1\na\n^");
  EXPECT_EQ(sink.left, -1);  // nothing was tried after the failure
}

TEST(ErrorPresentation, GuardRecordsCountColumnsAsExcerptsDo) {
  auto s = session_new();
  // The division fails on the character, and the handler returns the error record $e as the value,
  // so the run itself reports no error. Ravel items 3 and 4 of that record hold the line and
  // column.
  RunResult r = run_source(*s, "{∞::$e ⋄ 1\n\t÷⍵}'a'", RunOptions{});
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(number_text(value_ravel_item(*r.value, 3)), "2ₓ");
  EXPECT_EQ(number_text(value_ravel_item(*r.value, 4)), "5ₓ");  // the tab fills to column 5
}
