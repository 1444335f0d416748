// Cells mixed into frames, arrays grown by major cells, names, renderers.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/match.hpp"
#include "array/rebuild.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

Text T(const char* s) { return make_text(s); }


// Counts up from first in row-major order, so {2, 2} from 1 holds 1 2 over 3 4. The product starts
// at 1, so empty dims would give one element and a zero dimension gives none.
Item ints_shaped(Dims dims, int64_t first) {
  Buf<int64_t> b;
  uint64_t n = 1;
  for (uint64_t d : dims) n *= d;
  for (uint64_t i = 0; i < n; i++) b.push_back(first + int64_t(i));
  return array_from_i64s(std::move(dims), std::move(b)).value();
}

// The list holds a single key table, so only axis 0 gets keys. When such a vector becomes a cell
// of a frame with one axis, its keys are looked for on axis 1 of the result.
Item keyed(Item v, std::vector<Text> keys) {
  return value_set_axis_keys(std::move(v), {axis_keys_new(std::move(keys)).value()}).value();
}

Item named(Item v, std::vector<Text> names) { return value_with_names_and_keys(std::move(v), std::move(names)).value(); }

// Copies the lengths out of the span, so the result stays usable after v has been grown or
// dropped.
Dims dims_of(const Item& v) {
  std::span<const uint64_t> d = value_dims(v);
  return Dims(d.begin(), d.end());
}

// Elements equal item by item, kinds included.
void expect_elements(const Item& v, const std::vector<Item>& want) {
  const Storage& s = v.as_array().store();
  // ASSERT_EQ leaves only this helper, and the calling test goes on. It is still needed here,
  // because the loop below would otherwise read past the end of a store that came out too short.
  ASSERT_EQ(s.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    Item got = item_at(s, i);
    EXPECT_EQ(got.tag(), want[i].tag()) << "at " << i;
    EXPECT_TRUE(items_equal(got, want[i])) << "at " << i;
  }
}

// Gives null in three cases: the array has no axis information, the key list is too short to reach
// the axis, or the entry for that axis holds no table. The pointer is borrowed and owns nothing,
// so the array's axis information must outlive its use.
const AxisKeys* keys_on(const Item& v, size_t axis) {
  const AxisInfo* info = v.as_array().axis_info();
  return info && axis < info->keys.size() ? info->keys[axis].get() : nullptr;
}

// Works like keys_on, but an absent name is an empty Text in the list, and that too comes back as
// null.
const Text* name_on(const Item& v, size_t axis) {
  const AxisInfo* info = v.as_array().axis_info();
  return info && axis < info->names.size() && info->names[axis] ? &info->names[axis] : nullptr;
}

}  // namespace

TEST(MixCells, PadsEachCellToTheCommonShape) {
  struct Case {
    const char* what;
    Dims frame;
    std::vector<Item> cells;
    // The frame's lengths followed by the longest length on each cell axis: frame {2} with cells
    // {2, 1} and {1, 3} gives {2, 2, 3}.
    Dims dims;
    std::vector<Item> elements;
    StorageKind kind;
  };
  // Stands in the prototype's place with nothing in it. Every case below has cells, so the padding
  // comes from each cell's own fill.
  const Item none;
  std::vector<Case> cases;
  // The scalar 4 takes the first place of its row and is padded to 4 0 0.
  cases.push_back({"vector and scalar", {2}, {vec({I(1), I(2), I(3)}), I(4)}, {2, 3},
                   {I(1), I(2), I(3), I(4), I(0), I(0)}, StorageKind::U8});
  cases.push_back({"texts padded with blanks", {2}, {chars(U"ab"), chars(U"abc")}, {2, 3},
                   {C('a'), C('b'), C(' '), C('a'), C('b'), C('c')}, StorageKind::Character});
  // The vector is treated as a matrix of one row, then padded on both axes to 5 0 over 0 0.
  cases.push_back({"matrix and vector: the vector is the first row", {2}, {ints_shaped({2, 2}, 1), vec({I(5)})},
                   {2, 2, 2}, {I(1), I(2), I(3), I(4), I(5), I(0), I(0), I(0)}, StorageKind::U8});
  // The first cell grows to the right, into 1 0 0 over 2 0 0. The second gains a row below, into 5
  // 6 7 over 0 0 0.
  cases.push_back({"each cell shorter on a different axis", {2}, {ints_shaped({2, 1}, 1), ints_shaped({1, 3}, 5)},
                   {2, 2, 3}, {I(1), I(0), I(0), I(2), I(0), I(0), I(5), I(6), I(7), I(0), I(0), I(0)},
                   StorageKind::U8});
  // The scalar 'a' is padded with a blank and not with 0, so numbers and characters meet in one
  // result.
  cases.push_back({"a cell's own fill turns the store mixed", {2}, {vec({I(1), I(2)}), C('a')}, {2, 2},
                   {I(1), I(2), C('a'), C(' ')}, StorageKind::Mixed});
  // Scalar cells add no axes, so the result has just the frame's shape. Joining the kinds turns
  // the integer 7 into a float beside 0.5.
  cases.push_back({"scalars in a matrix frame", {2, 1}, {I(7), F(0.5)}, {2, 1}, {F(7), F(0.5)}, StorageKind::Float});
  // A double cannot hold INT64_MAX exactly and would round it up to 2 to the power 63, so joining
  // these cells to Float would change the integers. The result stays mixed, and the shorter cell
  // is padded with the float 0.
  cases.push_back({"plain integers at sentinel values stay exact beside infinity", {2},
                   {vec({I(INT64_MAX), I(INT64_MIN + 1)}), vec({F(INF)})}, {2, 2},
                   {I(INT64_MAX), I(INT64_MIN + 1), F(INF), F(0)}, StorageKind::Mixed});
  for (Case& c : cases) {
    // Names the case in each failure message, including those raised inside expect_elements, which
    // knows only the element's index.
    SCOPED_TRACE(c.what);
    KindResult<Item> r = array_mix_cells_joining_kinds(c.frame, c.cells, none);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(dims_of(*r), c.dims);
    EXPECT_EQ(r->as_array().store().kind(), c.kind);
    expect_elements(*r, c.elements);
  }
}

TEST(MixCells, KeepingKindsOrJoiningThem) {
  std::vector<Item> cells{I(1), F(2.5)};
  // With true as the last argument each element keeps its kind, so 1 stays an integer beside 2.5
  // and the store has to be mixed. The joining call further down makes it the float 1 instead.
  Item kept = array_mix_cells(Shape(Dims{2}), cells, Item(), true).value();
  EXPECT_TRUE(kept.as_array().store().is_mixed());
  expect_elements(kept, {I(1), F(2.5)});
  Item joined = array_mix_cells_joining_kinds({2}, cells, Item()).value();
  EXPECT_EQ(joined.as_array().store().kind(), StorageKind::Float);
  expect_elements(joined, {F(1), F(2.5)});

  // A Boolean and an integer are different kinds too: keeping them needs a mixed store, while
  // joining them does not.
  std::vector<Item> bools{B(true), I(2)};
  EXPECT_TRUE(array_mix_cells(Shape(Dims{2}), bools, Item(), true)->as_array().store().is_mixed());
  EXPECT_FALSE(array_mix_cells_joining_kinds({2}, bools, Item())->as_array().store().is_mixed());
}

TEST(MixCells, CountsAndLimits) {
  std::vector<Item> five{I(1), I(2), I(3), I(4), I(5)};
  // A 2 by 3 frame wants six cells and gets five.
  EXPECT_EQ(array_mix_cells_joining_kinds({2, 3}, five, Item()).error(), ErrorKind(ErrorCode::Length));
  // The product is 2 to the power 65, which wraps to 0 in 64 bits. An unchecked count would then
  // agree with the empty cell list, so the overflow has to be found before the counts are
  // compared.
  EXPECT_EQ(array_mix_cells_joining_kinds({1ull << 32, 1ull << 32, 2}, {}, Item()).error(), ErrorKind(ErrorCode::Limit));
  // 129 axes of length 1 want one cell, so the five given are also a wrong count. The expected
  // Limit fixes the order: the rank is refused first.
  EXPECT_EQ(array_mix_cells_joining_kinds(Dims(129, 1), five, Item()).error(), ErrorKind(ErrorCode::Limit));
  // 100,000 cells of 20,000 elements: beyond the item limit.
  Item big = ints_shaped({20000}, 0);
  // The copies share one record, so the list itself stays small although it stands for
  // 2,000,000,000 elements. The limit has to be found from the counts, before anything of that
  // size is built.
  std::vector<Item> many(100000, big);
  EXPECT_EQ(array_mix_cells_joining_kinds({100000}, many, Item()).error(), ErrorKind(ErrorCode::Limit));
}

TEST(MixCells, EmptyResultsTakeTheirPrototype) {
  // With no cells to measure, the prototype supplies both the cell shape and the fill: frame {0}
  // and a vector of four give {0, 4} filled with 0.
  Item r = array_mix_cells_joining_kinds({0}, {}, vec({I(1), I(2), I(3), I(4)})).value();
  EXPECT_EQ(dims_of(r), (Dims{0, 4}));
  EXPECT_TRUE(items_equal(fill_item(r), I(0)));
  Item t = array_mix_cells_joining_kinds({0}, {}, chars(U"ab")).value();
  EXPECT_TRUE(items_equal(fill_item(t), C(' ')));

  // Cells with no elements: the first cell's fill is the prototype.
  std::vector<Item> empties{chars(U""), chars(U"")};
  Item e = array_mix_cells_joining_kinds({2}, empties, Item()).value();
  EXPECT_EQ(dims_of(e), (Dims{2, 0}));
  EXPECT_TRUE(items_equal(fill_item(e), C(' ')));
}

TEST(MixCells, KeysAndNamesKeptWhereEveryCellAgrees) {
  // The two key lists are built by separate calls from equal texts, so cells agree when their keys
  // are equal.
  Item a = keyed(vec({I(1), I(2)}), {T("x"), T("y")});
  Item same = keyed(vec({I(3), I(4)}), {T("x"), T("y")});
  Item other = keyed(vec({I(5), I(6)}), {T("x"), T("z")});

  // The cells' axis 0 becomes axis 1 of the result, behind the frame's axis, which gets no keys of
  // its own.
  Item r = array_mix_cells_joining_kinds({2}, std::vector<Item>{a, same}, Item()).value();
  ASSERT_NE(keys_on(r, 1), nullptr);
  EXPECT_EQ(keys_on(r, 1)->index.find("y"), 1u);
  EXPECT_EQ(keys_on(r, 0), nullptr);

  // One differing key drops the whole table, and the key x that both cells share goes with it.
  Item d = array_mix_cells_joining_kinds({2}, std::vector<Item>{a, other}, Item()).value();
  EXPECT_EQ(keys_on(d, 1), nullptr);
  // A cell without keys counts as disagreeing.
  Item u = array_mix_cells_joining_kinds({2}, std::vector<Item>{a, vec({I(7), I(8)})}, Item()).value();
  EXPECT_EQ(keys_on(u, 1), nullptr);

  Item n1 = named(vec({I(1)}), {T("col")});
  Item n2 = named(vec({I(2)}), {T("col")});
  Item n3 = named(vec({I(3)}), {T("row")});
  // The frame is passed as a Shape so that it can carry a name. That name belongs on axis 0, ahead
  // of the name the cells agree on.
  Shape frame = shape_set_axis_names(Shape(Dims{2}), {T("f")});
  Item nr = array_mix_cells(std::move(frame), std::vector<Item>{n1, n2}, Item(), false).value();
  ASSERT_NE(name_on(nr, 0), nullptr);
  EXPECT_EQ((*name_on(nr, 0))->text, "f");
  ASSERT_NE(name_on(nr, 1), nullptr);
  EXPECT_EQ((*name_on(nr, 1))->text, "col");
  Item nd = array_mix_cells_joining_kinds({2}, std::vector<Item>{n1, n3}, Item()).value();
  EXPECT_EQ(name_on(nd, 1), nullptr);
}

TEST(ArrayGrow, AppendsMajorCellsAndKeys) {
  Item kv = keyed(vec({I(1), I(2)}), {T("a"), T("b")});
  std::vector<Text> more{T("c"), T("d")};
  // The new keys carry on from the old positions: two elements were there, so c is found at 2 and
  // d at 3.
  array_grow(kv, vec({I(3), I(4)}), more);
  EXPECT_EQ(dims_of(kv), (Dims{4}));
  expect_elements(kv, {I(1), I(2), I(3), I(4)});
  ASSERT_NE(keys_on(kv, 0), nullptr);
  EXPECT_EQ(keys_on(kv, 0)->index.find("c"), 2u);
  EXPECT_EQ(keys_on(kv, 0)->index.find("d"), 3u);

  Item plain = vec({I(1), I(2), I(3)});
  std::vector<Text> one{T("x")};
  // The array had no keys, so a table is made for its whole new length, with empty texts for the
  // three old elements and x at 3.
  array_grow(plain, vec({I(9)}), one);
  const AxisKeys* k = keys_on(plain, 0);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->size(), 4u);
  EXPECT_FALSE(k->keys[0] || k->keys[1] || k->keys[2]);
  EXPECT_EQ(k->index.find("x"), 3u);

  Item m = ints_shaped({2, 3}, 1);
  // The added piece has the same rank, with one row of three, so only the first axis grows.
  array_grow(m, ints_shaped({1, 3}, 7));
  EXPECT_EQ(dims_of(m), (Dims{3, 3}));
  expect_elements(m, {I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8), I(9)});
}

TEST(ArrayGrow, InPlaceOnlyWhenHeldOnce) {
  Item v = vec({I(1), I(2)});
  // Both addresses are only compared after the growth, to show whether the record and its store
  // were reused. They are not read through.
  const Array* rec = &v.as_array();
  const Storage* store = &v.as_array().store();
  array_grow(v, vec({I(3)}));
  EXPECT_EQ(&v.as_array(), rec);
  EXPECT_EQ(&v.as_array().store(), store);

  // The record shared: the other holder keeps its length, elements and keys.
  Item kv = keyed(vec({I(1), I(2)}), {T("a"), T("b")});
  Item other = kv;
  std::vector<Text> more{T("c")};
  array_grow(kv, vec({I(3)}), more);
  EXPECT_EQ(dims_of(other), (Dims{2}));
  expect_elements(other, {I(1), I(2)});
  EXPECT_EQ(keys_on(other, 0)->size(), 2u);
  EXPECT_EQ(keys_on(kv, 0)->size(), 3u);

  // Only the store shared (another array over the same store).
  Item w = vec({I(1), I(2)});
  Item view = value_reshaped(w, {1, 2}).value();
  // Checks that the two arrays really share a store, since the expectations below would show
  // nothing otherwise.
  ASSERT_EQ(&view.as_array().store(), &w.as_array().store());
  // Appending 2.5 promotes w's elements to floats. Done in the shared store, this would change
  // view as well, so w must get a store of its own while view keeps its U8 one.
  array_grow(w, vec({F(2.5)}));
  expect_elements(view, {I(1), I(2)});
  EXPECT_EQ(view.as_array().store().kind(), StorageKind::U8);
  expect_elements(w, {F(1), F(2), F(2.5)});
}

TEST(ArrayGrow, PromotesAndKeepsSentinelValuesExact) {
  Item v = typed<int64_t>({INT64_MAX, 5});
  // Infinity calls for a float, but INT64_MAX would be rounded as one. Both integers must come
  // through with their kind and exact value.
  array_grow(v, vec({F(INF)}));
  expect_elements(v, {I(INT64_MAX), I(5), F(INF)});

  Item s = typed<int64_t>({I64_MIN}, true);  // −∞ in a sentinel store
  // The appended store is a plain one, so its large integer must arrive as a number although the
  // store it joins reads the lowest integer as −∞.
  array_grow(s, typed<int64_t>({INT64_MAX - 1}));
  expect_elements(s, {F(-INF), I(INT64_MAX - 1)});

  Item e = vec({I(1)});
  // Appending nothing leaves the length alone, yet the mixed kind of the empty piece still carries
  // over to the result.
  array_grow(e, array_empty({0}, I(0), true).value());
  EXPECT_TRUE(e.as_array().store().is_mixed());
  expect_elements(e, {I(1)});

  // An empty mixed store forgets the prototype its fill gave it.
  Item m = array_empty({0}, C(' '), true).value();
  // The fill was a blank before the growth. Afterwards it follows the first element, 5, and is 0.
  array_grow(m, mixed({I(5), C('q')}));
  expect_elements(m, {I(5), C('q')});
  EXPECT_TRUE(items_equal(fill_item(m), I(0)));

  Item t = chars(U"");
  // An empty character vector does not hold on to its kind: the integers go in as integers.
  array_grow(t, vec({I(4), I(5)}));
  expect_elements(t, {I(4), I(5)});
}

TEST(AxisNames, CountDuplicatesAndKeys) {
  Item m = ints_shaped({2, 2}, 1);
  // One name for two axes is a Rank error, while the right count with a repeated name is a Domain
  // error. Two absent names do not count as a repeat.
  EXPECT_EQ(value_with_names_and_keys(m, {T("a")}).error(), ErrorKind(ErrorCode::Rank));
  EXPECT_EQ(value_with_names_and_keys(m, {T("a"), T("a")}).error(), ErrorKind(ErrorCode::Domain));
  Item absent = value_with_names_and_keys(m, {Text(), Text()}).value();
  EXPECT_EQ(name_on(absent, 0), nullptr);

  Item kv = keyed(vec({I(1), I(2)}), {T("a"), T("b")});
  Item n = value_with_names_and_keys(kv, {T("k")}).value();
  EXPECT_EQ((*name_on(n, 0))->text, "k");
  EXPECT_NE(keys_on(n, 0), nullptr);
  EXPECT_EQ(name_on(kv, 0), nullptr);  // the source is untouched

  // An empty list is accepted for any rank and removes the names. A scalar therefore takes it too,
  // whereas a single name is too many for an item without axes.
  Item cleared = value_with_names_and_keys(n, {}).value();
  EXPECT_EQ(name_on(cleared, 0), nullptr);
  EXPECT_TRUE(items_equal(value_with_names_and_keys(I(3), {}).value(), I(3)));
  EXPECT_EQ(value_with_names_and_keys(I(3), {T("a")}).error(), ErrorKind(ErrorCode::Rank));
}

TEST(Renderer, AttachedToArraysAndScalars) {
  auto f = make_ref<FunctionValue>();
  // A plain number comes back as an array of rank 0, whose axis information holds the renderer.
  Item s = value_axis_info_update(I(3), f).value();
  ASSERT_TRUE(s.is(Tag::Array));
  EXPECT_EQ(s.as_array().rank(), 0u);
  EXPECT_EQ(s.as_array().axis_info()->renderer, f);
  expect_elements(s, {I(3)});

  Item v = named(vec({I(1), I(2)}), {T("n")});
  Item r = value_axis_info_update(v, f).value();
  EXPECT_EQ(r.as_array().axis_info()->renderer, f);
  EXPECT_EQ((*name_on(r, 0))->text, "n");
  // The update leaves its source alone: v keeps axis information without a renderer.
  EXPECT_FALSE(v.as_array().axis_info()->renderer);
}

// Records made one after another with one key table share one axis
// information; whatever changes it on one gives that one its own.
TEST(SharedAxisInfo, EachChangeIsTheChangedRecordsOwn) {
  const Ref<AxisKeys> table = axis_keys_new({T("a"), T("b")}).value();
  auto record = [&](int64_t x) {
    Shape s = shape_set_axis_keys(Shape(Dims{2}), {table}).value();
    return array_item_with_shape(std::move(s), Storage::mixed({I(x), I(x + 1)}));
  };
  Item first = record(1);
  const Item second = record(3);
  const AxisInfo* shared = second.as_array().axis_info();
  // The rest of the test depends on this sharing, so it stops here if the two records have
  // separate information.
  ASSERT_EQ(first.as_array().axis_info(), shared);

  auto f = make_ref<FunctionValue>();
  Item rendered = value_axis_info_update(first, f).value();
  Item with_name = named(first, {T("n")});
  // Growing comes last because it changes first itself. The renderer and the name before it were
  // both put on values made from the information still shared with second.
  array_grow(first, vec({I(9)}), std::vector<Text>{T("c")});
  EXPECT_EQ(rendered.as_array().axis_info()->renderer, f);
  EXPECT_EQ((*name_on(with_name, 0))->text, "n");
  ASSERT_NE(keys_on(first, 0), nullptr);
  EXPECT_EQ(keys_on(first, 0)->size(), 3u);
  EXPECT_EQ(keys_on(first, 0)->find("c"), 2u);
  EXPECT_EQ(second.as_array().axis_info(), shared);
  EXPECT_EQ(keys_on(second, 0)->size(), 2u);
  EXPECT_FALSE(keys_on(second, 0)->find("c"));
  EXPECT_FALSE(shared->renderer);
  EXPECT_TRUE(shared->names.empty());
  // A record made after all these changes still gets the original table, unaltered. Only the
  // pointer is compared, and table keeps its target alive once the temporary record is gone.
  EXPECT_EQ(keys_on(record(5), 0), table.get());
}
