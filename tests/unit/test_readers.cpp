// The element readers that the primitives call: cells of a frame and the array test.
#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "array/match.hpp"
#include "display/source_form.hpp"
#include "primitive/search_kernels.hpp"
#include "primitive/structural.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// No elements at all, with the number 0 as fill. It is the boundary case for the array test, which
// must answer false.
Item empty() { return array_empty(Dims{0}, I(0), false).value(); }
Item matrix(Dims dims, std::vector<Item> xs) { return array_from_items(std::move(dims), std::move(xs)).value(); }

}
TEST(ValueCellsCollect, MajorCellsAndTheFirstFailure) {
  Item m = matrix({3, 2}, {I(1), I(2), I(3), I(4), I(5), I(6)});
  CellView rows = value_frame_count(m, 1).value();
  // The bounds are half-open: from 1 up to 3 takes the second and third of the three rows, 3 4 and
  // 5 6.
  std::vector<Item> cells = value_cells_collect(rows, 1, 3).value();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_TRUE(items_equal(cells[0], vec({I(3), I(4)})));
  EXPECT_TRUE(items_equal(cells[1], vec({I(5), I(6)})));
  // Equal bounds select no cells, which is a success with an empty vector and not an error.
  EXPECT_TRUE(value_cells_collect(rows, 2, 2).value().empty());
  // A view whose cell count disagrees with the cells' shape: each cell fails with LENGTH.
  CellView skewed{&m, 1, 3, 1};
  KindResult<std::vector<Item>> r = value_cells_collect(skewed, 1, 3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ErrorCode::Length);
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
  // Only a nested array counts as an array element. The vector 1 2 and the lone character q give
  // false, while 1 (2 3) gives true because its second element is itself a vector.
  for (const Case& c : cases) {
    EXPECT_EQ(any_element_is_array(c.value), c.array);
  }
}

