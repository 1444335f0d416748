// Values given a full shape, and the cells of a value.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/match.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {


Text T(const char* s) { return make_text(s); }

// Takes one name for each axis and may be given the same name twice; the duplicate tests below
// rely on that.
Shape names_shape(Dims dims, std::vector<Text> names) { return shape_set_axis_names(Shape(std::move(dims)), std::move(names)); }

bool same(const Item& a, const Item& b) { return items_equal(a, b); }

}  // namespace

// A name used twice is lost at each of its places, not only at the second: {a, b, a} leaves {none,
// b, none}.
TEST(ValueWithShape, DropsEveryDuplicatedName) {
  Item a = value_with_shape(ints({2, 2, 2}), names_shape({2, 2, 2}, {T("a"), T("b"), T("a")})).value();
  const AxisInfo* info = a.as_array().axis_info();
  ASSERT_TRUE(info);
  // The list keeps one slot per axis, so a dropped name leaves an empty slot and b stays at index
  // 1.
  ASSERT_EQ(info->names.size(), 3u);
  EXPECT_FALSE(info->names[0]);
  EXPECT_EQ(info->names[1]->text, "b");
  EXPECT_FALSE(info->names[2]);
  Item b = value_with_shape(ints({2, 2}), names_shape({2, 2}, {T("a"), T("a")})).value();
  // With {a, a} no name is left, and the axis information goes with the last of them.
  EXPECT_FALSE(b.as_array().axis_info());
}

TEST(ValueWithShape, FailuresAndUnchangedValues) {
  EXPECT_EQ(value_with_shape(ints({3}), Shape(Dims{4})).error(), ErrorCode::Length);
  // {3, 1} also counts three elements, yet it is refused: the dims must be those of the value, so
  // this call can't reshape.
  EXPECT_EQ(value_with_shape(ints({3}), Shape(Dims{3, 1})).error(), ErrorCode::Length);
  EXPECT_EQ(value_with_shape(I(1), shape_set_renderer(Shape(), make_ref<FunctionValue>())).error(), ErrorCode::Domain);
  EXPECT_TRUE(same(value_with_shape(I(1), Shape()).value(), I(1)));
  Shape bare;
  bare.axis_info = SharedAxisInfo(AxisInfo());  // empty axis information is none
  EXPECT_TRUE(same(value_with_shape(I(1), std::move(bare)).value(), I(1)));

  Item v = value_with_shape(ints({2}), names_shape({2}, {T("x")})).value();
  Array* before = &v.as_array();
  // v still holds the array during the call, so writing to it would need a copy. The equal address
  // below shows that a shape the value already has changes nothing and copies nothing.
  Item w = value_with_shape(v, array_shape_clone(v.as_array().shape)).value();
  EXPECT_EQ(&w.as_array(), before);
}

TEST(ValueWithShape, CopiesASharedArrayBeforeChangingIt) {
  Item v = ints({2});
  Item other = v;  // a second holder
  Item named = value_with_shape(v, names_shape({2}, {T("x")})).value();
  // Names set in place would also show through other, so named needs an array object of its own.
  EXPECT_NE(&named.as_array(), &other.as_array());
  EXPECT_FALSE(other.as_array().axis_info());
  EXPECT_EQ(&named.as_array().store(), &other.as_array().store());  // the store is shared
  // Held once: changed in place.
  Item solo = ints({2});
  // The address is taken before the move, since solo can't be relied on to hold the array
  // afterwards.
  Array* a = &solo.as_array();
  Item renamed = value_with_shape(std::move(solo), names_shape({2}, {T("y")})).value();
  EXPECT_EQ(&renamed.as_array(), a);
}

TEST(ValueWithShape, SetAxisKeys) {
  auto keys = axis_keys_new({T("a"), T("b")}).value();
  Item k = value_set_axis_keys(ints({2}), {keys}).value();
  EXPECT_EQ(k.as_array().axis_info()->keys[0], keys);
  // The keys must match the axis in number: two keys fit the axis of length 2 above, but not one
  // of length 3. A lone number has no axis to take them, which is a Rank error instead.
  EXPECT_EQ(value_set_axis_keys(ints({3}), {keys}).error(), ErrorCode::Length);
  EXPECT_EQ(value_set_axis_keys(I(3), {keys}).error(), ErrorCode::Rank);
}

TEST(ShapedConstructors, CarryTheWholeShape) {
  Shape s = names_shape({2}, {T("n")});
  Item b = array_from_bools(s, Buf<uint8_t>{1, 0}).value();
  EXPECT_EQ(b.as_array().store().variant(), StoreVariant::Boolean);
  EXPECT_EQ(b.as_array().axis_info()->names[0]->text, "n");
  Item f = array_from_f64s_shaped(s, Buf<double>{1.5, 2}).value();
  EXPECT_EQ(f.as_array().store().variant(), StoreVariant::Float);
  Item i = array_from_i64s_shaped(s, Buf<int64_t>{1, 300}).value();
  // 300 is past the range of one byte, so the values are stored as I16, although they come in as
  // int64_t.
  EXPECT_EQ(i.as_array().store().width(), IntegerWidth::I16);
  EXPECT_TRUE(i.as_array().axis_info());
  EXPECT_EQ(array_from_bools(s, Buf<uint8_t>{1}).error(), ErrorCode::Length);

  // Without a shape the result is a lone boolean, which needs exactly one byte; two bytes or none
  // give a Length error.
  EXPECT_TRUE(same(boolean_result(std::nullopt, Buf<uint8_t>{1}).value(), Item::boolean(true)));
  EXPECT_EQ(boolean_result(std::nullopt, Buf<uint8_t>{1, 0}).error(), ErrorCode::Length);
  EXPECT_EQ(boolean_result(std::nullopt, Buf<uint8_t>{}).error(), ErrorCode::Length);
  EXPECT_EQ(boolean_result(Shape(Dims{2}), Buf<uint8_t>{1, 0}).value().as_array().count(), 2u);
}

TEST(ElementRange, CutsARunOutOfTheSource) {
  // The range is half open: 2 to 5 takes the elements at 2, 3 and 4. Their number must equal the
  // count of the given shape.
  EXPECT_TRUE(same(array_from_element_range(chars(U"abcdef"), 2, 5, Shape(Dims{3})).value(), chars(U"cde")));
  // The source's store kind is kept, also a mixed one.
  Item narrow = array_from_element_range(ints({4}, 254), 0, 2, Shape(Dims{2})).value();
  // The source holds 254 to 257 and the cut only 254 and 255; the width stays that of the source.
  EXPECT_EQ(narrow.as_array().store().width(), IntegerWidth::I16);
  Item m = vec({I(1), C('x'), vec({I(1), I(2)})});
  Item cut = array_from_element_range(m, 0, 2, Shape(Dims{2})).value();
  EXPECT_TRUE(cut.as_array().store().is_mixed());
  EXPECT_TRUE(same(cut, vec({I(1), C('x')})));
  // Empty: the source's fill, kept mixed for a mixed source.
  Item none = array_from_element_range(chars(U"ab"), 1, 1, Shape(Dims{0})).value();
  EXPECT_EQ(none.as_array().store().variant(), StoreVariant::Character);
  // The start lies past the end here, and with a shape of no elements this still gives an empty
  // array, not an error.
  Item none_m = array_from_element_range(vec({vec({I(1)}), I(2)}), 2, 1, Shape(Dims{0})).value();
  EXPECT_TRUE(none_m.as_array().store().is_mixed());
  // The fill follows the source's first element, an array, though no element was taken; the second
  // element, 2, would have given a number.
  EXPECT_TRUE(fill_item(none_m).is(Tag::Array));
  EXPECT_EQ(array_from_element_range(chars(U"abc"), 0, 2, Shape(Dims{3})).error(), ErrorCode::Length);
  // A lone number counts as a source of one element.
  EXPECT_TRUE(same(array_from_element_range(I(7), 0, 1, Shape(Dims{1})).value(), vec({I(7)})));
}

TEST(Cells, ItemInArrayAt) {
  Item nested = vec({vec({I(1), I(2)}), I(3)});
  // The second argument is the rank of the cells, not of the frame: 0 gives the elements, 1 the
  // rows and, for a matrix, 2 the whole value.
  CellView all = value_frame_count(nested, 0).value();
  Item e0 = item_in_array_at(all, 0).value();
  ASSERT_TRUE(e0.is(Tag::Array));
  // An element that is itself an array comes wrapped in a rank-0 array, so the cell keeps rank 0;
  // the plain 3 below needs no wrapping.
  EXPECT_EQ(e0.as_array().rank(), 0u);
  EXPECT_TRUE(same(item_at(e0.as_array().store(), 0), vec({I(1), I(2)})));
  EXPECT_TRUE(same(item_in_array_at(all, 1).value(), I(3)));

  // Rows of a matrix with named axes: the cell keeps the column name.
  Item m = value_with_shape(ints({2, 3}), names_shape({2, 3}, {T("r"), T("c")})).value();
  CellView rows = value_frame_count(m, 1).value();
  Item row1 = item_in_array_at(rows, 1).value();
  // The matrix counts from 1, so its second row is 4 5 6. The name r belongs to the frame's axis
  // and doesn't go with the cell.
  EXPECT_TRUE(same(row1, value_with_shape(ints({3}, 4), names_shape({3}, {T("c")})).value()));
  CellView whole = value_frame_count(m, 2).value();
  EXPECT_TRUE(same(item_in_array_at(whole, 0).value(), m));
}

TEST(Cells, FillCell) {
  Item m = ints({2, 3});
  // The fill cell has the shape of a cell but takes no data from one: a row of three integers
  // gives 0 0 0.
  EXPECT_TRUE(same(value_fill_cell(value_frame_count(m, 1).value()).value(), array_from_i64s({3}, Buf<int64_t>{0, 0, 0}).value()));
  EXPECT_TRUE(same(value_fill_cell(value_frame_count(m, 0).value()).value(), I(0)));
  Item vv = vec({vec({I(1), I(2)}), vec({I(3)})});
  Item f = value_fill_cell(value_frame_count(vv, 0).value()).value();
  ASSERT_TRUE(f.is(Tag::Array));
  EXPECT_EQ(f.as_array().rank(), 0u);
  // For nested elements the fill is the prototype of the first one, 1 2, wrapped in rank 0 as an
  // element cell would be.
  EXPECT_TRUE(same(item_at(f.as_array().store(), 0), item_prototype(vec({I(1), I(2)}))));
  // A cell with a zero dimension is empty and keeps the fill's kind.
  Item empty_cells = array_empty({2, 0}, C(' '), false).value();
  // Each cell of a {2, 0} array has dims {0}, so only the store's kind can tell that the fill was
  // a character.
  Item ec = value_fill_cell(value_frame_count(empty_cells, 1).value()).value();
  EXPECT_EQ(ec.as_array().count(), 0u);
  EXPECT_EQ(ec.as_array().store().variant(), StoreVariant::Character);
}

TEST(Cells, EncloseCells) {
  Item v = ints({3});
  CellView elems = value_frame_count(v, 0).value();
  Item same_v = value_enclose_cells(elems).value();
  EXPECT_EQ(&same_v.as_array(), &v.as_array());  // simple: the value itself

  Item m = ints({2, 2});
  Item rows = value_enclose_cells(value_frame_count(m, 1).value()).value();
  // The frame's axis stays as the outer shape, and each item is one row; the second is 3 4.
  ASSERT_EQ(rows.as_array().dims(), (Dims{2}));
  EXPECT_TRUE(same(item_at(rows.as_array().store(), 1), ints({2}, 3)));

  // No rows: an empty frame whose fill is the fill cell.
  Item none = array_empty({0, 2}, I(0), false).value();
  Item enclosed = value_enclose_cells(value_frame_count(none, 1).value()).value();
  EXPECT_EQ(enclosed.as_array().count(), 0u);
  // With no row to hold, the cells' length of 2 survives only in the fill, 0 0.
  EXPECT_TRUE(same(fill_item(enclosed), array_from_i64s({2}, Buf<int64_t>{0, 0}).value()));

  // Frame rank 0: the whole value in a rank-0 array.
  Item whole = value_enclose_cells(value_frame_count(m, 2).value()).value();
  EXPECT_EQ(whole.as_array().rank(), 0u);
  EXPECT_TRUE(same(item_at(whole.as_array().store(), 0), m));
}
