// Whole values in source form, and numbers under the display precision.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "display/display_text.hpp"
#include "display/source_form.hpp"
#include "eval/session.hpp"
#include "items.hpp"
#include "number/rational.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

Item rank0(Item x) { return array_item_new(Dims{}, Storage::mixed({std::move(x)})); }
// Gives keys to a single axis. An empty list still makes real keys, so an empty vector comes out
// as "⍬:⍬".
Item with_keys(Item v, std::vector<Text> keys) { return value_set_axis_keys(std::move(v), {axis_keys_new(std::move(keys)).value()}).value(); }
// The shape is cloned before the names are set, so v keeps its own shape while the result uses the
// same storage. An empty Text leaves its axis unnamed, and only the length is written there.
Item with_names(Item v, std::vector<Text> names) {
  const Array& a = v.as_array();
  return array_item_with_shape(shape_set_axis_names(array_shape_clone(a.shape), std::move(names)), a.storage());
}
Item Q(int64_t n, int64_t d) { return Item::rational_box(Rational::from_i64_pair(n, d)); }

std::string src(const Item& v) { return value_to_source(v, SourceContext{}); }
std::string shown(uint64_t prec, const Item& n) {
  SourceContext c;
  c.prec = prec;
  return number_to_source(c, n);
}

// A function value from a line of the language.
Ref<FunctionValue> function_of(std::string_view text) {
  static std::unique_ptr<Session> s = session_new();
  RunResult r = run_source(*s, text, RunOptions{});
  EXPECT_TRUE(r.function) << text;
  return r.function;
}

}  // namespace

// The suffix ₓ tells the integer 1 from the float 1. Plain digits reach up to 1e16 and down to
// 0.000001; one power of ten further, the ₑ form takes over. Negative zero keeps its sign, and a
// rational that reduces to a whole number, such as 6/3, is written as an integer.
TEST(SourceFormOfValues, Numbers) {
  struct Case {
    Item number;
    const char* text;
  };
  const Case cases[] = {
      {F(1), "1"},
      {I(1), "1ₓ"},
      {B(true), "$t"},
      {B(false), "$f"},
      {F(-0.0), "¯0"},
      {I(-7), "¯7ₓ"},
      {F(1e17), "1ₑ17"},
      {F(1e16), "10000000000000000"},
      {F(0.000001), "0.000001"},
      {F(0.0000001), "1ₑ¯7"},
      {F(1.5e20), "1.5ₑ20"},
      {F(-INF), "¯∞"},
      {F(NaN), "$n"},
      {Z(0, -1), "0ⱼ¯1"},
      {Q(1, 3), "1ᵣ3"},
      {Q(-5, 2), "¯5ᵣ2"},
      {Q(6, 3), "2ₓ"},
  };
  for (const Case& c : cases) EXPECT_EQ(src(c.number), c.text);
}

// The precision counts significant digits, not decimals: at 3, 1234567 becomes 1230000 and
// 0.000123456 becomes 0.000123. Integers and rationals are exact and ignore it, and the two parts
// of a complex number are rounded separately. At 16 digits 0.1 + 0.2 rounds to 0.3; the 17th
// brings back the trailing 4.
TEST(SourceFormOfValues, NumbersUnderPrecision) {
  struct Case {
    uint64_t prec;
    Item number;
    const char* text;
  };
  const Case cases[] = {
      {3, F(3.14159), "3.14"},
      {3, F(1234567), "1230000"},
      {3, F(0.000123456), "0.000123"},
      {3, F(1.5e20), "1.5ₑ20"},
      {3, I(1234567), "1234567ₓ"},
      {3, Q(1, 3), "1ᵣ3"},
      {1, F(0.96), "1"},
      {1, F(2.5), "2"},  // ties to even on the binary value
      {1, F(3.5), "4"},
      {2, Z(1.234, -5.678), "1.2ⱼ¯5.7"},
      {3, F(INF), "∞"},
      {16, F(0.1 + 0.2), "0.3"},
      {17, F(0.1 + 0.2), "0.30000000000000004"},
      {UNBOUNDED, F(0.1 + 0.2), "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.prec, c.number), c.text) << c.prec;
}

// A lone newline is written by its code point, yet inside a text it stays in the quotes. One tab
// is enough to turn the whole text into code points. A quote is doubled in a text, but a single
// quote in a character literal is not.
TEST(SourceFormOfValues, CharactersAndTexts) {
  struct Case {
    Item value;
    const char* text;
  };
  const Case cases[] = {
      {C(U'a'), "'a'"},
      {C(U'\''), "'''"},
      {C(U'\n'), "•ucs 10"},
      {C(U'\u0085'), "•ucs 133"},
      {chars(U"a\nb"), "\"a\nb\""},
      {chars(U"say \"hi\""), "\"say \"\"hi\"\"\""},
      {chars(U"a\tb"), ",•ucs 97 9 98"},
      {chars(U""), "\"\""},
      // A plain text keeps only its literal: its keys are not written.
      {with_keys(chars(U"ab"), {make_text("x"), make_text("y")}), "\"ab\""},
  };
  for (const Case& c : cases) EXPECT_EQ(src(c.value), c.text);
}

// Axis names are written in the shape, before ⍴, and the items follow as a plain matrix; an array
// without names needs no such prefix unless it is empty.
TEST(SourceFormOfValues, Arrays) {
  struct Case {
    Item value;
    const char* text;
  };
  const Case cases[] = {
      {empty({0}, I(0)), "⍬ₓ"},
      {empty({0}, F(0)), "⍬"},
      {empty({0}, B(false)), "0⍴$f"},
      {empty({0, 3}, I(0)), "0 3⍴0ₓ"},
      {ints({1}, 5), "[5]ₓ"},
      {ints({3}, -1), "[¯1 0 1]ₓ"},
      {ints({1, 3}, 0), "[0 1 2 ⋄]ₓ"},
      {ints({2, 1}, 0), "[[0] ⋄ [1]]ₓ"},
      {ints({2, 3}, 0), "[0 1 2 ⋄ 3 4 5]ₓ"},
      {vec({ints({2}), ints({3}, 3)}), "(1 2 ⋄ 3 4 5)ₓ"},
      {mixed({floats({2}, {1.5, 2.5})}), "[[1.5 2.5]]"},
      {rank0(F(1)), "⊂1"},
      {with_names(ints({2, 3}, 0), {make_text("row"), make_text("col")}),
       "[\"row\":2 \"col\":3]⍴[0 1 2 ⋄ 3 4 5]ₓ"},
      {with_names(ints({2, 3}, 0), {Text(), make_text("col")}), "[2 \"col\":3]⍴[0 1 2 ⋄ 3 4 5]ₓ"},
      // Colons and blanks at depth 0 parenthesise an element.
      {mixed({I(1), with_keys(empty({0}, F(0)), {})}), "[1ₓ (⍬:⍬)]"},
      {mixed({I(1), chars(U"a\tb")}), "[1ₓ (,•ucs 97 9 98)]"},
      {mixed({I(1), empty({0, 3}, I(0))}), "[1ₓ (0 3⍴0ₓ)]"},
      {mixed({I(1), with_keys(ints({1}), {make_text("a")})}), "[1ₓ [\"a\":1]ₓ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(src(c.value), c.text);
}

TEST(SourceFormOfValues, Functions) {
  EXPECT_EQ(src(rank0(Item::function(function_of("+")))), "+ᵘ");
  EXPECT_EQ(src(Item::function(function_of("+"))), "+");
  EXPECT_EQ(src(Item::function(function_of("+/"))), "+/");
  // A text with a blank is grouped, whole or before a suffix.
  std::string dfn = src(Item::function(function_of("{⍵ + 1}")));
  EXPECT_EQ(dfn, "({⍵ + 1})");
  EXPECT_EQ(src(rank0(Item::function(function_of("{⍵ + 1}")))), "({⍵ + 1})ᵘ");
}

TEST(SourceFormOfValues, SystemFunctionsAndOperators) {
  SystemCallable named;
  named.name = "•csv";
  EXPECT_EQ(src(Item::function(FunctionValue::make_system(named))), "•csv");
  // A system function that no system name gives back does not read back.
  SystemCallable made;
  made.kind = SystemCallable::Kind::Regex;
  made.name = "•re";
  EXPECT_EQ(src(Item::function(FunctionValue::make_system(made))), "⟨•re⟩");

  static std::unique_ptr<Session> s = session_new();
  // An operator alone on a line comes back in op, not in function. The check after it is fatal
  // because the item is built from that op.
  RunResult r = run_source(*s, "¨", RunOptions{});
  ASSERT_TRUE(r.op);
  EXPECT_EQ(src(Item::op(r.op)), "¨");
}

// Two settings shorten a list: the limit with its keep count, and the column budget, which narrows
// vectors even when they are under the limit.
TEST(SourceFormOfValues, ListsShownInPart) {
  Buf<int64_t> b;
  for (int64_t i = 0; i < 2000; ++i) b.push_back(i);
  Item big = array_from_i64s(Dims{2000}, std::move(b)).value();
  SourceContext display;
  display.limit = 1000;
  display.keep = 3;
  EXPECT_EQ(value_to_source(big, display), "[0 1 2 … 1997 1998 1999]ₓ");
  EXPECT_EQ(value_to_source(ints({5}, 0), display), "[0 1 2 3 4]ₓ");
  // A narrowed vector keeps its budget at each end even under the limit.
  SourceContext narrow = display;
  // Five items are far below 1000, but more than one at each end, so the middle three are dropped.
  narrow.column_budget = 1;
  EXPECT_EQ(value_to_source(ints({5}, 0), narrow), "[0 … 4]ₓ");
  // Over the limit the smaller of the edges and the budget holds.
  narrow.column_budget = 5;
  EXPECT_EQ(value_to_source(big, narrow), "[0 1 2 … 1997 1998 1999]ₓ");
  // Other arrays follow the limit alone.
  SourceContext tiny;
  tiny.limit = 4;
  tiny.keep = 1;
  tiny.column_budget = 1;
  // The limit is measured against the six items, not the three rows; the cut is then made between
  // rows, one kept at each end.
  EXPECT_EQ(value_to_source(ints({3, 2}, 0), tiny), "[0 1 ⋄ … ⋄ 4 5]ₓ");
  // The rows of a vector of rows are vectors: the budget narrows them too,
  // under the limit and over it.
  Item rows = mixed({ints({10}, 0), ints({10}, 0)});
  narrow.column_budget = 1;
  EXPECT_EQ(value_to_source(rows, narrow), "(0 … 9 ⋄ 0 … 9)ₓ");
  // Three rows exceed one at each end, so the middle row goes too. The two rows of the case before
  // just fit and both stay.
  Item long_rows = mixed({big, big, big});
  EXPECT_EQ(value_to_source(long_rows, narrow), "(0 … 1999 ⋄ … ⋄ 0 … 1999)ₓ");
  // Without a budget the three rows are under the limit and all appear, while each row of 2000 is
  // over it and keeps 3 items at each end.
  narrow.column_budget = UNBOUNDED;
  EXPECT_EQ(value_to_source(long_rows, narrow),
            "(0 1 2 … 1997 1998 1999 ⋄ 0 1 2 … 1997 1998 1999 ⋄ 0 1 2 … 1997 1998 1999)ₓ");
}
