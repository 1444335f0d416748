/*
 * Tests line editing from raw terminal bytes to what the user sees. Bytes become key events, an
 * editor with the REPL's hooks turns those into a line plus output bytes, and a small terminal
 * model replays the output so tests can compare visible text and cursor position. The glyph tests
 * cover how a backtick name or an Alt key becomes a symbol, and how candidates are scored, listed
 * and hinted. Editor hooks and test helpers share one state object, which has to be the same one
 * on both sides for a replacement to reach the line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "editor/glyph_entry.hpp"
#include "editor/keys.hpp"
#include "editor/line_editor.hpp"
#include "editor/repl_editor.hpp"
#include "editor/symbol_names.hpp"
#include "execution/output_events.hpp"

namespace kavrel {
namespace {

using Code = KeyEvent::Code;

// Enough of a terminal to read back what the editor drew: printable text with
// wrapping (a wide character that does not fit moves to the next row), CR, LF,
// the bell, and CSI A, C, H, J and m.
struct Screen {
  explicit Screen(size_t columns) : columns(columns) {}
  size_t columns;
  // One string per screen column, holding the UTF-8 text of that cell. A row may be shorter than
  // the screen, and its missing cells are blank. There is one row from the start, and down() adds
  // more as needed, so rows[row] exists at each step.
  std::vector<std::vector<std::string>> rows{1};
  size_t row = 0, col = 0;  // col == columns: waiting to wrap
  int bells = 0;

  void feed(std::string_view bytes) {
    // The loop has no increment of its own: an escape sequence, a character of several bytes and a
    // control byte advance i by different amounts.
    for (size_t i = 0; i < bytes.size();) {
      const char b = bytes[i];
      if (b == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        int n = 0;
        // A semicolon resets n, so just the last parameter is kept: "1;36" gives 36. No parameter
        // at all gives 0.
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';'))
          n = bytes[j] == ';' ? 0 : n * 10 + (bytes[j] - '0'), ++j;
        csi(bytes[j], n);
        i = j + 1;
        continue;
      }
      if (b == '\r') col = 0;
      else if (b == '\n') down();
      else if (b == '\a') ++bells;
      else {
        // Decoding whole characters makes ⍳, three bytes long, take one cell, so columns can be
        // compared with what a user would count.
        const DecodedChar d = utf8_decode_valid(bytes, i);
        put(std::string(bytes.substr(i, d.length)), char_display_width(d.c));
        i += d.length;
        continue;
      }
      ++i;
    }
  }
  void csi(char f, int n) {
    // A cursor waiting to wrap still stands on the last column. With 8 columns, col 8 becomes 7
    // before a movement or an erase is worked out from it.
    if (col >= columns) col = columns - 1;
    switch (f) {
      // A missing count means one step. The limit of row keeps the unsigned subtraction from going
      // below zero at the top of the screen.
      case 'A': row -= std::min<size_t>(row, n ? n : 1); break;
      case 'C': col = std::min(columns - 1, col + (n ? n : 1)); break;
      case 'H': row = col = 0; break;
      case 'J':
        // Clearing the whole screen leaves the cursor where it is, so the number of rows stays and
        // rows[row] remains valid.
        if (n == 2) rows.assign(rows.size(), {});
        else {
          // Erasing from the cursor on drops the rows below and then the cells from col to the end
          // of this row. What stands left of the cursor stays.
          rows.resize(row + 1);
          if (rows[row].size() > col) rows[row].resize(col);
        }
        break;
      default: break;  // m: styling
    }
  }
  // A line feed keeps the column; going back to column 0 takes a CR as well. A new row is added
  // just when the cursor leaves the last one, so moving down over existing text does not erase it.
  void down() {
    if (++row == rows.size()) rows.emplace_back();
  }
  void put(std::string cell, size_t width) {
    // A character of no width gets no cell and is left out of the text.
    if (width == 0) return;
    // Wrapping happens before a write, not after one. On 8 columns a narrow character at col 7
    // leaves col at 8 with no new row, and the next character makes the row. A wide one at col 7
    // needs 9 columns and wraps at once.
    if (col + width > columns) {
      down();
      col = 0;
    }
    auto& r = rows[row];
    // The cursor may have been moved right past the end of the row, so the gap is filled with
    // spaces to keep indexes equal to columns.
    if (r.size() < col + width) r.resize(col + width, " ");
    r[col] = std::move(cell);
    // The second half of a wide character is an empty string: it holds the column but adds nothing
    // when text() joins the cells.
    if (width == 2) r[col + 1] = "";
    col += width;
  }
  // Joins the rows with line feeds and cuts trailing spaces from each, so expected strings do not
  // show them. An empty last row shows as a final line feed, which is how the tests see that the
  // cursor went to a new line.
  std::string text() const {
    std::string out;
    for (size_t k = 0; k < rows.size(); ++k) {
      std::string line;
      for (const auto& cell : rows[k]) line += cell;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (k) out += '\n';
      out += line;
    }
    return out;
  }
  std::pair<size_t, size_t> cursor() const { return {row, std::min(col, columns - 1)}; }
};

// Decodes bytes as if nothing more would arrive. next() gives the keys that are complete, then
// finish() forces a decision on bytes still held, such as a lone ESC. Each finish() may free bytes
// behind it, so next() is drained again after it.
std::vector<KeyEvent> decode_all(std::string_view bytes) {
  KeyDecoder d;
  d.push(bytes);
  std::vector<KeyEvent> out;
  while (auto k = d.next()) out.push_back(*k);
  while (auto k = d.finish()) {
    out.push_back(*k);
    while (auto more = d.next()) out.push_back(*more);
  }
  return out;
}

TEST(EditorKeys, DecodesTerminalBytes) {
  const KeyEvent ch_a = KeyEvent::character(U'a');
  struct Case {
    // Passed on as a C string, so a case cannot contain a zero byte. Some literals are split in
    // two because a hex escape would otherwise take a following letter such as a or b as another
    // digit.
    const char* bytes;
    std::vector<KeyEvent> keys;
  } cases[] = {
      {"a⍳", {ch_a, KeyEvent::character(U'⍳')}},
      {"\r\t\x7f\x08", {KeyEvent::key(Code::Enter), KeyEvent::key(Code::Tab), KeyEvent::key(Code::Backspace),
                         KeyEvent::key(Code::Backspace)}},
      {"\n\x03\x04", {KeyEvent::character(U'J', MOD_CONTROL), KeyEvent::character(U'C', MOD_CONTROL),
                      KeyEvent::character(U'D', MOD_CONTROL)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {KeyEvent::key(Code::Up), KeyEvent::key(Code::Down), KeyEvent::key(Code::Right),
                                    KeyEvent::key(Code::Left)}},
      {"\x1bOH\x1bOF\x1b[H\x1b[F\x1b[1~\x1b[4~",
       {KeyEvent::key(Code::Home), KeyEvent::key(Code::End), KeyEvent::key(Code::Home), KeyEvent::key(Code::End),
        KeyEvent::key(Code::Home), KeyEvent::key(Code::End)}},
      {"\x1b[3~\x1b[1;5C\x1b[3;3~", {KeyEvent::key(Code::Delete), KeyEvent::key(Code::Right, MOD_CONTROL),
                                     KeyEvent::key(Code::Delete, MOD_ALT)}},
      {"\x1b[15~\x1bOP", {KeyEvent{Code::Function, 0, 5, 0}, KeyEvent{Code::Function, 0, 1, 0}}},
      // Alt is ESC and the key; ESC alone, or before another ESC, is Esc.
      {"\x1br\x1b⍳\x1b\x7f", {KeyEvent::character(U'r', MOD_ALT), KeyEvent::character(U'⍳', MOD_ALT),
                               KeyEvent::key(Code::Backspace, MOD_ALT)}},
      {"\x1b", {KeyEvent::key(Code::Esc)}},
      {"\x1b\x1bx", {KeyEvent::key(Code::Esc), KeyEvent::character(U'x', MOD_ALT)}},
      // Bytes that are not UTF-8 are dropped one at a time; a cut-off sequence at the end too.
      {"\xff" "a\xe2" "b", {KeyEvent::key(Code::Invalid), ch_a, KeyEvent::key(Code::Invalid), KeyEvent::character(U'b')}},
      {"\xed\xa0\x80", {KeyEvent::key(Code::Invalid), KeyEvent::key(Code::Invalid), KeyEvent::key(Code::Invalid)}},
      {"\xe2\x8d", {KeyEvent::key(Code::Invalid)}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(c.bytes), c.keys) << c.bytes;
}

TEST(EditorKeys, WaitsForTheRestOfASequence) {
  KeyDecoder d;
  for (std::string_view part : {"\x1b", "\x1b[", "\x1b[1;", "\xe2\x8d"}) {
    // A new decoder for each part, or the bytes held from the last one would join the next.
    d = KeyDecoder();
    d.push(part);
    EXPECT_FALSE(d.next()) << part;
    EXPECT_TRUE(d.holding());
  }
  d = KeyDecoder();
  d.push("\x1b");
  ASSERT_FALSE(d.next());
  d.push("r");  // within the wait: Alt
  EXPECT_EQ(d.next(), KeyEvent::character(U'r', MOD_ALT));
  d.push("\x1b[");
  // Once the wait is over, ESC and [ can no longer start a sequence, so the two bytes are read as
  // Alt and the [ key, and nothing stays held.
  EXPECT_EQ(d.finish(), KeyEvent::character(U'[', MOD_ALT));
  EXPECT_FALSE(d.holding());
}

// The result is true when the end of the text is in code, and false inside an open string or a
// comment. Either quote is plain text within the other, ⍝ within a string starts no comment, and a
// line feed ends one.
TEST(GlyphEntry, ScanSourceText) {
  struct Case {
    const char* text;
    bool code;
  } cases[] = {
      {"", true},          {"1+2 ", true},        {"⍝ note", false},     {"⍝ note\n2", true},
      {"'", false},        {"'a", false},         {"'a'", true},         {"'\"'x", true},
      {"'⍝'", true},       {"\"abc", false},      {"\"abc\"", true},     {"\"a\"\"b", false},
      {"\"a\"\"b\"", true}, {"\"⍝\" 1", true},     {"x ⍝ \"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_source_text(c.text), c.code) << c.text;
}

TEST(GlyphEntry, FindBacktickName) {
  struct Case {
    const char* line;
    // Cursor and name start are byte offsets, not character counts: in the case with the comment,
    // ⍝ takes 3 bytes, the space 1 and the name with its backtick 5, which puts the cursor at 9.
    size_t cursor;
    std::optional<BacktickName> found;
  } cases[] = {
      {"`iota", 5, BacktickName{0, "iota"}},
      {"1+`io", 5, BacktickName{2, "io"}},
      {"1+`", 3, BacktickName{2, ""}},
      {"`iota 5", 7, std::nullopt},        // a space ends the name
      {"`rho`io", 7, BacktickName{4, "io"}},
      {"`rho1`", 5, std::nullopt},         // the last backtick only
      {"`iota", 3, BacktickName{0, "io"}},  // what is before the cursor
      {"\"`iota", 6, std::nullopt},
      {"⍝ `iota", 9, std::nullopt},
      {"'`'`iota", 8, BacktickName{3, "iota"}},
      {"iota", 4, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_backtick_name(c.line, c.cursor), c.found) << c.line;
}

// An exact name scores 0, a prefix 2 and letters found in order 4, with 1 more when the position
// is not 0. Hyphens in the name are skipped, so "gu" against "grade-up" at 0 gives 4. Letters out
// of order, or left over, give no score. Nothing typed counts as a prefix.
TEST(SymbolNames, Scores) {
  struct Case {
    const char* typed;
    const char* name;
    size_t position;
    std::optional<int> score;
  } cases[] = {
      {"iota", "iota", 0, 0},           {"iota", "iota", 2, 1},
      {"io", "iota", 0, 2},             {"io", "iota", 3, 3},
      {"gradeup", "grade-up", 0, 0},    {"gradeu", "grade-up", 0, 2},
      {"gu", "grade-up", 0, 4},         {"grup", "grade-up", 1, 5},
      {"gx", "grade-up", 0, std::nullopt}, {"ug", "grade-up", 0, std::nullopt},
      {"iotax", "iota", 0, std::nullopt}, {"rf", "reverse-first", 0, 4},
      {"", "iota", 0, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(name_match_score(c.typed, c.name, c.position), c.score) << c.typed << " " << c.name;
}

std::vector<std::string> glyphs_of(std::string_view typed) {
  std::vector<std::string> out;
  for (const GlyphCandidate& c : glyph_candidates(typed)) out.emplace_back(c.glyph);
  return out;
}

TEST(SymbolNames, Candidates) {
  using V = std::vector<std::string>;
  // The whole list is compared, so a fully typed name has to narrow the candidates to its own
  // glyph, not just put it first.
  EXPECT_EQ(glyphs_of("iota"), V{"⍳"});
  EXPECT_EQ(glyphs_of("IOTA"), V{"⍳"});
  EXPECT_EQ(glyphs_of("gradedown"), V{"⍒"});    // the name without its hyphens
  EXPECT_EQ(glyphs_of("rho"), V{"⍴"});
  EXPECT_EQ(glyphs_of("zzzz"), V{});
  // A meaning's name or an alias finds its record too.
  EXPECT_EQ(glyphs_of("magnitude"), V{"|"});
  EXPECT_EQ(glyphs_of("abs"), V{"|"});
  EXPECT_EQ(glyphs_of("min"), V{"⌊"});
  EXPECT_EQ(glyphs_of("circle"), V{"○"});       // the two records of ○ narrow to the first
}

TEST(SymbolNames, FormattedAndStyled) {
  // The text is glyph, name and then the keys that type the glyph with Alt, if it has some.
  // Styling works on this text again: bold cyan glyph, plain name, dim keys.
  EXPECT_EQ(format_symbol_text({"⍴", "rho"}), "⍴ rho r");
  EXPECT_EQ(format_symbol_text({"+", "add"}), "+ add");
  EXPECT_EQ(style_candidate("⍴ rho r"), "\x1b[1;36m⍴\x1b[0m rho \x1b[2mr\x1b[0m");
  EXPECT_EQ(style_candidate("⍸ where i _"), "\x1b[1;36m⍸\x1b[0m where \x1b[2mi _\x1b[0m");
  EXPECT_EQ(style_candidate("+ add"), "\x1b[1;36m+\x1b[0m add");
  // Text without the form of a known glyph followed by a name comes back unchanged, so messages
  // can go through the same function as candidates.
  for (const char* plain : {"Tab: symbol names", "unknown symbol", "… (Tab)", "⍴", "⍴ ", "x rho r"})
    EXPECT_EQ(style_candidate(plain), plain);
  EXPECT_EQ(style_hint("  [⍴ rho r, unknown symbol]"), "  [\x1b[1;36m⍴\x1b[0m rho \x1b[2mr\x1b[0m, unknown symbol]");
  EXPECT_EQ(style_hint("  ⍳:_-"), "  ⍳:_-");
  EXPECT_EQ(style_hint("  []"), "  []");
}

// One line edited by the REPL's hooks from terminal bytes.
struct Edited {
  LineEditor::Step step;
  std::string line;  // as the REPL gets it
  std::string screen;
  std::string shown;  // what the terminal shows
};

// Runs one read and gathers its results. A caller that passes an editor to keep its history must
// also pass the state its hooks were built on; otherwise the reset and the replacement below would
// act on a state the editor does not use.
Edited edit(std::string_view bytes, size_t columns = 80, LineEditor* reuse = nullptr,
            EditorStateRef state = std::make_shared<SharedEditorState>()) {
  LineEditor local(repl_editor_hooks(state));
  LineEditor& editor = reuse ? *reuse : local;
  {
    std::lock_guard lock(state->mutex);
    // Each read starts with nothing armed or pending, even when the editor is reused.
    state->state = EditorState{};
  }
  Edited out{LineEditor::Step::Editing, {}, {}, {}};
  editor.begin("      ", columns, out.screen);
  for (const KeyEvent& key : decode_all(bytes)) {
    out.step = editor.key(key, out.screen);
    // Keys after the end of the read are ignored, so "ab", a line feed and "cd" give "ab".
    if (out.step != LineEditor::Step::Editing) break;
  }
  // Enter can leave the typed name in the editor and the replacement in the state, so an accepted
  // line has to be combined with it. A read that is cancelled or still going on gives the editor's
  // text as it stands.
  out.line = out.step == LineEditor::Step::Accepted ? apply_pending_replacement(*state, editor.line()) : editor.line();
  // The replaced line is what goes into history, so recalling it brings back ⍳5 and not the
  // backtick name.
  if (out.step == LineEditor::Step::Accepted) editor.history().add(out.line);
  Screen screen(columns);
  screen.feed(out.screen);
  out.shown = screen.text();
  return out;
}

TEST(GlyphEntry, KeysGiveLines) {
  struct Case {
    const char* keys;
    const char* line;
  } cases[] = {
      {"`iota\t\r", "⍳"},
      {"`iota5\r", "⍳5"},
      {"`IoTa+\r", "⍳+"},
      {"`iota`rho\t\r", "⍳⍴"},      // a backtick finishes one name and starts the next
      {"`iota\r", "⍳"},
      {"1+`io\t\r", "1+⍳"},
      {"\"`iota\t\r", "\"`iota"},  // inside a string
      {"⍝ `iota\t\r", "⍝ `iota"},  // inside a comment
      {"`iota \r", "⍳ "},
      {"`iotx\x7f" "a\r", "⍳"},  // Backspace keeps the name armed
      {"`zzz5\r", "`zzz5"},
      {"`iota\x1b[D5\r", "`iot5a"},  // an arrow disarms
      {"\x1br\r", "⍴"},
      {"\x1bi_\r", "⍸"},
      {"\x1bi-\r", "⍸"},
      {"\x1bi \r", "⍳"},
      {"\x1bi\x1bi\r", "⍳"},
      {"\x1biz\r", "⍳z"},
      {"\x1bi\x7f\r", ""},
      {"\x1bi\x1b", ""},
      {"\x1bi\r", "⍳"},
      {"ab\x1b[D\x1bi\r", "a⍳b"},   // the terminator lands at the cursor
      {"\x1bi\x1b[D\r", "⍳"},       // the arrow does not move
      {"\x1bi\x1br\r", "⍳⍴"},
      {"\x03", ""},
  };
  // Each case gets a new editor and state, so the order of the cases does not matter.
  for (const Case& c : cases) EXPECT_EQ(edit(c.keys).line, c.line) << c.keys;
}

TEST(GlyphEntry, AcceptedNameShowsItsArrow) {
  const Edited e = edit("`iota\r");
  EXPECT_EQ(e.step, LineEditor::Step::Accepted);
  EXPECT_EQ(e.line, "⍳");
  // Enter leaves the typed name on the screen and adds the arrow after it. When another key ends
  // the name, as 5 does below, the line itself is changed and no arrow is needed.
  EXPECT_EQ(e.shown, "      `iota  → ⍳\n");
  EXPECT_EQ(edit("`iota5\r").shown, "      ⍳5\n");
  EXPECT_EQ(edit("\x1bi\r").shown, "        → ⍳\n");
}

TEST(GlyphEntry, RepeatCountsDisarm) {
  SharedEditorState shared;
  shared.state.armed = true;
  const KeyEvent five = KeyEvent::character(U'5');
  // A count of 2, or false as the fourth argument, gives no command and disarms. The flag is set
  // again before each call because the call before cleared it.
  EXPECT_FALSE(editor_key_handler(shared, five, 2, true, "`iota", 5));
  EXPECT_FALSE(shared.state.armed);
  shared.state.armed = true;
  EXPECT_FALSE(editor_key_handler(shared, five, 1, false, "`iota", 5));
  EXPECT_FALSE(shared.state.armed);
  shared.state.armed = true;
  EXPECT_EQ(editor_key_handler(shared, five, 1, true, "`iota", 5), EditorCommand::of(EditorCommand::Kind::Complete));
  // The handler does not change the line itself: it leaves the new text in pending and returns
  // Complete.
  EXPECT_EQ(shared.state.pending, "⍳5");
}

TEST(SymbolNames, Hints) {
  // Asks for the hint directly, so the text is unstyled and does not depend on the screen. The
  // keys must not end the line, since their results are ignored.
  auto hint = [](std::string_view keys) {
    auto state = std::make_shared<SharedEditorState>();
    LineEditor editor(repl_editor_hooks(state));
    std::string screen;
    editor.begin("", 200, screen);
    for (const KeyEvent& key : decode_all(keys)) editor.key(key, screen);
    return editor_hint(*state, editor.line(), editor.cursor());
  };
  EXPECT_EQ(hint("`"), "  [Tab: symbol names]");
  EXPECT_EQ(hint("`zzz"), "  [unknown symbol]");
  EXPECT_EQ(hint("`rho"), "  [⍴ rho r]");
  EXPECT_EQ(hint("x"), std::nullopt);
  EXPECT_EQ(hint("\"`rho"), std::nullopt);
  EXPECT_EQ(hint("\x1bi"), "  ⍳:_-");
  // More than six candidates: six and a pointer to Tab.
  const auto candidates = glyph_candidates("a");
  // Stops the test here if there are too few candidates, because the next check indexes the first
  // six.
  ASSERT_GT(candidates.size(), 6u);
  EXPECT_EQ(hint("`a"), "  [" + format_symbol_text(candidates[0]) + ", " + format_symbol_text(candidates[1]) + ", " +
                            format_symbol_text(candidates[2]) + ", " + format_symbol_text(candidates[3]) + ", " +
                            format_symbol_text(candidates[4]) + ", " + format_symbol_text(candidates[5]) +
                            ", … (Tab)]");
  // Exactly six is the edge: all are shown and no pointer to Tab follows.
  EXPECT_EQ(glyph_candidates("r").size(), 6u);
  EXPECT_FALSE(hint("`r")->ends_with("(Tab)]"));
}

TEST(LineEditor, HintShownStyledAfterTheCursor) {
  const Edited e = edit("`rho");
  EXPECT_NE(e.screen.find("`rho  [\x1b[1;36m⍴\x1b[0m rho \x1b[2mr\x1b[0m]"), std::string::npos) << e.screen;
  EXPECT_EQ(e.shown, "      `rho  [⍴ rho r]");
  Screen s(80);
  s.feed(e.screen);
  // Six columns of prompt and four of typed text put the cursor in column 10, so drawing the hint
  // must end by moving back.
  EXPECT_EQ(s.cursor(), (std::pair<size_t, size_t>{0, 10}));  // after "rho", before the hint
}

TEST(LineEditor, TwoTabsListCandidates) {
  const Edited once = edit("`r\t");
  EXPECT_EQ(once.line, "`r");
  // Several candidates fit, so the first Tab cannot choose: it rings and leaves the line alone.
  // The list waits for the second.
  EXPECT_NE(once.screen.find('\a'), std::string::npos);
  const Edited twice = edit("`r\t\t");
  EXPECT_EQ(twice.line, "`r");
  EXPECT_NE(twice.shown.find("⍴ rho r"), std::string::npos) << twice.shown;
  EXPECT_NE(twice.screen.find("\x1b[1;36m⍴\x1b[0m rho"), std::string::npos);
  // The line is drawn again below the list.
  EXPECT_GT(twice.shown.rfind("\n      `r  ["), twice.shown.find("⍴ rho r")) << twice.shown;
  const Edited none = edit("`zzz\t\t");  // nothing to list: only bells
  EXPECT_EQ(none.screen.find("\r\n"), std::string::npos);
  EXPECT_EQ(std::count(none.screen.begin(), none.screen.end(), '\a'), 2);
}

TEST(LineEditor, ManyCandidatesAskFirst) {
  // Uses a completion hook with n made-up entries, so the count can be set exactly. The two Tabs
  // ask for the list, and the answer follows as ordinary keys.
  auto list = [](size_t n, std::string_view answer) {
    EditorHooks hooks;
    hooks.complete = [n](std::string_view, size_t cursor) {
      Completion c{cursor, {}};
      for (size_t i = 0; i < n; ++i) c.entries.push_back({"e" + std::to_string(i), ""});
      return c;
    };
    LineEditor editor(std::move(hooks));
    std::string screen;
    editor.begin("> ", 80, screen);
    for (const KeyEvent& key : decode_all(std::string("\t\t") + std::string(answer))) editor.key(key, screen);
    Screen s(80);
    s.feed(screen);
    return s.text();
  };
  const std::string question = "Display all 101 possibilities? (y or n)";
  // A hundred entries are listed at once; one more brings the question, and nothing is listed
  // until y.
  EXPECT_EQ(list(100, "").find("Display all"), std::string::npos);
  EXPECT_NE(list(100, "").find("e99"), std::string::npos);
  EXPECT_NE(list(101, "").find(question), std::string::npos);
  EXPECT_EQ(list(101, "").find("e100"), std::string::npos);
  EXPECT_EQ(list(101, "n").find("e100"), std::string::npos);
  EXPECT_NE(list(101, "y").find("e100"), std::string::npos);
  // Below the question, down thirteen columns of eight rows, then the line again.
  const std::string listed = list(101, "y");
  EXPECT_NE(listed.find("(y or n)\ne0    e8    e16"), std::string::npos) << listed;
  // "e100" and a gap of two make columns 6 wide, and 80 / 6 gives 13. 101 entries then need 8
  // rows. The last column holds only e96 to e100, so the bottom row ends at e95. The prompt's
  // space is trimmed from the last line.
  EXPECT_TRUE(listed.ends_with("\ne7    e15   e23   e31   e39   e47   e55   e63   e71   e79   e87   e95\n>")) << listed;
}

TEST(LineEditor, EmacsKeys) {
  struct Case {
    const char* keys;
    const char* line;
  } cases[] = {
      {"abc\x01x\r", "xabc"},                 // Ctrl-A
      {"abc\x01\x05x\r", "abcx"},             // Ctrl-E
      {"abc\x02\x02\x7fx\r", "xbc"},          // Ctrl-B, Backspace
      {"abc\x1b[H\x1b[3~\r", "bc"},           // Home, Delete
      {"ab⍳c\x1b[D\x1b[D\x7f\r", "a⍳c"},      // by characters, not bytes
      {"ab⍳c\x02\x02\x04\r", "abc"},          // Ctrl-D deletes under the cursor
      {"one two\x17\r", "one "},              // Ctrl-W
      {"one two\x01\x06\x0b\x19\x19\r", "one twone two"},  // Ctrl-K, then Ctrl-Y twice
      {"abc\x02\x15\r", "c"},                 // Ctrl-U
      {"ab\x14\r", "ba"},                     // Ctrl-T at the end
      {"one two\x1b[1;5D\x1b[1;5D\x1b[1;5Cx\r", "onex two"},
      {"a\x1b\x7f" "b\r", "b"},               // Alt-Backspace
      {"a\xff" "b\r", "ab"},                  // a bad byte is dropped
      {"ab\ncd", "ab"},                       // a line feed accepts
  };
  // Edits show where the cursor went: in the Ctrl-K case it stands after the first o, "ne two" is
  // cut, and pasting it twice gives "one twone two".
  for (const Case& c : cases) EXPECT_EQ(edit(c.keys).line, c.line) << c.keys;
  const Edited bell = edit("a\xff");
  EXPECT_NE(bell.screen.find('\a'), std::string::npos);
}

TEST(LineEditor, EndsOfARead) {
  Edited e = edit("ab\x03");
  EXPECT_EQ(e.step, LineEditor::Step::Interrupted);
  EXPECT_EQ(e.shown, "      ab^C\n");
  e = edit("\x04");
  EXPECT_EQ(e.step, LineEditor::Step::EndOfInput);
  EXPECT_EQ(e.shown, "\n");
  // With text on the line and nothing under the cursor, Ctrl-D neither deletes nor ends the read.
  EXPECT_EQ(edit("a\x04").step, LineEditor::Step::Editing);
}

TEST(LineEditor, HistoryKeepsReplacedLines) {
  auto state = std::make_shared<SharedEditorState>();
  LineEditor editor(repl_editor_hooks(state));
  // The same editor and state go through all these reads, so history builds up from one to the
  // next.
  EXPECT_EQ(edit("`iota5\r", 80, &editor, state).line, "⍳5");
  EXPECT_EQ(edit("2\r", 80, &editor, state).line, "2");
  EXPECT_EQ(edit("2\r", 80, &editor, state).line, "2");
  EXPECT_EQ(edit("\r", 80, &editor, state).line, "");
  EXPECT_EQ(editor.history().entries().size(), 2u);  // no empty line, no repeat
  EXPECT_EQ(edit("\x1b[A\x1b[A\r", 80, &editor, state).line, "⍳5");
  EXPECT_EQ(edit("x\x10\x10\x0e\x0e\r", 80, &editor, state).line, "x");  // back down to the edited line
  History h;
  for (int i = 0; i < 150; ++i) h.add(std::to_string(i));
  EXPECT_EQ(h.entries().size(), History::LIMIT);
  // Of 0 to 149 the oldest go first: 50 to 149 stay, a hundred entries.
  EXPECT_EQ(h.entries().front(), "50");
}

TEST(LineEditor, WrapsAtTheTerminalWidth) {
  // Six columns of prompt and ten of text on a terminal eight wide.
  Edited e = edit("0123456789", 8);
  EXPECT_EQ(e.shown, "      01\n23456789\n");
  Screen s(8);
  s.feed(e.screen);
  // Prompt and text fill exactly 16 cells, two rows of eight. The editor has to force the wrap
  // itself; otherwise the cursor would still be waiting at the end of row 1.
  EXPECT_EQ(s.cursor(), (std::pair<size_t, size_t>{2, 0}));  // past the full row
  // Moving back up across the wrap, then inserting, redraws every row.
  e = edit("0123456789\x01x\x05", 8);
  EXPECT_EQ(e.shown, "      x0\n12345678\n9");
  s = Screen(8);
  s.feed(e.screen);
  // The inserted x makes 17 cells, so "9" moves to a third row and the end of the line is column 1
  // there.
  EXPECT_EQ(s.cursor(), (std::pair<size_t, size_t>{2, 1}));
  // A wide character that does not fit starts the next row.
  e = edit("a中", 8);
  EXPECT_EQ(e.shown, "      a\n中");
  e = edit("ab中\x02", 8);
  s = Screen(8);
  s.feed(e.screen);
  // The a and b fill row 0, so the place before the wide character is the start of row 1, not the
  // end of row 0.
  EXPECT_EQ(s.cursor(), (std::pair<size_t, size_t>{1, 0}));
}

}  // namespace
}  // namespace kavrel
