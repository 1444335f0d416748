// The positions a selection designates, and what reading them gives.
#include "array/rebuild.hpp"
#include "selection/amend_selection.hpp"
#include "selection/positions.hpp"
#include "structural_fixture.hpp"

namespace kavrel {
namespace {

using namespace structural_test;

// Renders a set as one comparable string: offsets separated by spaces, or each path in
// parentheses, then the dims if there is a shape. A set without a shape prints no "shape" at all,
// so the two cases stay distinct in the expectations.
std::string offsets_text(const PositionSet& set) {
  std::string s;
  if (!set.is_paths) {
    for (uint64_t o : set.offsets) s += (s.empty() ? "" : " ") + std::to_string(o);
  } else {
    for (const auto& p : set.paths) {
      s += "(";
      for (size_t i = 0; i < p.size(); i++) s += (i ? " " : "") + std::to_string(p[i]);
      s += ")";
    }
  }
  if (set.shape) {
    s += " shape";
    for (uint64_t d : set.shape->dims) s += " " + std::to_string(d);
  }
  return s;
}

// A set holds either flat offsets or paths, not both at once. The two-step path cannot be one
// offset, so pushing it rewrites the earlier 4 and 7 as one-step paths.
TEST(PositionSets, PushTurnsOffsetsIntoPaths) {
  PositionSet set;
  const uint64_t four[] = {4}, seven[] = {7}, pair[] = {1, 2};
  position_set_push(set, four);
  position_set_push(set, seven);
  EXPECT_EQ(offsets_text(set), "4 7");
  position_set_push(set, pair);
  EXPECT_EQ(offsets_text(set), "(4)(7)(1 2)");
  // Once the set holds paths, a one-step push stays a path. The repeated 4 is kept, since order
  // and duplicates matter to later amends.
  position_set_push(set, four);
  EXPECT_EQ(offsets_text(set), "(4)(7)(1 2)(4)");
}

TEST_F(Structural, SelectionPositions) {
  // Each element of m equals its own offset, row times 4 plus column, so selected values and
  // offsets can be checked against each other.
  const Item m = eval("3 4⍴⍳12");
  // In the first case rows 1 2 and columns 0 3 give 4+0, 4+3, 8+0 and 8+3. Two single indices give
  // 1×4+2 = 6 and no shape. ¯∞ takes the rows in reverse, so column 1 reads 9 5 1. The points (0
  // 1) and (2 ¯1) become the one-step paths 1 and 11, because an index into one array folds to a
  // single offset.
  const std::pair<const char*, const char*> cases[] = {
      {"[1 2;0 3]", "4 7 8 11 shape 2 2"},
      {"1 2", "6"},
      {"¯∞ 1", "9 5 1 shape 3"},
      {"[[0 1;2 ¯1]]", "(1)(11) shape 2"},
      {"⍬", "0 1 2 3 4 5 6 7 8 9 10 11 shape 3 4"},
  };
  for (auto [index, expected] : cases) {
    Result<PositionSet> set = squad_positions(eval(index), m, std::nullopt, ctx());
    ASSERT_TRUE(set) << index << ": " << set.error().message;
    EXPECT_EQ(offsets_text(*set), expected) << index;
    // Reading the positions gives what the selection gives.
    EXPECT_EQ(describe(select_positions(*set, m, ctx())), describe(primitive_squad(eval(index), m, std::nullopt, ctx())))
        << index;
  }
  // A unit: no selectors, one empty path that reads the whole value.
  Result<PositionSet> whole = squad_positions(eval("⍬"), Item::integer(5), std::nullopt, ctx());
  ASSERT_TRUE(whole);
  EXPECT_EQ(offsets_text(*whole), "()");
  EXPECT_EQ(describe(select_positions(*whole, Item::integer(5), ctx())), "5ₓ");
  // Paths into nested items.
  const Item w = eval("(1 2)(3 4 5)");
  // Each step of a path goes one level deeper: (1 2) enters item 1 and takes its element 2, which
  // is 5, while (0) stops at the whole item 1 2.
  Result<PositionSet> paths = squad_positions(eval("[[[1 2] [0]]]"), w, std::nullopt, ctx());
  ASSERT_TRUE(paths);
  EXPECT_EQ(offsets_text(*paths), "(1 2)(0) shape 2");
  EXPECT_EQ(describe(select_positions(*paths, w, ctx())), "mixed <5 f64 <1 2>>");
}

// A picked row stands for all its offsets: with two columns, row 2 covers 4 5 and row 0 covers 0
// 1, in the order asked for. The shape is the number of picks followed by the dims of a cell.
TEST_F(Structural, MajorCellAxis) {
  Result<PositionSet> rows = major_cell_axis(eval("3 2⍴⍳6"), eval("2 0"), ctx());
  ASSERT_TRUE(rows);
  EXPECT_EQ(offsets_text(*rows), "4 5 0 1 shape 2 2");
  EXPECT_EQ(describe_error(major_cell_axis(eval("5"), eval("0"), ctx()).error()),
            "LENGTH a unit has no major-cell axis");
}

// A gathered selection keeps the renderer only when it keeps the rank.
TEST_F(Structural, SelectionKeepsTheRendererWithTheRank) {
  // Only the presence of the renderer is tested, so any function value will do here.
  const Ref<FunctionValue> shown = function("⊢");
  // A failed selection, a unit and an array without axis information all count as having no
  // renderer.
  auto renderer = [](const Result<Item>& r) {
    const AxisInfo* info = r && r->is(Tag::Array) ? r->as_array().axis_info() : nullptr;
    return info && info->renderer;
  };
  const Item v = value_axis_info_update(eval("10 20 30"), shown).value();
  const Item m = value_axis_info_update(eval("2 3⍴⍳6"), shown).value();
  // A vector of picks from a vector is still rank 1, so the renderer stays, whatever the order or
  // number of the picks.
  EXPECT_TRUE(renderer(primitive_squad(eval("[[0 1]]"), v, std::nullopt, ctx())));
  EXPECT_TRUE(renderer(primitive_squad(eval("[[2.0 1.0]]"), v, std::nullopt, ctx())));
  // The single index 2 drops the column axis, leaving a vector from a matrix. The range 1 2 in the
  // next case keeps both axes.
  EXPECT_FALSE(renderer(primitive_squad(eval("[0 1;2]"), m, std::nullopt, ctx())));
  EXPECT_TRUE(renderer(primitive_squad(eval("[0 1;1 2]"), m, std::nullopt, ctx())));
  EXPECT_FALSE(renderer(primitive_squad(eval("0"), m, std::nullopt, ctx())));
  // Points pick scattered elements into a vector, so this matrix selection loses a rank even
  // though no axis was given a single index.
  EXPECT_FALSE(renderer(primitive_squad(eval("[[0 1;1 2]]"), m, std::nullopt, ctx())));
}

// Builds a set by hand, so the amend tests do not rest on squad_positions. Passing no shape means
// one bare position, which is treated differently from a shape of Dims{1}.
PositionSet offsets(std::vector<uint64_t> os, std::optional<Dims> shape) {
  PositionSet set;
  set.offsets = std::move(os);
  if (shape) set.shape = Shape(std::move(*shape));
  return set;
}

TEST_F(Structural, AmendAtOffsets) {
  // amend_array changes its target in place, so the result is read from t. Errors come back as
  // text too, letting one comparison cover both outcomes.
  auto amended = [&](const char* target, const PositionSet& set, const char* value) {
    Item t = eval(target);
    Result<void> r = amend_array(set, t, eval(value), ctx());
    return r ? describe(t) : describe_error(r.error());
  };
  // Values pair with offsets in listed order, not in ascending order: 7 goes to offset 2 and 8 to
  // offset 0.
  EXPECT_EQ(amended("10 20 30", offsets({2, 0}, Dims{2}), "7 8"), "f64 <8 20 7>");
  // A position listed twice keeps the later value; one element fills every position.
  EXPECT_EQ(amended("1 2 3", offsets({0, 0}, Dims{2}), "1 2"), "f64 <2 2 3>");
  EXPECT_EQ(amended("1 2 3", offsets({0, 2}, Dims{2}), ",9"), "f64 <9 2 9>");
  // Only a single element is spread over the selection. Three values for two positions are refused
  // rather than cut short.
  EXPECT_EQ(amended("1 2 3", offsets({0, 1}, Dims{2}), "1 2 3"), "LENGTH replacement shape does not match selection");
  // One position without a shape takes an array as one item.
  EXPECT_EQ(amended("1 2 3", offsets({1}, std::nullopt), "7 8"), "mixed <1 f64 <7 8> 3>");
  // The store widens once, or turns to items.
  EXPECT_EQ(amended("⍳3ₓ", offsets({1}, Dims{1}), "70000ₓ"), "i32 <0ₓ 70000ₓ 2ₓ>");
  EXPECT_EQ(amended("1 0=1", offsets({1}, std::nullopt), "'a'"), "mixed <$t 'a'>");
  // A unit: the new value itself, or the last element of the replacement.
  EXPECT_EQ(amended("5", offsets({0}, std::nullopt), "7 8"), "f64 <7 8>");
  // Both positions name the unit itself, so the later value 8 wins. With a shape present, 7 8 is
  // read as two replacements and not as one item.
  EXPECT_EQ(amended("5", offsets({0, 0}, Dims{2}), "7 8"), "8");
  // An empty selection writes nothing, and the unit keeps its value.
  EXPECT_EQ(amended("5", offsets({}, Dims{0}), "⍬"), "5");
}

TEST_F(Structural, AmendCopyLeavesTheTarget) {
  // t and shared are two handles on one value. Since amending works in place, amend_copy has to
  // write to a value of its own, or both handles would show the 9.
  const Item t = eval("1 2 3");
  const Item shared = t;
  Result<Item> r = amend_copy(offsets({0}, Dims{1}), t, eval("9"), ctx());
  ASSERT_TRUE(r);
  EXPECT_EQ(describe(*r), "f64 <9 2 3>");
  EXPECT_EQ(describe(t), "f64 <1 2 3>");
  EXPECT_EQ(describe(shared), "f64 <1 2 3>");
}

TEST_F(Structural, AmendAlongPaths) {
  auto entries = [&](std::vector<std::pair<std::vector<uint64_t>, const char*>> list) {
    std::vector<PathEntry> out;
    for (auto& [path, value] : list) out.push_back(PathEntry{path, eval(value)});
    return out;
  };
  auto amended = [&](const char* target, std::vector<PathEntry> es) {
    Item t = eval(target);
    Result<void> r = amend_path_entries(t, std::move(es), ctx());
    return r ? describe(t) : describe_error(r.error());
  };
  // The entries need not arrive sorted: path (1 0) turns the 3 into 9, and path (0 1) turns the 2
  // into 8.
  EXPECT_EQ(amended("(1 2)(3 4)", entries({{{1, 0}, "9"}, {{0, 1}, "8"}})), "mixed <f64 <1 8> f64 <9 4>>");
  // A path through another's position: the whole item first, then inside it.
  EXPECT_EQ(amended("(1 2)(3 4)", entries({{{1}, "7 7"}, {{1, 0}, "5"}})), "mixed <f64 <1 2> f64 <5 7>>");
  // The shorter path is applied first and makes item 1 the unit 7, so the longer path finds no
  // element 1 left to replace.
  EXPECT_EQ(amended("(1 2)(3 4)", entries({{{1}, "7"}, {{1, 1}, "5"}})), "INDEX replacement changed a selected path");
  // An empty path replaces the whole value. Of two equal paths the later wins, giving 0 1, and
  // then path (1) puts 5 into that new value.
  EXPECT_EQ(amended("(1 2)(3 4)", entries({{{}, "6"}, {{}, "0 1"}, {{1}, "5"}})), "f64 <0 5>");
  // A unit on the way is replaced whole.
  EXPECT_EQ(amended("1 (2 3)", entries({{{0, 0}, "9"}})), "mixed <9 f64 <2 3>>");
  // Step 0 into a unit lands on the unit itself, so 9 takes its place.
  EXPECT_EQ(amended("5", entries({{{0}, "9"}})), "9");
}

TEST_F(Structural, ReplacementsAlignByKey) {
  PositionSet set = offsets({0, 1}, std::nullopt);
  // The selected positions carry the keys a and b, which makes the replacement match by key
  // instead of by place.
  set.shape = shape_set_axis_keys(Shape(Dims{2}), {*axis_keys_from_texts({make_text("a"), make_text("b")})}).value();
  // The replacement has b as 20 and a as 10, so it is reordered to the selection's a b, giving 10
  // 20.
  EXPECT_EQ(describe(check_replacement(set, keyed("20 10", {{"b", "a"}}), ctx())), "f64 <10 20>");
  // The lengths agree, but nothing is supplied for b, so this fails instead of falling back to
  // matching by place.
  EXPECT_EQ(describe(check_replacement(set, keyed("1 2", {{"a", "c"}}), ctx())),
            "INDEX replacement does not supply selected keys");
  // A subset of the replacement's keys is enough.
  EXPECT_EQ(describe(check_replacement(set, keyed("3 2 1", {{"c", "b", "a"}}), ctx())), "f64 <1 2>");
}

TEST_F(Structural, PositionsSelectedTwice) {
  // Offset 0 is listed first and third, and both times gets 5, so the values agree. With 7 in
  // third place the next call has a conflict.
  EXPECT_TRUE(merge_selected_values(offsets({0, 1, 0}, Dims{3}), eval("5 6 5"), ctx()));
  EXPECT_EQ(describe_error(merge_selected_values(offsets({0, 1, 0}, Dims{3}), eval("5 6 7"), ctx()).error()),
            "DOMAIN a position selected twice gets different values");
  PositionSet paths;
  const uint64_t p[] = {1, 0};
  // Equal paths count as the same position, just as equal offsets do.
  position_set_push(paths, p);
  position_set_push(paths, p);
  // Pushing leaves the set without a shape, so it is given here for the two values to line up with
  // the two paths.
  paths.shape = Shape(Dims{2});
  EXPECT_FALSE(merge_selected_values(paths, eval("1 2"), ctx()));
  // A single value goes to both positions, so they cannot disagree.
  EXPECT_TRUE(merge_selected_values(paths, eval("3"), ctx()));
}

}  // namespace
}  // namespace kavrel
