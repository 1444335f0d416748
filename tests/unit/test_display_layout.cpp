// The unboxed layout: text blocks and widths, shown positions under the limit,
// the aligned grid, the rules of layout_array_text and the keyed frames.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "display/display_text.hpp"
#include "display/layout.hpp"
#include "display/source_form.hpp"
#include "eval/system_names.hpp"
#include "execution/grapheme_width.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using Lines = std::vector<std::string>;

Item matrix(Dims dims, std::vector<Item> xs) { return array_from_items(std::move(dims), std::move(xs)).value(); }
// An empty key list gives that axis a null entry, which leaves it without keys. A key within a
// list may itself be an empty Text(), for a position without a name.
Item keyed(Item v, std::vector<std::vector<Text>> keys) {
  std::vector<Ref<AxisKeys>> lists;
  for (auto& k : keys) lists.push_back(k.empty() ? Ref<AxisKeys>() : axis_keys_new(std::move(k)).value());
  return value_set_axis_keys(std::move(v), std::move(lists)).value();
}
Item text(std::u32string_view s) { return typed(std::vector<char32_t>(s.begin(), s.end())); }
Lines split(const std::string& s) { return text_lines(s, Measure::Display).lines; }
// Writes the positions as one line that is easy to compare: indexes joined by blanks, with "_" for
// a gap, so 0 1 2, a gap and 4 5 6 read "0 1 2 _ 4 5 6".
std::string shown(const std::vector<ShownPosition>& ps) {
  std::string out;
  for (const ShownPosition& p : ps) out += (out.empty() ? "" : " ") + (p.gap ? std::string("_") : std::to_string(p.index));
  return out;
}

}  // namespace

// The two measures part on malformed bytes. An encoded surrogate takes 3 columns but is 1
// character, which agrees with counting only the bytes that do not continue a UTF-8 sequence. Some
// literals are split in two because a hex escape would otherwise take the following "b" as another
// digit.
TEST(DisplayWidth, GraphemeClustersAndCharacters) {
  struct Case {
    const char* text;
    size_t columns, characters;
  } cases[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"日本", 4, 2},             // wide
      {"e\u0301", 1, 2},          // combining acute joins its base
      {"\u200b", 0, 1},           // zero width space
      {"👍\U0001F3FD", 2, 2},     // emoji with a skin-tone modifier is one wide cluster
      {"¯3.25ₓ", 6, 6},
      {"a\xff" "b", 3, 3},        // a stray byte is one column
      {"┌→──┐⍳⍴", 7, 7},           // the lines of boxes, one column a code point
      {"─\u0301─", 2, 3},          // a mark joins even a box's line
      {"a\u200d" "b", 2, 3},       // a joiner joins what stands before it
      {"─日", 3, 2},
      {"\xed\xa0\x80", 3, 1},     // an encoded surrogate is three stray bytes
      {"─\xe2\x94", 3, 2},         // so is a cut sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measure_text(c.text, Measure::Display), c.columns) << c.text;
    EXPECT_EQ(measure_text(c.text, Measure::Characters), c.characters) << c.text;
  }
}

// A line feed at the end opens one more, empty line, so "ab\n日\n" has three lines, and even the
// empty text has one. The width is that of the widest line: 2 here, from "ab" as well as from the
// wide 日.
TEST(DisplayLayout, TextBlocksAndPadding) {
  TextBlock empty = text_lines("", Measure::Display);
  EXPECT_EQ(empty.lines, Lines{""});
  EXPECT_EQ(empty.width, 0u);
  TextBlock b = text_lines("ab\n日\n", Measure::Display);
  EXPECT_EQ(b.lines, (Lines{"ab", "日", ""}));
  EXPECT_EQ(b.width, 2u);
  // By characters each of the three signs counts once, so the second line wins with 3 against 2.
  EXPECT_EQ(text_lines("ab\n日本語", Measure::Characters).width, 3u);
  EXPECT_EQ(padded_line(b, 0), "ab");
  EXPECT_EQ(padded_line(b, 2), "  ");
  EXPECT_EQ(padded_line(b, 7), "  ");  // past the last line
  TextBlock wide = text_lines("日\na", Measure::Display);
  EXPECT_EQ(padded_line(wide, 1), "a ");
  // The block was measured in columns and is 2 wide. "a" is 1 in either measure, so the padding is
  // one blank again.
  EXPECT_EQ(padded_line(wide, 1, Measure::Characters), "a ");
}

// An axis is cut only when n is more than twice keep. With keep 3, six positions stay whole, while
// seven lose position 3 to a gap. With keep 0 any positions shrink to a lone gap, but an empty
// axis shows nothing, as 0 is not more than 0.
TEST(DisplayLayout, ShownPositionsOfAnAxis) {
  struct Case {
    uint64_t n;
    bool hide;
    uint64_t keep;
    const char* shown;
  } cases[] = {
      {6, true, 3, "0 1 2 3 4 5"},  // twice keep is never cut
      {7, true, 3, "0 1 2 _ 4 5 6"},
      {7, false, 3, "0 1 2 3 4 5 6"},
      {3, true, 0, "_"},
      {0, true, 0, ""},
      {2000, true, 1, "0 _ 1999"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(shown_positions(c.n, c.hide, c.keep)), c.shown) << c.n;
}

// The item count is held against limit 6: 2×3 is exactly 6 and hides nothing, while 7 does. A
// budget of 1 still cuts the last axis of 2×3, because 3 is more than twice 1. For 4×4 both rules
// apply and the last axis keeps min(2, 1) = 1.
TEST(DisplayLayout, WhichAxesHide) {
  DisplaySettings s;
  s.limit = 6;
  s.edges = 2;
  struct Case {
    Dims dims;
    uint64_t budget;
    bool leading, last;
    uint64_t last_keep;
  } cases[] = {
      {{2, 3}, UNBOUNDED, false, false, UNBOUNDED},
      {{0, 6}, UNBOUNDED, false, false, UNBOUNDED},  // an empty axis counts as 1
      {{7}, UNBOUNDED, true, true, 2},
      {{2, 3}, 1, false, true, 1},                // the budget alone cuts only the last axis
      {{4, 4}, 1, true, true, 1},                 // over the limit: the smaller keep
      {{1ull << 40, 1ull << 40}, UNBOUNDED, true, true, 2},  // past 64 bits is ∞
  };
  for (const Case& c : cases) {
    s.column_budget = c.budget;
    AxisHiding h = axis_hiding(c.dims, s);
    EXPECT_EQ(h.leading, c.leading);
    // The leading keep is the edges setting in every case, whether or not the leading axes hide
    // and whatever the column budget.
    EXPECT_EQ(h.leading_keep, 2u);
    EXPECT_EQ(h.last, c.last);
    // The keep of the last axis is compared only where that axis hides; the UNBOUNDED in the other
    // rows of the table is just a filler.
    if (c.last) {
      EXPECT_EQ(h.last_keep, c.last_keep);
    }
  }
}

TEST(DisplayLayout, NumericColumnsAlignOnThePoint) {
  std::vector<GridRow> rows(2);
  rows[0].cells.push_back(number_cell("3.25"));
  rows[1].cells.push_back(number_cell("10"));
  ColumnWidths w = column_widths(rows, 1, GridMode{true, true});
  EXPECT_EQ(w.num_int[0], 2u);
  // The fraction part includes the point: ".25" is 3 wide. With 2 for the "10" before it the
  // column is 5 wide, and "10" gets three blanks where the other row has its decimals.
  EXPECT_EQ(w.num_frac[0], 3u);
  EXPECT_EQ(w.widths[0], 5u);
  EXPECT_TRUE(w.numeric[0]);
  EXPECT_EQ(grid_lines(rows, w, GridMode{true, true}), (Lines{" 3.25", "10   "}));
}

TEST(DisplayLayout, TextCellsBesideNumbers) {
  // Text stands one space off the numbers, and a numeric column is wide enough
  // for that space; right_text decides the side of the rest.
  auto grid = [](bool right) {
    // In the first column "12.5" needs 4 columns, but "abcd" needs 4 and the space before it, so
    // the column becomes 5 wide and the number moves right by one.
    std::vector<GridRow> rows(3);
    rows[0].cells = {number_cell("12.5"), text_cell("x")};
    rows[1].cells = {text_cell("ab"), text_cell("long")};
    rows[2].cells = {text_cell("abcd"), mark_cell("…")};
    return grid_lines(rows, 2, GridMode{true, right});
  };
  EXPECT_EQ(grid(true), (Lines{" 12.5     x", "   ab  long", " abcd     …"}));
  // With the text on the left, "ab" starts right after its one space and the spare blanks follow
  // it. The mark stays at the right edge in both modes.
  EXPECT_EQ(grid(false), (Lines{" 12.5  x   ", " ab    long", " abcd     …"}));
}

// The first column is 2 wide because of "bb", and in this mode nothing is put between columns: the
// blank in "a c" is padding. The shorter cell "c" is filled up with a blank line, while
// blank_lines adds lines that are truly empty.
TEST(DisplayLayout, RowsTakeTheirTallestCell) {
  std::vector<GridRow> rows(2);
  rows[0].cells = {text_cell("a\nbb"), text_cell("c")};
  rows[1].blank_lines = 2;
  rows[1].cells = {text_cell("d"), text_cell("e")};
  EXPECT_EQ(grid_lines(rows, 2, GridMode{false, false}), (Lines{"a c", "bb ", "", "", "d e"}));
}

// In the first matrix 2.5 gets a blank after it, since 0.25 below has two decimals, so two blanks
// stand before the 3. Character columns touch. Blank lines between planes grow with the rank: one
// for rank 3, and two where the first axis of a rank-4 array steps.
TEST(DisplayLayout, GridsOfValues) {
  DisplaySettings s;
  struct Case {
    Item value;
    Lines lines;
  } cases[] = {
      {matrix({2, 3}, {F(1), F(2.5), F(3), F(10), F(0.25), F(6)}), {" 1 2.5  3", "10 0.25 6"}},
      {matrix({2, 3}, {C('a'), C('b'), C('c'), C('d'), C('e'), C('f')}), {"abc", "def"}},
      {matrix({2, 2, 2}, {F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8)}), {"1 2", "3 4", "", "5 6", "7 8"}},
      {matrix({2, 1, 1, 2}, {F(1), F(2), F(3), F(4)}), {"1 2", "", "", "3 4"}},
      {matrix({1, 2}, {C('a'), F(1.5)}), {"a 1.5"}},
      {matrix({2, 1}, {text(U"x y"), text(U"z")}), {"\"x y\"", "  \"z\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(layout_array_text(c.value, s)), c.lines);
}

// The expected text is built from the number texts themselves, so it does not depend on how an
// integer is spelled. The values 0 to 5 have one digit each, so the columns need no padding and a
// single blank joins them.
TEST(DisplayLayout, IntegerMatrixCellsUseTheNumberTexts) {
  DisplaySettings s;
  Item m = ints({2, 3}, 0);
  std::string lines;
  for (int r = 0; r < 2; r++) {
    if (r) lines += '\n';
    for (int c = 0; c < 3; c++) {
      std::string t = number_display_text(s, I(3 * r + c));
      lines += (c ? " " : "") + t;
    }
  }
  EXPECT_EQ(layout_array_text(m, s), lines);
}

TEST(DisplayLayout, HiddenRowsAndColumns) {
  DisplaySettings s;  // limit 1000, edges 3
  // 20000 items are over the limit of 1000, so rows 0 to 2 and 7 to 9 remain with one gap row
  // between them, seven lines in all.
  Lines lines = split(layout_array_text(ints({10, 2000}, 0), s));
  ASSERT_EQ(lines.size(), 7u);
  const std::string first = number_display_text(s, I(0));
  // The first column also holds larger numbers such as 18000, so the 0 is padded on the left and
  // the blanks must be skipped first.
  EXPECT_EQ(lines[0].substr(lines[0].find_first_not_of(' '), first.size()), first);
  EXPECT_NE(lines[0].find("…"), std::string::npos);
  // The last line is row 9, whose last item is 9 × 2000 + 1999 = 19999.
  EXPECT_NE(lines[6].find(number_display_text(s, I(19999))), std::string::npos);
  // The gap row: ⋮ in each of the six shown columns, ⋱ under the …
  const std::string& gap = lines[3];
  // Counts the marks across this one line, one for each shown column: three before the gap and
  // three after it.
  size_t rows = 0;
  for (size_t at = gap.find("⋮"); at != std::string::npos; at = gap.find("⋮", at + 1)) rows++;
  EXPECT_EQ(rows, 6u);
  // find gives byte offsets, and the marks take several bytes each, so the two prefixes are
  // compared by their display width instead.
  EXPECT_EQ(measure_text(gap.substr(0, gap.find("⋱")), Measure::Display),
            measure_text(lines[0].substr(0, lines[0].find("…")), Measure::Display));
  for (const std::string& l : lines) EXPECT_EQ(measure_text(l, Measure::Display), measure_text(lines[0], Measure::Display));

  DisplaySettings tight;
  tight.limit = 4;
  tight.edges = 1;
  EXPECT_EQ(split(layout_array_text(matrix({3, 3}, {F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9)}), tight)),
            (Lines{"1 … 3", "⋮ ⋱ ⋮", "7 … 9"}));
  // Hidden planes of a rank-3 array: one gap row between blank lines.
  Lines planes = split(layout_array_text(matrix({3, 1, 1}, {F(1), F(2), F(3)}), DisplaySettings{2, 1}));
  // Three items exceed the limit of 2, and edges 1 keeps the first and the last plane. The middle
  // one gives way to the gap.
  EXPECT_EQ(planes, (Lines{"1", "", "⋮", "", "3"}));
}

TEST(DisplayLayout, VectorsAndScalars) {
  DisplaySettings s;
  // One character more than the limit of 1000, so only three at each end remain. Dropping the
  // first character below gives exactly 1000, which is shown whole.
  std::u32string long_text(1001, U'm');
  long_text[0] = U'a', long_text[1] = U'b', long_text[2] = U'c';
  long_text[998] = U'x', long_text[999] = U'y', long_text[1000] = U'z';
  EXPECT_EQ(layout_array_text(text(long_text), s), "abc…xyz");
  EXPECT_EQ(layout_array_text(text(long_text.substr(1)), s).size(), 1000u);
  EXPECT_EQ(layout_array_text(text(U"abc"), s), "abc");
  EXPECT_EQ(layout_array_text(typed(std::vector<double>{1, 2.5, 3}), s), "1 2.5 3");
  std::vector<double> many(1500, 2.5);
  // Numbers have blanks around the gap mark, whereas the cut text above has none.
  EXPECT_EQ(layout_array_text(typed(many), s), "2.5 2.5 2.5 … 2.5 2.5 2.5");
  // Integer vectors, empty arrays, keyed vectors and scalars take their source form.
  for (const Item& v : {ints({3}, 0), ints({0, 3}), typed(std::vector<double>{}), keyed(ints({2}), {{make_text("a"), make_text("b")}}),
                        mixed({I(1), text(U"a\tb")}), I(4)})
    EXPECT_EQ(layout_array_text(v, s), v.is_number() ? number_display_text(s, v) : value_to_source(v, s.source_context()));
  EXPECT_EQ(layout_array_text(mixed({F(1.5), text(U"ab"), C('c')}), s), "1.5 \"ab\" 'c'");
}

// All cases are vectors, so the answer turns on the store, the item count, the keys and what is
// nested: a text inside a mixed vector is allowed, an integer vector is not.
TEST(DisplayLayout, PlainVectors) {
  struct Case {
    Item value;
    bool plain;
  } cases[] = {
      {typed(std::vector<double>{1, 2}), true},
      {typed(std::vector<double>{1}), false},  // one item
      {ints({3}), false},                      // integer store
      {text(U"ab"), false},                    // a plain text
      {text(U"a\n"), false},                   // control characters keep a text out as well
      {mixed({F(1), text(U"ab")}), true},
      {mixed({F(1), ints({2})}), false},
      {keyed(typed(std::vector<double>{1, 2}), {{make_text("a"), make_text("b")}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_vector(c.value), c.plain);
}

TEST(DisplayLayout, KeyedFrames) {
  DisplaySettings s;
  Item m = matrix({2, 2}, {F(1.5), F(2), F(3), F(4)});
  // The second column has no key, so its position 1 stands in the heading. Row keys are
  // right-justified in a column of their own, with a blank corner above them.
  Item both = keyed(m, {{make_text("a"), make_text("bb")}, {make_text("x"), Text()}});
  EXPECT_EQ(split(layout_array_text(both, s)), (Lines{"     x 1", " a 1.5 2", "bb   3 4"}));
  Item cols = keyed(m, {{}, {make_text("x"), make_text("y")}});
  EXPECT_EQ(split(layout_array_text(cols, s)), (Lines{"  x y", "1.5 2", "  3 4"}));
  Item rows = keyed(m, {{make_text("a"), make_text("b")}, {}});
  EXPECT_EQ(split(layout_array_text(rows, s)), (Lines{"a 1.5 2", "b   3 4"}));

  // Each plane gets a title, its key or else its index, followed by ⌷, and the column heading is
  // repeated under every title.
  Item cube = keyed(matrix({2, 1, 2}, {F(1), F(2), F(3), F(4)}), {{make_text("p"), Text()}, {}, {make_text("x"), make_text("y")}});
  EXPECT_EQ(split(layout_array_text(cube, s)), (Lines{"p⌷", "x y", "1 2", "", "1⌷", "x y", "3 4"}));
  DisplaySettings tight{2, 0};
  Item tall = keyed(matrix({3, 1, 1}, {F(1), F(2), F(3)}), {{}, {}, {make_text("x")}});
  // With edges 0 no plane is left to show, so neither a title nor a heading is written, just the
  // gap.
  EXPECT_EQ(split(layout_array_text(tall, tight)), (Lines{"⋮"}));
  DisplaySettings one{2, 1};
  EXPECT_EQ(split(layout_array_text(tall, one)), (Lines{"0⌷", "x", "1", "", "⋮", "", "2⌷", "x", "3"}));
  // Items show their own unboxed text, right-justified.
  Item nested = keyed(matrix({1, 2}, {text(U"abc"), F(2)}), {{}, {make_text("k"), make_text("l")}});
  // The text stands without quotes here, unlike in the matrix without keys, where it is written "x
  // y" with them.
  EXPECT_EQ(split(layout_array_text(nested, s)), (Lines{"  k l", "abc 2"}));
}

TEST(DisplayLayout, FunctionsShowTheirSourceInAngles) {
  DisplaySettings s;
  Item f = Item::function(system_function_value("•nc"));
  EXPECT_EQ(layout_array_text(f, s), "⟨•nc⟩");
  EXPECT_EQ(layout_array_text(array_from_items({1, 2}, {F(1.5), f}).value(), s), "1.5 ⟨•nc⟩");
}
