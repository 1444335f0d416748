// The positions a selection designates, and what reading them gives.
#include "array/rebuild.hpp"
#include "selection/positions.hpp"
#include "structural_fixture.hpp"

namespace kavrel {
namespace {

using namespace structural_test;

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

TEST(PositionSets, PushTurnsOffsetsIntoPaths) {
  PositionSet set;
  const uint64_t four[] = {4}, seven[] = {7}, pair[] = {1, 2};
  position_set_push(set, four);
  position_set_push(set, seven);
  EXPECT_EQ(offsets_text(set), "4 7");
  position_set_push(set, pair);
  EXPECT_EQ(offsets_text(set), "(4)(7)(1 2)");
  position_set_push(set, four);
  EXPECT_EQ(offsets_text(set), "(4)(7)(1 2)(4)");
}

TEST_F(Structural, SelectionPositions) {
  const Item m = eval("3 4⍴⍳12");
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
  Result<PositionSet> paths = squad_positions(eval("[[[1 2] [0]]]"), w, std::nullopt, ctx());
  ASSERT_TRUE(paths);
  EXPECT_EQ(offsets_text(*paths), "(1 2)(0) shape 2");
  EXPECT_EQ(describe(select_positions(*paths, w, ctx())), "mixed <5 f64 <1 2>>");
}

// A gathered selection keeps the renderer only when it keeps the rank.
TEST_F(Structural, SelectionKeepsTheRendererWithTheRank) {
  const Ref<FunctionValue> shown = function("⊢");
  auto renderer = [](const Result<Item>& r) {
    const AxisInfo* info = r && r->is(Tag::Array) ? r->as_array().axis_info() : nullptr;
    return info && info->renderer;
  };
  const Item v = value_axis_info_update(eval("10 20 30"), shown).value();
  const Item m = value_axis_info_update(eval("2 3⍴⍳6"), shown).value();
  EXPECT_TRUE(renderer(primitive_squad(eval("[[0 1]]"), v, std::nullopt, ctx())));
  EXPECT_TRUE(renderer(primitive_squad(eval("[[2.0 1.0]]"), v, std::nullopt, ctx())));
  EXPECT_FALSE(renderer(primitive_squad(eval("[0 1;2]"), m, std::nullopt, ctx())));
  EXPECT_TRUE(renderer(primitive_squad(eval("[0 1;1 2]"), m, std::nullopt, ctx())));
  EXPECT_FALSE(renderer(primitive_squad(eval("0"), m, std::nullopt, ctx())));
  EXPECT_FALSE(renderer(primitive_squad(eval("[[0 1;1 2]]"), m, std::nullopt, ctx())));
}

}  // namespace
}  // namespace kavrel
