#include <gtest/gtest.h>

#include <span>
#include <string>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/rebuild.hpp"
#include "base/utf8.hpp"
#include "eval/session.hpp"
#include "number/convert.hpp"
#include "number/text.hpp"
#include "primitive/catenate.hpp"
#include "primitive/characters.hpp"
#include "primitive/primitives.hpp"
#include "primitive/structural.hpp"
#include "structural_fixture.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

using namespace structural_test;

TEST_F(Structural, IndexGenerator) {
  const Case cases[] = {
      {"⍳5", "f64 <0 1 2 3 4>"},
      {"⍳5ₓ", "u8 <0ₓ 1ₓ 2ₓ 3ₓ 4ₓ>"},
      {"⍳0", "f64 <>"},
      {"⍳¯3", "f64 <2 1 0>"},
      {"⍳¯3ₓ", "u8 <2ₓ 1ₓ 0ₓ>"},
      {"⍳,5", "f64 <0 1 2 3 4>"},
      {"⍳2 2", "mixed 2,2,:<f64 <0 0> f64 <0 1> f64 <1 0> f64 <1 1>>"},
      {"⍳2 ¯2", "mixed 2,2,:<f64 <0 1> f64 <0 0> f64 <1 1> f64 <1 0>>"},
      {"⍳2ₓ 1ₓ", "mixed 2,1,:<u8 <0ₓ 0ₓ> u8 <1ₓ 0ₓ>>"},
      {"⍳⍬", "mixed :<f64 <>>"},
      {"⍳2 0", "mixed 2,0,:<>"},
      {"⍳2 2⍴1", "RANK iota needs a unit or vector shape"},
      {"⍳2.5", "DOMAIN invalid iota dimension"},
      {"⍳'a'", "DOMAIN invalid iota dimension"},
      {"⍳100000 100000", "LIMIT iota exceeds array limits"},
      {"⍳129⍴1", "LIMIT iota exceeds array limits"},
      {"⍳¯9223372036854775808ₓ", "LIMIT iota exceeds array limits"},
      {"⍳1ₑ30", "LIMIT invalid iota dimension"},
  };
  run_cases(cases);
}

TEST_F(Structural, IndexGeneratorWidthFollowsTheBound) {
  const std::pair<const char*, const char*> widths[] = {
      {"⍳256ₓ", "u8"}, {"⍳257ₓ", "i16"}, {"⍳32768ₓ", "i16"}, {"⍳32769ₓ", "i32"}, {"⍳1ₓ", "u8"},
  };
  for (auto [source, kind] : widths) EXPECT_EQ(kind_of(eval(source).as_array()), kind) << source;
  Item v = eval("⍳¯300ₓ");
  EXPECT_EQ(describe(value_ravel_item(v, 0)), "299ₓ");
  EXPECT_EQ(describe(value_ravel_item(v, 299)), "0ₓ");
  // The fill of a coordinate array is the zero vector of the same exactness.
  EXPECT_EQ(describe(fill_item(eval("⍳0ₓ 2ₓ"))), "u8 <0ₓ 0ₓ>");
  EXPECT_EQ(describe(fill_item(eval("⍳0 2"))), "f64 <0 0>");
}

TEST_F(Structural, Reshape) {
  const Case cases[] = {
      {"2 3⍴1 2", "f64 2,3,:<1 2 1 2 1 2>"},
      {"5⍴⍳3ₓ", "u8 <0ₓ 1ₓ 2ₓ 0ₓ 1ₓ>"},
      {"2⍴⍳3ₓ", "u8 <0ₓ 1ₓ>"},
      {"3⍴\"\"", "char <' ' ' ' ' '>"},
      {"3⍴⍬", "f64 <0 0 0>"},
      {"⍬⍴1 2", "f64 :<1>"},
      {"3⍴7", "f64 <7 7 7>"},
      {"2 2⍴\"ab\" 3", "mixed 2,2,:<char <'a' 'b'> 3 char <'a' 'b'> 3>"},
      {"0 2⍴1 2", "f64 0,2,:<>"},
      {"3 2⍴2 3⍴⍳6", "f64 3,2,:<0 1 2 3 4 5>"},
      {"2 3⍴2 3⍴⍳6ₓ", "u8 2,3,:<0ₓ 1ₓ 2ₓ 3ₓ 4ₓ 5ₓ>"},
      {"2 ¯3⍴0", "DOMAIN invalid dimension"},
      {"2 2.5⍴0", "DOMAIN invalid dimension"},
      {"1ₑ30⍴0", "LIMIT invalid dimension"},
      {"(2.0000000000000004)⍴7", "f64 <7 7>"},
      {"(2 2⍴1)⍴0", "RANK shape must be a unit or vector"},
      {"100000 100000⍴0", "LIMIT shape exceeds array limits"},
      {"0 100000 100000⍴0", "f64 0,100000,100000,:<>"},
  };
  run_cases(cases);
}

// Text is never a list of counts, however short: an empty one fails before
// its emptiness could mean "no counts", while an empty number list still does.
TEST_F(Structural, EmptyTextIsNoListOfCounts) {
  const Case cases[] = {
      {"\"\"⍴1ₓ", "DOMAIN invalid dimension"},
      {"⍳\"\"", "DOMAIN invalid iota dimension"},
      {"⍸\"\"", "DOMAIN where needs nonnegative integer counts"},
      {"⍸0 0⍴\"\"", "DOMAIN where needs nonnegative integer counts"},
      {"\"\"↑⍳3ₓ", "DOMAIN invalid take/drop count"},
      {"\"\"↓⍳3ₓ", "DOMAIN invalid take/drop count"},
      {"\"\"⍉1ₓ", "DOMAIN invalid transpose axis"},
      {"(•distribution \"normal\").sample \"\"", "DOMAIN invalid sample dimension"},
      {"⍬⍴1ₓ", "u8 :<1ₓ>"},
      {"⍬↑⍳3ₓ", "u8 <0ₓ 1ₓ 2ₓ>"},
      {"⍬⍉1ₓ", "1ₓ"},
      // Non-empty text keeps its place behind the checks of shape.
      {"\"ab\"↑,1", "RANK counts exceed argument rank"},
      {"\"abc\"⍉2 3⍴1", "LENGTH transpose needs one axis per dimension"},
  };
  run_cases(cases);
}

TEST_F(Structural, ErrorsCarryTheCallsSpan) {
  // Spans in bytes: each error points at its primitive's glyph.
  const Case cases[] = {
      {"1+⍳2.5", "2-5"}, {"1+(2 2⍴1)⍴0", "11-14"}, {"1+0 5⍉2 3⍴1", "5-8"}, {"1+(2 3⍴1),1 2 3", "11-12"}};
  for (const Case& c : cases) {
    RunResult r = run_source(*session, c.source, RunOptions{});
    ASSERT_TRUE(r.error) << c.source;
    EXPECT_EQ(std::to_string(r.error->span.start) + "-" + std::to_string(r.error->span.end), c.expected) << c.source;
  }
}

TEST_F(Structural, ReshapeNamesAxesByTheShapesKeys) {
  Item s = keyed("2 3", {{"city", "month"}});
  Result<Item> r = primitive_reshape(s, eval("⍳6"), ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "f64 2,3,:<0 1 2 3 4 5>");
  EXPECT_EQ(names_text(*r), "city month");
  // A position without a key leaves its axis unnamed.
  r = primitive_reshape(keyed("2 3", {{"-", "month"}}), eval("⍳6"), ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(names_text(*r), "- month");

  // Reshaping to its own shape keeps Y itself with its position keys.
  Item y = keyed("1 2 3", {{"a", "b", "c"}});
  r = primitive_reshape(eval(",3"), y, ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(&r->as_array(), &y.as_array());
  EXPECT_EQ(keys_text(*r, 0), "a b c");
  // Any other reshape drops them.
  r = primitive_reshape(eval("2"), y, ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_text(*r, 0), "none");
  EXPECT_EQ(describe(*r), "f64 <1 2>");
}

TEST_F(Structural, Transpose) {
  const Case cases[] = {
      {"⍉2 3⍴⍳6", "f64 3,2,:<0 3 1 4 2 5>"},
      {"1 0⍉2 3⍴⍳6", "f64 3,2,:<0 3 1 4 2 5>"},
      {"0 1⍉2 3⍴⍳6", "f64 2,3,:<0 1 2 3 4 5>"},
      {"0 0⍉3 3⍴⍳9", "f64 <0 4 8>"},
      {"0 0⍉2 3⍴⍳6", "f64 <0 4>"},
      {"0 1 0⍉2 3 4⍴⍳24", "f64 2,3,:<0 4 8 13 17 21>"},
      {"2 0 1⍉2 3 4⍴⍳24ₓ", "u8 3,4,2,:<0ₓ 12ₓ 1ₓ 13ₓ 2ₓ 14ₓ 3ₓ 15ₓ 4ₓ 16ₓ 5ₓ 17ₓ 6ₓ 18ₓ 7ₓ 19ₓ 8ₓ 20ₓ 9ₓ 21ₓ 10ₓ 22ₓ 11ₓ 23ₓ>"},
      {"⍉2 2⍴\"abcd\"", "char 2,2,:<'a' 'c' 'b' 'd'>"},
      {"⍉2 1⍴'a' 2", "mixed 1,2,:<'a' 2>"},
      {"⍉0 3⍴0", "f64 3,0,:<>"},
      {"0⍉1 2 3", "f64 <1 2 3>"},
      {"⍉1 2 3", "f64 <1 2 3>"},
      {"⍉5", "5"},
      {"⍬⍉5", "5"},
      {"0 2 2⍉2 3 4⍴⍳24", "RANK transpose axes must be consecutive from 0"},
      {"0 2⍉2 3⍴⍳6", "RANK transpose axis exceeds argument rank"},
      {"1 1⍉2 3⍴⍳6", "RANK transpose axes must be consecutive from 0"},
      {"0 1 2⍉2 3⍴⍳6", "LENGTH transpose needs one axis per dimension"},
      {"0⍉2 3⍴⍳6", "LENGTH transpose needs one axis per dimension"},
      {"0⍉5", "LENGTH transpose needs one axis per dimension"},
      {"0 5⍉2 3⍴⍳6", "RANK transpose axis exceeds argument rank"},
      {"¯1 0⍉2 3⍴⍳6", "DOMAIN invalid transpose axis"},
      {"0.5 0⍉2 3⍴⍳6", "DOMAIN invalid transpose axis"},
  };
  run_cases(cases);
}

TEST_F(Structural, TransposeByInverse) {
  // Axis p[i] of the result comes from axis i: the inverse of 2 0 1 is 1 2 0.
  const uint64_t perm[] = {1, 2, 0};
  Item y = eval("2 3 4⍴⍳24ₓ");
  EXPECT_EQ(describe(transpose_by_inverse(y, perm, ctx())), describe(eval("2 0 1⍉2 3 4⍴⍳24ₓ")));
  EXPECT_EQ(describe(transpose_by_inverse(y, perm, ctx())).substr(0, 12), "u8 3,4,2,:<0");
}

TEST_F(Structural, TransposeMovesNamesAndKeysWithTheAxes) {
  Item m = named(keyed("2 3⍴⍳6", {{"r0", "r1"}, {}}), {"row", "col"});
  Result<Item> t = primitive_transpose(std::nullopt, m, ctx());
  ASSERT_TRUE(t);
  EXPECT_EQ(names_text(*t), "col row");
  EXPECT_EQ(keys_text(*t, 0), "none");
  EXPECT_EQ(keys_text(*t, 1), "r0 r1");

  Item sq = named(keyed("2 2⍴⍳4", {{"a", "b"}, {"c", "d"}}), {"row", "col"});
  Result<Item> d = primitive_transpose(eval("0 0"), sq, ctx());
  ASSERT_TRUE(d);
  EXPECT_EQ(describe(*d), "f64 <0 3>");
  EXPECT_EQ(names_text(*d), "row");
  EXPECT_EQ(keys_text(*d, 0), "none");

  // The renderer stays while the rank does.
  Item shown = value_axis_info_update(eval("2 3⍴⍳6"), function("+")).value();
  EXPECT_TRUE(primitive_transpose(std::nullopt, shown, ctx())->as_array().axis_info()->renderer);
  EXPECT_FALSE(primitive_transpose(eval("0 0"), eval("3 3⍴⍳9"), ctx())->as_array().axis_info());
  Result<Item> diag = primitive_transpose(eval("0 0"), value_axis_info_update(eval("3 3⍴⍳9"), function("+")).value(),
                                          ctx());
  EXPECT_FALSE(diag->as_array().axis_info());
}

TEST_F(Structural, Catenate) {
  const Case cases[] = {
      {"1 2 3,4", "f64 <1 2 3 4>"},
      {"0,⍬", "f64 <0>"},
      {"⍬,⍬", "f64 <>"},
      {"1,2", "f64 <1 2>"},
      {"1⍪2", "f64 <1 2>"},
      {"(2 3⍴⍳6),9", "f64 2,4,:<0 1 2 9 3 4 5 9>"},
      {"9⍪2 3⍴⍳6", "f64 3,3,:<9 9 9 0 1 2 3 4 5>"},
      {"(2 3⍴⍳6)⍪10 11 12", "f64 3,3,:<0 1 2 3 4 5 10 11 12>"},
      {"(2 3⍴⍳6),7 8", "f64 2,4,:<0 1 2 7 3 4 5 8>"},
      {"(2 2⍴⍳4),2 2⍴4+⍳4", "f64 2,4,:<0 1 4 5 2 3 6 7>"},
      {"(2 2⍴⍳4)⍪2 2⍴4+⍳4", "f64 4,2,:<0 1 2 3 4 5 6 7>"},
      {"(0 3⍴0)⍪1 2 3", "f64 1,3,:<1 2 3>"},
      {"(2 0⍴0),2 1⍴5", "f64 2,1,:<5 5>"},
      {"(⍳3ₓ),⍳300ₓ", "i16"},
      {"(⍳3ₓ),2.5", "f64 <0 1 2 2.5>"},
      {"\"ab\",'c'", "char <'a' 'b' 'c'>"},
      {"1 2,'a'", "mixed <1 2 'a'>"},
      {"(2 3⍴⍳6),1 2 3", "LENGTH catenate frames differ"},
      {"(2 3⍴⍳6)⍪1 2", "LENGTH catenate frames differ"},
      {"(2 2⍴1),2 2 2 2⍴1", "RANK catenate ranks differ by more than one"},
      {"1 2,2 2 2⍴1", "RANK catenate ranks differ by more than one"},
      {"1,100000 100000⍴0", "LIMIT shape exceeds array limits"},
  };
  for (const Case& c : cases) {
    std::string got = run(c.source);
    if (std::string_view(c.expected) == "i16") got = got.substr(0, 3);
    EXPECT_EQ(got, c.expected) << c.source;
  }
}

TEST_F(Structural, CatenateAlongAnAxis) {
  Item a = eval("2 2⍴⍳4"), b = eval("2 2⍴4+⍳4");
  EXPECT_EQ(describe(primitive_catenate(a, b, 0, false, ctx())), "f64 4,2,:<0 1 2 3 4 5 6 7>");
  EXPECT_EQ(describe(primitive_catenate(a, b, 1, true, ctx())), "f64 2,4,:<0 1 4 5 2 3 6 7>");
  EXPECT_EQ(describe(primitive_catenate(a, b, 2, false, ctx())), "DOMAIN catenate axis is outside result rank");
  // A vector one rank short gains its length-1 axis where the axis says.
  EXPECT_EQ(describe(primitive_catenate(a, eval("8 9"), 1, false, ctx())), "f64 2,3,:<0 1 8 2 3 9>");
  EXPECT_EQ(describe(primitive_catenate(eval("8 9"), a, 0, false, ctx())), "f64 3,2,:<8 9 0 1 2 3>");
  EXPECT_EQ(describe(primitive_catenate(eval("7"), eval("8"), 0, false, ctx())), "f64 <7 8>");
  EXPECT_EQ(describe(primitive_catenate(eval("7"), eval("8"), 1, false, ctx())),
            "DOMAIN catenate axis is outside result rank");
}

// Two plain vectors or scalars of one element type take a short road: it
// must give what the general road gives the same elements as rows of a
// matrix (kind, values, prototype), and leave every other pair to it.
TEST_F(Structural, CatenateOfPlainVectorsMatchesTheGeneralRoad) {
  const std::pair<const char*, const char*> pairs[] = {
      {"\"ab\"", "\"cde\""}, {"'a'", "\"bc\""},   {"\"ab\"", "'c'"},    {"1.5 2", "3.25"},  {"0 1 1", "1 0"},
      {"⍳3", "7 8"},         {"1000 2000", "3"},  {"0J1 2", "3J4"},     {"\"ab\"", "1 2"}, {"1 2", "1.5"},
      {"\"\"", "\"ab\""},    {"⍬", "⍬"},          {"⊂\"ab\"", "'c'"},   {"1 0", "2 3"},     {"\"ab\"", "⊂\"cd\""},
  };
  auto as_row = [](const Item& v) {
    const uint64_t n = value_rank(v) == 0 ? 1 : value_count(v);
    return value_reshaped(v, Dims{1, n}).value();
  };
  for (const auto& [left, right] : pairs) {
    const Item x = eval(left), y = eval(right);
    Result<Item> rows = primitive_catenate(as_row(x), as_row(y), 1, false, ctx());
    ASSERT_TRUE(rows.has_value()) << left << "," << right;
    const Item want = value_reshaped(*rows, Dims{value_count(*rows)}).value();
    EXPECT_EQ(describe(primitive_catenate(x, y, std::nullopt, false, ctx())), describe(want)) << left << "," << right;
    EXPECT_EQ(describe(primitive_catenate(x, y, 0, true, ctx())), describe(want)) << left << "⍪" << right;
  }
}

TEST_F(Structural, CatenateJoinsKeys) {
  auto cat = [&](const Item& x, const Item& y) { return primitive_catenate(x, y, std::nullopt, false, ctx()); };
  Item ab = keyed("1 2", {{"a", "b"}}), bc = keyed("3 4", {{"b", "c"}}), cd = keyed("3 4", {{"c", "d"}});
  EXPECT_EQ(describe(cat(ab, bc)), "DOMAIN catenate has duplicate axis keys");
  Result<Item> r = cat(ab, cd);
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "f64 <1 2 3 4>");
  EXPECT_EQ(keys_text(*r, 0), "a b c d");
  r = cat(eval("5 6"), cd);
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_text(*r, 0), "- - c d");
  r = cat(ab, eval("9"));
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_text(*r, 0), "a b -");

  // Rows keyed in another order follow the first argument's keys.
  Item m1 = keyed("2 2⍴1 2 3 4", {{"x", "y"}, {}}), m2 = keyed("2 1⍴20 10", {{"y", "x"}, {}});
  r = cat(m1, m2);
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "f64 2,3,:<1 2 10 3 4 20>");
  EXPECT_EQ(keys_text(*r, 0), "x y");
  EXPECT_EQ(describe(cat(m1, keyed("2 1⍴5 6", {{"x", "z"}, {}}))), "LENGTH catenate axis keys differ");
  // The keys of an unkeyed side come from the other.
  r = cat(eval("2 1⍴7 8"), m1);
  ASSERT_TRUE(r);
  EXPECT_EQ(keys_text(*r, 0), "x y");
}

TEST_F(Structural, CatenateNamesAndRenderer) {
  auto cat = [&](const Item& x, const Item& y) { return primitive_catenate(x, y, std::nullopt, true, ctx()); };
  Item rc = named(eval("1 2⍴1 2"), {"row", "col"});
  EXPECT_EQ(names_text(*cat(rc, named(eval("1 2⍴3 4"), {"row", "col"}))), "row col");
  EXPECT_EQ(names_text(*cat(rc, named(eval("1 2⍴3 4"), {"line", "col"}))), "- col");
  EXPECT_EQ(names_text(*cat(rc, eval("1 2⍴3 4"))), "row col");

  Ref<FunctionValue> plus = function("+"), minus = function("-");
  auto shown = [&](const char* text, const Ref<FunctionValue>& f) {
    return value_axis_info_update(eval(text), f).value();
  };
  auto renderer = [](const Result<Item>& r) -> bool {
    const AxisInfo* info = r->as_array().axis_info();
    return info && info->renderer;
  };
  EXPECT_TRUE(renderer(cat(shown("1 2", plus), eval("3"))));
  EXPECT_TRUE(renderer(cat(eval("3"), shown("1 2", plus))));
  EXPECT_TRUE(renderer(cat(shown("1 2", plus), shown("3", plus))));
  EXPECT_FALSE(renderer(cat(shown("1 2", plus), shown("3", minus))));
}

TEST_F(Structural, AppendPlan) {
  auto plan = [&](const Item& a, const Item& b, bool first) { return catenate_keyed_axes(a, b, first, ctx()); };
  Result<std::optional<AppendPlan>> p = plan(eval("1 2"), eval("3"), false);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(describe((*p)->addition), "f64 <3>");
  EXPECT_EQ((*p)->dims, (Dims{3}));
  EXPECT_FALSE((*p)->keys);

  // Rows join a matrix only through ⍪, aligned to its column keys.
  Item m = keyed("1 2⍴1 2", {{}, {"p", "q"}});
  p = plan(m, keyed("2 1", {{"q", "p"}}), true);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(describe((*p)->addition), "f64 1,2,:<1 2>");
  EXPECT_EQ((*p)->dims, (Dims{2, 2}));
  EXPECT_TRUE(plan(m, eval("3 4"), false) && !*plan(m, eval("3 4"), false));
  EXPECT_EQ(plan(m, eval("3 4 5"), true).error().message, "catenate frames differ");

  Item ab = keyed("1 2", {{"a", "b"}});
  p = plan(ab, eval("3"), false);
  ASSERT_TRUE(p && *p && (*p)->keys);
  EXPECT_EQ((*p)->keys->size(), 1u);
  EXPECT_FALSE((*p)->keys->front());
  EXPECT_EQ(describe_error(plan(ab, keyed(",3", {{"b"}}), false).error()), "DOMAIN catenate has duplicate axis keys");

  // Not applicable: a higher-ranked addition, two empty arrays, a scalar target.
  EXPECT_FALSE(*plan(eval("1 2"), eval("2 2⍴1"), false));
  EXPECT_FALSE(*plan(eval("⍬"), eval("⍬"), false));
  EXPECT_FALSE(*plan(eval("1"), eval("2"), false));
}

TEST_F(Structural, AssembleFromViews) {
  Item y = eval("2 3⍴⍳6ₓ");
  // Invalid table entries read the fill; the kind is the source's.
  IndexView::Table t;
  t.entries = {{1, 3}, {0, 0}};
  std::vector<IndexView> views{IndexView{std::move(t)}, IndexView{IndexView::Linear{0, 3, 1}}};
  EXPECT_EQ(describe(assemble_from_views(y, Shape(Dims{2, 3}), views, ctx())), "u8 2,3,:<3ₓ 4ₓ 5ₓ 0ₓ 0ₓ 0ₓ>");
  // An empty result reads nothing, so its views may point anywhere.
  std::vector<IndexView> nowhere{IndexView{IndexView::Linear{999, 0, 1}}};
  EXPECT_EQ(describe(assemble_from_views(eval("\"ab\" 3"), Shape(Dims{0}), nowhere, ctx())), "mixed <>");
  std::vector<IndexView> none;
  EXPECT_EQ(describe(assemble_from_views(eval("7"), Shape(), none, ctx())), "7");
  std::vector<IndexView> huge(2, IndexView{IndexView::Linear{0, 100000, 0}});
  EXPECT_EQ(describe(assemble_from_views(eval("7"), Shape(Dims{100000, 100000}), huge, ctx())),
            "LIMIT result exceeds array limits");
  // Mixed sources go item by item, with the source's fill.
  IndexView::Table mixed;
  mixed.entries = {{1, 1}, {0, 0}};
  std::vector<IndexView> mv{IndexView{std::move(mixed)}};
  EXPECT_EQ(describe(assemble_from_views(eval("\"ab\" 3"), Shape(Dims{2}), mv, ctx())), "mixed <3 char <' ' ' '>>");
}

TEST(StructuralHelpers, StridesAndOffsets) {
  EXPECT_EQ(row_major_strides(Dims{5}), (std::vector<uint64_t>{1}));
  EXPECT_EQ(row_major_strides(Dims{2, 3, 4}), (std::vector<uint64_t>{12, 4, 1}));
  EXPECT_TRUE(row_major_strides(Dims{}).empty());

  const WindowPlacement centred[] = {{3, 1, true}, {3, 1, true}};
  const uint64_t counts[] = {2, 3};
  EXPECT_EQ(window_offsets(centred, counts, 5), (std::vector<int64_t>{0, 1}));
  const WindowPlacement stepped[] = {{2, 2, false}, {4, 3, true}};
  EXPECT_EQ(window_offsets(stepped, counts, 4), (std::vector<int64_t>{2, 2}));
}

TEST(StructuralHelpers, PositionsToArray) {
  auto make = [](uint64_t bound) {
    Buf<int64_t> b;
    b.grow(1)[0] = 0;
    return kind_of(positions_to_array({1}, std::move(b), bound)->as_array());
  };
  EXPECT_EQ(make(256), "u8");
  EXPECT_EQ(make(257), "i16");
  EXPECT_EQ(make(32768), "i16");
  EXPECT_EQ(make(32769), "i32");
  EXPECT_EQ(make(uint64_t(1) << 31), "i32");
  EXPECT_EQ(make((uint64_t(1) << 31) + 1), "i64");
}

TEST(CharacterArithmetic, Table) {
  const Item a = Item::character(U'a'), b = Item::character(U'b');
  struct Row {
    uint8_t variant;
    Item x, y;
    bool prototype;
    const char* expected;
  };
  const Row rows[] = {
      {0, a, Item::real(1), false, "'b'"},
      {0, Item::integer(1), a, false, "'b'"},
      {1, b, Item::integer(1), false, "'a'"},
      {1, b, a, false, "1ₓ"},
      {1, a, b, false, "¯1ₓ"},
      {0, a, Item::real(1 + 1e-15), false, "'b'"},
      {0, a, Item::boolean(true), false, "'b'"},
      {1, Item::integer(1), a, false, "unsupported character arithmetic"},
      {0, a, b, false, "unsupported character arithmetic"},
      {0, a, Item::real(1.5), false, "character offset must be a finite real integer"},
      {0, a, Item::real(INFINITY), false, "character offset must be a finite real integer"},
      {0, a, Item::complex(1, 1), false, "character offset must be a finite real integer"},
      {1, a, Item::integer(98), false, "character result is not a Unicode scalar value"},
      {0, Item::character(0xD7FF), Item::integer(1), false, "character result is not a Unicode scalar value"},
      {1, Item::character(0xE000), Item::integer(1), false, "character result is not a Unicode scalar value"},
      {0, Item::character(0x10FFFE), Item::integer(1), false, "'\U0010FFFF'"},
      {0, Item::character(0x10FFFF), Item::integer(1), false, "character result is not a Unicode scalar value"},
      {0, a, Item::integer(INT64_MAX), false, "character result is not a Unicode scalar value"},
      {1, a, Item::integer(INT64_MIN), false, "character result is not a Unicode scalar value"},
      {0, a, Item::integer(1), true, "' '"},
      {1, b, a, true, "0ₓ"},
      {0, a, Item::integer(-98), true, "character result is not a Unicode scalar value"},
  };
  for (const Row& r : rows) {
    MsgResult<Item> got = primitive_character_arithmetic(r.variant, r.x, r.y, r.prototype);
    EXPECT_EQ(got ? describe(*got) : std::string(got.error()), r.expected)
        << describe(r.x) << " " << int(r.variant) << " " << describe(r.y);
  }
}

TEST_F(Structural, SmallArgumentHelpers) {
  Item v = keyed("10 20 30", {{"a", "-", "c"}});
  EXPECT_EQ(describe(position_label(v, 0, 0)), "char <'a'>");
  EXPECT_EQ(describe(position_label(v, 0, 1)), "1ₓ");
  EXPECT_EQ(describe(position_label(eval("10 20"), 0, 1)), "1ₓ");
  EXPECT_EQ(number_text(position_label(eval("10 20"), 0, UINT64_MAX)), "18446744073709551615ₓ");

  auto as_real = [](const Item& it) -> Result<double> { return item_as_real(it, SourceSpan{0, 0}); };
  Result<std::vector<double>> m = expect_numeric_matrix(eval("2 2⍴1 2 3 4"), as_real, ctx());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(expect_numeric_matrix(eval("\"ab\""), as_real, ctx()).error().message, "expected numeric elements");
  EXPECT_EQ(expect_numeric_matrix(eval("1 'a'"), as_real, ctx()).error().kind.code(), ErrorCode::Domain);
}

}  // namespace
}  // namespace kavrel
