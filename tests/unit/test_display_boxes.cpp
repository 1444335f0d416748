// The boxed display: border and kind marks, nested boxes, empty arrays, and
// the trees of function values.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "display/boxes.hpp"
#include "display/display_text.hpp"
#include "display/trees.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

using Lines = std::vector<std::string>;

Item matrix(Dims dims, std::vector<Item> xs) { return array_from_items(std::move(dims), std::move(xs)).value(); }
Item text(std::u32string_view s) { return typed(std::vector<char32_t>(s.begin(), s.end())); }
Lines boxed(const Item& v, const DisplaySettings& s = {}) { return render_value_lines(v, s).lines; }
// Takes one list of keys, for a single axis; an empty Text() in it stands for an absent key.
Item keyed(Item v, std::vector<Text> keys) {
  return value_set_axis_keys(std::move(v), {axis_keys_new(std::move(keys)).value()}).value();
}

}  // namespace

// The top border carries the arrow of the last axis and the left border one mark per leading axis.
// An axis of length 0 shows ⊖ on top or ⌽ at the left, and the bottom border starts with the mark
// of the element kind.
TEST(DisplayBoxes, SimpleArrays) {
  struct Case {
    Item value;
    // Left empty where the exact text is not pinned; such a case is checked for even line widths
    // alone.
    Lines lines;
  } cases[] = {
      {ints({2, 3}, 0), {"┌→────┐", "↓0 1 2│", "│3 4 5│", "└ₓ────┘"}},
      {typed(std::vector<double>{1.5, 2, 3}), {"┌→──────┐", "│1.5 2 3│", "└~──────┘"}},
      {text(U"abc"), {"┌→──┐", "│abc│", "└───┘"}},
      {text(U"a\tb\x1b"), {"┌→─────────┐", "│a\\tb\\u{1b}│", "└──────────┘"}},
      {typed(std::vector<double>{}), {"┌⊖┐", "│0│", "└~┘"}},
      {array_empty({0, 3}, I(0), false).value(), {"┌→────┐", "⌽0 0 0│", "└ₓ────┘"}},
      {ints({1, 1, 1}), {"┌→─┐", "↓1 │", "↓  │", "└ₓ─┘"}},  // one ↓ per leading axis
      {typed(std::vector<Complex>{{1, 2}}), {}},
  };
  for (const Case& c : cases) {
    Lines got = boxed(c.value);
    if (!c.lines.empty()) {
      EXPECT_EQ(got, c.lines);
    }
    // Widths are compared in display columns, since border and mark characters take several bytes
    // and byte lengths would differ between lines that look even.
    for (const std::string& l : got) EXPECT_EQ(measure_text(l, Measure::Display), measure_text(got[0], Measure::Display)) << l;
  }
  // Four bytes: three for the corner in UTF-8 and one for the j.
  EXPECT_EQ(boxed(typed(std::vector<Complex>{{1, 2}})).back().substr(0, 4), "└j");
}

// A bare number is expected as its number text, while a rank-0 array goes through the array
// layout, so the two are compared with different functions.
TEST(DisplayBoxes, ScalarsAreNeverBoxed) {
  DisplaySettings s;
  EXPECT_EQ(boxed(F(2.5)), Lines{number_display_text(s, F(2.5))});
  EXPECT_EQ(boxed(item_to_rank0_array(F(2.5)).value()), Lines{layout_array_text(item_to_rank0_array(F(2.5)).value(), s)});
}

TEST(DisplayBoxes, NestedBoxes) {
  Item inner = typed(std::vector<double>{1, 2});
  Item v = mixed({inner, F(3)});
  // The outer box is 9 wide inside: a blank, the inner box of 5, a blank, the 3 and a closing
  // blank. The ∊ below marks a box that holds another.
  EXPECT_EQ(boxed(v), (Lines{"┌→────────┐",
                             "│ ┌→──┐ 3 │",
                             "│ │1 2│   │",
                             "│ └~──┘   │",
                             "└∊────────┘"}));
  // Cells of unequal height: the shorter ones stand on the first line.
  Item m = matrix({1, 2}, {text(U"ab"), C('c')});
  EXPECT_EQ(boxed(m), (Lines{"┌→───────┐", "↓ ┌→─┐ c │", "│ │ab│   │", "│ └──┘   │", "└∊───────┘"}));
}

TEST(DisplayBoxes, HiddenPositionsAndKeys) {
  DisplaySettings s;
  // The limit counts elements, not the length of an axis: the 3 by 3 matrix below is cut because
  // it has 9 of them, though neither axis passes 4. With edges at 1, the first and last position
  // of a cut axis stay.
  s.limit = 4;
  s.edges = 1;
  EXPECT_EQ(boxed(typed(std::vector<double>{1, 2, 3, 4, 5}), s), (Lines{"┌→────┐", "│1 … 5│", "└~────┘"}));
  EXPECT_EQ(boxed(matrix({3, 3}, {F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9)}), s),
            (Lines{"┌→────┐", "↓1 … 3│", "│⋮ ⋱ ⋮│", "│7 … 9│", "└~────┘"}));
  // A keyed vector labels its cells; a keyed character vector is separated.
  Item k = keyed(text(U"ab"), {make_text("x"), Text()});
  EXPECT_EQ(boxed(k), (Lines{"┌→────┐", "│x:a b│", "└─────┘"}));
  // A keyed matrix boxes its frame.
  Item km = value_set_axis_keys(matrix({1, 2}, {F(1), F(2)}), {Ref<AxisKeys>(), axis_keys_new({make_text("p"), make_text("q")}).value()}).value();
  // The null Ref leaves the rows without keys, so the column keys alone form an extra line above
  // the numbers.
  EXPECT_EQ(boxed(km), (Lines{"┌→──┐", "↓p q│", "│1 2│", "└~──┘"}));
}

TEST(DisplayBoxes, HugeEmptyArraysShowTheirEdges) {
  // No items, yet a trillion fill cells by its display dimensions.
  Item e = array_empty({0, 1000000, 1000000}, F(0), false).value();
  DisplaySettings all;
  // Even with no limit on elements the two long axes must be cut to their edges, or the fill cells
  // would have to be laid out one by one.
  all.limit = UNBOUNDED;
  all.edges = 1;
  Lines lines = boxed(e, all);
  EXPECT_EQ(lines, (Lines{"┌→────┐", "⌽0 … 0│", "↓⋮ ⋱ ⋮│", "│0 … 0│", "└~────┘"}));
}

TEST(DisplayBoxes, DrawBoxesPadsToTheInnerWidth) {
  TextBlock b = text_lines("ab", Measure::Display);
  const uint64_t d2[] = {1, 2};
  // With true, a blank goes on both sides of the text: 2 for "ab", 2 for the blanks and 2 for the
  // borders make the width of 6 checked next.
  EXPECT_EQ(draw_boxes(b, d2, "+", true).lines, (Lines{"┌→───┐", "↓ ab │", "└+───┘"}));
  EXPECT_EQ(draw_boxes(b, d2, "+", true).width, 6u);
  // The three leading axes 1, 0 and 1 need a line each for ↓, ⌽ and ↓, so the empty text is filled
  // out to three lines.
  const uint64_t d4[] = {1, 0, 1, 1};
  EXPECT_EQ(draw_boxes(text_lines("", Measure::Display), d4, "+", false).lines,
            (Lines{"┌→──┐", "↓   │", "⌽   │", "↓   │", "└+──┘"}));
  // Without dimensions there are no axis marks, but the kind mark stays.
  EXPECT_EQ(draw_boxes(b, {}, "+", false).lines, (Lines{"┌──┐", "│ab│", "└+─┘"}));
}

// The mark for characters is the border stroke itself, which is why boxes of text seem to have
// none. Rational and mixed share one mark.
TEST(DisplayBoxes, KindMarks) {
  struct Case {
    const char* kind;
    const char* mark;
  } cases[] = {{"boolean", "$"}, {"integer", "ₓ"}, {"float", "~"}, {"complex", "j"},
               {"character", "─"}, {"rational", "+"}, {"mixed", "+"}};
  for (const Case& c : cases) EXPECT_EQ(kind_mark(c.kind), c.mark);
}

TEST(DisplayTrees, BranchesAndPrefixes) {
  FunctionParts leaf_a{"a", {}}, leaf_b{"b", {}};
  FunctionParts two{"root", {leaf_a, leaf_b}};
  EXPECT_EQ(function_tree_text(two), "root\n├─ a\n└─ b");
  // Below a child with later siblings the prefix carries │ on; below the last child it is blank. A
  // line break in a label becomes ⋄, so that a node keeps to one line of the tree.
  FunctionParts deep{"∘", {FunctionParts{"¨", {FunctionParts{"+", {}}}}, FunctionParts{"x\ny", {FunctionParts{"z", {}}}}}};
  EXPECT_EQ(function_tree_text(deep), "∘\n├─ ¨\n│  └─ +\n└─ x ⋄ y\n   └─ z");
  EXPECT_EQ(function_tree_text(FunctionParts{"⍳", {}}), "⍳");
}
