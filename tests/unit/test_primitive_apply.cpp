/*
 * Checks how primitives act on values by rendering each answer or error as a short text that can
 * be compared with an expected one. The calls take several roads: source text run in a fresh
 * session, apply_primitive called directly, and apply_primitive_axes when the axes come as a
 * value. Some tests set two roads against each other instead, such as quick_number against
 * number_item, and so need no expected value. The small builders of vectors, matrices, keys and
 * names unwrap their results without a check, so they must be given counts that fit. A Direct or
 * Axes object keeps one session for its whole test, so state set on it lasts until the test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "eval/session.hpp"
#include "number/items.hpp"
#include "number/text.hpp"
#include "primitive/dispatch.hpp"
#include "selection/views.hpp"
#include "shape_text.hpp"
#include "symbols/enums.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// Numbers carry their class: b Boolean, i integer, f float; arrays their
// dimensions (but vectors), keys as k=v and an empty array's prototype.
std::string describe(const Item& it) {
  // Scalars return from within the switch; arrays break out of it and are written below, item by
  // item.
  switch (it.tag()) {
    case Tag::Boolean: return it.as_bool() ? "b1" : "b0";
    case Tag::Integer: return "i" + std::to_string(it.as_int());
    case Tag::Float: return "f" + number_text(it);
    case Tag::Char: {
      std::string s = "'";
      append_utf8(s, it.as_char());
      return s + "'";
    }
    case Tag::Array: break;
    default: return number_text(it);
  }
  const Array& a = it.as_array();
  // A plain vector gets no prefix, a matrix one like "2,3,:", and an enclosed value of rank 0 a
  // bare ":", as in ":<<f1 f2>>".
  std::string s = test::shape_prefix(a.dims());
  const AxisInfo* info = a.axis_info();
  // Keys are shown for vectors alone. The list of keys may be empty when an array has other axis
  // information, so it is tested before its first entry is read, and that entry may itself be
  // null.
  const AxisKeys* keys = info && a.rank() == 1 && !info->keys.empty() ? info->keys[0].get() : nullptr;
  s += "<";
  for (size_t i = 0; i < a.count(); ++i) {
    if (i) s += " ";
    // A null entry is a position without a key; it prints as a plain item, as in "<i2 month=i3>".
    if (keys && keys->keys[i]) s += keys->keys[i]->text + "=";
    // Nested arrays recurse, so each level adds its own angle brackets and shape prefix.
    s += describe(value_ravel_item(it, i));
  }
  // An empty array has no items to show its kind, so the prototype is written: this is what tells
  // "<proto f0>" from "<proto i0>".
  if (a.count() == 0) s += "proto " + describe(fill_item(it));
  return s + ">";
}

// An error takes precedence over a value and is written as its code name, a space and its message.
// A run that gives neither reads "none".
std::string describe(const RunResult& r) {
  if (r.error) return std::string(error_code_name(r.error->kind.code())) + " " + r.error->message;
  if (r.value) return describe(*r.value);
  return "none";
}

// One row of a table: source text and the description its result must have. The pointers are not
// owned, and the tables fill them from string literals.
struct Case {
  const char* source;
  const char* expected;
};

// Each case gets a new session, so nothing one source assigns can reach the next. A mismatch does
// not stop the loop, and the source is printed to tell which row failed.
void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(describe(run_source(*s, c.source, RunOptions{})), c.expected) << c.source;
  }
}

// A number written plainly is a float and ₓ makes it an integer, so ≤3 gives f2 but ≤3ₓ gives i2.
// Where ⊃ joins vectors of unequal length, the shorter is padded with its fill: (1 2)(3 4 5)
// becomes the rows 1 2 0 and 3 4 5.
TEST(PrimitiveApply, SmallPrimitives) {
  const Case cases[] = {
      {"⍴5", "<proto i0>"},
      {"≢5", "i1"},
      {"≢1 2 3", "i3"},
      {"≡5", "i0"},
      {"≡1 2", "i1"},
      {"≡(1 2)(3 4)", "i2"},
      {"≡(1 (2 3))4", "i3"},
      {"1 2≡1 2", "b1"},
      {"1 2≡1 3", "b0"},
      {"1 2≢1 3", "b1"},
      {"\"ab\"≡\"ab\"", "b1"},
      {",5", "<f5>"},
      {",2 2⍴1 2 3 4", "<f1 f2 f3 f4>"},
      {"⍴⍪1 2 3", "<i3 i1>"},
      {"⍴⍪5", "<i1 i1>"},
      {"⍴⊂5", "<proto i0>"},
      {"≡⊂5", "i1"},
      {"⊆1 2", ":<<f1 f2>>"},
      {"≡⊆(1 2)(3 4)", "i2"},
      {"⊃(1 2)(3 4 5)", "2,3,:<f1 f2 f0 f3 f4 f5>"},
      {"⊃(1 2)3", "2,2,:<f1 f2 f3 f0>"},
      {"⊃1 2 3", "<f1 f2 f3>"},
      {"⊃⊂1 2", "<f1 f2>"},
      {"⊃5", "f5"},
      {"⍴⊃(1 2)(3 4)", "<i2 i2>"},
      {"≥2.5", "f3.5"},
      {"≤3", "f2"},
      {"≤3ₓ", "i2"},
      {"≥[1ₓ 2ₓ]", "<i2 i3>"},
      {"⍲3", "f9"},
      {"⍱3", "f6"},
      {"1⊣2", "f1"},
      {"⊣2", "f2"},
      {"1⊢2", "f2"},
      {"⌷1 2", "<f1 f2>"},
  };
  run_cases(cases);
}

// These functions have no meaning with a right argument alone. The message names the function by
// its word, not its glyph.
TEST(PrimitiveApply, ValenceMessages) {
  const Case cases[] = {
      {"<3", "SYNTAX less needs a left argument"},
      {"#3", "SYNTAX replicate needs a left argument"},
      {"∩3", "SYNTAX intersection needs a left argument"},
  };
  run_cases(cases);
}

Item vec(std::vector<int64_t> xs) {
  std::vector<Item> items;
  for (int64_t x : xs) items.push_back(Item::integer(x));
  // The count is read before the items are moved: within one call the order in which arguments are
  // evaluated is not fixed, so items.size() there could see a vector already emptied.
  const uint64_t n = items.size();
  return *array_from_items({n}, std::move(items));
}

// Gives a vector one key for each item; a null pointer leaves that position without a key. Keys
// for a single axis are passed, so v should have rank 1.
Item keyed(Item v, std::vector<const char*> keys) {
  std::vector<Text> texts;
  for (const char* k : keys) texts.push_back(k ? make_text(k) : Text());
  return *value_set_axis_keys(std::move(v), {*axis_keys_new(std::move(texts))});
}

// Gives one name for each axis of v, in axis order; a null pointer leaves that axis unnamed.
Item named(Item v, std::vector<const char*> names) {
  std::vector<Text> texts;
  for (const char* k : names) texts.push_back(k ? make_text(k) : Text());
  return *value_with_names_and_keys(std::move(v), std::move(texts));
}

// Fills the matrix row by row with 0, 1, 2 and so on, so matrix(2, 3) has the rows 0 1 2 and 3 4
// 5. Expected sums and products further down can be worked out from that.
Item matrix(uint64_t r, uint64_t c) {
  std::vector<Item> items;
  for (uint64_t i = 0; i < r * c; ++i) items.push_back(Item::integer(int64_t(i)));
  return *array_from_items({r, c}, std::move(items));
}

// Calls a primitive without going through source text. Members are initialised in the order they
// are declared, so s must stay above ctx, which is built from *s.
struct Direct {
  std::unique_ptr<Session> s = session_new();
  CallContext ctx{*s, SourceSpan{}};
  std::string operator()(PrimitiveCode code, std::optional<Item> left, const Item& right,
                         std::optional<size_t> axis = std::nullopt) {
    // Errors come back as text in the same form as those of a source run, so one string comparison
    // covers both outcomes.
    Result<Item> r = apply_primitive(code, left, right, axis, ctx);
    if (!r) return std::string(error_code_name(r.error().kind.code())) + " " + r.error().message;
    return describe(*r);
  }
};

constexpr PrimitiveCode PLUS{0, 0}, SHAPE{20, 0}, RAVEL{22, 0}, TABLE{29, 0}, NEST{24, 0}, UNKEY{6, 0};

// Three of these calls meet the shared refusal, shape at both valences among them, while nest
// answers with a message of its own.
TEST(PrimitiveApply, AxisChecks) {
  Direct apply;
  EXPECT_EQ(apply(PLUS, std::nullopt, vec({1}), 0), "SYNTAX axis is not supported by this primitive");
  EXPECT_EQ(apply(SHAPE, std::nullopt, vec({1}), 0), "SYNTAX axis is not supported by this primitive");
  EXPECT_EQ(apply(SHAPE, vec({1}), vec({1}), 0), "SYNTAX axis is not supported by this primitive");
  EXPECT_EQ(apply(NEST, std::nullopt, vec({1}), 0), "SYNTAX nest does not take an axis");
}

// The dispatch's own first and pick pass prototype mode clear: a coordinate
// outside the argument is an error there, whatever the session's mode.
TEST(PrimitiveApply, FirstAndPickThroughTheTable) {
  Direct apply;
  const std::optional<Item> one = Item::integer(1);
  // Without a left argument take gives the first item; in the next call reverse with a left 1
  // rotates by one place, so 1 2 3 becomes 2 3 1.
  EXPECT_EQ(apply(prim::take, std::nullopt, vec({4, 5})), "i4");
  EXPECT_EQ(apply(prim::reverse, one, vec({1, 2, 3})), "<i2 i3 i1>");
  // The flag stays set on this session, so the calls that should run without it have to come
  // first.
  apply.s->cell_loop_flag = true;
  EXPECT_EQ(apply(prim::pick, Item::integer(5), vec({4, 5})), "INDEX Pick coordinate is outside the array");
}

TEST(PrimitiveApply, NamesAndKeys) {
  Direct apply;
  const Item cm = named(matrix(2, 3), {"city", "month"});
  // Shape turns the axis names into the keys of its result: the axis city of length 2 gives
  // city=i2. An unnamed axis gives a position without a key.
  EXPECT_EQ(apply(SHAPE, std::nullopt, cm), "<city=i2 month=i3>");
  EXPECT_EQ(apply(SHAPE, std::nullopt, named(matrix(2, 3), {nullptr, "month"})), "<i2 month=i3>");
  // Ravel keeps neither names nor keys.
  Result<Item> r = apply_primitive(RAVEL, std::nullopt, keyed(vec({1, 2}), {"a", "b"}), std::nullopt, apply.ctx);
  ASSERT_TRUE(r);
  // With neither names nor keys left, the array carries no axis record at all, rather than an
  // empty one.
  EXPECT_EQ(r->as_array().axis_info(), nullptr);
  // Unkey drops the keys, keeps the names.
  Item kv = named(keyed(vec({1, 2}), {"a", "b"}), {"x"});
  EXPECT_EQ(apply(UNKEY, std::nullopt, kv), "<i1 i2>");
  r = apply_primitive(UNKEY, std::nullopt, kv, std::nullopt, apply.ctx);
  // The record must survive here because it still holds the name, and the next line reads through
  // it.
  ASSERT_TRUE(r && r->as_array().axis_info());
  EXPECT_EQ(r->as_array().axis_info()->names[0]->text, "x");
}

// Table turns an array of shape 2 3 4 into a matrix of 2 by 3×4 = 12. The first axis is unchanged
// and keeps its name and keys; the merged axis has neither, since it stands for both q and r.
TEST(PrimitiveApply, TableKeepsTheFirstAxis) {
  Direct apply;
  std::vector<Item> items(24, Item::integer(1));
  Item cube = named(*array_from_items({2, 3, 4}, std::move(items)), {"p", "q", "r"});
  // Keys are given for the first axis, one for each of its 2 positions; the null references leave
  // the other two axes without keys.
  cube = *value_set_axis_keys(std::move(cube), {*axis_keys_new({make_text("a"), make_text("b")}), Ref<AxisKeys>(),
                                                Ref<AxisKeys>()});
  Result<Item> t = apply_primitive(TABLE, std::nullopt, cube, std::nullopt, apply.ctx);
  ASSERT_TRUE(t);
  const Array& a = t->as_array();
  EXPECT_EQ(a.dims(), (Dims{2, 12}));
  ASSERT_TRUE(a.axis_info());
  EXPECT_EQ(a.axis_info()->names[0]->text, "p");
  EXPECT_FALSE(a.axis_info()->names[1]);
  EXPECT_EQ(a.axis_info()->keys[0]->keys[1]->text, "b");
  EXPECT_FALSE(a.axis_info()->keys[1]);
  // A matrix keeps both axes' names.
  t = apply_primitive(TABLE, std::nullopt, named(matrix(2, 3), {"x", "y"}), std::nullopt, apply.ctx);
  ASSERT_TRUE(t && t->as_array().axis_info());
  EXPECT_EQ(t->as_array().axis_info()->names[1]->text, "y");
}

// Covers scalar extension, descent into nested items, and the kind of an empty result. A bare []
// yields to the kind of the other side: with []ₓ the prototype stays an integer, with the float 1
// it becomes a float. Equality accepts a character against a number, while arithmetic and ordering
// refuse it.
TEST(ScalarApply, ShapesNestingAndPrototypes) {
  const Case cases[] = {
      {"1+1 2 3", "<f2 f3 f4>"},
      {"1ₓ+1ₓ 2ₓ", "<i2 i3>"},
      {"[1 2 ⋄ 3 4]×10 100", "2,2,:<f10 f20 f300 f400>"},
      {"(1 (2 3))+10", "<f11 <f12 f13>>"},
      {"1 2+1 2 3", "LENGTH array shapes do not agree"},
      {"[1 2 3 ⋄ 4 5 6]+1 2 3", "LENGTH array shapes do not agree"},
      {"[]+1", "<proto f0>"},
      {"[]=[]", "<proto b0>"},
      {"⌊[]", "<proto i0>"},
      {"[]+[]ₓ", "<proto i0>"},
      {"[]+[]ₓ+0.5", "<proto f0>"},
      {"\"ab\"=\"a\"", "<b1 b0>"},
      {"\"a\"≠1", "<b1>"},
      {"\"a\"×2", "DOMAIN expected numeric elements"},
      {"1<\"a\"", "DOMAIN expected numeric elements"},
      {"÷\"a\"", "DOMAIN expected numeric elements"},
      {"9○1", "DOMAIN circle code must be from 0 to 8"},
  };
  run_cases(cases);
}

constexpr PrimitiveCode LESS{4, 2}, LESS_EQUAL{4, 3}, GREATER{4, 4}, GREATER_EQUAL{4, 5}, TIMES{0, 2};

TEST(ScalarApply, NanIsUnorderedAndNestedEmptyKeepsStructure) {
  Direct apply;
  // A NaN on either side makes all four comparisons false. So ≤ cannot be computed as the negation
  // of >: with a NaN, > is false and its negation would be true.
  for (PrimitiveCode c : {LESS, LESS_EQUAL, GREATER, GREATER_EQUAL}) {
    EXPECT_EQ(apply(c, Item::real(NAN), Item::real(1.0)), "b0");
    EXPECT_EQ(apply(c, Item::real(1.0), Item::real(NAN)), "b0");
  }
  // An empty vector whose prototype is nested: the prototype stays nested.
  Item inner = vec({1, 2});
  // There are no items to multiply, so the result's structure can come only from the prototype,
  // the vector 1 2, whose numbers turn into zeros.
  Item empty = *array_empty({0}, inner, true);
  Result<Item> r = apply_primitive(TIMES, Item::real(2.0), empty, std::nullopt, apply.ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "<proto <f0 f0>>");  // a float left makes float zeros
}

TEST(ScalarApply, KeyedArgumentsAgreeByKey) {
  Direct apply;
  // a b + b c: the union of the keys, the holes read as the fill 0.
  EXPECT_EQ(apply(PLUS, keyed(vec({1, 2}), {"a", "b"}), keyed(vec({10, 20}), {"b", "c"})), "<a=i1 b=i12 c=i20>");
  // Items are matched by key and not by position, and the result follows the left side's order: a
  // is 1+20 and b is 2+10.
  EXPECT_EQ(apply(PLUS, keyed(vec({1, 2}), {"a", "b"}), keyed(vec({10, 20}), {"b", "a"})), "<a=i21 b=i12>");
  // Nested items go item by item, and still by key.
  std::vector<Item> nested{vec({1, 2}), Item::integer(5)};
  // Key a is missing on the right, so its nested vector 1 2 meets the fill 0 and keeps its values;
  // b is 5+100 = 105.
  Item n = keyed(*array_from_items({2}, std::move(nested)), {"a", "b"});
  EXPECT_EQ(apply(PLUS, n, keyed(vec({100}), {"b"})), "<a=<i1 i2> b=i105>");
  // A scalar keeps the keys of the other side.
  EXPECT_EQ(apply(TIMES, Item::integer(2), keyed(vec({1, 2}), {"x", "y"})), "<x=i2 y=i4>");
  // A position without a key cannot be matched by key, so the call is refused even though both
  // vectors have length 2.
  EXPECT_EQ(apply(PLUS, keyed(vec({1, 2}), {"a", nullptr}), keyed(vec({1, 2}), {"a", "b"})),
            "LENGTH array shapes do not agree");
}

// A keyed hole of a complex operand is its fill, the float 0, on whatever
// road the call takes: every dyadic scalar function gives what each gives
// position by position (its kind, its sign of zero and its NaN included).
TEST(ScalarApply, ComplexHolesReadAsTheFillOnEveryRoad) {
  const char* functions[] = {"+", "-", "×", "÷", "|", "⌊", "⌈", "*", "⍟", "π", "√", "!",
                             "∨", "∧", "⍲", "⍱", "=", "≠", "<", "≤", ">", "≥"};
  const char* complexes[] = {"(1J1 2J2)", "(0J1 ¯2J0.5)", "(3J1 0J0)"};
  // The other operand varies in kind and in awkward values: integers, a negative zero, a fraction,
  // Booleans, 0÷0, and complex numbers again.
  const char* others[] = {"(0 3)ₓ", "(0 ¯0)", "(1 1r3)", "(1 0=1)", "(0 (0÷0))", "(¯1 2.5)", "(0J¯1 1J1)"};
  for (const char* f : functions)
    for (const char* c : complexes)
      for (const char* o : others)
        for (auto [a, b] : {std::pair{c, o}, std::pair{o, c}}) {
          // A has the keys a and b, B has b and c. Each side therefore has one hole, A at c and B
          // at a, and swapping the operands puts the complex one on either side.
          const std::string pre =
              std::string("A←[\"a\" \"b\"]:") + a + " ⋄ B←[\"b\" \"c\"]:" + b + " ⋄ ";
          // Both tails run in a new session with the same assignments, so the first run cannot
          // affect the second.
          auto run = [&](const std::string& tail) {
            auto s = session_new();
            return describe(run_source(*s, pre + tail, RunOptions{}));
          };
          // The whole-array call is compared with the same function applied position by position
          // through ¨. Two refusals also count as agreement, provided their texts are the same.
          EXPECT_EQ(run(std::string("A") + f + "B"), run(std::string("A{⍺") + f + "⍵}¨B")) << pre << f;
        }
}

// ---------------------------------------------------------------------------
// Axis values.

Item text(std::string_view t) {
  // One character is made from each byte, so t has to be plain ASCII.
  std::vector<Item> items;
  for (char c : t) items.push_back(Item::character(char32_t(c)));
  const uint64_t n = items.size();
  return *array_from_items({n}, std::move(items));
}

// Builds a vector from ready-made items, nested ones included. The list may be empty; the integer
// 0 then serves as the prototype.
Item items(std::vector<Item> xs) {
  const uint64_t n = xs.size();
  return *array_from_items_or_empty({n}, std::move(xs), Item::integer(0));
}

// Holds 0 to 23 in the shape 2 3 4, last axis fastest.
Item cube() {
  std::vector<Item> xs;
  for (int64_t i = 0; i < 24; ++i) xs.push_back(Item::integer(i));
  return *array_from_items({2, 3, 4}, std::move(xs));
}

std::string error_text(const EvalError& e) { return std::string(error_code_name(e.kind.code())) + " " + e.message; }

// The quick road of two scalars gives what the number road gives, kind
// and value, wherever it takes a pair; it takes every pair of two finite
// floats, of two small integers or Booleans, and of a finite float and an
// integer or Boolean of magnitude up to 2^53.
TEST(ScalarApply, QuickComparisonsAgreeWithTheNumberRoad) {
  // Next to 1, doubles are about 2.2e-16 apart, so tiny is a gap of a few steps and apart one of
  // more than a hundred. Both still give values distinct from 1.
  const double tiny = 1e-15, apart = 3e-14;
  // INT64_MAX and INT64_MAX − 1 both round to 2^63 as doubles, and beyond 2^53 not every integer
  // has a double of its own. The pairs at these edges would show a road that converts when it
  // should not.
  const std::pair<Item, Item> pairs[] = {
      {Item::real(5), Item::real(2)},           {Item::real(2), Item::real(5)},
      {Item::real(2), Item::real(2)},           {Item::real(1), Item::real(1 + tiny)},
      {Item::real(1 + tiny), Item::real(1)},    {Item::real(1), Item::real(1 + apart)},
      {Item::real(-1 - apart), Item::real(-1)}, {Item::real(0.0), Item::real(-0.0)},
      {Item::real(0.0), Item::real(1e-300)},    {Item::real(-3.5), Item::real(7.25)},
      {Item::integer(3), Item::integer(3)},     {Item::integer(-4), Item::integer(9)},
      {Item::integer(INT64_MAX), Item::integer(INT64_MAX - 1)},
      {Item::boolean(true), Item::integer(1)},  {Item::boolean(false), Item::boolean(true)},
      {Item::real(2), Item::integer(2)},        {Item::integer(3), Item::real(3 + 3 * tiny)},
      {Item::real(1 + apart), Item::integer(1)}, {Item::boolean(true), Item::real(0.5)},
      {Item::integer(int64_t(1) << 53), Item::real(9007199254740992.0)},
      {Item::real(-9007199254740990.0), Item::integer(-(int64_t(1) << 53))},
  };
  // The comparisons are walked by number, which relies on their running without gaps from 0 to
  // GreaterEqual. One added after it would go untested until this bound is moved.
  for (size_t op = 0; op <= size_t(CompareOp::GreaterEqual); ++op) {
    ItemFunction f;
    f.kind = ItemFunction::Kind::Compare;
    f.compare = CompareOp(op);
    for (const auto& [x, y] : pairs) {
      Item quick;
      // The return value says whether the quick road took the pair, and the answer goes to the
      // last argument. It must hold before quick is looked at.
      ASSERT_TRUE(quick_number(f, &x, y, quick)) << op << " " << describe(x) << " " << describe(y);
      MsgResult<Item> road = number_item(f, &x, y);
      ASSERT_TRUE(road);
      EXPECT_EQ(describe(quick), describe(*road)) << op << " " << describe(x) << " " << describe(y);
    }
  }
  // An infinity, a NaN and a float against an integer past 2^53 or an
  // infinity are left to the road.
  ItemFunction less;
  less.kind = ItemFunction::Kind::Compare;
  less.compare = CompareOp::Less;
  Item out;
  // 2^53 + 1 has no double of its own and would round to 2^53, so converting it could change the
  // answer to a comparison.
  const Item inf = Item::real(INFINITY), nan = Item::real(NAN), one = Item::real(1),
             past = Item::integer((int64_t(1) << 53) + 1), two = Item::integer(2);
  EXPECT_FALSE(quick_number(less, &one, inf, out));
  EXPECT_FALSE(quick_number(less, &nan, one, out));
  EXPECT_FALSE(quick_number(less, &one, past, out));
  EXPECT_FALSE(quick_number(less, &past, one, out));
  EXPECT_FALSE(quick_number(less, &two, inf, out));
}

// The residue of two small integers or Booleans, or of two floats: the
// number road's value and kind, the divisor's sign, y itself by 0, −2^63 by
// −1, multiples within the tolerance, infinities and NaN.
TEST(ScalarApply, QuickResidueAgreesWithTheNumberRoad) {
  // The list is used for both x, the divisor, and y. INT64_MIN with −1 needs an answer of its own:
  // the quotient 2^63 does not fit, so the C++ remainder of that pair is undefined.
  const Item integers[] = {Item::integer(0),         Item::integer(1),         Item::integer(-1),
                           Item::integer(7),         Item::integer(-7),        Item::integer(3),
                           Item::integer(-3),        Item::integer(INT64_MAX), Item::integer(INT64_MIN),
                           Item::boolean(true),      Item::boolean(false),     Item::integer(1000003)};
  const Item floats[] = {Item::real(0.0),  Item::real(-0.0),     Item::real(2),        Item::real(-2),
                         Item::real(7.5),  Item::real(0.1),      Item::real(0.3),      Item::real(1e300),
                         Item::real(3e-14), Item::real(INFINITY), Item::real(-INFINITY), Item::real(NAN)};
  ItemFunction residue = scalar_valence_function(prim::residue, true);
  // Confirms that the lookup gave the function of two arguments before it is used on pairs.
  ASSERT_EQ(residue.kind, ItemFunction::Kind::Dyadic);
  // Pairs are formed within one list at a time, so an integer or Boolean is never tried against a
  // float here.
  for (std::span<const Item> values : {std::span<const Item>(integers), std::span<const Item>(floats)})
    for (const Item& x : values)
      for (const Item& y : values) {
        Item quick;
        ASSERT_TRUE(quick_number(residue, &x, y, quick)) << describe(x) << " " << describe(y);
        MsgResult<Item> road = number_item(residue, &x, y);
        ASSERT_TRUE(road);
        // The tags are compared apart from the text because describe marks only some kinds with a
        // letter.
        EXPECT_EQ(quick.tag(), road->tag()) << describe(x) << " | " << describe(y);
        EXPECT_EQ(describe(quick), describe(*road)) << describe(x) << " | " << describe(y);
      }
}

// Each row is read twice against rank 3, as a single axis and as a list. Negative axes count from
// the end, so −1 is 2 and −4 falls outside. A float passes if it is whole. A one-item vector
// counts as a single axis, but a 1 by 1 matrix does not, although it also holds one item.
TEST(AxisArguments, SingleAxisAndAxisLists) {
  const SourceSpan span{};
  struct Row {
    Item axes;
    const char* single;
    const char* list;
  };
  const Row rows[] = {
      {Item::integer(-1), "2", "2"},
      {Item::real(1.0), "1", "1"},
      {Item::integer(3), "DOMAIN axis must be within the array rank",
       "DOMAIN axes must be distinct and within the array rank"},
      {Item::integer(-4), "DOMAIN axis must be within the array rank",
       "DOMAIN axes must be distinct and within the array rank"},
      {vec({2, 0}), "RANK one axis is required", "2 0"},
      {vec({1, 1}), "RANK one axis is required", "DOMAIN axes must be distinct and within the array rank"},
      {vec({1}), "1", "1"},
      {Item::real(1.5), "DOMAIN axis must be an integer", "DOMAIN axis must be an integer"},
      {matrix(1, 1), "RANK one axis is required", "RANK axes must be a unit or vector"},
  };
  for (const Row& r : rows) {
    Result<size_t> one = single_axis_arg(r.axes, 3, span);
    EXPECT_EQ(one ? std::to_string(*one) : error_text(one.error()), r.single);
    Result<std::vector<size_t>> list = axes_arg(r.axes, 3, span);
    std::string got;
    // A list is written in the order given, so 2 0 stays "2 0" and shows that the axes are not
    // sorted.
    if (!list) got = error_text(list.error());
    else
      for (size_t a : *list) got += (got.empty() ? "" : " ") + std::to_string(a);
    EXPECT_EQ(got, r.list);
  }
}

TEST(AxisArguments, NamesResolve) {
  const SourceSpan span{};
  const Item xy = named(matrix(2, 3), {"x", "y"});
  auto y = resolve_axes(text("y"), xy, span);
  ASSERT_TRUE(y);
  // A single name gives a single number, not a vector of one.
  EXPECT_EQ(describe(*y), "i1");
  // Names and positions may be mixed in one list, and each name is replaced where it stands.
  auto mixed = resolve_axes(items({text("y"), Item::integer(0)}), xy, span);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(describe(*mixed), "<i1 i0>");
  EXPECT_EQ(error_text(resolve_axes(text("z"), xy, span).error()), "INDEX unknown axis: z");
  EXPECT_EQ(error_text(resolve_axes(text("x"), matrix(2, 3), span).error()), "INDEX unknown axis: x");
  EXPECT_EQ(describe(*resolve_axes(vec({0, 1}), xy, span)), "<i0 i1>");
  // A character vector is one name, however long, while a numeric vector is one reference for each
  // item.
  EXPECT_EQ(axis_refs_from_value(text("ab")).size(), 1u);
  EXPECT_EQ(axis_refs_from_value(vec({1, 2, 3})).size(), 3u);
}

// The operator() here hides the one in Direct, so a call through an Axes object has to give its
// axes as an item. The session and context are the inherited ones.
struct Axes : Direct {
  std::string operator()(PrimitiveCode code, std::optional<Item> left, const Item& right, const Item& axes) {
    Result<Item> r = apply_primitive_axes(code, left, right, axes, ctx);
    if (!r) return error_text(r.error());
    return describe(*r);
  }
};

TEST(AxisArguments, RavelOverAxes) {
  Axes apply;
  const Item c = named(cube(), {"p", "q", "r"});
  // Writes each length followed by the axis name if there is one, so "2p 12" is a named axis of 2
  // and an unnamed one of 12. A refusal is returned as its text.
  auto shape_of = [&](const Item& axes) {
    Result<Item> r = apply_primitive_axes(RAVEL, std::nullopt, c, axes, apply.ctx);
    if (!r) return error_text(r.error());
    std::string s;
    const AxisInfo* info = r->as_array().axis_info();
    for (size_t k = 0; k < r->as_array().rank(); ++k) {
      s += (k ? " " : "") + std::to_string(r->as_array().dims()[k]);
      if (info && !info->names.empty() && info->names[k]) s += info->names[k]->text;
    }
    return s;
  };
  // The listed axes are merged into one: 3×4 = 12 here and 2×3 = 6 in the next line. The merged
  // axis loses its name, and the others keep theirs.
  EXPECT_EQ(shape_of(vec({1, 2})), "2p 12");
  EXPECT_EQ(shape_of(vec({0, 1})), "6 4r");
  EXPECT_EQ(shape_of(vec({0, 2})), "DOMAIN ravel axes must be consecutive and ascending");
  EXPECT_EQ(shape_of(vec({2, 1})), "DOMAIN ravel axes must be consecutive and ascending");
  // Merging a single axis changes nothing, name included.
  EXPECT_EQ(shape_of(Item::integer(1)), "2p 3q 4r");
  // An empty list merges no axes and adds a last one of length 1, which leaves the number of items
  // at 24.
  EXPECT_EQ(shape_of(items({})), "2p 3q 4r 1");
  EXPECT_EQ(shape_of(items({text("q"), text("r")})), "2p 12");
  // The items keep their order.
  EXPECT_EQ(apply(RAVEL, std::nullopt, matrix(2, 2), vec({0, 1})), "<i0 i1 i2 i3>");
  EXPECT_EQ(apply(TABLE, std::nullopt, matrix(2, 2), Item::integer(0)), "SYNTAX table does not accept an axis");
}

// Each entry of the axis list says along which axis of the higher-rank argument the matching axis
// of the other lies. With 1 0 a 3 by 2 matrix is read transposed against a 2 by 3 one: the second
// item of the first row is 1 plus the 2 found at row 1, column 0, giving 3.
TEST(AxisArguments, ScalarFunctionsAlongAxes) {
  Axes apply;
  EXPECT_EQ(apply(PLUS, matrix(2, 3), vec({10, 20, 30}), Item::integer(1)), "2,3,:<i10 i21 i32 i13 i24 i35>");
  EXPECT_EQ(apply(PLUS, vec({10, 20, 30}), matrix(2, 3), Item::integer(1)), "2,3,:<i10 i21 i32 i13 i24 i35>");
  // Along axis 0 the vector has one number for each row: 10 is added to 0 1 2 and 20 to 3 4 5.
  EXPECT_EQ(apply(PLUS, matrix(2, 3), vec({10, 20}), Item::integer(0)), "2,3,:<i10 i11 i12 i23 i24 i25>");
  EXPECT_EQ(apply(PLUS, matrix(2, 3), vec({10, 20}), vec({0, 1})),
            "LENGTH pervasive-function axes must match the lower rank");
  // Axis 1 has length 3, so a vector of 2 does not fit, although it would along axis 0.
  EXPECT_EQ(apply(PLUS, matrix(2, 3), vec({10, 20}), Item::integer(1)),
            "LENGTH pervasive-function axis lengths differ");
  // A transposing pair of axes.
  EXPECT_EQ(apply(PLUS, matrix(2, 3), matrix(3, 2), vec({1, 0})), "2,3,:<i0 i3 i6 i4 i7 i10>");
  // Names resolve against the higher-rank side, left or right.
  const Item xy = named(matrix(2, 3), {"x", "y"});
  EXPECT_EQ(apply(TIMES, vec({1, 2, 3}), xy, text("y")), "2,3,:<i0 i2 i6 i3 i8 i15>");
  EXPECT_EQ(apply(TIMES, xy, vec({1, 2, 3}), text("y")), "2,3,:<i0 i2 i6 i3 i8 i15>");
}

TEST(AxisArguments, UnkeyAndSingleAxisRouting) {
  Axes apply;
  Item m = *value_set_axis_keys(matrix(2, 2), {*axis_keys_new({make_text("a"), make_text("b")}),
                                               *axis_keys_new({make_text("c"), make_text("d")})});
  // Clearing the keys of axis 1 must leave those of axis 0. When both axes are listed below, the
  // whole axis record goes.
  Result<Item> r = apply_primitive_axes(UNKEY, std::nullopt, m, Item::integer(1), apply.ctx);
  ASSERT_TRUE(r && r->as_array().axis_info());
  EXPECT_TRUE(r->as_array().axis_info()->keys[0]);
  EXPECT_FALSE(r->as_array().axis_info()->keys[1]);
  r = apply_primitive_axes(UNKEY, std::nullopt, m, vec({0, 1}), apply.ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_array().axis_info(), nullptr);
  // One axis for the rest: the axis check of the primitive itself.
  EXPECT_EQ(apply(SHAPE, std::nullopt, m, Item::integer(0)), "SYNTAX axis is not supported by this primitive");
  // The list of two is refused before shape's own axis check is reached, hence a different message
  // from the line above.
  EXPECT_EQ(apply(SHAPE, std::nullopt, m, vec({0, 1})), "RANK one axis is required");
  EXPECT_EQ(apply(RAVEL, std::nullopt, m, Item::integer(5)), "DOMAIN axes must be distinct and within the array rank");
}

// Iota with axes gives the selectors of the axes: keys where present,
// positions elsewhere; several axes give the vector of them.
TEST(AxisArguments, IotaGivesTheSelectorsOfAxes) {
  Axes apply;
  const Item m = matrix(2, 3);
  EXPECT_EQ(apply(prim::iota, std::nullopt, m, Item::integer(0)), "<i0 i1>");
  EXPECT_EQ(apply(prim::iota, std::nullopt, m, Item::integer(-1)), "<i0 i1 i2>");
  // The result follows the order of the list: axis 1 with its three positions comes first, then
  // axis 0 with two.
  EXPECT_EQ(apply(prim::iota, std::nullopt, m, vec({1, 0})), "<<i0 i1 i2> <i0 i1>>");
  const Item k = keyed(vec({10, 20, 30}), {"a", nullptr, "bc"});
  // A key comes out as a character vector even when it has one letter, and the position without a
  // key gives its number, 1.
  EXPECT_EQ(apply(prim::iota, std::nullopt, k, Item::integer(0)), "<<'a'> i1 <'b' 'c'>>");
  const Item xy = named(m, {"x", "y"});
  EXPECT_EQ(apply(prim::iota, std::nullopt, xy, text("y")), "<i0 i1 i2>");
  EXPECT_EQ(apply(prim::iota, std::nullopt, m, Item::integer(2)),
            "DOMAIN axes must be distinct and within the array rank");
  EXPECT_EQ(apply(prim::iota, std::nullopt, m, vec({0, 0})), "DOMAIN axes must be distinct and within the array rank");
  // A scalar has rank 0, so even axis 0 is outside it.
  EXPECT_EQ(apply(prim::iota, std::nullopt, Item::integer(5), Item::integer(0)),
            "DOMAIN axes must be distinct and within the array rank");
}

// Every primitive, at each valence it has, with and without axes, answers
// or refuses by its own rules: none is left unbuilt.
TEST(PrimitiveApply, EveryPrimitiveIsBuilt) {
  Direct apply;
  const Item rights[] = {matrix(2, 3), vec({1, 2}), Item::integer(1)};
  const Item lefts[] = {vec({0, 1}), Item::integer(1)};
  const Item axes[] = {Item::integer(0), vec({0, 1})};
  // Passes on a value or on an error of any code other than Unsupported, since the arguments are
  // not chosen to suit each primitive and many refusals are proper answers.
  auto built = [&](PrimitiveCode code, const std::optional<Item>& x, const Item& y, const Item* axis) {
    const Result<Item> r = axis ? apply_primitive_axes(code, x, y, *axis, apply.ctx)
                                : apply_primitive(code, x, y, std::nullopt, apply.ctx);
    const std::string name(primitive_metadata(code).name);
    EXPECT_TRUE(r || r.error().kind.code() != ErrorCode::Unsupported)
        << name << (x ? " dyadic" : " monadic") << (axis ? " with an axis: " : ": ") << r.error().message;
  };
  for (PrimitiveCode code : primitive_codes()) {
    const PrimitiveInfo& info = primitive_metadata(code);
    for (const Item& y : rights) {
      // A null pointer stands for a call without axes. The cast is needed because the list must
      // have one element type, which a bare nullptr next to pointers would not give.
      for (const Item* axis : {static_cast<const Item*>(nullptr), &axes[0], &axes[1]}) {
        // The inverse circle has no glyph: only the inverse of k○ reaches it, dyadically.
        if (info.monadic && code != prim::circle_inverse) built(code, std::nullopt, y, axis);
        if (info.dyadic)
          for (const Item& x : lefts) built(code, x, y, axis);
      }
    }
  }
}

}  // namespace
}  // namespace kavrel
