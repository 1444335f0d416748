// Source-form pieces of values.
#include <gtest/gtest.h>

#include <cmath>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "display/source_form.hpp"
#include "items.hpp"
#include "number/rational.hpp"

using namespace kavrel;
using kavrel::test::chars;
using kavrel::test::empty;
using kavrel::test::expect_error;
using kavrel::test::floats;
using kavrel::test::ints;
using kavrel::test::mixed;

namespace {

Item I(int64_t v) { return Item::integer(v); }
Item F(double x) { return Item::real(x); }
Item C(char32_t c) { return Item::character(c); }
Text T(const char* s) { return make_text(s); }

// The length goes into d before xs is moved, because a moved-from vector no longer promises its
// size.
Item vec(std::vector<Item> xs) {
  Dims d{xs.size()};
  return array_from_items(std::move(d), std::move(xs)).value();
}
// Takes one key list per axis. An empty list at rank 2 or more becomes a null Ref, which leaves
// that axis without keys; at rank 1 it builds real keys with no entries, which is how "⍬:⍬" is
// reached. A default Text inside a list marks one position without a key.
Item keyed(Item v, std::vector<std::vector<Text>> keys) {
  std::vector<Ref<AxisKeys>> ks;
  // The rank is read here while v is still whole; v is moved only in the return below.
  for (auto& k : keys) ks.push_back(k.empty() && value_rank(v) > 1 ? Ref<AxisKeys>() : axis_keys_new(std::move(k)).value());
  return value_set_axis_keys(std::move(v), std::move(ks)).value();
}
Item rank0(Item x) { return array_item_new(Dims{}, Storage::mixed({std::move(x)})); }
Item fn() { return Item::function(make_ref<FunctionValue>()); }

std::string src(const Item& v, SourceContext ctx = {}) { return value_to_source(v, ctx); }

}  // namespace

// A single major cell keeps a trailing ⋄, which tells shape 1 2, "[1 2 ⋄]", from the vector "[1
// 2]". Rows of one item get their own brackets, so shape 2 1 is "[[1] ⋄ [2]]". When every item is
// an integer, one ₓ after the closing bracket serves them all.
TEST(SourceForm, MatricesByMajorCells) {
  struct Case {
    Item value;
    const char* text;
  } cases[] = {
      {ints({2, 2}), "[1 2 ⋄ 3 4]ₓ"},
      {ints({1, 2}), "[1 2 ⋄]ₓ"},
      {ints({2, 1, 2}), "[[1 2 ⋄] ⋄ [3 4 ⋄]]ₓ"},
      {ints({2, 1}), "[[1] ⋄ [2]]ₓ"},
      {floats({2, 2}, {1.5, 2, -3, INFINITY}), "[1.5 2 ⋄ ¯3 ∞]"},
      // A nested reshape or keyed array is parenthesised, a nested vector is not.
      {mixed({1, 3}, {empty({2, 0}, I(0)), ints({2}), keyed(ints({1}), {{T("k")}})}),
       "[(2 0⍴0ₓ) [1 2]ₓ [\"k\":1]ₓ ⋄]"},
      {mixed({1, 1}, {keyed(ints({1, 1}), {{T("k")}, {}})}), "[[([[\"k\"];[0]]:[[1] ⋄]ₓ)] ⋄]"},
      {mixed({2, 1}, {chars(U"ab"), F(1.5)}), "[[\"ab\"] ⋄ [1.5]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(src(c.value), c.text);
}

// A vector of plain numeric rows is written in round brackets with ⋄ between the rows. One ₓ
// follows the whole if all rows are integers; beside a float row each integer carries its own, as
// in "(1ₓ 2ₓ ⋄ 0.5)". An empty or text item rules the row form out, and the items are bracketed
// one by one.
TEST(SourceForm, VectorsRowsAndBrackets) {
  struct Case {
    Item value;
    const char* text;
  } cases[] = {
      {ints({3}), "[1 2 3]ₓ"},
      {floats({1}, {0.5}), "[0.5]"},
      {floats({2}, {1e16, -0.25}), "[10000000000000000 ¯0.25]"},
      {vec({floats({2}, {1, 2}), floats({3}, {3, 4, 5})}), "(1 2 ⋄ 3 4 5)"},
      {vec({ints({2}), ints({3}, 3)}), "(1 2 ⋄ 3 4 5)ₓ"},
      {vec({ints({2}), floats({1}, {0.5})}), "(1ₓ 2ₓ ⋄ 0.5)"},
      {rank0(ints({2})), "⊂[1 2]ₓ"},
      {vec({ints({2}), empty({0}, I(0))}), "[[1 2]ₓ ⍬ₓ]"},
      {vec({ints({2}), chars(U"ab")}), "[[1 2]ₓ \"ab\"]"},
      {mixed({2}, {F(1.5), chars(U"a b")}), "[1.5 \"a b\"]"},
      {mixed({2}, {I(1), empty({2, 0}, I(0))}), "[1ₓ (2 0⍴0ₓ)]"},
  };
  for (const Case& c : cases) EXPECT_EQ(src(c.value), c.text);
}

// With no items to show, the fill decides the text: a float zero gives ⍬, an integer zero ⍬ₓ and a
// blank an empty quoted text. At higher ranks the shape is written out before ⍴ and the fill, so 0
// 3 and 2 0 stay distinct.
TEST(SourceForm, EmptyArraysByFill) {
  struct Case {
    Item value;
    const char* text;
  } cases[] = {
      {empty({0}, Item::boolean(false)), "0⍴$f"},
      {empty({0}, I(0)), "⍬ₓ"},
      {empty({0}, F(0)), "⍬"},
      {empty({0}, C(U' ')), "\"\""},
      {empty({2, 0}, I(0)), "2 0⍴0ₓ"},
      {empty({0, 3}, F(0)), "0 3⍴0"},
      {keyed(empty({0}, F(0)), {{}}), "⍬:⍬"},
  };
  for (const Case& c : cases) EXPECT_EQ(src(c.value), c.text);
}

// A position without a key is written as the bare item in a vector, but as its index from 0 in the
// key list of a matrix axis. An axis of one key is bracketed, "[\"r\"]".
TEST(SourceForm, KeysAndQuoting) {
  EXPECT_EQ(src(keyed(floats({2}, {1.5, 2.5}), {{T("a"), Text()}})), "[\"a\":1.5 2.5]");
  EXPECT_EQ(src(keyed(ints({2}), {{T("a\"b"), T("c")}})), "[\"a\"\"b\":1 \"c\":2]ₓ");
  // The first axis has null keys and so reads "0 1"; the second lacks only its middle key, so
  // index 1 stands between "x" and "z".
  Item m = keyed(ints({2, 3}), {{}, {T("x"), Text(), T("z")}});
  EXPECT_EQ(axis_keys_text(m, Elision{}), (std::vector<std::string>{"0 1", "\"x\" 1 \"z\""}));
  EXPECT_EQ(src(m), "[0 1;\"x\" 1 \"z\"]:[1 2 3 ⋄ 4 5 6]ₓ");
  EXPECT_EQ(src(keyed(ints({1, 2}), {{T("r")}, {}})), "[[\"r\"];0 1]:[1 2 ⋄]ₓ");

  EXPECT_EQ(quoted_literal_text("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(text_as_quoted_literal(chars(U"a\nb")), "\"a\nb\"");
  EXPECT_EQ(text_as_quoted_literal(C(U'é')), "\"é\"");
  // A newline may stand inside the quotes, but a tab or U+0085 has no quoted form, so the result
  // is empty and the caller needs another spelling.
  EXPECT_FALSE(text_as_quoted_literal(chars(U"a\tb")));
  EXPECT_FALSE(text_as_quoted_literal(chars(U"a\u0085")));
  EXPECT_FALSE(text_as_quoted_literal(ints({2})));
}

// Each enclosing level adds one ⊂, while an enclosed function takes the suffix ᵘ instead. What
// follows ⊂ is parenthesised if it has a blank at depth 0.
TEST(SourceForm, EnclosedItemsAndFunctions) {
  EXPECT_EQ(src(rank0(fn())), "+ᵘ");  // a bare function value is the primitive +
  EXPECT_EQ(src(rank0(rank0(F(2.5)))), "⊂⊂2.5");
  EXPECT_EQ(src(rank0(empty({2, 0}, I(0)))), "⊂(2 0⍴0ₓ)");
}

TEST(SourceForm, ParenthesizingScans) {
  SourceContext ctx;
  // Blanks and colons count only at depth 0 and outside quotes.
  EXPECT_EQ(source_parenthesized(chars(U"a b:c"), ctx), "\"a b:c\"");
  EXPECT_EQ(source_parenthesized(C(U' '), ctx), "' '");
  EXPECT_EQ(source_parenthesized(C(U':'), ctx), "':'");
  // The blank lies inside the brackets, at depth 1, so nothing is added; in the next case it lies
  // at depth 0.
  EXPECT_EQ(source_parenthesized(floats({2}, {1, 2}), ctx), "[1 2]");
  EXPECT_EQ(source_parenthesized(empty({1, 0}, F(0)), ctx), "(1 0⍴0)");
}

// Elision starts above the limit, not at it: 4 items are shown whole, while 10 keep 2 at each end.
// The keep check must not simply double its count, since twice UINT64_MAX wraps to UINT64_MAX - 1
// and would wrongly report an elision.
TEST(SourceForm, Elision) {
  SourceContext ctx;
  ctx.limit = 4;
  ctx.keep = 2;
  EXPECT_EQ(src(floats({10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), ctx), "[1 2 … 9 10]");
  EXPECT_EQ(src(ints({10}), ctx), "[1 2 … 9 10]ₓ");
  EXPECT_EQ(src(ints({4}), ctx), "[1 2 3 4]ₓ");
  EXPECT_EQ(src(ints({5, 1}), ctx), "[[1] ⋄ [2] ⋄ … ⋄ [4] ⋄ [5]]ₓ");
  // Keys are dropped together with their items, so "d" still stands beside 4.
  EXPECT_EQ(src(keyed(ints({5}), {{T("a"), T("b"), T("c"), T("d"), T("e")}}), ctx), "[\"a\":1 \"b\":2 … \"d\":4 \"e\":5]ₓ");
  // A keep count near the top of the range never elides.
  EXPECT_FALSE(Elision({true, UINT64_MAX}).elides(UINT64_MAX));
  EXPECT_TRUE(Elision({true, 0}).elides(1));
}

// The search goes down through nested items, and an empty array is judged by its fill, since it
// has no items to look at.
TEST(SourceForm, FunctionsInsideValues) {
  EXPECT_TRUE(value_holds_function(fn()));
  EXPECT_TRUE(value_holds_function(vec({I(1), fn()})));
  EXPECT_TRUE(value_holds_function(vec({I(1), vec({C(U'a'), fn()})})));
  EXPECT_TRUE(value_holds_function(empty({0}, fn())));
  EXPECT_FALSE(value_holds_function(ints({3})));
  EXPECT_FALSE(value_holds_function(vec({I(1), chars(U"ab")})));
  EXPECT_FALSE(value_holds_function(C(U'a')));
}

TEST(SourceForm, ParenthesesDecidedInsideOneText) {
  SourceContext ctx;
  // Each part is decided where it ends: quotes, doubled quotes and character
  // literals of brackets around it change nothing.
  const Item part = empty({1, 0}, F(0));
  EXPECT_EQ(src(mixed({4}, {chars(U"a\"b c"), C(U'('), part, C(U')')}), ctx), "[\"a\"\"b c\" '(' (1 0⍴0) ')']");
  EXPECT_EQ(src(mixed({3}, {C(U'['), mixed({2}, {part, C(U' ')}), chars(U"x:")}), ctx),
            "['[' [(1 0⍴0) ' '] \"x:\"]");
  // Parts inside parts, each by its own blanks and colons only.
  const Item keyed_rows = keyed(ints({1, 2}), {{T("k")}, {}});
  // The inner list is not parenthesised within the outer one, as its blanks are inside its own
  // brackets. Only keyed_rows, with a colon at depth 0, and part, with a blank there, are.
  Item nested = part;
  for (int level = 0; level < 2; level++) nested = mixed({3}, {keyed_rows, nested, F(2)});
  EXPECT_EQ(src(nested, ctx), "[([[\"k\"];0 1]:[1 2 ⋄]ₓ) [([[\"k\"];0 1]:[1 2 ⋄]ₓ) (1 0⍴0) 2] 2]");
  // Every level in parentheses, put in where each level began.
  Item wrapped = F(1);
  for (int level = 0; level < 3; level++) wrapped = keyed(mixed({1, 1}, {wrapped}), {{T("k")}, {}});
  EXPECT_EQ(src(wrapped, ctx), "[[\"k\"];[0]]:[[([[\"k\"];[0]]:[[([[\"k\"];[0]]:[[1] ⋄])] ⋄])] ⋄]");
  // Deep enough that a text rebuilt at each level would cost its square.
  Item chain = F(1);
  // Each step puts the chain so far first, so the text opens with 20000 brackets around the 1 and
  // then closes one level at a time, each after its own part.
  for (int level = 0; level < 20000; level++) chain = mixed({2}, {chain, part});
  std::string expected(20000, '[');
  expected += "1";
  for (int level = 0; level < 20000; level++) expected += " (1 0⍴0)]";
  EXPECT_EQ(src(chain, ctx), expected);
}
