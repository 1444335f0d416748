// Amending arrays in place, with promotion, copy on write and paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "array/amend.hpp"
#include "array/match.hpp"
#include "items.hpp"
#include "number/rational.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Makes a 64-bit integer store directly, whatever the size of the values. With sentinels set, the
// extreme values stand for non-finite floats, so INT64_MAX reads back as infinity; without it they
// are plain integers.
Item i64s(std::vector<int64_t> xs, bool sentinels = false) {
  Buf<int64_t> b;
  for (int64_t x : xs) b.push_back(x);
  Dims d{b.size()};
  return array_item_new(d, Storage::integers(std::move(b), sentinels));
}

const Storage& store(const Item& v) { return v.as_array().store(); }

// Each element read back as an item, bit for bit for floats.
void expect_items(const Item& v, std::vector<Item> want, const char* what) {
  ASSERT_EQ(store(v).size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); i++) {
    Item got = item_at(store(v), i);
    // NaN is unequal to itself under ordinary float comparison, so two NaNs are accepted
    // explicitly as a match.
    bool ok = items_equal(got, want[i]) ||
              (got.is(Tag::Float) && want[i].is(Tag::Float) && std::isnan(got.as_f64()) && std::isnan(want[i].as_f64()));
    EXPECT_TRUE(ok) << what << " at " << i;
  }
}

}  // namespace

// Each case writes one value and checks both the resulting store kind and every element, since
// elements that were not written may be converted too. Writing 2.5 into 1 2 turns the untouched 2
// into a float, whereas writing infinity moves the store to I64Sentinel and leaves the other
// element an integer.
TEST(Amend, PromotesTheStoreForTheNewElements) {
  struct Case {
    const char* what;
    Item target;
    std::vector<uint64_t> at;
    Item value;
    StorageKind kind;
    std::vector<Item> want;
  } cases[] = {
      {"integer into Boolean", vec({B(1), B(0), B(1)}), {1}, I(2), StorageKind::U8, {I(1), I(2), I(1)}},
      {"Boolean into integer", vec({I(5), I(6)}), {0}, B(1), StorageKind::U8, {I(1), I(6)}},
      {"Boolean into Boolean", vec({B(1), B(0)}), {1}, B(1), StorageKind::Boolean, {B(1), B(1)}},
      {"wider integer", vec({I(5), I(6)}), {1}, I(70000), StorageKind::I32, {I(5), I(70000)}},
      {"float into narrow integers", vec({I(1), I(2)}), {0}, F(2.5), StorageKind::Float, {F(2.5), F(2)}},
      {"infinity into narrow integers", vec({I(1), I(2)}), {1}, F(INF), StorageKind::I64Sentinel, {I(1), F(INF)}},
      {"NaN into 64-bit integers", i64s({1, 2}), {0}, F(NaN), StorageKind::I64Sentinel, {F(NaN), I(2)}},
      {"character into integers", vec({I(1), I(2)}), {0}, C('a'), StorageKind::Mixed, {C('a'), I(2)}},
      {"complex into floats", vec({F(1.5), F(2)}), {1}, Item::complex(0, 1), StorageKind::Complex,
       {F(1.5), Item::complex(0, 1)}},
      {"integer into floats", vec({F(1.5), F(2)}), {1}, I(3), StorageKind::Float, {F(1.5), F(3)}},
      {"integer into infinities", vec({F(INF), F(-INF)}), {1}, I(4), StorageKind::I64Sentinel, {F(INF), I(4)}},
      {"rational into integers", vec({I(1), I(2)}), {1}, Item::rational_box(Rational::from_i64_pair(1, 3)),
       StorageKind::Mixed, {I(1), Item::rational_box(Rational::from_i64_pair(1, 3))}},
      {"float into mixed", mixed({I(1), C('x')}), {1}, F(0.5), StorageKind::Mixed, {I(1), F(0.5)}},
      {"character into characters", vec({C('a'), C('b')}), {0}, C('z'), StorageKind::Character, {C('z'), C('b')}},
  };
  // Taken by non-const reference because the amend works on the case's target in place.
  for (Case& c : cases) {
    storage_set_positions(c.target, c.at, c.value);
    EXPECT_EQ(store(c.target).kind(), c.kind) << c.what;
    expect_items(c.target, c.want, c.what);
  }
}

TEST(Amend, IntegersEqualToSentinelValuesStayIntegers) {
  // Infinity joining a store that holds 2^63−1: the store turns mixed.
  Item held = i64s({INT64_MAX, 1});
  storage_set_positions(held, std::vector<uint64_t>{1}, F(INF));
  // Merely setting the sentinel flag would make the 2^63−1 already held read back as infinity.
  EXPECT_TRUE(store(held).is_mixed());
  expect_items(held, {I(INT64_MAX), F(INF)}, "held");

  // −2^63 written into a store whose flag is set.
  Item flagged = i64s({INT64_MAX, 1}, true);
  storage_set_positions(flagged, std::vector<uint64_t>{1}, I(INT64_MIN));
  EXPECT_TRUE(store(flagged).is_mixed());
  expect_items(flagged, {F(INF), I(INT64_MIN)}, "flagged");

  // An integer vector holding a sentinel value joining all-infinite floats.
  Item inf = vec({F(INF), F(NaN)});
  storage_set_positions(inf, std::vector<uint64_t>{0, 1}, i64s({3, INT64_MAX - 1}));
  // Both old elements are overwritten, yet the store does not become a plain integer one:
  // INT64_MAX - 1 is among the reserved values, so it cannot join a sentinel store as an integer.
  EXPECT_TRUE(store(inf).is_mixed());
  expect_items(inf, {I(3), I(INT64_MAX - 1)}, "into infinities");

  // Ordinary integers still join a flagged store as integers.
  Item ok = i64s({INT64_MAX, 1}, true);
  storage_set_positions(ok, std::vector<uint64_t>{1}, I(-7));
  // Since -7 is not a reserved value, the compact store is kept and the infinity beside it
  // survives.
  EXPECT_EQ(store(ok).kind(), StorageKind::I64Sentinel);
  expect_items(ok, {F(INF), I(-7)}, "plain integer");
}

TEST(Amend, ScalarAndVectorSources) {
  Item v = vec({I(0), I(0), I(0), I(0), I(0)});
  storage_set_positions(v, std::vector<uint64_t>{0, 2, 4}, I(7));
  expect_items(v, {I(7), I(0), I(7), I(0), I(7)}, "scalar");
  // Values go with positions in the order given, not in ascending order: position 4 receives 8 and
  // position 0 receives 9.
  storage_set_positions(v, std::vector<uint64_t>{4, 0}, vec({I(8), I(9)}));
  expect_items(v, {I(9), I(0), I(7), I(0), I(8)}, "vector");
  // A vector of one element is spread over all the positions, as a scalar is.
  storage_set_positions(v, std::vector<uint64_t>{1, 3}, vec({I(300)}));
  expect_items(v, {I(9), I(300), I(7), I(300), I(8)}, "one-element vector");
  // The second holder means that a write would have to copy the array. Equal addresses afterwards
  // show that an empty position list does nothing at all, not even the promotion that a character
  // would otherwise force.
  Item before = v;
  storage_set_positions(v, std::vector<uint64_t>{}, C('x'));
  EXPECT_EQ(&v.as_array(), &before.as_array());
}

TEST(Amend, CopiesWhatOthersShare) {
  Item v = vec({I(1), I(2)});
  Item other = v;
  storage_set_positions(v, std::vector<uint64_t>{0}, I(5));
  expect_items(other, {I(1), I(2)}, "other holder");
  expect_items(v, {I(5), I(2)}, "amended");

  // A shared store behind two arrays.
  Item a = vec({I(1), I(2)});
  Item b = value_reshaped(a, {2, 1}).value();
  // Here b is an array of its own over the store it shares with a, so checking that the array has
  // one holder is not enough; the store's sharing counts too. Positions index the ravel, so 1 is
  // the second row of the 2-by-1 matrix.
  storage_set_positions(b, std::vector<uint64_t>{1}, I(9));
  expect_items(a, {I(1), I(2)}, "store shared");
  expect_items(b, {I(1), I(9)}, "reshaped");
}

TEST(Amend, ResetsThePrototypeOnlyWhenTheFirstItemChanges) {
  Item v = mixed({vec({I(1), I(2)}), vec({C('a')})});
  EXPECT_TRUE(items_equal(fill_item(v), vec({I(0), I(0)})));
  // The rank-0 wrapper makes the vector a single item to store. Passed bare, a one-element vector
  // would be taken as a source of elements and 1.5 itself would be written.
  storage_set_positions(v, std::vector<uint64_t>{1}, item_to_rank0_array(vec({F(1.5)})).value());
  EXPECT_TRUE(items_equal(fill_item(v), vec({I(0), I(0)})));
  // The fill comes from the first item: it was 0 0 while 1 2 stood there, and replacing that item
  // with a character vector makes it a vector of one space.
  storage_set_positions(v, std::vector<uint64_t>{0}, item_to_rank0_array(vec({C('q')})).value());
  EXPECT_TRUE(items_equal(fill_item(v), vec({C(' ')})));
}

TEST(Amend, Paths) {
  Item inner = vec({I(1), I(2), I(3)});
  Item outer = mixed({inner, C('x')});
  Item shared_inner = inner;  // held elsewhere too

  // Each step indexes one level deeper: item 0 of outer, then element 1 inside it. Only that inner
  // vector is promoted to floats, and since inner and shared_inner hold it too, it has to be
  // copied before the write.
  std::vector<uint64_t> path{0, 1};
  value_amend_at_path(outer, path, F(2.5));
  Item got = item_at(store(outer), 0);
  expect_items(got, {F(1), F(2.5), F(3)}, "through the path");
  EXPECT_EQ(store(got).kind(), StorageKind::Float);
  expect_items(shared_inner, {I(1), I(2), I(3)}, "shared inner");

  // An array replacement becomes the item itself, not its elements.
  std::vector<uint64_t> top{1};
  value_amend_at_path(outer, top, vec({I(4), I(5)}));
  EXPECT_TRUE(items_equal(item_at(store(outer), 1), vec({I(4), I(5)})));
  // The fill follows a new first item.
  value_amend_at_path(outer, std::vector<uint64_t>{0}, vec({C('a')}));
  EXPECT_TRUE(items_equal(fill_item(outer), vec({C(' ')})));

  Item whole = vec({I(1)});
  // An empty path names the value itself, so the whole vector is replaced by the scalar. This
  // differs from an empty position list in storage_set_positions, which changes nothing.
  value_amend_at_path(whole, std::vector<uint64_t>{}, C('z'));
  EXPECT_TRUE(items_equal(whole, C('z')));
}
