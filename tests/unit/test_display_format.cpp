// The monadic format, trimmed decimals, the display for output, plot ticks
// and scope names from records.
#include <gtest/gtest.h>

#include <cmath>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/keys.hpp"
#include "base/utf8.hpp"
#include "display/display_value.hpp"
#include "display/format.hpp"
#include "eval/session.hpp"
#include "items.hpp"
#include "number/float_text.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {


Ref<FunctionValue> function_of(std::string_view text) {
  static std::unique_ptr<Session> s = session_new();
  RunResult r = run_source(*s, text, RunOptions{});
  EXPECT_TRUE(r.function) << text;
  return r.function;
}

// The rows of a character result, and its shape.
struct Formatted {
  std::vector<uint64_t> dims;
  std::vector<std::string> rows;
};
Formatted formatted(const Item& v) {
  KindResult<Item> r = format_as_text(v);
  EXPECT_TRUE(r.has_value());
  Formatted out;
  if (!r) return out;
  std::span<const uint64_t> d = value_dims(*r);
  out.dims.assign(d.begin(), d.end());
  size_t w = d.empty() ? 1 : size_t(d.back());
  size_t n = value_count(*r);
  for (size_t i = 0; i < n; ++i) {
    if (i % (w ? w : 1) == 0) out.rows.emplace_back();
    Item e = value_ravel_item(*r, i);
    EXPECT_TRUE(e.is(Tag::Char));
    append_utf8(out.rows.back(), e.as_char());
  }
  return out;
}
using Rows = std::vector<std::string>;
using Dims_ = std::vector<uint64_t>;

}  // namespace

TEST(FormatFloatTrimmed, Cases) {
  struct Case {
    double x;
    const char* text;
  };
  for (Case c : {Case{0.1, "0.1"}, Case{2.0, "2"}, Case{-0.0, "0"}, Case{-0.00000000001, "0"},
                 Case{1.0 / 3, "0.3333333333"}, Case{-2.5, "-2.5"}, Case{0.00000000016, "0.0000000002"},
                 Case{1e20, "100000000000000000000"},
                 // Its shortest digits then zeros, not the expansion 99999999999999991611392.
                 Case{1e23, "100000000000000000000000"}, Case{-1e23, "-100000000000000000000000"},
                 Case{9007199254740993.0 * 8, "72057594037927940"}})
    EXPECT_EQ(format_float_trimmed(c.x), c.text) << c.x;
}

TEST(MonadicFormat, CharactersAndFunctionsPassThrough) {
  Item text = chars(U"abc");
  KindResult<Item> same = format_as_text(text);
  ASSERT_TRUE(same);
  EXPECT_TRUE(&same->as_array().store() == &text.as_array().store());
  EXPECT_EQ(formatted(chars(U"")).dims, Dims_{0});
  EXPECT_EQ(formatted(Item::function(function_of("+/"))).rows, Rows{"⟨+/⟩"});
  EXPECT_EQ(formatted(mixed({}, {Item::function(function_of("-"))})).rows, Rows{"⟨-⟩"});
}

TEST(MonadicFormat, NumbersAndVectors) {
  struct Case {
    Item value;
    const char* text;
  };
  const Case cases[] = {
      {F(2.5), "2.5"},
      {I(7), "7ₓ"},
      {F(-1e-7), "¯1ₑ¯7"},
      {floats({3}, {1, 0.25, -3}), "1 0.25 ¯3"},
      {floats({1}, {1.0 / 3}), "0.3333333333333333"},
      {ints({3}), "[1 2 3]ₓ"},
      {ints({1}, 5), "5ₓ"},  // one item is not written as a list
      {vec({B(true), B(false)}), "$t $f"},
  };
  for (const Case& c : cases) {
    Formatted f = formatted(c.value);
    EXPECT_EQ(f.rows, Rows{c.text});
    EXPECT_EQ(f.dims.size(), 1u);
  }
  EXPECT_EQ(formatted(floats({0}, {})).dims, Dims_{0});
  EXPECT_EQ(formatted(array_empty(Dims{3, 0}, I(0), false).value()).dims, (Dims_{3, 0}));
  EXPECT_EQ(formatted(array_empty(Dims{0, 4}, F(0), false).value()).dims, (Dims_{0, 0}));
  EXPECT_EQ(formatted(array_empty(Dims{0}, Item::function(function_of("+")), false).value()).dims, Dims_{0});
}

TEST(MonadicFormat, NumericMatricesAlignDecimals) {
  Formatted m = formatted(floats({2, 2}, {1, 2.5, 10, 3}));
  EXPECT_EQ(m.dims, (Dims_{2, 6}));
  EXPECT_EQ(m.rows, (Rows{" 1 2.5", "10 3  "}));
  // Planes keep the array's leading axes; the empty line between them is no row.
  Formatted cube = formatted(ints({2, 2, 2}, 9));
  EXPECT_EQ(cube.dims, (Dims_{2, 2, 7}));
  EXPECT_EQ(cube.rows, (Rows{" 9ₓ 10ₓ", "11ₓ 12ₓ", "13ₓ 14ₓ", "15ₓ 16ₓ"}));
}

TEST(MonadicFormat, MixedArraysInFormatMode) {
  // Numbers and texts side by side: a blank after a numeric column.
  EXPECT_EQ(formatted(mixed({I(1), C(U'a'), F(2.5)})).rows, Rows{"1ₓ a 2.5"});
  EXPECT_EQ(formatted(mixed({C(U'a'), C(U'b'), I(3)})).rows, Rows{"ab 3ₓ"});
  // A nested item flags its column: one more column and a blank after it.
  EXPECT_EQ(formatted(mixed({chars(U"ab"), floats({2}, {1, 2})})).rows, Rows{"ab  1 2  "});
  // A nested matrix gives its rows; the result is a matrix.
  Formatted f = formatted(mixed({I(1), floats({2, 2}, {1, 2.5, 10, 3})}));
  EXPECT_EQ(f.dims, (Dims_{2, 11}));
  EXPECT_EQ(f.rows, (Rows{"1ₓ  1 2.5  ", "   10 3    "}));
}

TEST(MonadicFormat, KeyedArraysUseTheDisplay) {
  Item v = value_set_axis_keys(ints({2}), {axis_keys_new({make_text("a"), make_text("b")}).value()}).value();
  Formatted f = formatted(v);
  ASSERT_FALSE(f.rows.empty());
  EXPECT_EQ(f.rows, Rows{unboxed_display_text(DisplaySettings{}, v)});
}

namespace {

// Draws a vector of n items as its items 0..n-1 kept under the budget, each
// three columns wide; the width a display needs is then easy to tell.
std::string row_renderer(const DisplaySettings& s, const Item& v, bool boxed) {
  uint64_t n = value_count(v);
  std::string line = boxed ? "|" : "";
  auto cell = [&](uint64_t i) { line += (i < 10 ? "  " : " ") + std::to_string(i); };
  if (s.column_budget == UNBOUNDED || 2 * s.column_budget >= n) {
    for (uint64_t i = 0; i < n; ++i) cell(i);
  } else {
    for (uint64_t i = 0; i < s.column_budget; ++i) cell(i);
    line += " …";
    for (uint64_t i = n - s.column_budget; i < n; ++i) cell(i);
  }
  return line + "\nend";
}

}  // namespace

TEST(DisplayValue, BoxingFollowsBoxAndFns) {
  DisplaySettings s;
  Item v = ints({3});
  struct Case {
    bool box, fns, inside;
    bool boxed;
  };
  for (Case c : {Case{false, false, false, false}, Case{true, false, false, true}, Case{true, false, true, false},
                 Case{true, true, true, true}, Case{false, true, true, false}}) {
    s.box = c.box;
    s.fns = c.fns;
    EXPECT_EQ(display_value_with(s, v, c.inside, &row_renderer).starts_with("|"), c.boxed)
        << c.box << c.fns << c.inside;
  }
}

TEST(DisplayValue, NarrowsToTheWidth) {
  DisplaySettings s;
  Item v = ints({100});
  EXPECT_EQ(display_value_with(s, v, false, &row_renderer), row_renderer(s, v, false));
  s.width = 20;
  // Budget k gives 6k + 2 columns: the largest that fits 20 is 3.
  EXPECT_EQ(display_value_with(s, v, false, &row_renderer), "  0  1  2 … 97 98 99\nend");
  s.width = 1;
  EXPECT_EQ(display_value_with(s, v, false, &row_renderer), "  0 … 99\nend");
  s.width = 2;
  EXPECT_EQ(display_value_with(s, v, false, &row_renderer), "  0 … 99\nend");
  s.width = 1000;  // fits at once
  EXPECT_EQ(display_value_with(s, ints({5}), false, &row_renderer), "  0  1  2  3  4\nend");
  // The caller's settings keep their budget.
  EXPECT_EQ(s.column_budget, UNBOUNDED);
}

TEST(DisplayValue, NarrowsEveryVectorOfAStrand) {
  std::vector<double> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(i);
  std::vector<double> many;
  for (int i = 0; i < 10000; ++i) many.push_back(i);
  const Item row = floats({10}, ten);
  const Item long_row = floats({10000}, many);
  DisplaySettings s;
  s.width = 20;
  EXPECT_EQ(display_value(s, mixed({row, row}), false), "(0 … 9 ⋄ 0 … 9)");
  // Rows over the limit keep the budget, not the edges, when that is less.
  std::vector<Item> rows(100000, long_row);
  s.width = 40;
  EXPECT_EQ(display_value(s, mixed(std::move(rows)), false), "(0 … 9999 ⋄ … ⋄ 0 … 9999)");
}

TEST(DisplayValue, ScalarIsOneLine) {
  EXPECT_EQ(display_value(DisplaySettings{}, F(2.5), false), "2.5");
  EXPECT_EQ(join_lines({"a", "b", ""}), "a\nb\n");
  EXPECT_EQ(join_lines({}), "");
}
