/*
 * Checks two ways of reading integer items: widening spans of different integer widths into
 * complex buffers, and viewing a list of items as integer data with a width and a count. The
 * second gives one view per item or nothing at all, so an accepted list is tested beside lists
 * that a single item spoils.
 */
#include <gtest/gtest.h>

#include <vector>

#include "items.hpp"
#include "pervasive/integer_views.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

TEST(PervasiveIntegerViews, WidenIntegersToComplex) {
  const uint8_t bytes[] = {255, 0};
  const int16_t i16[] = {-1, 32767};
  const int32_t i32[] = {INT32_MIN};
  // 2^53 + 1 is the first positive integer a double can't hold. It lies halfway between two
  // doubles and rounds to the even one, 2^53; INT64_MIN is a power of two and converts exactly.
  const int64_t i64[] = {INT64_MIN, (int64_t(1) << 53) + 1};
  Buf<Complex> a = integers_to_complex(bytes), b = integers_to_complex(i16), c = integers_to_complex(i32),
               d = integers_to_complex(i64);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].re, 255.0);  // unsigned
  EXPECT_EQ(b[0].re, -1.0);
  EXPECT_EQ(b[1].re, 32767.0);
  EXPECT_EQ(c[0].re, -2147483648.0);
  EXPECT_EQ(d[0].re, -9223372036854775808.0);
  EXPECT_EQ(d[1].re, 9007199254740992.0);  // the nearest float
  // The sign bit is tested separately because −0.0 == 0.0 holds.
  for (const Buf<Complex>* v : {&a, &b, &c, &d})
    for (const Complex& z : *v) EXPECT_TRUE(z.im == 0.0 && !std::signbit(z.im));
  EXPECT_EQ(integers_to_complex(std::span<const int32_t>()).size(), 0u);
}

TEST(PervasiveIntegerViews, EveryItemHeldAsIntegers) {
  Item n = I(-7);
  Item v16 = typed<int16_t>({1, -2});
  Item v8 = typed<uint8_t>({200});
  Item v64 = typed<int64_t>({5, 6, 7});
  const std::vector<Item> items = {n, v16, v8, v64};
  // Array views point into the stores of `items`, so `items` must outlive them.
  auto views = integer_views(items);
  ASSERT_TRUE(views.has_value());
  ASSERT_EQ(views->size(), 4u);
  const IntegerView& s = (*views)[0];
  EXPECT_EQ(s.width, IntegerWidth::I64);
  EXPECT_EQ(s.count, 1u);
  EXPECT_EQ(*static_cast<const int64_t*>(s.data), -7);
  EXPECT_EQ((*views)[1].width, IntegerWidth::I16);
  EXPECT_EQ((*views)[1].data, items[1].as_array().store().data());  // borrowed, not copied
  EXPECT_EQ((*views)[1].count, 2u);
  EXPECT_EQ((*views)[2].width, IntegerWidth::U8);
  EXPECT_EQ((*views)[3].width, IntegerWidth::I64);
  EXPECT_EQ((*views)[3].count, 3u);
  EXPECT_TRUE(integer_views(std::vector<Item>{})->empty());
}

TEST(PervasiveIntegerViews, AnyOtherItemFailsTheWholeCall) {
  Buf<uint8_t> bits;
  bits.push_back(1);
  const Item others[] = {
      B(true),
      array_item_new(Dims{1}, Storage::booleans(std::move(bits))),
      F(2.0),
      typed<double>({1.0}),
      Z(1.0, 1.0),
      C(U'a'),
      typed<char32_t>({U'a'}),
      typed<int64_t>({INT64_MAX}, true),  // a sentinel store
      mixed({I(1), I(2)}),
  };
  for (size_t i = 0; i < std::size(others); ++i) {
    // The odd item comes last, after two that are accepted alone, so a partial result would show.
    const std::vector<Item> items = {I(1), typed<int32_t>({3}), others[i]};
    EXPECT_FALSE(integer_views(items).has_value()) << i;
  }
}

}  // namespace
}  // namespace kavrel
