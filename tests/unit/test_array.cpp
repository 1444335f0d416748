// Items, stores, arrays and shapes, builders and prototypes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <algorithm>

#include "array/array.hpp"
#include "array/amend.hpp"
#include "array/list_walks.hpp"
#include "array/rebuild.hpp"
#include "items.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// The braces of a call site reach a parameter of type std::vector<Item> through this function, so
// a table row or an argument can hold a list without naming its type. An initializer list's
// elements are const, so the vector takes copies of them.
std::vector<Item> items(std::initializer_list<Item> xs) { return std::vector<Item>(xs); }

// Reads the array back to plain items and compares them one by one. The size is asserted first,
// because the loop indexes both vectors with the same i and would run past the shorter one. An
// ASSERT in a void helper leaves just the helper, so the calling test goes on with its next case.
void expect_items(const Item& arr, const std::vector<Item>& want) {
  std::vector<Item> got = read_back(arr);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(same_item(got[i], want[i])) << "element " << i;
}

}  // namespace

// Builds one store of each element type and checks which scalars come out of it. The case names
// reach the failure output through SCOPED_TRACE, since expect_items itself reports just an element
// index.
TEST(Item, ReadsBackFromEveryStore) {
  const int64_t MX = INT64_MAX, MN = INT64_MIN;
  struct Case {
    const char* name;
    Item array;
    // The two i64 rows hold the same five numbers and differ in the flag alone. Without it they
    // read as plain integers; with it INT64_MAX and INT64_MIN read as the two infinities and their
    // inner neighbours as NaN, while 5 stays an integer. A complex element reads as a float when
    // its imaginary part equals zero, -0.0 included; NaN equals nothing, so {3, NaN} stays
    // complex.
    std::vector<Item> want;
  } cases[] = {
      {"u8 keeps 255", typed<uint8_t>({0, 255}), {I(0), I(255)}},
      {"i16 sign-extends", typed<int16_t>({-1, 300}), {I(-1), I(300)}},
      {"i32", typed<int32_t>({-70000, 70000}), {I(-70000), I(70000)}},
      {"i64 without sentinels", typed<int64_t>({MX, MN, MX - 1, MN + 1, 5}), {I(MX), I(MN), I(MX - 1), I(MN + 1), I(5)}},
      {"i64 with sentinels", typed<int64_t>({MX, MN, MX - 1, MN + 1, 5}, true), {F(INF), F(-INF), F(NaN), F(NaN), I(5)}},
      {"float", typed<double>({1.5, -0.0}), {F(1.5), F(-0.0)}},
      {"complex with zero imaginary parts reads floats",
       typed<Complex>({{3, 0.0}, {3, -0.0}, {3, NaN}, {1, 2}}),
       {F(3), F(3), Z(3, NaN), Z(1, 2)}},
      {"character", typed<char32_t>({U'a', U'⍳'}), {C(U'a'), C(U'⍳')}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_items(c.array, c.want);
  }
  // The bytes have the same type as in the u8 row, yet must come back as Booleans and not as the
  // integers 1 and 0: the store's kind decides how they read, not the width of its elements.
  Buf<uint8_t> bools{1, 0};
  expect_items(array_item_new({2}, Storage::booleans(std::move(bools))), {B(true), B(false)});
}

// A scalar is named by its own kind and an array by what it holds. An infinity beside integers
// still gives "integer", as the two can share a sentinel store, while an integer beside a
// character gives "mixed". An operator is "mixed" too, although a function has a name of its own.
TEST(Item, KindNames) {
  Item op = Item::op(make_ref<OperatorValue>());
  Item fn = Item::function(make_ref<FunctionValue>());
  // The empty array has no element to take a kind from, so its name has to come from the prototype
  // it was made with.
  Item empty_chars = array_empty({0}, C('x'), false).value();
  struct {
    Item it;
    const char* want;
  } cases[] = {
      {B(true), "boolean"},
      {I(1), "integer"},
      {F(1), "float"},
      {Item::rational_box(Rational::from_i64_pair(1, 3)), "rational"},
      {Z(1, 2), "complex"},
      {C('a'), "character"},
      {fn, "function"},
      {op, "mixed"},
      {vec({B(true)}), "boolean"},
      {vec({I(1), F(INF)}), "integer"},
      {vec({F(1)}), "float"},
      {vec({Z(1, 1)}), "complex"},
      {empty_chars, "character"},
      {vec({I(1), C('a')}), "mixed"},
  };
  for (auto& c : cases) EXPECT_EQ(kind_name(c.it), c.want);
}

TEST(Item, ScalarNumber) {
  // A rank-0 array holding 7 counts as the number 7, but a vector of length one does not: the rank
  // decides, not the element count. A character is no number at either rank.
  Item rank0 = item_to_rank0_array(I(7)).value();
  auto n = item_as_scalar_number(rank0);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->as_int(), 7);
  EXPECT_FALSE(item_as_scalar_number(vec({I(7)})));
  EXPECT_FALSE(item_as_scalar_number(C('a')));
  EXPECT_TRUE(item_as_scalar_number(F(2.5)));
}

TEST(Item, OwnershipOfSharedAndBoxedPayloads) {
  Item q = Item::rational_box(Rational::from_i64_pair(2, 3));
  Item q2 = q;
  // Copying an Item that holds a rational makes a second box, so the addresses differ while the
  // values agree. Complex scalars and arrays below behave the other way and share their payload.
  EXPECT_NE(&q.as_rational(), &q2.as_rational());  // deep copy
  EXPECT_TRUE(q.as_rational() == q2.as_rational());

  // A complex scalar's box is shared: a copy outlives the original, and a
  // typed view of either reads the number.
  Item z2;
  {
    Item z = Item::complex(1.5, -2.0);
    z2 = z;
    Item z3 = z2;
    // Overwriting z3 drops one holder of the shared box while z2 still needs it, and the end of
    // the scope then drops z. A miscounted release would leave z2 reading freed memory below.
    z3 = Item::integer(0);
  }
  EXPECT_EQ(z2.as_complex().re, 1.5);
  EXPECT_EQ(z2.as_complex().im, -2.0);
  const TypedView view = value_typed_view(z2);
  ASSERT_EQ(view.kind, StorageKind::Complex);
  EXPECT_EQ(view.as<Complex>()->im, -2.0);
  // The slice and the typed view give the same address, so neither makes a copy of the number;
  // both are good just as long as something holds the box.
  EXPECT_EQ(value_as_complex_slice(z2).data, view.data);
  Item zs = vec({z2, I(1)});
  // With z2 let go, the list must keep the number readable by itself.
  z2 = Item();
  EXPECT_EQ(item_at(zs.as_array().store(), 0).as_complex().re, 1.5);

  Item a = vec({I(1), I(2)});
  // The count is read at each step: one holder, two while b lives, then one again. Moving hands
  // the holder over without raising the count, and the source is left as a none item rather than
  // as a second holder.
  EXPECT_EQ(a.as_array().refs.load(), 1u);
  {
    Item b = a;
    EXPECT_EQ(&a.as_array(), &b.as_array());
    EXPECT_EQ(a.as_array().refs.load(), 2u);
  }
  EXPECT_EQ(a.as_array().refs.load(), 1u);
  Item moved = std::move(a);
  EXPECT_TRUE(a.is_none());
  EXPECT_EQ(moved.as_array().refs.load(), 1u);
}

// Each of these would otherwise read memory as the wrong type or past the end: an integer asked
// for as a double, index 1 in a store of one element, and an integer store asked for its elements
// as doubles. The accessors throw InternalFault instead.
TEST(Item, WrongKindAccessIsAnInternalFault) {
  EXPECT_THROW(I(1).as_f64(), InternalFault);
  Item v = vec({I(1)});
  EXPECT_THROW(item_at(v.as_array().store(), 1), InternalFault);
  EXPECT_THROW(v.as_array().store().elems<double>(), InternalFault);
}

TEST(Item, ClosureLevels) {
  auto f = make_ref<FunctionValue>();
  f->closure_level = 3;
  auto g = make_ref<FunctionValue>();
  g->closure_level = 5;
  // The levels 3 and 5 in one list give 5, the higher. An array or scalar without functions gives
  // the default-constructed level, which the last two checks compare against.
  Item mixed = vec({Item::function(f), I(1), Item::function(g)});
  EXPECT_EQ(item_closure_level(mixed), ClosureLevel(5));
  EXPECT_EQ(item_closure_level(vec({I(1), I(2)})), ClosureLevel());
  EXPECT_EQ(item_closure_level(I(1)), ClosureLevel());
}

// Checks the class of a single value, then how infinities, empty stores and rationals are classed.
// The integers sit on both sides of a width's edge: 255 is the last U8 and 256 needs I16, and a
// negative number such as -1 starts at I16 because U8 has no sign. 2^31 is one more than an
// int32_t can hold, so it needs I64.
TEST(Storage, NumericClasses) {
  struct {
    int64_t v;
    NumericClass want;
  } ints[] = {{0, NumericClass::U8},      {255, NumericClass::U8},    {256, NumericClass::I16},
              {-1, NumericClass::I16},    {32767, NumericClass::I16}, {32768, NumericClass::I32},
              {-32769, NumericClass::I32}, {int64_t(1) << 31, NumericClass::I64}, {int64_t(1) << 40, NumericClass::I64}};
  for (auto& c : ints) EXPECT_EQ(numeric_class(I(c.v)), c.want) << c.v;

  EXPECT_EQ(numeric_class(F(INF)), NumericClass::Float);
  // item_storage_class tells an infinity apart from a finite float, where numeric_class calls both
  // Float.
  EXPECT_EQ(item_storage_class(F(INF), false), NumericClass::NonFinite);
  Item nonfinite = typed<double>({INF, NaN});
  // For an array the second argument decides: true reports a store of nothing but infinities and
  // NaN as NonFinite, false reports Float for the same store. An empty float store stays Float
  // even with true, as it has no non-finite element.
  EXPECT_EQ(item_storage_class(nonfinite, true), NumericClass::NonFinite);
  EXPECT_EQ(item_storage_class(nonfinite, false), NumericClass::Float);
  Item empty_float = array_item_new({0}, Storage::floats({}));
  EXPECT_EQ(item_storage_class(empty_float, true), NumericClass::Float);
  // A rational has no numeric class, which is why a list holding one ends up in a mixed store.
  EXPECT_EQ(numeric_class(Item::rational_box(Rational::from_i64_pair(1, 2))), NumericClass::None);
}

TEST(Storage, ClassJoinTable) {
  using C = NumericClass;
  const C N = C::None;
  // Rows and columns: an integer width (U8), 4, 6, 7, 8, 9, 10; {without, with keep_kinds}.
  C order[] = {C::U8, C::Boolean, C::Sentinel, C::NonFinite, C::Float, C::Complex, C::Character};
  // Entry [a][b] joins order[a] with order[b]; the first of the pair is the result without
  // keep_kinds and the second with it. An integer and a Float, at [0][4], give Float without it
  // and None with it, since the integer would come back as a float. The table is symmetric, so the
  // operands' order does not matter. A character joins with nothing but a character.
  std::pair<C, C> table[7][7] = {
      {{C::U8, C::U8}, {C::U8, N}, {C::Sentinel, C::Sentinel}, {C::Sentinel, C::Sentinel}, {C::Float, N}, {C::Complex, N}, {N, N}},
      {{C::U8, N}, {C::Boolean, C::Boolean}, {C::Sentinel, N}, {C::Sentinel, N}, {C::Float, N}, {C::Complex, N}, {N, N}},
      {{C::Sentinel, C::Sentinel}, {C::Sentinel, N}, {C::Sentinel, C::Sentinel}, {C::Sentinel, C::Sentinel}, {C::Float, N}, {C::Complex, N}, {N, N}},
      {{C::Sentinel, C::Sentinel}, {C::Sentinel, N}, {C::Sentinel, C::Sentinel}, {C::NonFinite, C::NonFinite}, {C::Float, C::Float}, {C::Complex, C::Complex}, {N, N}},
      {{C::Float, N}, {C::Float, N}, {C::Float, N}, {C::Float, C::Float}, {C::Float, C::Float}, {C::Complex, C::Complex}, {N, N}},
      {{C::Complex, N}, {C::Complex, N}, {C::Complex, N}, {C::Complex, C::Complex}, {C::Complex, C::Complex}, {C::Complex, C::Complex}, {N, N}},
      {{N, N}, {N, N}, {N, N}, {N, N}, {N, N}, {N, N}, {C::Character, C::Character}},
  };
  for (int a = 0; a < 7; a++)
    for (int b = 0; b < 7; b++) {
      EXPECT_EQ(numeric_class_join(order[a], order[b], false), table[a][b].first) << a << "," << b;
      EXPECT_EQ(numeric_class_join(order[a], order[b], true), table[a][b].second) << a << "," << b << " keep";
    }
  // Two integer widths join to the wider one even when kinds are kept, because widening changes
  // the store and not how the values read.
  EXPECT_EQ(numeric_class_join(C::U8, C::I16, true), C::I16);
  for (C c : order) {
    // None absorbs whatever it is joined with, from either side. A fold over many items can
    // therefore stop being typed at one item and not become typed again at a later one.
    EXPECT_EQ(numeric_class_join(c, C::None, false), C::None);
    EXPECT_EQ(numeric_class_join(C::None, c, true), C::None);
  }
  EXPECT_EQ(numeric_class_join(C::I64, C::I32, false), C::I64);
}

TEST(Storage, SentinelFlagIsClearedWhenStale) {
  // The flag is set, yet 1, 2 and 3 include no sentinel value. The view and storage_kind must then
  // both report plain I64, so that callers do not take the road for infinities and NaN.
  Item stale = typed<int64_t>({1, 2, 3}, true);
  EXPECT_EQ(value_typed_view(stale).kind, StorageKind::I64);
  EXPECT_EQ(storage_kind(stale.as_array().store()).kind, StorageKind::I64);

  // A sentinel far inside a long store is found by the blocked scan.
  Buf<int64_t> long_store;
  for (int i = 0; i < 1000; i++) long_store.push_back(i);
  // One value deep in the store is enough to keep the mark, so a scan that gave up early would
  // report I64 here and turn the negative infinity into an ordinary integer.
  long_store[777] = INT64_MIN;
  Item kept = array_item_new({1000}, Storage::integers(std::move(long_store), true));
  EXPECT_EQ(value_typed_view(kept).kind, StorageKind::I64Sentinel);
  EXPECT_EQ(value_typed_view(typed<int64_t>({1, INT64_MAX}, true)).kind, StorageKind::I64Sentinel);
  // value_typed_view_b reports the flag as it stands: the same kind of store without a sentinel
  // value, which value_typed_view calls I64, keeps I64Sentinel here.
  EXPECT_EQ(value_typed_view_b(typed<int64_t>({1}, true)).kind, StorageKind::I64Sentinel);
}

// A scalar is seen as a run of one element, so code written for arrays can take either. The view
// holds a pointer and no ownership; the item it was taken from has to outlive it.
TEST(Storage, ScalarViews) {
  Item t = B(true);
  TypedView v = value_typed_view(t);
  EXPECT_EQ(v.kind, StorageKind::Boolean);
  EXPECT_EQ(v.count, 1u);
  EXPECT_EQ(*v.as<uint8_t>(), 1);
  Item q = Item::rational_box(Rational::from_i64_pair(1, 3));
  TypedView qv = value_typed_view(q);
  EXPECT_EQ(qv.kind, StorageKind::Mixed);
  // A rational has no typed element form, so its view is Mixed and points at the Item itself
  // rather than at a converted copy.
  EXPECT_EQ(qv.as<Item>(), &q);
  // The temporary item lives until the end of the full expression, which is just long enough to
  // read through the view's pointer.
  EXPECT_EQ(*value_typed_view(F(2.5)).as<double>(), 2.5);
  EXPECT_EQ(value_typed_view(I(-4)).as<int64_t>()[0], -4);
}

TEST(Storage, AppendSameKind) {
  Item src = typed<int64_t>({7, INT64_MAX}, true);
  Storage wide = Storage::integers(Buf<int64_t>{1});
  // The source is marked as holding sentinels and the target is not, but both are 64-bit, so the
  // raw elements are appended: 1 + 2 gives three, and the last is still the bit pattern of
  // INT64_MAX. The append does not translate infinities, which leaves the mark to the caller.
  EXPECT_TRUE(storage_append_same_kind(wide, value_typed_view_b(src), 0, 2));
  EXPECT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide.elems<int64_t>()[2], INT64_MAX);
  Storage narrow = Storage::integers(Buf<int32_t>{1});
  Item src3 = typed<int64_t>({7});
  // The value 7 would fit in 32 bits, but the append goes by element type and does not convert. A
  // refusal returns false and leaves the target at its old size, so the caller can still choose a
  // wider store.
  EXPECT_FALSE(storage_append_same_kind(narrow, value_typed_view_b(src3), 0, 1));
  EXPECT_EQ(narrow.size(), 1u);
  Storage mixed = Storage::mixed({});
  EXPECT_FALSE(storage_append_same_kind(mixed, value_typed_view_b(src3), 0, 1));
}

TEST(Storage, CloneCopiesElementsAndComputedCaches) {
  Item m = vec({vec({I(1), I(2)}), C('a')});
  const Storage& s = m.as_array().store();
  // This call has to come before the clone: it fills the prototype cache and leaves the closure
  // level unasked. The clone must then carry the first and show the second as not computed, rather
  // than computing it or marking it ready.
  Item proto = storage_fill_item(s);  // computes the cache
  Storage c = s.clone();
  ASSERT_TRUE(c.caches().prototype.ready());
  EXPECT_FALSE(c.caches().closure_level.ready());
  EXPECT_EQ(c.items().size(), 2u);
  // The source is a temporary that is gone after this statement, so the clone must own its
  // elements. It also keeps the sentinel mark and holds room for exactly its two elements.
  Storage t = typed<int64_t>({1, INT64_MAX}, true).as_array().store().clone();
  EXPECT_TRUE(t.sentinels());
  EXPECT_EQ(t.capacity(), 2u);
}

TEST(Storage, MarkSentinelsOnlyWhenUnique) {
  Item v = typed<int64_t>({INT64_MAX, 1});
  Item shared = v;
  // Two items hold the same array here. Setting the flag in place would turn v's integer INT64_MAX
  // into an infinity behind its back, so v's store must stay unmarked. Once v lets go, the same
  // call may mark the store, and the first element then reads as infinity.
  shared = mark_i64_sentinels(std::move(shared));
  EXPECT_FALSE(v.as_array().store().sentinels());
  v = Item();
  shared = mark_i64_sentinels(std::move(shared));
  EXPECT_TRUE(shared.as_array().store().sentinels());
  expect_items(shared, {F(INF), I(1)});
}

TEST(Storage, Predicates) {
  Item empty_chars = array_empty({0}, C('x'), false).value();
  // An empty character array passes as numeric because it has no element that is not a number; one
  // character is enough to fail. A rational counts as a number even though it forces a mixed
  // store.
  EXPECT_TRUE(value_is_numeric(empty_chars));
  EXPECT_FALSE(value_is_numeric(vec({C('a')})));
  EXPECT_TRUE(value_is_numeric(vec({I(1), Item::rational_box(Rational::from_i64_pair(1, 2))})));

  // The result is 2 when there are characters alone, 1 when there are exact numbers and no float,
  // and 0 as soon as a float is present. It goes by the elements and not by the store: two
  // characters in a mixed store still give 2, and the float 1.0 gives 0 although its value is
  // whole.
  struct {
    Item v;
    int want;
  } exact[] = {
      {vec({C('a'), I(1), F(2.5)}), 0},
      {vec({C('a'), I(1), C('b')}), 1},
      {Item::array(make_ref<Array>(Shape(Dims{2}), make_ref<Storage>(Storage::mixed(items({C('a'), C('b')}))))), 2},
      {vec({F(2.5), C('a')}), 0},
      {C('x'), 2},
      {Item::rational_box(Rational::from_i64_pair(1, 2)), 1},
      {typed<double>({1.0}), 0},
  };
  for (auto& c : exact) EXPECT_EQ(value_exactness(c.v), c.want);

  EXPECT_TRUE(value_is_simple(vec({I(1), C('a')})));
  // A list is simple as long as none of its items is itself an array; mixing numbers and
  // characters does not change that.
  EXPECT_FALSE(value_is_simple(vec({vec({I(1)}), C('a')})));
  EXPECT_TRUE(value_is_empty_array(empty_chars));
  // A scalar is not an empty array, and an empty array made from an integer prototype does not
  // count as stored integers: both predicates ask for more than a matching kind.
  EXPECT_FALSE(value_is_empty_array(I(1)));
  EXPECT_TRUE(value_is_integer_stored(typed<uint8_t>({1})));
  EXPECT_FALSE(value_is_integer_stored(array_empty({0}, I(1), false).value()));
}

// Covers the bounds on rank, element count and store size. 128 axes pass and 129 fail even where a
// zero axis makes the count 0. 1000 × 1000 × 1001 exceeds the element limit, and 2^32 × 2^32 does
// not fit 64 bits, but a zero axis makes the count 0 however long the others are. No axes at all
// means one element, so a store of two is a length error.
TEST(Array, LimitsAndCounts) {
  struct {
    Dims dims;
    size_t store;
    std::optional<ErrorCode> want;
  } cases[] = {
      {Dims(128, 1), 1, std::nullopt},
      {[] { Dims d(129, 1); d[5] = 0; return d; }(), 0, ErrorCode::Limit},
      {{1000, 1000, 1001}, 0, ErrorCode::Limit},
      {{uint64_t(1) << 32, uint64_t(1) << 32}, 0, ErrorCode::Limit},
      {{0, uint64_t(1) << 40, uint64_t(1) << 40}, 0, std::nullopt},
      {{}, 1, std::nullopt},
      {{}, 2, ErrorCode::Length},
      {{2, 3}, 5, ErrorCode::Length},
  };
  for (auto& c : cases) {
    Buf<uint8_t> b;
    b.fill_n(c.store, 0);
    auto r = array_try_new(c.dims, Storage::integers(std::move(b)));
    if (c.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.want);
    } else {
      EXPECT_TRUE(r);
    }
  }
  EXPECT_EQ(element_count_checked({1000, 1000, 1000}).value(), 1'000'000'000u);
  EXPECT_EQ(element_count_checked({}).value(), 1u);
  // dims_product_checked guards against overflow alone: 1,001,000,000 passes here although the
  // array limit above rejects it, while 2^64 fails.
  EXPECT_EQ(dims_product_checked({1000, 1000, 1001}).value(), 1'001'000'000u);
  EXPECT_FALSE(dims_product_checked({uint64_t(1) << 32, uint64_t(1) << 32}));
}

// Records placed in an arena outlive it, go in any order, and a store shared
// on from one of them keeps its block after its array goes.
TEST(Array, ArenaBlocksGoInAnyOrder) {
  std::vector<Item> kept, shared;
  {
    BlockArena arena;
    std::vector<Item> made;
    // Each record is a pair of a three-character text and its number i, both made in the arena.
    // The middle character is the last digit of i, which lets the checks below tell one record
    // from another.
    for (int i = 0; i < 3000; ++i) {  // past several runs
      Item inner[] = {Item::character(U'a'), Item::character(char32_t(U'0' + i % 10)), Item::character(U'é')};
      Item pair[] = {array_item_of_items(Shape(Dims{3}), std::span<Item>(inner), &arena), Item::integer(i)};
      made.push_back(array_item_of_items(Shape(Dims{2}), std::span<Item>(pair), &arena));
    }
    // The records are split three ways by i: a third is left to go with the made vector, a third
    // keeps its array, and a third keeps just the store, under a new array that takes the
    // original's place.
    for (size_t i = 0; i < made.size(); ++i) {
      if (i % 3 == 0) continue;  // goes with the arena's scope
      if (i % 3 == 1) kept.push_back(made[i]);
      else shared.push_back(array_item_with_shape(Shape(Dims{2}), made[i].as_array().storage()));
    }
  }
  // The seed is fixed, so the shuffled order of release is the same in each run and a failure can
  // be repeated.
  std::mt19937 rng(7);
  std::shuffle(kept.begin(), kept.end(), rng);
  for (size_t i = 0; i < kept.size(); ++i) {
    // Reading walks the pair and the text inside it after the arena has gone. The assignment that
    // follows drops this record, so later ones are read while their neighbours are already
    // released.
    expect_items(kept[i], read_back(kept[i]));
    kept[i] = Item::integer(0);
  }
  for (size_t i = 0; i < shared.size(); ++i) {
    // The shared records were those with i % 3 == 2, in order, so shared[i] came from record 3i +
    // 2. For i = 4 that is record 14, whose middle character is '4'.
    const int64_t n = int64_t(3 * i + 2);
    ASSERT_TRUE(same_item(read_back(shared[i])[1], Item::integer(n)));
    expect_items(read_back(shared[i])[0], {Item::character(U'a'), Item::character(char32_t(U'0' + n % 10)),
                                           Item::character(U'é')});
  }
  // An empty list does not fit a block and is made on its own.
  BlockArena arena;
  EXPECT_EQ(array_item_of_items(Shape(Dims{0}), std::span<Item>(), &arena).as_array().count(), 0u);
}

// The block of an array and its store goes with the last of the two,
// whichever it is and whichever thread lets it go: the array after the other
// holders of its store, or the store shared on after its array went.
TEST(Array, ABlockGoesWithTheLastOfItsTwoRecords) {
  // array_item_to_fill returns the array and passes back, through `at`, the address where its
  // elements go. The three characters are written before anyone reads them, and the literal's
  // terminating zero is left out.
  auto letters = [](BlockArena* arena) {
    void* at = nullptr;
    Item v = array_item_to_fill(Shape(Dims{3}), StorageKind::Character, 3, at, arena);
    std::copy_n(U"xyz", 3, static_cast<char32_t*>(at));
    return v;
  };
  auto read = [](const Item& v) {
    const auto& b = v.as_array().store().elems<char32_t>();
    return std::u32string(b.begin(), b.end());
  };
  // Runs with blocks from an arena and with blocks made apart. Half of the stores are also held by
  // an original array and half have lost theirs by the end of the iteration, so clearing the
  // stores vector frees some blocks and leaves others alive.
  for (bool in_arena : {false, true}) {
    BlockArena arena;
    BlockArena* a = in_arena ? &arena : nullptr;
    std::vector<Item> arrays, stores;
    for (int i = 0; i < 2000; ++i) {
      Item v = letters(a);
      if (i % 2 == 0) {
        // The store is shared on, and its other holder goes first.
        stores.push_back(array_item_with_shape(Shape(Dims{3}), v.as_array().storage()));
        arrays.push_back(v);
      } else {
        // The store outlives its array.
        stores.push_back(array_item_with_shape(Shape(Dims{3}), v.as_array().storage()));
      }
    }
    // The release happens on another thread, and the join comes before the arrays are read: what
    // they read must not depend on the holders just dropped. The second thread then lets go of the
    // last holder of the remaining blocks.
    std::thread other([&] { stores.clear(); });
    other.join();
    for (const Item& v : arrays) EXPECT_EQ(read(v), U"xyz");
    std::thread last([&] { arrays.clear(); });
    last.join();
  }
}

TEST(Array, FramesAndAxisSplits) {
  Buf<uint8_t> b;
  b.fill_n(24, 1);
  Item v = array_item_new({2, 3, 4}, Storage::integers(std::move(b)));
  // Cells of rank 1 in a 2×3×4 array take the last axis: 2 × 3 = 6 frames of 4 elements. A cell
  // rank above the array's own is a rank error, and a scalar splits into one frame holding one
  // element.
  CellView cv = value_frame_count(v, 1).value();
  EXPECT_EQ(cv.frame_rank, 2u);
  EXPECT_EQ(cv.frame_count, 6u);
  EXPECT_EQ(cv.cell_count, 4u);
  EXPECT_EQ(value_frame_count(v, 4).error(), ErrorCode::Rank);
  Item s = I(3);
  CellView sv = value_frame_count(s, 0).value();
  EXPECT_EQ(sv.frame_rank, 0u);
  EXPECT_EQ(sv.frame_count, 1u);
  EXPECT_EQ(sv.cell_count, 1u);
  EXPECT_EQ(value_frame_count(s, 1).error(), ErrorCode::Rank);

  // An axis split flattens what lies on either side of the axis, so element (i, j, k) can be found
  // at (i × length + j) × after + k. Axis 3 is already past the last of three, as axes count from
  // zero.
  AxisSplit split = dims_split_at_axis({2, 3, 4}, 1).value();
  EXPECT_EQ(split.before, 2u);
  EXPECT_EQ(split.length, 3u);
  EXPECT_EQ(split.after, 4u);
  EXPECT_EQ(dims_split_at_axis({2, 3, 4}, 3).error(), ErrorCode::Rank);
}

TEST(Shape, NamesKeysAndNormalisation) {
  Shape named = shape_set_axis_names(Shape(Dims{2, 3}), {make_text("rows"), Text()});
  ASSERT_TRUE(named.axis_info);
  // Clearing the last name drops the whole axis_info, so a null pointer is the one form for a
  // shape without names, keys or renderer.
  Shape cleared = shape_set_axis_names(std::move(named), {Text(), Text()});
  EXPECT_FALSE(cleared.axis_info);

  // An empty text leaves its position without a key but still takes up a place, so "c" is found at
  // 2 and not at 1. A key given twice fails, as a lookup could not choose between the positions.
  auto keys = axis_keys_from_texts({make_text("a"), Text(), make_text("c")}).value();
  EXPECT_EQ(keys->find("c"), std::optional<uint64_t>(2));
  EXPECT_FALSE(keys->find("b"));
  EXPECT_FALSE(axis_keys_from_texts({make_text("a"), make_text("a")}));

  // The two failures are told apart: a list of two for three axes is a rank error, and four keys
  // on an axis of length three is a length error.
  EXPECT_EQ(shape_set_axis_keys(Shape(Dims{3, 1, 1}), {keys, Ref<AxisKeys>()}).error(), ErrorCode::Rank);
  auto four = axis_keys_from_texts({make_text("a"), make_text("b"), make_text("c"), make_text("d")}).value();
  EXPECT_EQ(shape_set_axis_keys(Shape(Dims{3}), {four}).error(), ErrorCode::Length);
  Shape keyed = shape_set_axis_keys(Shape(Dims{3}), {keys}).value();
  ASSERT_TRUE(keyed.axis_info);

  // Joining shapes carries keys and names axis by axis.
  Shape left = shape_set_axis_names(Shape(Dims{2}), {make_text("x")});
  Shape joined = shape_concat(left, keyed);
  EXPECT_EQ(joined.dims, (Dims{2, 3}));
  ASSERT_TRUE(joined.axis_info);
  // Axis 0 brings its name and has no keys, axis 1 its keys and no name, and the gaps are filled
  // with empty entries so both lists line up with the axes. The keys are the same object as
  // before, not a copy.
  EXPECT_EQ(joined.axis_info->names[0]->text, "x");
  EXPECT_FALSE(joined.axis_info->names[1]);
  EXPECT_FALSE(joined.axis_info->keys[0]);
  EXPECT_EQ(joined.axis_info->keys[1], keys);

  // Axis 1, of length 3, gives way to two axes of 7 and 8. It was the one axis with keys, so the
  // key list becomes empty, while the name on axis 0 keeps axis_info alive.
  Shape spliced = shape_splice(joined, 1, 2, Shape(Dims{7, 8}));
  EXPECT_EQ(spliced.dims, (Dims{2, 7, 8}));
  EXPECT_TRUE(spliced.axis_info && spliced.axis_info->keys.empty());
  // Reversing the axes moves each one's information with it: the name "x" travels from position 0
  // to position 1 together with the length 2.
  Shape rev = shape_axes_range_reversed(joined, 0, 2);
  EXPECT_EQ(rev.dims, (Dims{3, 2}));
  EXPECT_EQ(rev.axis_info->names[1]->text, "x");
  size_t pick[] = {1};
  // The span has length zero, so no axis is picked and no name is left to keep an axis_info for.
  EXPECT_FALSE(shape_axes_list(left, std::span<const size_t>(pick, 0)).axis_info);

  Shape with_renderer = shape_set_renderer(Shape(Dims{1}), make_ref<FunctionValue>());
  EXPECT_TRUE(with_renderer.axis_info);
  EXPECT_FALSE(shape_axes_range(with_renderer, 0, 1).axis_info);  // the renderer is never carried
  EXPECT_FALSE(shape_set_renderer(std::move(with_renderer), Ref<FunctionValue>()).axis_info);
}

TEST(Shape, EqualityOfKeysAndNames) {
  auto k1 = axis_keys_from_texts({make_text("a"), make_text("b")}).value();
  auto k2 = axis_keys_from_texts({make_text("a"), make_text("b")}).value();
  auto k3 = axis_keys_from_texts({make_text("a"), Text()}).value();
  // k1 and k2 are separate objects with the same texts, so equality goes by content and not by
  // address. A position without a key differs from one with a key, and having no keys at all
  // differs from having some.
  EXPECT_TRUE(axis_keys_equal({k1}, {k2}, 1));
  EXPECT_FALSE(axis_keys_equal({k1}, {k3}, 1));
  EXPECT_FALSE(axis_keys_equal({k1}, {}, 1));
  EXPECT_TRUE(axis_names_equal({make_text("n")}, {make_text("n")}, 1));
  EXPECT_FALSE(axis_names_equal({make_text("n")}, {Text()}, 1));
}

TEST(Errors, MadeAndShared) {
  auto src = make_source("<input>", "1+'a'");
  SourceSpan span{src, 1, 2};
  EvalError e1 = make_error(span, ErrorCode::Domain, "expected numeric elements");
  {
    EvalError e2 = make_error(span, ErrorCode::Length, "");
    EXPECT_EQ(e2.span.source, src);
    EXPECT_TRUE(e2.message.empty());
  }
  // The inner error raised the count while it lived and gave it back at its closing brace; a
  // fourth holder here would mean that a dropped error leaks its source text.
  EXPECT_EQ(src->refs.load(), 3u);  // ours, the span's and e1's
  EXPECT_TRUE(e1.calls.empty());
  EXPECT_EQ(e1.kind.name(), "DOMAIN");

  Text name = make_text("OOPS");
  ErrorKind custom = ErrorKind::custom(name);
  EvalError c1 = make_error(span, custom, "x");
  EvalError c2 = make_error(span, custom, "y");
  EXPECT_EQ(c1.kind.name(), "OOPS");
  // Two errors made from one custom kind compare equal, whatever their messages say, and a custom
  // kind does not equal a built-in code.
  EXPECT_TRUE(c1.kind == c2.kind);
  EXPECT_FALSE(c1.kind == ErrorKind(ErrorCode::Domain));
}

// The message is the prefix, a colon with a space, and the text, with the separator kept even when
// either side is empty. The text can be a plain string, a system error code or a directory walk's
// error, which has its own wording for loops and for failed operations.
TEST(Errors, PrefixFamily) {
  SourceSpan span{make_source("f", "x"), 0, 1};
  EvalError b = prefixed_io_error(span, "•file", std::string("no such thing"));
  EXPECT_EQ(b.kind, ErrorCode::Io);
  EXPECT_EQ(b.message, "•file: no such thing");
  EXPECT_EQ(prefixed_io_error(span, "standard input", "").message, "standard input: ");
  EXPECT_EQ(prefixed_io_error(span, "", "x").message, ": x");
  // The wording and the number both come from the platform's error code: ENOENT gives its system
  // message, followed by its value, 2. The expected strings hold where the system uses those same
  // texts and values.
  EvalError os = prefixed_io_error(span, "•open", std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(os.message, "•open: No such file or directory (os error 2)");
  WalkError loop{WalkError::What::Loop, "/a/b/c", {}, "/a"};
  EXPECT_EQ(prefixed_io_error(span, "•ls", loop).message,
            "•ls: File system loop found: /a/b/c points to an ancestor /a");
  WalkError io{WalkError::What::Io, "/x", std::error_code(EACCES, std::system_category()), ""};
  EXPECT_EQ(prefixed_io_error(span, "•ls", io).message,
            "•ls: IO error for operation on /x: Permission denied (os error 13)");
}

// Picks the tightest store that still gives back the items it was given. 300 makes the whole list
// I16, but 1 beside 2.5 goes to a mixed store, since a float store would return 1 as a float. A
// float may join complex numbers, because a zero imaginary part reads as a float again.
TEST(Build, StorageFromItems) {
  const int64_t MX = INT64_MAX;
  struct Case {
    const char* name;
    std::vector<Item> in;
    StorageKind kind;
  } cases[] = {
      {"widths", items({I(1), I(2), I(300)}), StorageKind::I16},
      {"integer and finite float stay apart", items({I(1), F(2.5)}), StorageKind::Mixed},
      {"integer with infinity", items({I(1), F(INF)}), StorageKind::I64Sentinel},
      {"float with complex", items({F(2.5), Z(1, 2)}), StorageKind::Complex},
      {"Boolean and integer stay apart", items({B(true), I(1)}), StorageKind::Mixed},
      {"non-finite floats", items({F(NaN), F(INF)}), StorageKind::Float},
      {"characters", items({C('a'), C('b')}), StorageKind::Character},
      {"integer and character", items({I(1), C('a')}), StorageKind::Mixed},
      {"Booleans", items({B(true), B(false)}), StorageKind::Boolean},
      {"large integer", items({I(1), I(int64_t(1) << 40)}), StorageKind::I64},
      {"rational", items({I(1), Item::rational_box(Rational::from_i64_pair(1, 2))}), StorageKind::Mixed},
      {"float then array", items({F(2.5), vec({I(1), I(2)})}), StorageKind::Mixed},
      {"characters then array", items({C('a'), vec({C('b')})}), StorageKind::Mixed},
      // An exact integer equal to a sentinel value must not turn into ∞ or NaN.
      {"sentinel value with infinity", items({I(MX), F(INF)}), StorageKind::Mixed},
      {"sentinel neighbour with NaN", items({F(NaN), I(INT64_MIN + 1)}), StorageKind::Mixed},
      {"sentinel values alone", items({I(MX), I(INT64_MIN), I(MX - 1)}), StorageKind::I64},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The items are moved into the builder on the next line, so the expected list has to be copied
    // first.
    std::vector<Item> want = c.in;
    Storage s = storage_from_items(std::move(c.in));
    EXPECT_EQ(s.kind(), c.kind);
    // Room beyond the elements would stay allocated for as long as the store lives, so the builder
    // must leave none.
    EXPECT_EQ(s.capacity(), s.size());
    Item arr = array_item_new({s.size()}, std::move(s));
    expect_items(arr, want);
  }
}

TEST(Build, ArraysFromItemsAndEmptyArrays) {
  // The count must match the dimensions: 2 × 2 needs four items. Without items there is nothing to
  // take a kind from, so even dimensions {0} fail here, and the calls below pass a prototype for
  // that case.
  EXPECT_EQ(array_from_items({2, 2}, items({I(1), I(2), I(3)})).error(), ErrorCode::Length);
  EXPECT_EQ(array_from_items({0}, {}).error(), ErrorCode::Length);

  Item e5 = array_from_items_or_empty({0}, {}, I(5)).value();
  EXPECT_EQ(e5.as_array().store().kind(), StorageKind::U8);
  Item ex = array_from_items_or_empty({0}, {}, C('x')).value();
  EXPECT_EQ(ex.as_array().store().kind(), StorageKind::Character);
  // A nested prototype gives an empty mixed store that still knows its fill: a two-element integer
  // vector, with zeros in place of 1 and 2.
  Item nested = array_from_items_or_empty({0}, {}, vec({I(1), I(2)})).value();
  const Storage& ns = nested.as_array().store();
  ASSERT_EQ(ns.kind(), StorageKind::Mixed);
  Item p = storage_fill_item(ns);
  ASSERT_TRUE(p.is(Tag::Array));
  expect_items(p, {I(0), I(0)});

  // An empty array needs an axis of zero. {3} has none, and {} stands for one element, so both are
  // length errors. The rank limit applies even when the axes are zeros, and 2^32 × 2^32 fails on
  // the limit before the missing zero matters.
  EXPECT_EQ(array_empty({3}, I(0), false).error(), ErrorCode::Length);
  EXPECT_EQ(array_empty({}, I(0), false).error(), ErrorCode::Length);
  EXPECT_TRUE(array_empty({0, uint64_t(1) << 40, uint64_t(1) << 40}, I(0), false));
  EXPECT_EQ(array_empty(Dims(129, 0), I(0), false).error(), ErrorCode::Limit);
  EXPECT_EQ(array_empty({uint64_t(1) << 32, uint64_t(1) << 32}, I(0), false).error(), ErrorCode::Limit);
  // With the last argument true the store is mixed although an integer prototype would give a
  // typed one.
  EXPECT_EQ(array_empty({0}, I(0), true).value().as_array().store().kind(), StorageKind::Mixed);

  // No dimensions and one item give back the item itself, not a rank-0 array around it. With no
  // item there is nothing to return, hence the length error.
  Item plain = value_from_items({}, items({I(9)}), I(0)).value();
  EXPECT_TRUE(plain.is(Tag::Integer));
  EXPECT_EQ(value_from_items({}, {}, I(0)).error(), ErrorCode::Length);
}

TEST(Build, Reshape) {
  Buf<uint8_t> b{1, 2, 3, 4, 5, 6};
  Shape named = shape_set_axis_names(Shape(Dims{2, 3}), {make_text("r"), make_text("c")});
  Item m = array_item_with_shape(std::move(named), make_ref<Storage>(Storage::integers(std::move(b))));
  Item r = value_reshaped(m, {3, 2}).value();
  EXPECT_EQ(&r.as_array().store(), &m.as_array().store());  // shared, not copied
  // The names belonged to axes of 2 and 3, which the new shape no longer has, so they are dropped.
  // Asking for the dimensions the array already has returns the very same array, names included.
  EXPECT_FALSE(r.as_array().axis_info());
  Item same = value_reshaped(m, {2, 3}).value();
  EXPECT_EQ(&same.as_array(), &m.as_array());
  EXPECT_EQ(value_reshaped(m, {4}).error(), ErrorCode::Length);
  Item s = value_reshaped(I(7), {1, 1}).value();
  EXPECT_EQ(s.as_array().dims(), (Dims{1, 1}));
  // Reshaping a scalar to no dimensions wraps it in a rank-0 array, unlike value_from_items, which
  // returns a plain scalar for the same dimensions.
  Item r0 = value_reshaped(I(7), {}).value();
  EXPECT_TRUE(r0.is(Tag::Array));
  EXPECT_EQ(r0.as_array().rank(), 0u);
  EXPECT_EQ(value_reshaped(I(7), {2}).error(), ErrorCode::Length);
}

// The smallest and largest value decide the width: 255 fits U8, 256 and -1 need I16, 32768 needs
// I32 and 2147483648 needs I64. An empty list takes U8. Reading each value back shows that
// narrowing lost nothing.
TEST(Build, NarrowestIntegerWidths) {
  struct {
    Buf<int64_t> v;
    StorageKind want;
  } cases[] = {
      {{}, StorageKind::U8},
      {{255}, StorageKind::U8},
      {{256}, StorageKind::I16},
      {{-1}, StorageKind::I16},
      {{-32768, 32767}, StorageKind::I16},
      {{32768}, StorageKind::I32},
      {{40000}, StorageKind::I32},
      {{2147483648}, StorageKind::I64},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -40000}, StorageKind::I32},  // past the eight lanes
  };
  for (auto& c : cases) {
    // The builder takes its vector by move, so it is given a copy and c.v stays available for the
    // comparison below.
    Buf<int64_t> copy = c.v;
    size_t n = copy.size();
    Item a = array_from_i64s({n}, std::move(copy)).value();
    EXPECT_EQ(a.as_array().store().kind(), c.want);
    for (size_t i = 0; i < n; i++) EXPECT_EQ(value_ravel_item(a, i).as_int(), c.v[i]);
  }
  // The source width is no lower bound: 7 held in 32 bits shrinks to U8, while -1 in 16 bits has
  // to stay, as U8 cannot hold it.
  EXPECT_EQ(narrowest_storage_from_u8s(Buf<uint8_t>{200}).kind(), StorageKind::U8);
  EXPECT_EQ(narrowest_storage_from_i16s(Buf<int16_t>{-1}).kind(), StorageKind::I16);
  EXPECT_EQ(narrowest_storage_from_i32s(Buf<int32_t>{7}).kind(), StorageKind::U8);

  // A vector of the right width becomes the store without a copy.
  Buf<int32_t> w{1, 2, 3};
  // The address is taken before the move. Finding it again inside the store proves that the same
  // memory was taken over.
  const int32_t* data = w.data();
  Storage s = integer_storage_from_i32s(std::move(w), IntegerWidth::I32);
  EXPECT_EQ(s.elems<int32_t>().data(), data);
  EXPECT_FALSE(array_from_f64s({2}, Buf<double>{1.0}));
  EXPECT_TRUE(array_from_f64s({1}, Buf<double>{1.0}));
}

// A prototype keeps the structure and blanks the values: numbers become zero, characters a space,
// Booleans false. A complex number gives the float 0, a rational the integer 0, and a function
// stands for itself.
TEST(Prototype, OfItemsAndArrays) {
  auto fn = make_ref<FunctionValue>();
  Item f = Item::function(fn);
  EXPECT_TRUE(same_item(item_prototype(Z(1, 2)), F(0)));
  EXPECT_TRUE(same_item(item_prototype(Item::rational_box(Rational::from_i64_pair(1, 3))), I(0)));
  EXPECT_TRUE(same_item(item_prototype(C('x')), C(' ')));
  EXPECT_TRUE(same_item(item_prototype(B(true)), B(false)));
  EXPECT_EQ(&item_prototype(f).as_function(), fn.get());

  // 70000 needs 32 bits, but its prototype is two zeros, which fit U8: the width follows the new
  // values and not the source's store.
  Item p64 = item_prototype(typed<int64_t>({5, 70000}));
  EXPECT_EQ(p64.as_array().store().kind(), StorageKind::U8);
  expect_items(p64, {I(0), I(0)});
  EXPECT_EQ(item_prototype(typed<Complex>({{1, 2}})).as_array().store().kind(), StorageKind::Float);

  Shape named = shape_set_axis_names(Shape(Dims{1}), {make_text("n")});
  Item withnames = array_item_with_shape(std::move(named), make_ref<Storage>(Storage::floats({2.5})));
  Item pn = item_prototype(withnames);
  ASSERT_TRUE(pn.as_array().axis_info());
  EXPECT_EQ(pn.as_array().axis_info()->names[0]->text, "n");

  // The rule goes down into nested items: the inner vector turns into zeros in a store of its own
  // kind, and the character beside it into a space.
  Item nested = item_prototype(vec({vec({I(1), I(2)}), C('a')}));
  EXPECT_EQ(nested.as_array().store().kind(), StorageKind::Mixed);
  std::vector<Item> parts = read_back(nested);
  EXPECT_EQ(parts[0].as_array().store().kind(), StorageKind::U8);
  EXPECT_TRUE(same_item(parts[1], C(' ')));

  // A mixed list keeps one prototype per item, so the result is an integer zero and two float
  // zeros. They stay in a mixed store, as a float store would lose the difference.
  Item m = item_prototype(vec({I(1), F(2.5), Z(3, 4)}));
  EXPECT_EQ(m.as_array().store().kind(), StorageKind::Mixed);
  expect_items(m, {I(0), F(0), F(0)});
}

TEST(Prototype, FillItems) {
  EXPECT_TRUE(same_item(fill_item(typed<Complex>({{1, 2}})), F(0)));
  // A marked store is still an integer store: its fill is the integer 0, even though its single
  // element reads as an infinity.
  EXPECT_TRUE(same_item(fill_item(typed<int64_t>({INT64_MAX}, true)), I(0)));
  EXPECT_TRUE(same_item(fill_item(array_empty({0}, C('q'), false).value()), C(' ')));
  Item nested_fill = fill_item(array_empty({0}, vec({C('a'), C('b')}), false).value());
  expect_items(nested_fill, {C(' '), C(' ')});
  EXPECT_TRUE(same_item(fill_item(I(5)), I(0)));
  // fill_item answers for the first level, while this one goes down through three nested lists to
  // 1.5 and answers with the float 0.
  EXPECT_TRUE(same_item(fill_item_innermost(vec({vec({vec({F(1.5)})})})), F(0)));
  // An empty mixed array's prototype keeps the prototype it was made with.
  Item e = array_empty({0}, vec({I(1), C('a')}), false).value();
  Item pe = item_prototype(e);
  EXPECT_TRUE(pe.as_array().store().caches().prototype.ready());
}

// An array and its new store share one allocation: the store may outlive
// the array, shared on, and each keeps its own count. A change to an array
// whose store is shared makes the array anew, its own store beside it.
TEST(Array, RecordAndStoreMadeTogetherOutliveEachOther) {
  auto fresh = [] { return array_item_new(Dims{3}, Storage::floats(Buf<double>{1.5, 2.5, 3.5})); };
  auto floats = [](const Item& v) {
    const auto& b = v.as_array().store().elems<double>();
    return std::vector<double>(b.begin(), b.end());
  };
  const std::vector<double> want{1.5, 2.5, 3.5};
  {  // the store shared on by a reshape outlives the array it was made with
    Item shared;
    {
      Item a = fresh();
      EXPECT_EQ(a.as_array().refs.load(), 1u);
      EXPECT_TRUE(a.as_array().store_held_once());
      // The reshape makes a new array over the same store, so a no longer holds it alone. When a
      // goes, the count of the store must fall back to one holder for the next change to be made
      // in place.
      shared = *value_reshaped(a, Dims{1, 3});
      EXPECT_FALSE(a.as_array().store_held_once());
    }
    EXPECT_TRUE(shared.as_array().store_held_once());
    EXPECT_EQ(floats(shared), want);
  }
  for (bool grown : {false, true}) {  // changed while a reshape shares its store
    Item a = fresh();
    Item shared = *value_reshaped(a, Dims{1, 3});
    // The address is kept for comparison alone. The reshaped array still holds the store in the
    // old block, so that block is not freed and its address cannot be handed to the array made
    // anew.
    const Array* before = &a.as_array();
    if (grown) array_grow(a, fresh());
    else storage_set_positions(a, std::vector<uint64_t>{1}, F(9.0));
    EXPECT_NE(&a.as_array(), before);
    // Growing appends the three new numbers to the old ones; setting position 1 gives 1.5, 9.0,
    // 3.5. The reshaped array must go on reading the old numbers in both cases.
    EXPECT_EQ(floats(a), grown ? (std::vector<double>{1.5, 2.5, 3.5, 1.5, 2.5, 3.5}) : (std::vector<double>{1.5, 9.0, 3.5}));
    EXPECT_EQ(floats(shared), want);
    EXPECT_TRUE(shared.as_array().store_held_once());
  }
  {  // a store moved out of the block is a record of its own
    Item a = fresh();
    Ref<Storage> moved = make_ref<Storage>(std::move(const_cast<Storage&>(a.as_array().store())));
    // Dropping a releases the block after its contents were moved away. The moved store must not
    // think it still lies in that block, or its own release would try to free the block too.
    a = Item();
    EXPECT_FALSE(moved->in_block);
    EXPECT_EQ(moved->size(), 3u);
  }
  {  // a deep value of blocks is freed without a deep recursion
    Item v = fresh();
    // Each round wraps the value in one more list, to a depth of 100000, and leaving the scope
    // frees them all. One call per level would use up the stack. The item is pushed and not listed
    // in braces, because a braced list would copy it.
    for (int i = 0; i < 100000; ++i) {
      std::vector<Item> one;
      one.push_back(std::move(v));
      v = array_item_new(Dims{1}, Storage::mixed(std::move(one)));
    }
  }
}

// A long list held once is released by helper threads too where its
// records lie in a reader's runs, and by its own thread where they were made
// apart. Records many of its items hold (a text, the keys of records, a
// function) keep the counts the list does not hold, and are freed with its
// last count when nothing else holds them; so are thousands of categories,
// each held by many rows of a reader's list.
TEST(Array, AManyItemListIsReleasedAcrossThreads) {
  Item hot = char_vector_of_text("Riga");
  Ref<FunctionValue> fn = FunctionValue::make_primitive({2, 0});
  Shape keyed = shape_set_axis_names(Shape(Dims{3}), {make_text("tag")});
  // A plain pointer adds nothing to the count, so the count checked at the end is made up of keyed
  // and the records that still live.
  const AxisInfo* keys = keyed.axis_info.get();
  std::optional<BlockArena> arena;
  // The arena is looked up at each call, so the same function makes records apart or in the arena
  // depending on the round. Cloning the shape lets the records share one set of axis names, whose
  // count is checked below.
  auto record = [&](size_t i) {
    Item parts[] = {Item(hot), char_vector_of_text("n" + std::to_string(i), arena ? &*arena : nullptr),
                    I(int64_t(i))};
    return array_item_of_items(array_shape_clone(keyed), std::span<Item>(parts), arena ? &*arena : nullptr);
  };
  // Nests the hot text 40 levels deep with the shared function at each level, so the release has
  // to follow lists inside lists and still give back every count.
  auto deep = [&] {
    Item v = Item(hot);
    for (int i = 0; i < 40; ++i) {
      std::vector<Item> one{std::move(v), Item::function(fn)};
      v = array_item_new(Dims{2}, Storage::mixed(std::move(one)));
    }
    return v;
  };
  // The four rounds combine two choices: even rounds keep one row alive past the list, and rounds
  // 2 and 3 make their records in an arena.
  for (int road = 0; road < 4; ++road) {
    const bool keep_shared = road % 2 == 0;
    if (road >= 2) arena.emplace();
    Item only_once = char_vector_of_text("gone");  // held by the list alone below
    // Categories fill two fifths of a reader's list; a list made apart stays as
    // it was, for the one thread that frees it.
    constexpr size_t KINDS = 3000, KINDS_FROM = 20000;
    // 80 × 3000 = 240000 rows, two fifths of the 600000 in an arena round. Without an arena the
    // count is zero and the branch that uses it is not taken.
    const size_t kind_rows = arena ? 80 * KINDS : 0;
    std::vector<Item> kinds;
    for (size_t k = 0; k < KINDS; ++k) kinds.push_back(char_vector_of_text("c" + std::to_string(k)));
    std::vector<Item> rows;
    const size_t N = arena ? 600000 : 300000;
    rows.reserve(N);
    for (size_t i = 0; i < N; ++i) {
      if (i >= 1000 && i < 5000) {  // a run of one record
        rows.push_back(Item(hot));
        continue;
      }
      if (i >= KINDS_FROM && i < KINDS_FROM + kind_rows) {
        // 7 shares no factor with 3000, so i × 7 modulo 3000 visits each category once in 3000
        // rows in a row, hence 80 times over the stretch. Neighbouring rows hold different
        // categories, unlike the run of one text above.
        rows.push_back(Item(kinds[(i * 7) % KINDS]));
        continue;
      }
      switch (i % 6) {
        case 0: rows.push_back(Item(hot)); break;
        case 1: rows.push_back(record(i)); break;
        // Of the rows with i % 6 == 2, every second one is divisible by 4 and gets a function of
        // its own, freed with the list; the others hold the shared fn, which must survive.
        case 2: rows.push_back(Item::function(i % 4 ? fn : FunctionValue::make_primitive({3, 0}))); break;
        case 3:
          if (i == 9) rows.push_back(std::move(only_once));
          else if (i % 1000 == 3) rows.push_back(deep());
          else rows.push_back(char_vector_of_text(std::to_string(i), arena ? &*arena : nullptr));
          break;
        case 4: rows.push_back(F(double(i))); break;
        default: rows.push_back(Item(rows[i - 1])); break;
      }
    }
    Item list = array_item_new(Dims{N}, Storage::mixed(std::move(rows)));
    // Row 1 is a record, and holding it keeps its text, its names and its number alive after the
    // list has gone. The release may then not free what it finds there but just give back the
    // list's count.
    Item keep = keep_shared ? Item(list.as_array().store().items()[1]) : Item();
    arena.reset();  // its runs go with their last blocks
    // The even categories now belong to the list alone and have to be freed with it; the odd ones
    // are still held here and must come back to a count of one.
    for (size_t k = 0; k < KINDS; k += 2) kinds[k] = Item();  // the list's alone
    list = Item();
    for (size_t k = 1; k < KINDS; k += 2) EXPECT_EQ(kinds[k].as_array().refs.load(), 1u) << k;
    // One holder is hot itself, and a kept record adds a second through its first part. The names
    // of its axis count the same way, while the function is in no kept row and returns to one.
    EXPECT_EQ(hot.as_array().refs.load(), keep_shared ? 2u : 1u);
    EXPECT_EQ(fn->refs.load(), 1u);
    EXPECT_EQ(keys->refs.load(), keep_shared ? 2u : 1u);
    if (keep_shared) {
      const std::span<const Item> parts = keep.as_array().store().items();
      EXPECT_EQ(parts[2].as_int(), 1);
      EXPECT_TRUE(same_item(parts[0], hot));
    }
  }
}

// A short text or list is made with its elements in its array's block. Every
// road that may grow, move or take the elements moves them out first; the
// values read the same whichever holds them, and the block goes with the
// last of its array and store.
TEST(Array, ElementsInTheBlockLeaveItBeforeAnyChange) {
  auto text = [] { return char_vector_of_text("h\u00e9llo"); };
  auto chars = [](const Storage& s) {
    const auto& b = s.elems<char32_t>();
    return std::u32string(b.begin(), b.end());
  };
  auto list = [] {
    Item xs[] = {I(1), char_vector_of_text("ab"), F(2.5)};
    return array_item_of_items(Shape(Dims{3}), std::span<Item>(xs));
  };
  const std::vector<Item> listed{I(1), char_vector_of_text("ab"), F(2.5)};
  // Reaches the store for writing past the const accessor and past the check for other holders, so
  // each test below can change a store directly.
  auto store = [](Item& v) -> Storage& { return const_cast<Storage&>(v.as_array().store()); };

  Item t = text(), l = list();
  EXPECT_TRUE(t.as_array().store().elements_in_block());
  EXPECT_TRUE(l.as_array().store().elements_in_block());
  EXPECT_EQ(chars(t.as_array().store()), U"h\u00e9llo");
  expect_items(l, listed);

  {  // grown: a text and a list
    // Asking for the elements as a growable buffer is what moves them out of the block, since the
    // room there is fixed.
    store(t).elems<char32_t>().push_back(U'!');
    EXPECT_FALSE(t.as_array().store().elements_in_block());
    EXPECT_EQ(chars(t.as_array().store()), U"h\u00e9llo!");
    store(l).items().push_back(I(4));
    EXPECT_FALSE(l.as_array().store().elements_in_block());
    expect_items(Item(array_item_new(Dims{4}, l.as_array().store().clone())), {I(1), listed[1], F(2.5), I(4)});
  }
  {  // moved to a store of its own, the block then dropped
    for (int k = 0; k < 2; ++k) {
      Item v = k ? list() : text();
      // The new store must take the elements into memory of its own: the next line drops the
      // block, and anything still pointing into it would be lost.
      Ref<Storage> moved = make_ref<Storage>(std::move(store(v)));
      v = Item();
      EXPECT_FALSE(moved->elements_in_block());
      if (moved->is_mixed()) expect_items(array_item_with_shape(Shape(Dims{3}), moved), listed);
      else EXPECT_EQ(chars(*moved), U"h\u00e9llo");
    }
  }
  {  // become another store, and another store become them
    Item v = text();
    store(v).become(Storage::floats(Buf<double>{1.5}));
    EXPECT_EQ(v.as_array().store().elems<double>()[0], 1.5);
    Item w = list();
    store(w).become(Storage::mixed({I(7)}));
    EXPECT_TRUE(same_item(item_at(w.as_array().store(), 0), I(7)));
    for (int k = 0; k < 2; ++k) {
      Item from = k ? list() : text();
      Storage s = Storage::floats(Buf<double>{1.0});
      // The other direction: a store with its own memory takes over one whose elements lie in a
      // block. Once `from` is dropped, the values must still read the same.
      s.become(std::move(store(from)));
      from = Item();
      EXPECT_FALSE(s.elements_in_block());
      if (s.is_mixed()) expect_items(array_item_new(Dims{3}, std::move(s)), listed);
      else EXPECT_EQ(chars(s), U"h\u00e9llo");
    }
  }
  {  // cloned: a copy of its own, the original still in its block
    Item v = text(), w = list();
    // A clone gets its own memory while the source stays where it was: reading an array to copy it
    // must not move its elements.
    Storage c = v.as_array().store().clone(), d = w.as_array().store().clone();
    EXPECT_FALSE(c.elements_in_block());
    EXPECT_FALSE(d.elements_in_block());
    EXPECT_TRUE(v.as_array().store().elements_in_block());
    EXPECT_EQ(chars(c), U"h\u00e9llo");
    expect_items(array_item_new(Dims{3}, std::move(d)), listed);
  }
  for (bool first_goes_first : {true, false}) {  // shared by two arrays, dropped in either order
    for (int k = 0; k < 2; ++k) {
      Item v = k ? list() : text();
      Item other = *value_reshaped(v, Dims{1, v.as_array().count()});
      // The references let one piece of code drop either the original or the reshaped array first.
      // Whichever goes, the other still finds the elements in the block.
      Item& gone = first_goes_first ? v : other;
      Item& kept = first_goes_first ? other : v;
      gone = Item();
      EXPECT_TRUE(kept.as_array().store().elements_in_block());
      if (kept.as_array().store().is_mixed()) EXPECT_EQ(read_back(kept).size(), 3u);
      else EXPECT_EQ(chars(kept.as_array().store()), U"h\u00e9llo");
    }
  }
  {  // long texts and lists keep memory of their own; none is made for no elements
    std::vector<Item> many(BLOCK_ELEMENT_BYTES / sizeof(Item) + 1, I(3));
    EXPECT_FALSE(array_item_of_items(Shape(Dims{many.size()}), std::move(many)).as_array().store().elements_in_block());
    // The limit counts bytes of elements, not characters: this text has as many characters as the
    // limit has bytes, at four bytes each, so it lies well past it.
    EXPECT_FALSE(char_vector_of_text(std::string(BLOCK_ELEMENT_BYTES, 'x')).as_array().store().elements_in_block());
    EXPECT_FALSE(char_vector_of_text("").as_array().store().elements_in_block());
    EXPECT_EQ(char_vector_of_text(std::string(BLOCK_ELEMENT_BYTES, 'x')).as_array().count(), BLOCK_ELEMENT_BYTES);
  }
  {  // typed elements to fill, either side of the limit
    // Three doubles lie below the limit and one more than fills it lies above, so the pointer
    // given out leads into the block the first time and to separate memory the second. Writing
    // through it must work the same in both.
    for (size_t n : {size_t(3), BLOCK_ELEMENT_BYTES / sizeof(double) + 1}) {
      double* p = nullptr;
      Item v = array_item_to_fill(Shape(Dims{n}), StorageKind::Float, n, p);
      for (size_t i = 0; i < n; ++i) p[i] = double(i) / 2;
      EXPECT_EQ(v.as_array().store().elements_in_block(), n == 3);
      EXPECT_EQ(v.as_array().store().kind(), StorageKind::Float);
      EXPECT_EQ(v.as_array().store().elems<double>()[n - 1], double(n - 1) / 2);
    }
    int64_t* q = nullptr;
    Item s = array_item_to_fill(Shape(Dims{1}), StorageKind::I64Sentinel, 1, q);
    *q = I64_MAX;
    EXPECT_EQ(s.as_array().store().kind(), StorageKind::I64Sentinel);
    // The mark goes and comes back; the elements stay where they are.
    store(s).set_sentinels(false);
    EXPECT_EQ(s.as_array().store().kind(), StorageKind::I64);
    store(s).set_sentinels(true);
    EXPECT_TRUE(s.as_array().store().elements_in_block());
    EXPECT_EQ(s.as_array().count(), 1u);
    EXPECT_EQ(s.as_array().store().elems<int64_t>()[0], I64_MAX);
  }
  {  // the shortest text and list: their block's least room, grown and changed in place
    Item c = char_vector_of_text("z");
    // The literal has eight characters before its terminating zero, so appending them to "z" gives
    // nine, more than the one the text was made with.
    store(c).elems<char32_t>().append(U"yxwvutsr", U"yxwvutsr" + 8);
    EXPECT_EQ(chars(c.as_array().store()), U"zyxwvutsr");
    Item one[] = {char_vector_of_text("ab")};
    Item l1 = array_item_of_items(Shape(Dims{1}), std::span<Item>(one));
    // begin() is taken from the result of items(), so the item has already left the block by then
    // and the iterator points into the list that grows.
    store(l1).items().insert(store(l1).items().begin(), {I(1), I(2), I(3)});
    expect_items(l1, {I(1), I(2), I(3), listed[1]});
    double* p = nullptr;
    Item f = array_item_to_fill(Shape(Dims{2}), StorageKind::Float, 2, p);
    p[0] = 1, p[1] = 2;
    // elements_to_write gives access to change values and not the count, so the elements may stay
    // in the block, unlike with elems above.
    store(f).elements_to_write<double>()[1] = 5;
    EXPECT_TRUE(f.as_array().store().elements_in_block());
    EXPECT_EQ(f.as_array().store().elems<double>()[1], 5);
  }
  {  // a list's caches, made while in its block, go with its items out of it
    Item l = list();
    EXPECT_TRUE(same_item(storage_fill_item(l.as_array().store()), I(0)));
    // The cache was filled by the call above while the items lay in the block; after the push has
    // moved them out, the same prototype must still be there. A store nobody has asked has no
    // caches at all, which a null pointer shows.
    ASSERT_NE(l.as_array().store().caches_if_made(), nullptr);
    store(l).items().push_back(I(4));
    ASSERT_NE(l.as_array().store().caches_if_made(), nullptr);
    EXPECT_TRUE(same_item(*l.as_array().store().caches_if_made()->prototype.get(), I(0)));
    Item t = text();
    EXPECT_EQ(t.as_array().store().caches_if_made(), nullptr);
  }
}

// A list of one text held as its bytes makes its item when first read, the
// same one for every later reader, and is a list like any other to whatever
// changes, moves, copies or drops it, read or not.
TEST(Array, ListsOfOneTextMakeTheirItemOnceAndChangeLikeAnyList) {
  // One text with characters of two and four bytes, one of a single letter, and one as long as
  // ONE_TEXT_BYTES, so decoding and the length limit are both covered.
  const std::string texts[] = {"h\u00e9llo \U0001F600", "x", std::string(ONE_TEXT_BYTES, 'y')};
  auto store = [](Item& v) -> Storage& { return const_cast<Storage&>(v.as_array().store()); };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 12));
    const Item want = char_vector_of_text(text);
    auto fresh = [&] { return array_item_of_one_text(text); };
    Item v = fresh();
    EXPECT_TRUE(v.as_array().store().is_mixed());
    EXPECT_EQ(v.as_array().count(), 1u);
    // The count and the mixed kind are known without making the item, so asking for them must
    // leave items_made empty. Reading items() makes it, and a second read returns the same
    // address.
    EXPECT_TRUE(v.as_array().store().items_made().empty());
    const Item* first = &v.as_array().store().items()[0];
    EXPECT_EQ(&v.as_array().store().items()[0], first);
    EXPECT_EQ(v.as_array().store().items_made().size(), 1u);
    expect_items(v, {want});

    // Each change below runs on a list that was never read and on one that was, because the first
    // still holds bytes and the second already holds its item.
    for (bool read : {false, true}) {
      auto made = [&] {
        Item w = fresh();
        if (read) (void)w.as_array().store().items();
        return w;
      };
      {  // grown in place
        Item w = made();
        store(w).items().push_back(I(2));
        expect_items(w, {want, I(2)});
      }
      {  // moved to a store of its own, the block then dropped
        Item w = made();
        Ref<Storage> moved = make_ref<Storage>(std::move(store(w)));
        w = Item();
        expect_items(array_item_with_shape(Shape(Dims{1}), moved), {want});
      }
      {  // become another store
        Item w = made();
        store(w).become(Storage::floats(Buf<double>{1.5}));
        EXPECT_EQ(w.as_array().store().elems<double>()[0], 1.5);
      }
      {  // copied: the copy changed, the original not
        Item w = made();
        Item c = array_item_new(Dims{1}, w.as_array().store().clone());
        // The item of the clone is replaced while the original keeps its text, so the two may not
        // share one item made on first reading.
        store(c).items()[0] = I(9);
        expect_items(w, {want});
        expect_items(c, {I(9)});
      }
      {  // shared by two arrays, the first dropped
        Item w = made();
        Item other = *value_reshaped(w, Dims{1, 1});
        w = Item();
        expect_items(other, {want});
      }
      made();  // dropped as it is
    }
  }
  // Read by two threads at once: one item.
  for (int round = 0; round < 50; ++round) {
    Item v = array_item_of_one_text("shared");
    // Each thread writes its own slot, and the join comes before the comparison, so the one
    // contest is over who makes the item. Repeating it 50 times gives the two first reads more
    // chances to meet.
    const Item* seen[2] = {};
    std::thread a([&] { seen[0] = &v.as_array().store().items()[0]; });
    seen[1] = &v.as_array().store().items()[0];
    a.join();
    EXPECT_EQ(seen[0], seen[1]);
  }
}
