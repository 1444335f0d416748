/*
 * Checks the evaluator's small walking functions one at a time, with hand-made arrays, key lists
 * and spans in place of a running session. The one-line builders below turn literals into values,
 * keys and shapes; each test passes them to a function and compares the result with numbers that
 * can be worked out by hand. The groups cover symbol tables, output and destructuring, operators,
 * structural functions, searching and display. Failures are checked by error kind and, where it
 * matters, by message and span. The tests share no mutable state, so their order is free.
 */
#include "eval/readers.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "items.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

Text T(std::string_view s) { return make_text(s); }
// Builds a key list in which "-" stands for an absent Text, so a key spelled "-" cannot be made
// here.
Ref<AxisKeys> K(std::vector<std::string> ks) {
  std::vector<Text> t;
  for (auto& k : ks) t.push_back(k == "-" ? Text() : T(k));
  return axis_keys_new(std::move(t)).value();
}
// The inverse of K, again writing "-" for an absent key. It reads through k at once, so a test
// must first know that the list is there.
std::vector<std::string> key_strings(const Ref<AxisKeys>& k) {
  std::vector<std::string> out;
  for (const Text& t : k->keys) out.push_back(t ? t->text : "-");
  return out;
}
Item ints(std::vector<int64_t> xs) {
  std::vector<Item> v;
  for (int64_t x : xs) v.push_back(I(x));
  return vec(std::move(v));
}
Item matrix(Dims d, std::vector<Item> xs) { return array_from_items(std::move(d), std::move(xs)).value(); }
// Gives v one name per axis, an empty Text leaving that axis unnamed. The dims are copied into the
// shape in a statement of its own because the next one moves v away.
Item named(Item v, std::vector<Text> names) {
  Shape s(Dims(value_dims(v).begin(), value_dims(v).end()));
  return value_with_shape(std::move(v), shape_set_axis_names(std::move(s), std::move(names))).value();
}

// An empty span for calls whose error location is not under test.
const SourceSpan SPAN{};

// ---------------------------------------------------------------------------

TEST(SymbolTable, FunctionRowsFollowTheMetadata) {
  std::vector<PrimitiveCode> codes{{0, 0}, {0, 2}, {4, 2}, {28, 0}};
  std::vector<SymbolRow> rows = symbol_rows_of_primitives(codes);
  ASSERT_EQ(rows.size(), 4u);
  // The last three fields are the one-argument meaning, the two-argument meaning and further
  // search words, which is why "+" has both "conjugate" and "plus".
  EXPECT_EQ(rows[0], (SymbolRow{"+", "add", "function", "conjugate", "plus", ""}));
  EXPECT_EQ(rows[1], (SymbolRow{"×", "mul", "function", "sign", "times", "multiply direction"}));
  // No one-argument form: the monadic meaning is empty.
  EXPECT_EQ(rows[2], (SymbolRow{"<", "less", "function", "", "less", ""}));
  EXPECT_EQ(rows[3], (SymbolRow{"#", "hash", "function", "", "replicate", "replicate compress"}));
}

TEST(SymbolTable, OperatorRowsByKindInTheCallersOrder) {
  using OK = OperatorKind;
  // The two flags choose among four glyphs: neither gives "/", first_axis gives "⌿", scan gives
  // "\", and both give "⍀".
  constexpr FoldForm S{.scan = true}, FA{.first_axis = true}, S_FA{.scan = true, .first_axis = true};
  // Each operator stands beside its expected row, so the two cannot drift apart when a case is
  // added. The kinds are deliberately mixed: sorting or grouping by kind would break the
  // comparison by index. Superscript shows that an operator with no glyph still gets a row.
  struct Case {
    OperatorCode op;
    SymbolRow row;
  } cases[] = {
      {{OK::Power}, {"⍣", "power", "dyadic-operator", "", "", "repeat iterate history"}},
      {{OK::Each}, {"¨", "each", "monadic-operator", "", "", "dieresis"}},
      {{OK::After}, {"↢", "after", "dyadic-operator", "", "", "hook bind-right"}},
      {{OK::Before}, {"↣", "before", "dyadic-operator", "", "", "bind"}},
      {{OK::Axis}, {"⍠", "axis", "dyadic-operator", "", "", ""}},
      {{OK::Dot}, {".", "dot", "dyadic-operator", "", "", ""}},
      {{OK::OuterProduct}, {"⊗", "outer-product", "monadic-operator", "", "", ""}},
      {{OK::Derivative}, {"∂", "derivative", "monadic-operator", "", "", ""}},
      {{OK::Agenda}, {"⍚", "agenda", "dyadic-operator", "", "", "choose"}},
      {OperatorCode::of_fold({}), {"/", "slash", "monadic-operator", "", "", "reduce fold"}},
      {OperatorCode::of_fold(FA), {"⌿", "slash-bar", "monadic-operator", "", "", "reduce-first"}},
      {OperatorCode::of_fold(S), {"\\", "backslash", "monadic-operator", "", "", "scan"}},
      {OperatorCode::of_fold(S_FA), {"⍀", "backslash-bar", "monadic-operator", "", "", "scan-first"}},
      {{OK::Superscript, 1}, {"", "superscript", "monadic-operator", "", "", ""}},
  };
  std::vector<OperatorCode> ops;
  for (const Case& c : cases) ops.push_back(c.op);
  std::vector<SymbolRow> rows = symbol_rows_of_operators(ops);
  // Must stop the test on a mismatch, since the loop uses the row index to read cases.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(rows[i], cases[i].row) << i;
}

TEST(GlyphMap, LaterPrimitiveOfTheSameCharacterReplaces) {
  // Codes {1, 5} and {1, 6} share the character ○, so three codes leave two entries and the later
  // one, {1, 6}, is found.
  std::vector<PrimitiveCode> codes{{1, 5}, {0, 0}, {1, 6}};
  GlyphMap m(codes);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.find(U'○'), (PrimitiveCode{1, 6}));
  EXPECT_EQ(m.find(U'+'), (PrimitiveCode{0, 0}));
  EXPECT_EQ(m.find(U'a'), std::nullopt);
  EXPECT_EQ(GlyphMap({}).find(U'+'), std::nullopt);
}

TEST(GlyphMap, ProcessMapAgreesWithTheVocabularyForEveryCharacter) {
  // Four threads ask for the process map at once and must all receive one address. Each writes its
  // own slot and is joined before the slots are read, so the check itself has no race.
  const GlyphMap* seen[4];
  std::vector<std::thread> ts;
  for (auto& s : seen) ts.emplace_back([&s] { s = &glyph_map(); });
  for (auto& t : ts) t.join();
  for (const GlyphMap* s : seen) EXPECT_EQ(s, &glyph_map());
  const GlyphMap& m = glyph_map();
  // One entry fewer than there are codes, because two codes share a character. Here ○ resolves to
  // {1, 5}, unlike the hand-made list above that ends in {1, 6}.
  EXPECT_EQ(m.size(), primitive_codes().size() - 1);
  // Characters with no primitive are compared too, so the map may neither lack an entry nor have
  // an extra one. The assertion ends the loop at the first difference, and the cast prints the
  // character as a number.
  for (char32_t ch = 0; ch < 0x3000; ch++) ASSERT_EQ(m.find(ch), primitive_by_glyph(ch)) << uint32_t(ch);
  EXPECT_EQ(m.find(U'○'), (PrimitiveCode{1, 5}));
}

TEST(EvaluatorWalks, OutputTextOfAReferenceCase) {
  // Text is written as it stands, while Display and Explicit each end with a newline: "a", then
  // "10\n", then "x\n".
  std::vector<OutputEvent> events{plain_output_event(OutputKind::Text, "a"),
                                  plain_output_event(OutputKind::Display, "10"),
                                  plain_output_event(OutputKind::Explicit, "x")};
  EXPECT_EQ(output_events_text(events), "a10\nx\n");
  EXPECT_EQ(output_events_text({}), "");
}

TEST(EvaluatorWalks, SystemNamesByLowerCasedPrefix) {
  // The table is not in alphabetical order, so the expected lists show that matches keep table
  // order: "ts" comes last, after "type". Only the prefix is given in capitals, and an empty
  // prefix matches every name.
  std::vector<std::string_view> table{"time", "tz", "json", "type", "ts"};
  EXPECT_EQ(names_with_prefix(table, "T"), (std::vector<std::string>{"time", "tz", "type", "ts"}));
  EXPECT_EQ(names_with_prefix(table, "TY"), (std::vector<std::string>{"type"}));
  EXPECT_EQ(names_with_prefix(table, ""), (std::vector<std::string>(table.begin(), table.end())));
  EXPECT_TRUE(names_with_prefix(table, "q").empty());
}

TEST(EvaluatorWalks, DestructuringARecord) {
  Item record = value_set_axis_keys(ints({1, 2}), {K({"a", "b"})}).value();
  // destructure_record knows nothing of arrays; it asks this lookup for each name. The key's
  // position on axis 0 selects the item, and nullopt means that the key is absent.
  auto find = [&](std::string_view name) -> std::optional<Item> {
    std::optional<uint64_t> p = axis_keys_find(*record.as_array().axis_info()->keys[0], name);
    if (!p) return std::nullopt;
    return value_ravel_item(record, size_t(*p));
  };
  // The starts differ, 1 and 3, so that an error's span tells which target it came from.
  SourceSpan s1{nullptr, 1, 2}, s2{nullptr, 3, 4};
  // The targets reverse the record's order, and the results follow the targets: b gives 2, then a
  // gives 1.
  std::vector<DestructureTarget> ok{{"b", s1}, {"a", s2}};
  Result<std::vector<Item>> r = destructure_record(ok, find);
  ASSERT_TRUE(r);
  EXPECT_TRUE(same_item((*r)[0], I(2)) && same_item((*r)[1], I(1)));

  std::vector<DestructureTarget> missing{{"a", s1}, {"c", s2}};
  r = destructure_record(missing, find);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Value);
  EXPECT_EQ(r.error().message, "no item has the key c");
  EXPECT_EQ(r.error().span.start, 3u);

  // Two things are wrong here: the second target has no name and the third asks for a missing key.
  // The Syntax error must be the one reported, at the nameless target's start of 1.
  std::vector<DestructureTarget> not_name{{"a", s2}, {std::nullopt, s1}, {"c", s2}};
  r = destructure_record(not_name, find);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Syntax);
  EXPECT_EQ(r.error().message, "a keyed value destructures into names");
  EXPECT_EQ(r.error().span.start, 1u);
}

// ---------------------------------------------------------------------------

TEST(OperatorWalks, AxesPairedByName) {
  Item a = named(matrix({1, 1, 1}, {I(0)}), {T("x"), Text(), T("y")});
  Item b = named(matrix({1, 1}, {I(0)}), {T("y"), T("x")});
  using V = std::vector<std::optional<size_t>>;
  // One entry for each axis of the first argument, holding the position of the same name in the
  // second: x is at 1, the unnamed axis pairs with nothing, and y is at 0. Swapping the arguments
  // gives 2 for y and 0 for x.
  EXPECT_EQ(axes_paired_by_name(a, b), (V{1, std::nullopt, 0}));
  EXPECT_EQ(axes_paired_by_name(b, a), (V{2, 0}));
  // No names on the other side, or not an array at all.
  EXPECT_EQ(axes_paired_by_name(a, matrix({1, 1, 1}, {I(0)})), (V{std::nullopt, std::nullopt, std::nullopt}));
  // A scalar has no axes, so the result is empty rather than a list of nullopt.
  EXPECT_EQ(axes_paired_by_name(I(3), a), V{});
  // Byte for byte: a different case is another name.
  EXPECT_EQ(axes_paired_by_name(named(ints({1}), {T("X")}), b), (V{std::nullopt}));
}

TEST(OperatorWalks, StencilOverhang) {
  // s is the window's start, k its size and n the axis length. A start before the axis gives a
  // positive count, -s; an end beyond it gives a negative one, n - (s + k). So start 4 with size 3
  // on length 5 ends at 7 and gives -2, while start 2 ends exactly at 5 and gives 0.
  struct Case {
    int64_t s;
    uint64_t k, n;
    double want;
  } cases[] = {
      {-1, 3, 5, 1}, {3, 3, 5, -1}, {1, 3, 5, 0}, {2, 3, 5, 0}, {-2, 5, 5, 2}, {0, 7, 5, -2}, {4, 3, 5, -2},
  };
  for (const Case& c : cases) {
    std::vector<double> v = stencil_overhang(std::vector<int64_t>{c.s}, std::vector<uint64_t>{c.k},
                                             std::vector<uint64_t>{c.n});
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], c.want) << c.s << " " << c.k << " " << c.n;
  }
  // Two axes in one call: each is worked out from its own start, size and length.
  std::vector<double> two = stencil_overhang(std::vector<int64_t>{-1, 3}, std::vector<uint64_t>{3, 3},
                                             std::vector<uint64_t>{5, 5});
  EXPECT_EQ(two, (std::vector<double>{1, -1}));
}

TEST(OperatorWalks, StencilCellKeys) {
  std::vector<Ref<AxisKeys>> keys{K({"a", "b", "c", "d", "e"}), Ref<AxisKeys>(), K({"p", "q"})};
  // Axis 0 inside (start 1), axis 1 unkeyed, axis 2 beyond the window keeps its list.
  std::vector<int64_t> starts{1, 0};
  std::vector<uint64_t> sizes{3, 2};
  std::vector<double> over{0, 0};
  auto r = stencil_cell_keys(keys, 3, starts, sizes, over);
  ASSERT_TRUE(r);
  // Start 1 and size 3 cover positions 1 to 3 of a to e.
  EXPECT_EQ(key_strings((*r)[0]), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_FALSE((*r)[1]);
  EXPECT_EQ((*r)[2], keys[2]);
  // An overhanging window axis has no keys.
  std::vector<int64_t> starts2{-1, 0};
  // The start of -1 leaves one cell before the axis. That cell has no key, so the whole list is
  // dropped rather than given a gap.
  std::vector<double> over2{1, 0};
  r = stencil_cell_keys(keys, 3, starts2, sizes, over2);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)[0]);
  // No keys at all.
  r = stencil_cell_keys({}, 3, starts, sizes, over);
  ASSERT_TRUE(r);
  for (auto& k : *r) EXPECT_FALSE(k);
}

TEST(OperatorWalks, KeyedCellsFollowTheReference) {
  // abc and same are separate lists with equal keys, which lets the test tell equal content from a
  // shared object.
  Ref<AxisKeys> abc = K({"a", "b", "c"}), same = K({"a", "b", "c"}), cab = K({"c", "a", "b"}), ab = K({"a", "b"});
  std::vector<uint64_t> lengths{3};
  std::vector<int64_t> strides{4};
  // Gives null when the view is of another kind, so the assertion on it also proves that no table
  // was built.
  auto linear = [](const KeyedAxisRead& r) { return std::get_if<IndexView::Linear>(&r.view.v); };

  // Cases that need no reordering: one side without keys, the same list twice, or two equal lists.
  // Cell i is then read at i × 4.
  struct Straight {
    Ref<AxisKeys> v, w;
  } straight[] = {{abc, Ref<AxisKeys>()}, {Ref<AxisKeys>(), abc}, {abc, abc}, {abc, same}};
  for (const Straight& c : straight) {
    auto r = keyed_cells_reads(std::vector{c.v}, std::vector{c.w}, lengths, strides, false);
    ASSERT_TRUE(r);
    const IndexView::Linear* l = linear((*r)[0]);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->base, 0u);
    EXPECT_EQ(l->length, 3u);
    EXPECT_EQ(l->stride, 4);
    // The keys reported are the first argument's, so when it has none the result has none, even if
    // the second is keyed.
    EXPECT_EQ((*r)[0].keys, c.v);
  }
  // Reordered keys: a table of (valid, position × stride), and the reference's keys.
  auto r = keyed_cells_reads(std::vector{abc}, std::vector{cab}, lengths, strides, false);
  ASSERT_TRUE(r);
  const auto* t = std::get_if<IndexView::Table>(&(*r)[0].view.v);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->entries.size(), 3u);
  // The reference order c, a, b is looked up in a, b, c: positions 2, 0, 1, times the stride 4,
  // give 8, 0, 4.
  EXPECT_EQ(t->entries[0].position, 8u);
  EXPECT_EQ(t->entries[1].position, 0u);
  EXPECT_EQ(t->entries[2].position, 4u);
  for (auto& e : t->entries) EXPECT_EQ(e.valid, 1u);
  EXPECT_EQ((*r)[0].keys, cab);
  // A shorter reference is a subset only with the flag.
  EXPECT_EQ(keyed_cells_reads(std::vector{abc}, std::vector{ab}, lengths, strides, false).error(), ErrorCode::Length);
  ASSERT_TRUE(keyed_cells_reads(std::vector{abc}, std::vector{ab}, lengths, strides, true));
  // With the flag on, a shorter list is accepted, yet every key in it must still exist: z does
  // not, so the error is Index rather than Length.
  EXPECT_EQ(keyed_cells_reads(std::vector{abc}, std::vector{K({"a", "z"})}, lengths, strides, true).error(),
            ErrorCode::Index);
  // The walk stops at the first failing axis, after straight axes.
  std::vector<uint64_t> l2{3, 3};
  std::vector<int64_t> s2{3, 1};
  EXPECT_EQ(keyed_cells_reads(std::vector{Ref<AxisKeys>(), abc}, std::vector{abc, ab}, l2, s2, false).error(),
            ErrorCode::Length);
}

// ---------------------------------------------------------------------------

TEST(StructuralWalks, NumericMatrixElements) {
  // One element of each numeric kind, so the walk must take booleans, complex numbers and
  // rationals beside integers and floats.
  Item m = matrix({3, 2}, {I(1), F(2.5), B(true), Z(1, 2), I(5), Item::rational_box(Rational::from_i64_pair(1, 3))});
  auto r = numeric_matrix_elements(m, 6, SPAN);
  ASSERT_TRUE(r);
  EXPECT_TRUE(same_item((*r)[3], Z(1, 2)));
  EXPECT_TRUE(items_equal((*r)[5], Item::rational_box(Rational::from_i64_pair(1, 3))));
  // Rows 2, 0, 2: position p reads (p mod 2) + 2 × rows(p div 2).
  std::vector<uint64_t> rows{2, 0, 2};
  r = numeric_matrix_elements(m, 6, 2, [&](uint64_t i) { return rows[i]; }, SPAN);
  ASSERT_TRUE(r);
  // The callable gives a row number and the third argument is the row width, so rows 2, 0, 2 read
  // elements 4, 5, 0, 1, 4, 5.
  std::vector<Item> want{I(5), (*r)[5], I(1), F(2.5), I(5), (*r)[5]};
  for (size_t i = 0; i < 6; i++) EXPECT_TRUE(items_equal((*r)[i], want[i])) << i;
  // The tag is checked apart from equality: an integer read from among floats and complex numbers
  // must stay an Integer.
  EXPECT_TRUE((*r)[0].is(Tag::Integer));

  Item bad = mixed({I(1), C(U'a')});
  r = numeric_matrix_elements(bad, 2, SPAN);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Domain);
  EXPECT_EQ(r.error().message, "expected numeric elements");
  // An array inside an array is not a numeric element, even when it holds only numbers.
  Item nested = mixed({I(1), ints({1, 2})});
  EXPECT_FALSE(numeric_matrix_elements(nested, 2, SPAN));
  // Only the positions asked for are read.
  EXPECT_TRUE(numeric_matrix_elements(bad, 1, SPAN));
}

TEST(StructuralWalks, WindowGatherViews) {
  // The first list gives the lengths, and each stride is the product of the second and third
  // lists: 6 × 1 = 6 and 1 × 3 = 3. Every base is 0.
  std::vector<IndexView> v = window_gather_views(std::vector<uint64_t>{4, 2}, std::vector<int64_t>{6, 1},
                                                 std::vector<uint64_t>{1, 3});
  ASSERT_EQ(v.size(), 2u);
  auto& a = std::get<IndexView::Linear>(v[0].v);
  auto& b = std::get<IndexView::Linear>(v[1].v);
  EXPECT_EQ(std::tuple(a.base, a.length, a.stride), std::tuple(0u, 4u, 6));
  EXPECT_EQ(std::tuple(b.base, b.length, b.stride), std::tuple(0u, 2u, 3));
}

TEST(StructuralWalks, WindowCellKeys) {
  Ref<AxisKeys> five = K({"a", "b", "c", "d", "e"});
  std::vector<uint64_t> lengths{5, 2};
  // An axis keeps keys only when exactly one window fits, since several windows would give each
  // cell position several keys. Without padding, size 4 moving by 1 over length 5 fits twice, but
  // moving by 2 it fits once and keeps a to d. A want of nullopt means no list at all; the size 0
  // row wants a list that is present but empty.
  struct Case {
    WindowSpec spec;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {{5, 1, false}, std::vector<std::string>{"a", "b", "c", "d", "e"}},  // one window
      {{4, 1, false}, std::nullopt},                                       // two windows
      {{4, 2, false}, std::vector<std::string>{"a", "b", "c", "d"}},       // one window by movement
      {{0, 1, false}, std::vector<std::string>{}},
      {{6, 1, false}, std::nullopt},  // no window
      {{3, 1, true}, std::nullopt},   // padded above 2
      {{2, 4, true}, std::vector<std::string>{"a", "b"}},  // ceiling((5 − 1) ÷ 4) = 1
      {{1, 5, true}, std::vector<std::string>{"a"}},       // ceiling(5 ÷ 5) = 1
      {{1, 4, true}, std::nullopt},                        // ceiling(5 ÷ 4) = 2
  };
  Ref<AxisKeys> second = K({"x", "y"});
  for (const Case& c : cases) {
    std::vector<WindowSpec> specs{c.spec};
    // Only one spec is given for two axes, so axis 0 is windowed and axis 1 lies beyond the specs.
    auto r = window_cell_keys(std::vector{five, second}, 2, specs, lengths);
    ASSERT_TRUE(r);
    if (c.want) {
      ASSERT_TRUE((*r)[0]) << c.spec.size << " " << c.spec.movement;
      EXPECT_EQ(key_strings((*r)[0]), *c.want);
    } else {
      EXPECT_FALSE((*r)[0]) << c.spec.size << " " << c.spec.movement;
    }
    EXPECT_EQ((*r)[1], second);  // beyond the specified axes: shared
  }
  // The window covers the whole axis, but an axis without keys has none to pass on.
  std::vector<WindowSpec> specs{{5, 1, false}};
  auto r = window_cell_keys(std::vector{Ref<AxisKeys>(), second}, 2, specs, lengths);
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)[0]);
}

TEST(StructuralWalks, CatenatedAxisNames) {
  std::vector<Text> rows{T("rows"), T("c")}, none{Text(), T("c")}, cols{T("cols"), T("d")};
  auto names = [](const std::vector<Text>& v) {
    std::vector<std::string> out;
    for (const Text& t : v) out.push_back(t ? t->text : "-");
    return out;
  };
  using S = std::vector<std::string>;
  // A name on one side is kept when the other side has none, whichever side that is.
  EXPECT_EQ(names(catenated_axis_names(rows, none, 2)), (S{"rows", "c"}));
  EXPECT_EQ(names(catenated_axis_names(none, rows, 2)), (S{"rows", "c"}));
  // Different names on the same axis cancel out, leaving it unnamed. An empty list counts as
  // having no names, and the last argument sets how many axes the result has.
  EXPECT_EQ(names(catenated_axis_names(rows, cols, 2)), (S{"-", "-"}));
  EXPECT_EQ(names(catenated_axis_names(rows, {}, 2)), (S{"rows", "c"}));
  EXPECT_EQ(names(catenated_axis_names({}, {}, 2)), (S{"-", "-"}));
  EXPECT_EQ(names(catenated_axis_names(std::vector{T("rows")}, std::vector{T("rows")}, 1)), (S{"rows"}));
}

TEST(StructuralWalks, BoundedGatherViews) {
  // The call asks for axes 1 up to but not including 3, so the first entry of each list must not
  // show up in the views.
  std::vector<uint64_t> lengths{9, 3, 4}, bounds{9, 5, 2}, strides{10, 2, 1};
  // An offset of 2 to the power 70 does not fit in 64 bits; it must reach the view without being
  // cut down.
  std::vector<__int128> offsets{0, -2, __int128(1) << 70};
  std::vector<IndexView> v = bounded_gather_views(1, 3, lengths, bounds, strides, offsets);
  ASSERT_EQ(v.size(), 2u);
  auto& a = std::get<IndexView::Bounded>(v[0].v);
  auto& b = std::get<IndexView::Bounded>(v[1].v);
  EXPECT_EQ(std::tuple(a.length, a.bound, a.stride), std::tuple(3u, 5u, 2u));
  EXPECT_TRUE(a.offset == -2);
  EXPECT_TRUE(b.offset == __int128(1) << 70);
  // The offset is added to the index before the bounds test: 1 - 2 = -1 is outside, 2 - 2 = 0 is
  // inside.
  EXPECT_FALSE(index_view_get(v[0], 1).valid);
  EXPECT_TRUE(index_view_get(v[0], 2).valid);
  EXPECT_TRUE(bounded_gather_views(2, 2, lengths, bounds, strides, offsets).empty());
}

TEST(StructuralWalks, TransposeNamesAndKeys) {
  // Argument axes 0 and 2 both go to result axis 0 (a diagonal); axis 1 to result 1.
  std::vector<Text> names{T("a"), T("b"), T("c")};
  std::vector<Ref<AxisKeys>> keys{K({"x"}), K({"y", "z"}), K({"w"})};
  // Entry i is the result axis that argument axis i goes to.
  std::vector<size_t> diag{0, 1, 0};
  std::vector<Text> n = transposed_axis_names(names, diag, 2);
  // Two argument axes meet in result axis 0, so neither one's name or keys can stand for it and
  // both are dropped.
  EXPECT_FALSE(n[0]);
  EXPECT_EQ(n[1], names[1]);
  std::vector<Ref<AxisKeys>> k = transposed_axis_keys(keys, diag, 2);
  EXPECT_FALSE(k[0]);
  EXPECT_EQ(k[1], keys[1]);
  // A permutation carries each axis's own; a result axis nothing moves to has none.
  std::vector<size_t> perm{2, 0, 1};
  n = transposed_axis_names(names, perm, 3);
  EXPECT_EQ(n[0], names[1]);
  EXPECT_EQ(n[1], names[2]);
  EXPECT_EQ(n[2], names[0]);
  k = transposed_axis_keys(keys, perm, 3);
  EXPECT_EQ(k[2], keys[0]);
  EXPECT_FALSE(transposed_axis_names({}, perm, 3)[0]);
  // Nothing goes to result axis 1, so its entry must be empty.
  std::vector<size_t> skip{0, 2};
  EXPECT_FALSE(transposed_axis_keys(std::vector{keys[0], keys[1]}, skip, 3)[1]);
}

TEST(StructuralWalks, SelectionByKeyNames) {
  Ref<AxisKeys> xy = K({"x", "y"});
  // Positions follow the order of the request, and a repeated name is looked up again: y, x, y
  // gives 1, 0, 1.
  auto r = named_selection_positions(std::vector{T("y"), T("x"), T("y")}, *xy, SPAN);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<uint64_t>{1, 0, 1}));
  r = named_selection_positions(std::vector{T("x"), T("z")}, *xy, SPAN);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Index);
  EXPECT_EQ(r.error().message, "missing key: z");
}

TEST(StructuralWalks, PickCoordinateFields) {
  // Coordinates come out as integers whatever the field's storage: a scalar becomes a field of
  // one, the floats 2.0 and 4.0 are accepted as whole numbers, and true becomes 1.
  std::vector<Item> ok{I(3), ints({1, -2, 300}), typed<double>({2.0, 4.0}), B(true)};
  auto r = pick_coordinate_fields(ok, SPAN);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ(std::vector<int64_t>((*r)[0].begin(), (*r)[0].end()), (std::vector<int64_t>{3}));
  EXPECT_EQ(std::vector<int64_t>((*r)[1].begin(), (*r)[1].end()), (std::vector<int64_t>{1, -2, 300}));
  EXPECT_EQ(std::vector<int64_t>((*r)[2].begin(), (*r)[2].end()), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(std::vector<int64_t>((*r)[3].begin(), (*r)[3].end()), (std::vector<int64_t>{1}));

  // 1.5 is not whole and a character is not a number, so both are Domain errors. 1e30 is whole but
  // too large for 64 bits, which is a Limit error with the same message.
  struct Bad {
    Item field;
    ErrorCode kind;
  } bad[] = {{F(1.5), ErrorCode::Domain}, {typed<double>({1.0, 1e30}), ErrorCode::Limit}, {C(U'a'), ErrorCode::Domain}};
  for (const Bad& b : bad) {
    // The valid first field does not help: one bad field fails the whole call.
    std::vector<Item> fields{I(0), b.field};
    auto e = pick_coordinate_fields(fields, SPAN);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, b.kind);
    EXPECT_EQ(e.error().message, "Pick coordinates must be integers");
  }
}

TEST(StructuralWalks, PickCoordinateFrames) {
  std::vector<Item> fields{I(3), matrix({2, 3}, std::vector<Item>(6, I(0)))};
  // The callback gets the dims of an array field and nullopt for a scalar one. The 99 marks the
  // scalar path, so a scalar cannot be mistaken for an array with empty dims.
  auto r = pick_coordinate_frames(fields, [](std::optional<std::span<const uint64_t>> d) {
    return d ? std::vector<uint64_t>(d->begin(), d->end()) : std::vector<uint64_t>{99};
  });
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (std::vector<uint64_t>{99}));
  EXPECT_EQ(r[1], (std::vector<uint64_t>{2, 3}));
}

// ---------------------------------------------------------------------------

TEST(SearchWalks, IndexOfByMatching) {
  MatchContext ctx{SPAN};
  // 2.0 stands before 2 on purpose: matching compares values across number types, so the integer 2
  // is found at position 1, not 2. In the same way 7.0 finds the integer 7 at 0, and the unmatched
  // character gives the caller's 99.
  std::vector<Item> searched{I(7), F(2.0), I(2), ints({1, 2})};
  std::vector<Item> sought{I(2), ints({1, 2}), C(U'q'), F(7.0)};
  auto r = index_of_by_match(sought, searched, 99, ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<uint64_t>{1, 3, 99, 0}));
  EXPECT_EQ(*index_of_by_match(sought, {}, 4, ctx), (std::vector<uint64_t>{4, 4, 4, 4}));
  // Over one array's elements: the same number twice gives the first position.
  std::vector<Item> numbers{I(2), F(3.0), I(9)};
  r = index_of_by_match_in_value(numbers, typed<double>({1.0, 3.0, 2.0, 3.0, 2.0}), 5, ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<uint64_t>{2, 1, 5}));
  // A scalar is searched as if it were a list of one: 9 is found at 0, and the others give the
  // not-found value 1.
  EXPECT_EQ(*index_of_by_match_in_value(numbers, I(9), 1, ctx), (std::vector<uint64_t>{1, 1, 0}));

  // A poll that fails ends the walk with its error.
  struct Poll {
    // Counts its calls through the state pointer and always fails, so the test can tell that the
    // error came from a poll.
    static Result<void> fail(void* state, const SourceSpan& s) {
      ++*static_cast<int*>(state);
      return std::unexpected(make_error(s, ErrorCode::Interrupt, "interrupted"));
    }
  };
  int polls = 0;
  MatchContext polled{SPAN, &Poll::fail, &polls};
  std::vector<Item> nested_searched{mixed({ints({1}), C(U'a')})};
  std::vector<Item> nested_sought{mixed({ints({1}), C(U'a')})};
  auto e = index_of_by_match(nested_sought, nested_searched, 0, polled);
  ASSERT_GT(polls, 0);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorCode::Interrupt);
}

TEST(SearchWalks, RealNumbersAllOrNothing) {
  Item rank0 = item_to_rank0_array(F(2.5)).value();
  // A rank-0 array holding a real number counts as that number, and true reads as 1.
  auto r = value_real_numbers(mixed({B(true), I(-3), F(0.5), rank0}));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<double>{1, -3, 0.5, 2.5}));
  EXPECT_EQ(*value_real_numbers(I(4)), std::vector<double>{4});
  EXPECT_TRUE(value_real_numbers(typed<int64_t>({}))->empty());

  // A vector of one element with a key, which is not accepted as a number although it holds only
  // 5.
  Item keyed_rank0 = value_set_axis_keys(ints({5}), {K({"k"})}).value();
  Item rational = Item::rational_box(Rational::from_i64_pair(1, 3));
  Item none[] = {rational, ints({1}), Z(1, 1), C(U'a'), keyed_rank0, item_to_rank0_array(rational).value(),
                 item_to_rank0_array(ints({2})).value()};
  // Each value is placed after a valid 1, so a failure shows that a single unsuitable element
  // gives up the whole list.
  for (const Item& x : none) EXPECT_FALSE(value_real_numbers(mixed({I(1), x}))) << item_debug(x);
}

TEST(SearchWalks, HashesStopAtTheFirstUnhashable) {
  int calls = 0;
  // Declines floats, and mixes the seed in by exclusive or so that the results show it was passed
  // on: 1 with 8 gives 9, 2 with 8 gives 10.
  auto hash = [&](const Item& x, uint64_t seed) -> std::optional<uint64_t> {
    calls++;
    if (x.is(Tag::Float)) return std::nullopt;
    return uint64_t(x.as_int()) ^ seed;
  };
  auto r = value_hashes(ints({1, 2}), 8, hash);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<uint64_t>{9, 10}));
  calls = 0;
  EXPECT_FALSE(value_hashes(mixed({I(1), F(2.0), I(3)}), 0, hash));
  // The float in second place ends the walk, so the third element is never hashed.
  EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------------------

TEST(DisplayWalks, LayoutCharacters) {
  Item formatted = typed<char32_t>({U'1', U'.', U'5'});
  // An entry is either a character to write or a position in the formatted text. The casts make
  // the numbers positions: 2, 1 and 0 pick "5", "." and "1".
  std::vector<LayoutEntry> entries{U'(', uint64_t(2), uint64_t(1), U'→', uint64_t(0)};
  EXPECT_EQ(layout_characters(entries, formatted), U"(5.→1");
}

TEST(DisplayWalks, PaddedCellsCountCodePoints) {
  // αβγ takes six bytes in UTF-8 but three columns, so it gets one space; counting bytes would
  // give it none. The empty cell becomes four spaces, and nothing is put between cells.
  std::vector<std::string> cells{"ab", "αβγ", "", "wxyz"};
  EXPECT_EQ(padded_cells_text(cells, 4), "ab  αβγ     wxyz");
  EXPECT_EQ(padded_cells_text(std::vector<std::string>{"ab"}, 4), "ab  ");
  EXPECT_EQ(padded_cells_text({}, 3), "");
}

TEST(DisplayWalks, GlyphListInUtf8) {
  // These characters take one, three, four and two bytes in UTF-8, covering every encoded length.
  std::vector<char32_t> cps{U'+', U'⍴', U'𝕏', U'é'};
  EXPECT_EQ(code_points_text(cps), "+⍴𝕏é");
}

}  // namespace
}  // namespace kavrel
