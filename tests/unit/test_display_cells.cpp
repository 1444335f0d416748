// Display cells: the texts of element and marker cells under each renderer,
// the cells of truncated rows and the labels of the squad frame.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "base/utf8.hpp"
#include "display/display_cells.hpp"
#include "display/source_form.hpp"
#include "items.hpp"
#include "number/convert.hpp"
#include "number/text.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using Lines = std::vector<std::string>;

// The function value is left as constructed; the tests compare its cell with fmt_function_value of
// that same value, so its content does not matter.
Item fn() { return Item::function(make_ref<FunctionValue>()); }
Item matrix(Dims dims, std::vector<Item> xs) { return array_from_items(std::move(dims), std::move(xs)).value(); }
Item keyed(Item v, std::vector<Text> keys) { return value_set_axis_keys(std::move(v), {axis_keys_new(std::move(keys)).value()}).value(); }
// Doubles 1 k times in exact arithmetic. The k = 70 used below gives 1180591620717411303424, which
// is past the range of 64-bit integers.
Item big_power_of_two(int k) {
  BigInt n(1);
  for (int i = 0; i < k; i++) n = n * BigInt(2);
  return item_from_rational(Rational(n));
}

DisplayCell E(uint64_t p) { return DisplayCell::element(p); }

}  // namespace

// A marker takes part in number alignment as if it were a one-digit integer, with an integer width
// of 1 and no fraction, so it lines up in a column of numbers under each of the four renderers.
TEST(DisplayCells, MarkersAreAlignedInEveryRenderer) {
  Item v = vec({I(1), I(2)});
  DisplaySettings s;
  // The two flags run opposite ways: the numbers renderer sets its flag on meeting something other
  // than a character, and the boxed one clears all_chars. Both are shared by the whole loop, so a
  // change made by one marker would still show at the end.
  bool flag = false, all_chars = true;
  for (char32_t m : {kElidedRow, kElidedColumn, kElidedBoth}) {
    DisplayCell c = DisplayCell::mark(m);
    std::string text;
    append_utf8(text, m);
    for (const GridCell& t : {cell_text_numbers(c, v, s, flag), cell_text_framed(c, v, 0, s), cell_text_plain(c, v),
                              cell_text_boxed(c, v, s, 0, all_chars)}) {
      EXPECT_TRUE(t.numeric);
      EXPECT_EQ(t.block.lines, Lines{text});
      EXPECT_EQ(t.block.width, 1u);
      EXPECT_EQ(t.int_width, 1u);
      EXPECT_EQ(t.frac_width, 0u);
      EXPECT_FALSE(t.nested);
    }
  }
  EXPECT_FALSE(flag);
  EXPECT_TRUE(all_chars);
}

TEST(DisplayCells, NumbersRendererByElementKind) {
  DisplaySettings s;
  Item chars = typed<char32_t>({U'a', U'\t'});
  bool not_char = false;
  GridCell tab = cell_text_numbers(E(1), chars, s, not_char);
  // The boxed renderer writes the same character as \t.
  EXPECT_EQ(tab.block.lines, Lines{"\t"});  // unescaped here
  EXPECT_FALSE(tab.numeric);
  EXPECT_FALSE(not_char);

  Item nested_row = vec({I(3), I(4)});
  Item nested_matrix = array_empty(Dims{0, 3}, I(0), false).value();  // written as a reshape
  Item v = mixed({F(12.5), I(7), nested_row, nested_matrix, fn(), F(-3.25)});
  struct Case {
    uint64_t pos;
    std::string text;
    bool aligned;
    // The widths an aligned cell reports to either side of its decimal point, with the point
    // counted in the fraction: 12.5 gives 2 and 2, and ¯3.25 gives 2 and 3. Cells that are not
    // aligned report 0 for both.
    size_t iw, fw;
  } cases[] = {
      {0, number_display_text(s, F(12.5)), true, 2, 2},
      {1, number_display_text(s, I(7)), true, 2, 0},  // "ₓ" counts
      {2, source_parenthesized(nested_row, s.source_context()), false, 0, 0},
      {3, source_parenthesized(nested_matrix, s.source_context()), false, 0, 0},
      {4, fmt_function_value(v.as_array().store().items()[4].as_function()), false, 0, 0},
      {5, number_display_text(s, F(-3.25)), true, 2, 3},  // "¯" is one character
  };
  for (const Case& c : cases) {
    // Reset for each case, so that each of these cells has to set the flag by itself.
    not_char = false;
    GridCell t = cell_text_numbers(E(c.pos), v, s, not_char);
    EXPECT_EQ(t.block.lines, Lines{c.text}) << c.pos;
    EXPECT_EQ(t.numeric, c.aligned) << c.pos;
    EXPECT_EQ(t.int_width, c.iw) << c.pos;
    EXPECT_EQ(t.frac_width, c.fw) << c.pos;
    // This renderer writes an inner array as source text on one line, so even cells 2 and 3 do not
    // count as nested.
    EXPECT_FALSE(t.nested);
    EXPECT_TRUE(not_char);
  }
  // A reshape holds a blank at depth 0, so it comes in parentheses; a vector in brackets does not.
  EXPECT_EQ(cell_text_numbers(E(3), v, s, not_char).block.lines[0].front(), '(');
  EXPECT_EQ(cell_text_numbers(E(2), v, s, not_char).block.lines[0].front(), '[');
}

TEST(DisplayCells, FramedAndPlainRenderers) {
  DisplaySettings s;
  Item inner = matrix({2, 2}, {I(1), I(2), I(3), I(4)});
  Item v = mixed({I(5), inner, F(0.5)});
  // The offset is added to the cell's position, so the element read is number 1, the inner matrix.
  GridCell framed = cell_text_framed(E(0), v, 1, s);  // position 0 + offset 1
  EXPECT_EQ(framed.block.lines, text_lines(layout_array_text(inner, s)).lines);
  EXPECT_FALSE(framed.numeric);
  // Characters are counted, not bytes: two for each number with its suffix and one blank between
  // them.
  EXPECT_EQ(framed.block.width, 5u);  // "1ₓ 2ₓ"

  // The plain renderer takes no display settings, so the expected text comes from
  // item_display_text, which takes none either.
  GridCell plain = cell_text_plain(E(2), v);
  std::string expected;
  item_display_text(F(0.5), expected);
  EXPECT_EQ(plain.block.lines, Lines{expected});
  EXPECT_TRUE(plain.numeric);
  EXPECT_EQ(plain.int_width, 1u);
  EXPECT_EQ(plain.frac_width, 2u);
  GridCell two = cell_text_plain(E(1), v);
  // An inner matrix keeps its two rows here, where the numbers renderer would write it on one
  // line.
  EXPECT_EQ(two.block.lines.size(), 2u);
}

TEST(DisplayCells, BoxedEscapesControlCharactersOnly) {
  DisplaySettings s;
  struct Case {
    char32_t c;
    std::string text;
  } cases[] = {
      {U'\t', "\\t"},      {U'\n', "\\n"},       {U'\r', "\\r"},     {U'\0', "\\u{0}"}, {U'\x1b', "\\u{1b}"},
      {U'\x7f', "\\u{7f}"}, {U'\x9f', "\\u{9f}"}, {U'\xa0', "\xc2\xa0"}, {U'\'', "'"},     {U'\\', "\\"},
      {U'"', "\""},        {U'é', "é"},
  };
  for (const Case& c : cases) {
    Item v = typed<char32_t>({c.c});
    bool all_chars = true;
    GridCell t = cell_text_boxed(E(0), v, s, 0, all_chars);
    EXPECT_EQ(t.block.lines, Lines{c.text}) << uint32_t(c.c);
    EXPECT_FALSE(t.numeric);
    // An escape several characters long still stands for one character element, so the flag stays
    // up.
    EXPECT_TRUE(all_chars);
  }
}

TEST(DisplayCells, BoxedNumbersNestedAndFill) {
  DisplaySettings s;
  Item big = big_power_of_two(70);
  Item inner = matrix({2, 2}, {I(1), I(2), I(3), I(4)});
  Item v = mixed({big, inner, C(U'x'), fn()});
  bool all_chars = true;
  // kExactMarker asks for the number in full, by number_text; with 0 in its place, as below, the
  // display settings decide.
  GridCell exact = cell_text_boxed(E(0), v, s, kExactMarker, all_chars);
  EXPECT_EQ(exact.block.lines, Lines{number_text(big)});
  EXPECT_TRUE(exact.numeric);
  // A whole number has no fraction part, so its entire text counts as integer width.
  EXPECT_EQ(exact.int_width, utf8_count(number_text(big)));
  EXPECT_FALSE(all_chars);
  GridCell shown = cell_text_boxed(E(0), v, s, 0, all_chars);
  EXPECT_EQ(shown.block.lines, Lines{number_display_text(s, big)});
  // Without the marker numbers follow the display precision.
  s.prec = 3;
  // A precision of 3 counts significant digits: one before the point and two after.
  EXPECT_EQ(cell_text_boxed(E(0), mixed({F(3.14159)}), s, 0, all_chars).block.lines, Lines{"3.14"});
  s.prec = UNBOUNDED;

  GridCell nested = cell_text_boxed(E(1), v, s, 0, all_chars);
  // Unlike in the other renderers' checks, an inner array is flagged as nested here, and its block
  // is the complete inner box.
  EXPECT_TRUE(nested.nested);
  EXPECT_FALSE(nested.numeric);
  EXPECT_EQ(nested.block.lines, render_value_lines(inner, s).lines);

  // Raised again because the number cells above cleared it; the character must leave it up, and
  // the function after it must take it down.
  all_chars = true;
  cell_text_boxed(E(2), v, s, 0, all_chars);
  EXPECT_TRUE(all_chars);
  GridCell f = cell_text_boxed(E(3), v, s, 0, all_chars);
  EXPECT_EQ(f.block.lines, Lines{fmt_function_value(v.as_array().store().items()[3].as_function())});
  EXPECT_FALSE(all_chars);

  // An array without elements shows its fill item.
  Item none = array_empty(Dims{0}, C(U' '), false).value();
  all_chars = true;
  // Position 0 is asked for though the array holds no element; the renderer answers with the fill
  // item instead of reading the store.
  GridCell fill = cell_text_boxed(E(0), none, s, 0, all_chars);
  EXPECT_EQ(fill.block.lines, Lines{" "});
  Item zeros = array_empty(Dims{0, 3}, I(0), false).value();
  EXPECT_EQ(cell_text_boxed(E(0), zeros, s, 0, all_chars).block.lines, Lines{number_display_text(s, I(0))});
}

TEST(DisplayCells, BoxedKeyLabels) {
  DisplaySettings s;
  Item inner = matrix({2, 2}, {I(1), I(2), I(3), I(4)});
  Item v = keyed(mixed({F(1.5), inner, I(3)}), {make_text("ab"), make_text("é"), Text()});
  bool all_chars = true;
  GridCell num = cell_text_boxed(E(0), v, s, 0, all_chars);
  std::string text = number_display_text(s, F(1.5));
  EXPECT_EQ(num.block.lines, Lines{"ab:" + text});
  EXPECT_EQ(num.block.width, 3 + utf8_count(text));
  // "ab:" takes 3 and the digit before the point 1, so labelled numbers still align at their
  // points.
  EXPECT_EQ(num.int_width, 4u);  // the label counts
  EXPECT_EQ(num.frac_width, 2u);

  GridCell two = cell_text_boxed(E(1), v, s, 0, all_chars);
  Lines inner_lines = render_value_lines(inner, s).lines;
  ASSERT_EQ(two.block.lines.size(), inner_lines.size());
  EXPECT_EQ(two.block.lines[0], "é:" + inner_lines[0]);
  // "é:" is three bytes but two characters, so the later lines are indented by two blanks and the
  // width grows by 2.
  EXPECT_EQ(two.block.lines[1], "  " + inner_lines[1]);  // blanks by characters, not bytes
  EXPECT_EQ(two.block.width, render_value_lines(inner, s).width + 2);

  GridCell bare = cell_text_boxed(E(2), v, s, 0, all_chars);  // absent key: no label
  EXPECT_EQ(bare.block.lines, Lines{number_display_text(s, I(3))});
}

TEST(ElisionCells, TruncatedRowsAndColumns) {
  // Writes an element cell as its position and a marker cell as its character, so that a whole row
  // can be compared as one string.
  auto describe = [](const std::vector<DisplayCell>& cells) {
    std::string s;
    for (const DisplayCell& c : cells) {
      if (!s.empty()) s += ' ';
      if (c.is_marker()) append_utf8(s, char32_t(c.marker));
      else s += std::to_string(c.position);
    }
    return s;
  };
  // Keeping 1 of 5 columns at each end leaves 0 and 4, which a row starting at position 10 shows
  // as 10 and 14.
  RowColumns cols = row_columns_elided(5, true, 1);
  std::vector<DisplayCell> out;
  elision_cells(out, true, 10, cols);
  EXPECT_EQ(describe(out), "10 … 14");
  out.clear();
  // With false the row itself is hidden: ⋮ stands under each column shown, and ⋱ where the hidden
  // row meets the hidden columns.
  elision_cells(out, false, 10, cols);
  EXPECT_EQ(describe(out), "⋮ ⋱ ⋮");

  // A run of at most 2k entries is shown whole; without elision everything is.
  struct Case {
    uint64_t n;
    bool elide;
    // How many entries stay at each end. With 2, four entries fit whole and a fifth brings in the
    // marker. With 0, three entries shrink to the marker alone, while an empty run gets no marker
    // because nothing is hidden.
    uint64_t keep;
    std::string shown;
  } cases[] = {
      {4, true, 2, "0 1 2 3"}, {5, true, 2, "0 1 … 3 4"}, {5, false, 2, "0 1 2 3 4"}, {0, true, 0, ""}, {3, true, 0, "…"},
  };
  for (const Case& c : cases) {
    out.clear();
    elision_cells(out, true, 0, row_columns_elided(c.n, c.elide, c.keep));
    EXPECT_EQ(describe(out), c.shown) << c.n << " " << c.keep;
  }

  // The numbers are two half-open ranges around a single column: 0 up to 2, then 4, then 7 up to
  // 9. Columns 2, 3, 5 and 6 are passed over without a marker, so the hidden row has no ⋱ either.
  RowColumns middle{0, 2, RowColumns::Middle::Shown, 4, 7, 9};
  out.clear();
  elision_cells(out, true, 100, middle);
  EXPECT_EQ(describe(out), "100 101 104 107 108");
  out.clear();
  elision_cells(out, false, 100, middle);
  EXPECT_EQ(describe(out), "⋮ ⋮ ⋮ ⋮ ⋮");
}

// An axis is labelled by its key in quotes where there is one, and by its position otherwise. Rows
// have no keys here because of the null Ref, and column 1 has an absent key, so both fall back to
// numbers.
TEST(FrameAxisLabels, KeysOrPositions) {
  Item m = matrix({2, 3}, {I(1), I(2), I(3), I(4), I(5), I(6)});
  Item k = value_set_axis_keys(m, {Ref<AxisKeys>(), axis_keys_new({make_text("x"), Text(), make_text("it's")}).value()}).value();
  const uint64_t p0[] = {1, 0};
  EXPECT_EQ(frame_axis_labels(k, p0), (Lines{"1", quoted_literal_text("x")}));
  const uint64_t p1[] = {0, 1};
  EXPECT_EQ(frame_axis_labels(k, p1), (Lines{"0", "1"}));
  const uint64_t p2[] = {1, 2};
  EXPECT_EQ(frame_axis_labels(k, p2), (Lines{"1", quoted_literal_text("it's")}));
  // m still has no keys after k was made from it, so both of its labels are positions.
  EXPECT_EQ(frame_axis_labels(m, p2), (Lines{"1", "2"}));
}
