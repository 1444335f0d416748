/*
 * Checks how two shapes are brought to one result frame, and which source element each side
 * supplies at each result position. Small shapes, optionally with axis keys and names, go through
 * the agreement functions; the returned maps are then read back position by position and compared
 * as text. The map's kind is often checked too, so a change that keeps the positions right but
 * picks another representation still fails. Pairing by leading axes, outer pairing, listed axes,
 * names and keys are covered, along with the errors for lengths that do not fit and results that
 * grow too large.
 */
#include <gtest/gtest.h>

#include <string>

#include "agreement/agreement.hpp"
#include "array/keys.hpp"

namespace kavrel {
namespace {

// Builds a shape with optional metadata. An empty list in keys leaves that axis without keys,
// while a null pointer inside a list or in names stands for one missing key or name. Results are
// dereferenced unchecked, so the key lists given must be valid ones.
Shape shape(Dims dims, std::vector<std::vector<const char*>> keys = {}, std::vector<const char*> names = {}) {
  Shape s(std::move(dims));
  if (!keys.empty()) {
    std::vector<Ref<AxisKeys>> lists;
    for (auto& k : keys) {
      if (k.empty()) {
        lists.emplace_back();
        continue;
      }
      std::vector<Text> texts;
      for (const char* t : k) texts.push_back(t ? make_text(t) : Text());
      lists.push_back(*axis_keys_new(std::move(texts)));
    }
    s = *shape_set_axis_keys(std::move(s), std::move(lists));
  }
  if (!names.empty()) {
    std::vector<Text> texts;
    for (const char* t : names) texts.push_back(t ? make_text(t) : Text());
    s = shape_set_axis_names(std::move(s), std::move(texts));
  }
  return s;
}

// Every source position the map gives for the result positions, "-" for a hole.
std::string positions(const PositionalMap& m, uint64_t n) {
  std::string s;
  for (uint64_t i = 0; i < n; ++i) {
    auto p = positional_map_get(m, i);
    s += (i ? " " : "") + (p ? std::to_string(*p) : std::string("-"));
  }
  return s;
}

std::string dims_text(const Dims& d) {
  std::string s;
  for (uint64_t x : d) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s;
}

// In the first row each element of the 2-vector serves a whole row of three, giving 0 0 0 1 1 1.
// An axis of length 1 stretches: 1 3 against 4 3 reads the left cyclically, and in 2 1 against 1 3
// both sides stretch. The last row has no elements, so its position texts are empty and both maps
// are Single.
TEST(Agreement, LeadingAndOuter) {
  struct Row {
    Dims left, right;
    bool outer;
    const char* dims;
    uint8_t lkind, rkind;
    const char* lpos;
    const char* rpos;
  };
  const Row rows[] = {
      {{2, 3}, {2}, false, "2 3", PositionalMap::Repeated, PositionalMap::Repeated, "0 1 2 3 4 5", "0 0 0 1 1 1"},
      {{}, {2, 2}, false, "2 2", PositionalMap::Single, PositionalMap::Repeated, "0 0 0 0", "0 1 2 3"},
      {{1, 3}, {4, 3}, false, "4 3", PositionalMap::Cyclic, PositionalMap::Repeated, "0 1 2 0 1 2 0 1 2 0 1 2",
       "0 1 2 3 4 5 6 7 8 9 10 11"},
      {{2}, {3}, true, "2 3", PositionalMap::Repeated, PositionalMap::Cyclic, "0 0 0 1 1 1", "0 1 2 0 1 2"},
      {{2, 1}, {1, 3}, false, "2 3", PositionalMap::Repeated, PositionalMap::Cyclic, "0 0 0 1 1 1", "0 1 2 0 1 2"},
      {{0, 3}, {3}, true, "0 3 3", PositionalMap::Single, PositionalMap::Single, "", ""},
  };
  for (const Row& r : rows) {
    auto ag = r.outer ? agree_frames_outer(Shape(r.left), Shape(r.right)) : agree_frames(Shape(r.left), Shape(r.right));
    ASSERT_TRUE(ag) << r.dims;
    EXPECT_EQ(dims_text(ag->dims), r.dims);
    EXPECT_EQ(ag->left.kind, r.lkind) << r.dims;
    EXPECT_EQ(ag->right.kind, r.rkind) << r.dims;
    EXPECT_EQ(positions(ag->left, ag->n), r.lpos) << r.dims;
    EXPECT_EQ(positions(ag->right, ag->n), r.rpos) << r.dims;
  }
  // Pairing starts at the leading axes, so 3 meets 2 and fails, although the last axis would fit.
  // The next test joins the same shapes by listing axis 1.
  EXPECT_EQ(agree_frames(Shape({3}), Shape({2, 3})).error(), ErrorKind(ErrorCode::Length));
}

TEST(Agreement, OnListedAxesAndTransposedNames) {
  // A 3-vector along the second axis of a 2-by-3 matrix.
  const size_t axes[] = {1};
  auto ag = agree_frames_on_axes(Shape({3}), Shape({2, 3}), axes, true);
  ASSERT_TRUE(ag);
  EXPECT_EQ(ag->left.kind, PositionalMap::Cyclic);
  EXPECT_EQ(positions(ag->left, ag->n), "0 1 2 0 1 2");
  // Names pair a 3-by-2 right with a 2-by-3 left axis for axis: strided.
  auto named = agree_frames(shape({2, 3}, {}, {"x", "y"}), shape({3, 2}, {}, {"y", "x"}));
  ASSERT_TRUE(named);
  EXPECT_EQ(dims_text(named->dims), "2 3");
  EXPECT_EQ(named->right.kind, PositionalMap::Strided);
  // Result element (x, y) reads the right side at 2y + x, so the first row takes 0 2 4 and the
  // second 1 3 5.
  EXPECT_EQ(positions(named->right, named->n), "0 2 4 1 3 5");
}

// A shared name decides the pairing: y finds the second axis although it is the only axis on the
// right. A name the other side lacks, such as z, becomes a new axis at the end.
TEST(Agreement, AxisNames) {
  const Shape xy = shape({2, 3}, {}, {"x", "y"});
  auto on_y = agree_frames(xy, shape({3}, {}, {"y"}));
  ASSERT_TRUE(on_y);
  EXPECT_EQ(dims_text(on_y->dims), "2 3");
  EXPECT_EQ(positions(on_y->right, on_y->n), "0 1 2 0 1 2");
  auto on_z = agree_frames(xy, shape({4}, {}, {"z"}));
  ASSERT_TRUE(on_z);
  EXPECT_EQ(dims_text(on_z->dims), "2 3 4");
  ASSERT_TRUE(on_z->info);
  EXPECT_EQ(on_z->info->names[2]->text, "z");
  // An unnamed axis pairs with the first unmatched axis.
  auto unnamed = agree_frames(xy, Shape({2}));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(dims_text(unnamed->dims), "2 3");
}

TEST(Agreement, KeyedAxes) {
  // a b against b c: the union, with holes where a side lacks a key.
  auto ag = agree_frames(shape({2}, {{"a", "b"}}), shape({2}, {{"b", "c"}}));
  ASSERT_TRUE(ag);
  EXPECT_EQ(dims_text(ag->dims), "3");
  ASSERT_TRUE(ag->info);
  EXPECT_EQ(ag->info->keys[0]->keys[2]->text, "c");
  EXPECT_EQ(ag->left.kind, PositionalMap::Keyed);
  EXPECT_EQ(positions(ag->left, 3), "0 1 -");
  EXPECT_EQ(positions(ag->right, 3), "- 0 1");
  // a b against b a: the right is read through its keys.
  auto swapped = agree_frames(shape({2}, {{"a", "b"}}), shape({2}, {{"b", "a"}}));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->left.kind, PositionalMap::Repeated);
  EXPECT_EQ(positions(swapped->right, 2), "1 0");
  // Keyless entries pair in order.
  auto holes = agree_frames(shape({3}, {{"a", nullptr, "b"}}), shape({2}, {{nullptr, "a"}}));
  ASSERT_TRUE(holes);
  // Key a sits at position 1 on the right, the keyless entry pairs with the keyless one at 0, and
  // b has no partner.
  EXPECT_EQ(positions(holes->right, 3), "1 0 -");
  // The left has a keyless entry and the right has none to pair with it, which is a length error
  // and not a hole.
  EXPECT_EQ(agree_frames(shape({2}, {{"a", nullptr}}), shape({2}, {{"a", "b"}})).error(),
            ErrorKind(ErrorCode::Length));
  // Keys on one side only are kept when its extent is the result's.
  auto one = agree_frames(shape({2}, {{"a", "b"}}), Shape({2}));
  ASSERT_TRUE(one && one->info);
  EXPECT_EQ(one->info->keys[0]->keys[0]->text, "a");
  // A keyed matrix row against a keyed vector: the step tables combine.
  auto mat = agree_frames(shape({2, 2}, {{"p", "q"}, {}}), shape({2}, {{"q", "p"}}));
  ASSERT_TRUE(mat);
  // Row p takes the vector's element 1 and row q its element 0, each repeated over the two
  // columns.
  EXPECT_EQ(positions(mat->right, 4), "1 1 0 0");
}

// The result keys are a, b, c. Position 0 is missing on the right, whose fill is a space, and
// position 2 is missing on the left, whose fill is 0.
TEST(Agreement, CellPairsReadHolesAsFill) {
  auto ag = agree_frames(shape({2}, {{"a", "b"}}), shape({2}, {{"b", "c"}}));
  ASSERT_TRUE(ag);
  std::vector<Item> xs{Item::integer(1), Item::integer(2)};
  std::vector<Item> cs{Item::character(U'x'), Item::character(U'y')};
  Item left = *array_from_items({2}, std::move(xs)), right = *array_from_items({2}, std::move(cs));
  auto [l0, r0] = agreement_cell_pair(*ag, &left, right, 0);
  EXPECT_EQ(r0.as_char(), U' ');
  EXPECT_EQ(l0->as_int(), 1);
  auto [l2, r2] = agreement_cell_pair(*ag, &left, right, 2);
  EXPECT_EQ(l2->as_int(), 0);
  EXPECT_EQ(r2.as_char(), U'y');
}

TEST(Agreement, Limits) {
  Dims many(65, 1);
  // All axes have length 1, so the product is a single element and only the combined rank of 130
  // can exceed a limit. The next line does the reverse: two axes, but 10^10 elements.
  EXPECT_EQ(agree_frames_outer(Shape(many), Shape(many)).error(), ErrorKind(ErrorCode::Limit));
  EXPECT_EQ(agree_frames_outer(Shape({100000}), Shape({100000})).error(), ErrorKind(ErrorCode::Limit));
}

TEST(Agreement, AxisKeysMatch) {
  const Shape ab = shape({2}, {{"a", "b"}}), ba = shape({2}, {{"b", "a"}});
  auto same = axis_keys_match(ab, 0, shape({2}, {{"a", "b"}}), 0);
  ASSERT_TRUE(same);
  EXPECT_TRUE(map_is_identity(*same));
  auto table = axis_keys_match(ab, 0, ba, 0);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->kind, PositionalMap::Indexed);
  EXPECT_EQ(positions(*table, 2), "1 0");
  // No union is formed here, unlike in agree_frames: a list with an additional key gives no map.
  EXPECT_FALSE(axis_keys_match(ab, 0, shape({3}, {{"a", "b", "c"}}), 0));
  // A side without keys matches as the identity even though the lengths are 2 and 5, so getting a
  // map does not mean that the extents agree.
  EXPECT_TRUE(map_is_identity(*axis_keys_match(ab, 0, Shape({5}), 0)));
}

}  // namespace
}  // namespace kavrel
