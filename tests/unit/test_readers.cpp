// The element readers of the value model and the plain, test and fold walks.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/match.hpp"
#include "array/readers.hpp"
#include "display/source_form.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

bool same_items(const std::vector<Item>& a, const std::vector<Item>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!items_equal(a[i], b[i])) return false;
  return true;
}

Item empty() { return array_empty(Dims{0}, I(0), false).value(); }
Item matrix(Dims dims, std::vector<Item> xs) { return array_from_items(std::move(dims), std::move(xs)).value(); }

}  // namespace

TEST(ElementWalks, TestAndFoldStopAndAccumulate) {
  Item v = vec({I(1), I(2), I(3), I(4)});
  ValueElements it = value_elements(v);
  EXPECT_TRUE(any_element(it, [](const Item& e) { return e.as_int() == 2; }));
  EXPECT_EQ(it.next, 2u);  // nothing read after the passing element
  ValueElements all = value_elements(v);
  EXPECT_EQ(fold_elements(all, int64_t(0), [](int64_t acc, const Item& e) { return acc + e.as_int(); }), 10);
  ValueElements none = value_elements(empty());
  EXPECT_FALSE(any_element(none, [](const Item&) { return true; }));
}

TEST(CollectItemsFromRange, RangesAndScalars) {
  Item v = vec({I(5), F(1.5), C(U'a')});
  EXPECT_TRUE(collect_items_from_range(v, 1, 1).empty());
  EXPECT_TRUE(same_items(collect_items_from_range(v, 1, 3), {F(1.5), C(U'a')}));
  EXPECT_TRUE(same_items(collect_items_from_range(F(2.5), 0, 1), {F(2.5)}));
  EXPECT_THROW(collect_items_from_range(v, 2, 4), InternalFault);
  EXPECT_THROW(collect_items_from_range(I(1), 1, 2), InternalFault);
}

TEST(ValueCellsCollect, MajorCellsAndTheFirstFailure) {
  Item m = matrix({3, 2}, {I(1), I(2), I(3), I(4), I(5), I(6)});
  CellView rows = value_frame_count(m, 1).value();
  std::vector<Item> cells = value_cells_collect(rows, 1, 3).value();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_TRUE(items_equal(cells[0], vec({I(3), I(4)})));
  EXPECT_TRUE(items_equal(cells[1], vec({I(5), I(6)})));
  EXPECT_TRUE(value_cells_collect(rows, 2, 2).value().empty());
  // A view whose cell count disagrees with the cells' shape: each cell fails with LENGTH.
  CellView skewed{&m, 1, 3, 1};
  KindResult<std::vector<Item>> r = value_cells_collect(skewed, 1, 3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ErrorCode::Length);
}

TEST(MaskSelection, BooleanAndCountMasks) {
  Item v = vec({C(U'a'), C(U'b'), C(U'c'), C(U'd')});
  const uint8_t bits[] = {1, 0, 3, 2};  // only bit 0 counts
  EXPECT_TRUE(same_items(items_selected_by_mask(v, 0, bits, 0, 4), {C(U'a'), C(U'c')}));
  const uint64_t counts[] = {1, 2, 1};
  EXPECT_TRUE(same_items(items_selected_by_counts(v, 0, counts, 0, 3), {C(U'a'), C(U'c')}));
  // Entry i pairs with position c + i.
  EXPECT_TRUE(same_items(items_selected_by_counts(v, 1, counts, 1, 3), {C(U'd')}));
  EXPECT_TRUE(same_items(items_selected_by_mask(I(7), 0, bits, 0, 1), {I(7)}));
  EXPECT_THROW(items_selected_by_counts(v, 2, counts, 0, 3), InternalFault);
}

TEST(ElementTests, ArraysAndNonCharacters) {
  struct Case {
    Item value;
    bool array, not_char;
  } cases[] = {
      {empty(), false, false},
      {typed<char32_t>({U'a', U'b'}), false, false},
      {vec({I(1), I(2)}), false, true},
      {mixed({I(1), vec({I(2), I(3)})}), true, true},
      {mixed({C(U'x'), vec({C(U'y')})}), true, true},
      {C(U'q'), false, false},
      {F(1), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(any_element_is_array(c.value), c.array);
    EXPECT_EQ(any_element_not_character(c.value), c.not_char);
  }
}

TEST(ElementTexts, SourceFormattedAndDisplay) {
  Item v = mixed({I(1), F(-2.5), vec({I(3), I(4)})});
  std::vector<std::string> src = element_source_texts(v, SourceContext{});
  ASSERT_EQ(src.size(), 3u);
  EXPECT_EQ(src[0], value_to_source(I(1), {}));
  EXPECT_EQ(src[1], value_to_source(F(-2.5), {}));
  EXPECT_EQ(src[2], value_to_source(vec({I(3), I(4)}), {}));
  EXPECT_EQ(element_display_texts(v, SourceContext{}), src);
  std::vector<std::string> f = element_texts_formatted(v, [](const Item& e, const SourceContext&) { return std::string(kind_name(e)); }, {});
  EXPECT_EQ(f, (std::vector<std::string>{"integer", "float", "integer"}));
  EXPECT_TRUE(element_source_texts(empty(), {}).empty());
}

TEST(CharactersToText, Utf8AndNone) {
  std::vector<Item> two = {C(U'é'), C(U'€')};
  std::optional<std::string> t = characters_to_text(two);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 5u);
  EXPECT_EQ(*t, "é€");
  EXPECT_EQ(characters_to_text(std::vector<Item>{C(U'a'), C(U'\U0001F600')}, "x"), "xa\U0001F600");
  EXPECT_EQ(characters_to_text(std::vector<Item>{C(U'a'), I(1)}), std::nullopt);
  EXPECT_EQ(characters_to_text(std::vector<Item>{}), "");
  Item v = vec({C(U'h'), C(U'i')});
  ValueElements it = value_elements(v);
  EXPECT_EQ(characters_to_text(it), "hi");
  Item bad = mixed({C(U'h'), I(1), C(U'i')});
  ValueElements stop = value_elements(bad);
  EXPECT_EQ(characters_to_text(stop), std::nullopt);
  EXPECT_EQ(stop.next, 2u);
}

TEST(AxisTexts, NamesAndBorrowedKeys) {
  Item m = matrix({2, 2}, {I(1), I(2), I(3), I(4)});
  EXPECT_EQ(axis_name_texts(m, 0, 2), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
  EXPECT_EQ(axis_name_texts(I(1), 0, 1), (std::vector<std::optional<std::string>>{std::nullopt}));
  Item named = value_with_shape(m, shape_set_axis_names(Shape(Dims{2, 2}), {Text(), make_text("col")})).value();
  EXPECT_EQ(axis_name_texts(named, 0, 2), (std::vector<std::optional<std::string>>{std::nullopt, "col"}));
  EXPECT_EQ(axis_name_texts(named, 1, 2), (std::vector<std::optional<std::string>>{"col"}));

  Item v = vec({I(10), I(20)});
  Item keyed = value_set_axis_keys(v, {axis_keys_new({make_text("x"), Text()}).value()}).value();
  std::vector<BorrowedKeys> k = axis_key_text_lists(keyed, 0, 1);
  ASSERT_EQ(k.size(), 1u);
  ASSERT_TRUE(k[0]);
  ASSERT_EQ(k[0]->size(), 2u);
  EXPECT_EQ((*k[0])[0]->text, "x");
  EXPECT_FALSE((*k[0])[1]);
  // Borrowed: the very texts of the key list.
  EXPECT_EQ((*k[0])[0].get(), keyed.as_array().axis_info()->keys[0]->keys[0].get());
  std::vector<BorrowedKeys> plain = axis_key_text_lists(m, 0, 2);
  EXPECT_FALSE(plain[0]);
  EXPECT_FALSE(plain[1]);
  EXPECT_FALSE(axis_key_text_lists(I(3), 0, 1)[0]);
}

TEST(FreeAxesBelow, CountsAndDefault) {
  struct Case {
    size_t rank;
    std::vector<size_t> axes;
    std::optional<size_t> bound;
    size_t expected;
  } cases[] = {
      {4, {}, 4, 4},         {4, {1}, 4, 3}, {4, {0, 2}, 3, 1}, {4, {0, 1}, 1, 0},
      {3, {2, 0}, 2, 1},     {0, {}, 5, 0},  {4, {1}, std::nullopt, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(free_axes_below(c.rank, c.axes, c.bound, 9), c.expected);
}

TEST(ItemsFromBigIntegers, PlainOrExact) {
  BigInt big = BigInt(1);
  for (int i = 0; i < 70; i++) big = big * BigInt(2);
  std::vector<BigInt> ns = {BigInt(5), BigInt(0), big, BigInt::from_u64(uint64_t(1) << 63)};
  std::vector<Item> out = items_from_big_integers(ns);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(items_equal(out[0], I(5)));
  EXPECT_TRUE(items_equal(out[1], I(0)));
  ASSERT_TRUE(out[2].is(Tag::Rational));
  EXPECT_EQ(out[2].as_rational().numerator().to_decimal(), "1180591620717411303424");
  EXPECT_TRUE(out[2].as_rational().is_integer());
  EXPECT_TRUE(out[3].is(Tag::Rational));  // 2^63 is past the signed range
}
