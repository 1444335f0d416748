// Growing stores: promotion paths, the turn to items, appends by item and by
// run, and the differential check against the item road.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "array/growing.hpp"
#include "array/match.hpp"
#include "items.hpp"
#include "number/rational.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;

// Builds a store purely by single pushes, so its final kind is the result of the promotions those
// items caused, in their order.
GrowingStorage pushed(const std::vector<Item>& xs, bool keep_kinds) {
  GrowingStorage b = growing_storage_fresh(xs.size(), keep_kinds);
  for (const Item& x : xs) storage_push_item(b, x);
  return b;
}

// The ends of the 64-bit range, which a sentinel store uses for infinities: INF is held as MAX and
// -INF as MIN, with NaN as MAX - 1. A plain integer of such a value cannot share a sentinel store.
const int64_t MAX = I64_MAX, MIN = I64_MIN;

// Each case pushes its items in order and checks the final kind and how the items read back. Order
// matters, as the first item sets the class of a fresh store and later ones can only join it or
// turn it mixed.
TEST(GrowingStorage, PromotionPathsByItem) {
  struct Case {
    const char* what;
    std::vector<Item> in;
    bool keep;
    StorageKind kind;
    // These can differ from the input, because widening rewrites earlier items: 1 followed by 2.5
    // reads back as 1.0 and 2.5 unless kinds are kept.
    std::vector<Item> out;
  };
  Item q = Item::rational_box(Rational(3));
  std::vector<Case> cases = {
      {"integer then float", {I(1), F(2.5)}, false, StorageKind::Float, {F(1.0), F(2.5)}},
      {"integer then float, kinds kept", {I(1), F(2.5)}, true, StorageKind::Mixed, {I(1), F(2.5)}},
      {"Boolean then 300", {B(true), I(300)}, false, StorageKind::I16, {I(1), I(300)}},
      {"Boolean then 300, kinds kept", {B(true), I(300)}, true, StorageKind::Mixed, {B(true), I(300)}},
      {"Booleans", {B(true), B(false)}, true, StorageKind::Boolean, {B(true), B(false)}},
      {"widths widen", {I(7), I(-1), I(70000)}, false, StorageKind::I32, {I(7), I(-1), I(70000)}},
      {"first item decides: character", {C(U'a')}, false, StorageKind::Character, {C(U'a')}},
      {"first item decides: infinity", {F(INF)}, false, StorageKind::Float, {F(INF)}},
      {"integers and non-finite", {I(3), F(INF), F(-INF), F(NaN)}, false, StorageKind::I64Sentinel,
       {I(3), F(INF), F(-INF), F(NaN)}},
      {"non-finite joins integers with kinds kept", {I(3), F(INF)}, true, StorageKind::I64Sentinel, {I(3), F(INF)}},
      {"non-finite store meets an integer", {F(INF), F(NaN), I(2)}, false, StorageKind::I64Sentinel,
       {F(INF), F(NaN), I(2)}},
      {"finite float stays float", {F(INF), F(1.5), I(2)}, false, StorageKind::Float, {F(INF), F(1.5), F(2.0)}},
      {"complex takes reals", {I(2), F(0.5), Z(1, 2)}, false, StorageKind::Complex, {F(2.0), F(0.5), Z(1, 2)}},
      {"character among numbers", {I(1), C(U'a')}, false, StorageKind::Mixed, {I(1), C(U'a')}},
      {"rational turns mixed", {I(1), q, I(2)}, false, StorageKind::Mixed, {I(1), q, I(2)}},
      {"array item turns mixed", {I(1), vec({I(1), I(2)})}, false, StorageKind::Mixed, {I(1), vec({I(1), I(2)})}},
      // Plain integers equal to a sentinel value never meet a sentinel store.
      {"held MAX then infinity", {I(MAX), F(INF)}, false, StorageKind::Mixed, {I(MAX), F(INF)}},
      {"held MIN then NaN", {I(5), I(MIN), F(NaN)}, false, StorageKind::Mixed, {I(5), I(MIN), F(NaN)}},
      {"infinity then MAX-1", {F(INF), I(MAX - 1)}, false, StorageKind::Mixed, {F(INF), I(MAX - 1)}},
      {"sentinel store then MIN+1", {I(1), F(-INF), I(MIN + 1)}, false, StorageKind::Mixed,
       {I(1), F(-INF), I(MIN + 1)}},
      {"MAX-2 is no sentinel", {I(MAX - 2), F(INF)}, false, StorageKind::I64Sentinel, {I(MAX - 2), F(INF)}},
  };
  for (const Case& c : cases) {
    GrowingStorage b = pushed(c.in, c.keep);
    EXPECT_EQ(b.storage.kind(), c.kind) << c.what;
    std::vector<Item> got = read_back(b.storage);
    // Stops the test before the loop would index past the end of the expected list.
    ASSERT_EQ(got.size(), c.out.size()) << c.what;
    for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(same_item(got[i], c.out[i])) << c.what << " at " << i;
  }
}

// Calls the promotion alone, with no item to append, so class, kind, room and held items can be
// checked right after the step.
TEST(GrowingStorage, PromoteDirectly) {
  using NC = NumericClass;
  // Pushing at least one item clears the fresh flag, so these stores must honour what they hold.
  // The room of 16 is what the capacity check at the end relies on.
  auto committed = [](std::vector<Item> xs, bool keep) {
    GrowingStorage b = growing_storage_fresh(16, keep);
    for (Item& x : xs) storage_push_item(b, std::move(x));
    return b;
  };
  // Here c is the class asked for, while kind and cls are what the store must have afterwards.
  struct Case {
    const char* what;
    GrowingStorage b;
    NC c;
    StorageKind kind;
    NC cls;
  };
  // Built by hand: a mixed store still marked fresh, with its class field at I64. It reserves 16
  // places itself to meet the same capacity check.
  auto fresh_mixed = [] {
    std::vector<Item> room;
    room.reserve(16);
    return GrowingStorage{Storage::mixed(std::move(room)), true, false, NC::I64};
  };
  std::vector<Case> cases;
  cases.push_back({"fresh takes the class asked", growing_storage_fresh(16, false), NC::Character,
                   StorageKind::Character, NC::Character});
  // Asking a fresh store for the class it already has changes no kind, but it still commits the
  // store.
  cases.push_back({"fresh keeps its own kind", growing_storage_fresh(16, false), NC::I64, StorageKind::I64, NC::I64});
  cases.push_back({"fresh mixed stays mixed", fresh_mixed(), NC::None,
                   StorageKind::Mixed, NC::None});
  cases.push_back({"fresh mixed becomes typed", fresh_mixed(), NC::U8,
                   StorageKind::U8, NC::U8});
  cases.push_back({"width widens", committed({I(1)}, false), NC::I16, StorageKind::I16, NC::I16});
  // The value 1000 needs 16 bits, so a request for 8 bits leaves the store as it is.
  cases.push_back({"width never narrows", committed({I(1000)}, false), NC::U8, StorageKind::I16, NC::I16});
  cases.push_back({"non-finite then float", committed({F(INF)}, false), NC::Float, StorageKind::Float, NC::Float});
  cases.push_back({"character meets a number", committed({C(U'a')}, false), NC::U8, StorageKind::Mixed, NC::None});
  // A float can be held as a complex number with imaginary part 0, so the wider store stays.
  cases.push_back({"complex holds floats", committed({Z(1, 2)}, false), NC::Float, StorageKind::Complex, NC::Complex});
  cases.push_back({"Boolean meets float", committed({B(true)}, false), NC::Float, StorageKind::Float, NC::Float});
  cases.push_back({"Boolean meets float, kinds kept", committed({B(true)}, true), NC::Float, StorageKind::Mixed,
                   NC::None});
  // The kind given here is replaced after the list is built, through index 11. The case must keep
  // that place, so new cases belong after it.
  cases.push_back({"integer store takes the flag", committed({I(5)}, false), NC::NonFinite, StorageKind::U8,
                   NC::Sentinel});
  // 2 to the power 40 needs the 64-bit store, whose elements already have the width of a sentinel
  // store.
  cases.push_back({"64-bit store takes the flag", committed({I(int64_t(1) << 40)}, false), NC::NonFinite,
                   StorageKind::I64Sentinel, NC::Sentinel});
  // With the flag set, the held I64_MAX would start to read as an infinity, so the store turns
  // mixed instead.
  cases.push_back({"held MAX refuses the flag", committed({I(I64_MAX)}, false), NC::NonFinite, StorageKind::Mixed,
                   NC::None});
  cases.push_back({"mixed stays mixed", committed({C(U'a'), I(1)}, false), NC::U8, StorageKind::Mixed, NC::None});
  // The narrow store converts into the sentinel store rather than taking a flag.
  cases[11].kind = StorageKind::I64Sentinel;
  for (Case& c : cases) {
    // The reading is taken first because the promotion changes the store in place.
    std::vector<Item> before = read_back(c.b.storage);
    storage_promote(c.b, c.c);
    // Promotion commits the store in all cases, even when its kind did not change.
    EXPECT_FALSE(c.b.fresh) << c.what;
    EXPECT_EQ(c.b.storage.kind(), c.kind) << c.what;
    EXPECT_EQ(c.b.cls, c.cls) << c.what;
    std::vector<Item> after = read_back(c.b.storage);
    ASSERT_EQ(after.size(), before.size()) << c.what;
    // Float and Complex stores can change how a held item reads, as true becomes 1.0, and mixed
    // results are left out too. For the other kinds the items must read exactly as before.
    bool same_reading = !c.b.storage.is_mixed() && c.kind != StorageKind::Float && c.kind != StorageKind::Complex;
    for (size_t i = 0; i < after.size() && same_reading; i++) EXPECT_TRUE(same_item(after[i], before[i])) << c.what;
    EXPECT_GE(c.b.storage.capacity(), 16u) << c.what;  // the room is kept
  }
}

// Follows one store from empty through the sentinel flag, then looks at its raw elements.
TEST(GrowingStorage, SentinelFlagAndCopies) {
  // A committed 64-bit store takes infinities by setting its flag, without rewriting.
  GrowingStorage b = growing_storage_for_values(std::vector<const Item*>{}, 4, false);
  // With no values to judge by, the store is not committed to any class.
  EXPECT_TRUE(b.fresh);
  Item v = typed<int64_t>({5, -9});
  const Item* vs[] = {&v};
  b = growing_storage_for_values(vs, 8, false);
  EXPECT_FALSE(b.fresh);
  // The class comes from the array's 64-bit elements, not from the small values 5 and -9 in it.
  EXPECT_EQ(b.cls, NumericClass::I64);
  storage_append_range(b, v, 0, 2);
  storage_push_copies(b, F(INF), 2);
  storage_push_item(b, F(-INF));
  storage_push_item(b, F(NaN));
  EXPECT_EQ(b.storage.kind(), StorageKind::I64Sentinel);
  EXPECT_EQ(b.cls, NumericClass::Sentinel);
  // The raw elements are compared instead of items, since only they show which integer stands for
  // each non-finite value.
  const Buf<int64_t>& e = b.storage.elems<int64_t>();
  std::vector<int64_t> want = {5, -9, MAX, MAX, MIN, MAX - 1};
  EXPECT_EQ(std::vector<int64_t>(e.begin(), e.end()), want);
  EXPECT_GE(b.storage.capacity(), 8u);  // promotion keeps the room

  // Copies of an item the store cannot hold go in as clones.
  GrowingStorage m = growing_storage_fresh(0, false);
  storage_push_item(m, I(1));
  storage_push_copies(m, C(U'x'), 3);
  storage_push_copies(m, C(U'y'), 0);
  ASSERT_TRUE(m.storage.is_mixed());
  // One integer and three copies of the character; the zero copies of the second character add
  // nothing.
  EXPECT_EQ(m.storage.size(), 4u);
  EXPECT_EQ(m.cls, NumericClass::None);
  // The try form reports false for a mixed store, even for an integer that an integer store could
  // hold.
  EXPECT_FALSE(storage_try_push_item(m, I(2), 1));
}

// The outcome depends on what a committed Float store holds when the integer arrives and on
// whether kinds are kept.
TEST(GrowingStorage, FloatStoreOfInfinities) {
  // Not fresh: a Float store holding only infinities becomes a sentinel store for an integer.
  Item infs = typed<double>({INF, -INF});
  const Item* vs[] = {&infs};
  GrowingStorage b = growing_storage_for_values(vs, 4, false);
  EXPECT_EQ(b.cls, NumericClass::Float);
  // Only infinities are held now. No finite float would be lost by leaving the Float kind, so the
  // 4 can stay an integer.
  storage_append_range(b, infs, 0, 2);
  storage_push_item(b, I(4));
  EXPECT_EQ(b.storage.kind(), StorageKind::I64Sentinel);
  // An empty Float store stays Float.
  GrowingStorage e = growing_storage_for_values(vs, 4, false);
  // This store was prepared for floats but holds none yet, so it keeps its class and takes the
  // integer as a float.
  storage_push_item(e, I(4));
  EXPECT_EQ(e.storage.kind(), StorageKind::Float);
  // Under kept kinds an integer beside a float store turns it mixed.
  GrowingStorage k = growing_storage_for_values(vs, 4, true);
  storage_push_item(k, I(4));
  EXPECT_TRUE(k.storage.is_mixed());
}

// Checks the class chosen up front from all values that will be appended, before anything is
// stored.
TEST(GrowingStorage, BuildersForValues) {
  Item empty_ints = typed<int16_t>({});
  // This array has no items but is mixed, and that alone is enough to commit the builder to items.
  // An empty typed array leaves the builder fresh.
  Item empty_mixed = array_empty(Dims{0}, I(0), true).value();
  Item bytes = typed<uint8_t>({1, 2});
  Item infs = typed<double>({INF});
  Item fl = typed<double>({1.5});
  struct Case {
    std::vector<const Item*> values;
    bool keep;
    bool fresh;
    NumericClass cls;
  };
  // The cases hold only addresses, so these items need names and must outlive the list.
  Item i300 = I(300), ch = C(U'z');
  std::vector<Case> cases = {
      {{}, false, true, NumericClass::I64},
      {{&empty_ints}, false, true, NumericClass::I64},
      {{&empty_ints, &empty_mixed}, false, false, NumericClass::None},
      {{&bytes, &i300}, false, false, NumericClass::I16},
      // Beside integers a float array of infinities counts as non-finite.
      {{&bytes, &infs}, false, false, NumericClass::Sentinel},
      {{&infs}, false, false, NumericClass::Float},
      {{&bytes, &fl}, false, false, NumericClass::Float},
      {{&bytes, &fl}, true, false, NumericClass::None},
      {{&bytes, &ch}, false, false, NumericClass::None},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    GrowingStorage b = growing_storage_for_values(cases[i].values, 3, cases[i].keep);
    EXPECT_EQ(b.fresh, cases[i].fresh) << i;
    EXPECT_EQ(b.cls, cases[i].cls) << i;
    // A class of None and a mixed store go together in both directions.
    EXPECT_EQ(b.storage.is_mixed(), cases[i].cls == NumericClass::None) << i;
  }
}

// Ranges are half open, from the first index up to but not including the second.
TEST(GrowingStorage, AppendRanges) {
  // A scalar integer lands in a narrow store without widening it.
  Item bytes = typed<uint8_t>({1, 2});
  const Item* vs[] = {&bytes};
  GrowingStorage b = growing_storage_for_values(vs, 4, false);
  storage_append_range(b, bytes, 0, 2);
  // The scalar is judged by its value, 7, and so fits the 8-bit store.
  storage_append_range(b, I(7), 0, 1);
  EXPECT_EQ(b.storage.kind(), StorageKind::U8);
  EXPECT_EQ(b.storage.size(), 3u);
  // An empty range does nothing, not even promote.
  storage_append_range(b, C(U'a'), 1, 1);
  storage_append_range(b, typed<double>({1.5}), 1, 0);
  EXPECT_EQ(b.storage.kind(), StorageKind::U8);
  // A run of wider integers converts the held ones.
  Item wide = typed<int32_t>({-5, 100000, 3});
  // Takes 100000 and 3 and leaves out -5. The held 1, 2 and 7 are rewritten as 32-bit elements
  // ahead of them.
  storage_append_range(b, wide, 1, 3);
  EXPECT_EQ(b.storage.kind(), StorageKind::I32);
  std::vector<int32_t> want = {1, 2, 7, 100000, 3};
  const Buf<int32_t>& e = b.storage.elems<int32_t>();
  EXPECT_EQ(std::vector<int32_t>(e.begin(), e.end()), want);
  // A plain integer equal to a sentinel value inside a run keeps the store from the flag.
  GrowingStorage s = growing_storage_fresh(0, false);
  storage_push_item(s, F(INF));
  Item plain = typed<int64_t>({1, MAX});
  // The array contains MAX, but this run covers only the 1. The check looks at the run, so the
  // store can stay a sentinel store.
  storage_append_range(s, plain, 0, 1);
  EXPECT_EQ(s.storage.kind(), StorageKind::I64Sentinel);
  // Now the run is MAX itself, so the store turns mixed. The infinity written earlier must be
  // decoded back into a float, not copied as its integer.
  storage_append_range(s, plain, 1, 2);
  ASSERT_TRUE(s.storage.is_mixed());
  std::vector<Item> got = read_back(s.storage);
  EXPECT_TRUE(same_item(got[0], F(INF)));
  EXPECT_TRUE(same_item(got[1], I(1)));
  EXPECT_TRUE(same_item(got[2], I(MAX)));
  // A mixed source goes item by item.
  GrowingStorage m = growing_storage_fresh(0, false);
  storage_append_range(m, mixed({I(1), C(U'b'), F(2.5)}), 1, 3);
  ASSERT_TRUE(m.storage.is_mixed());
  EXPECT_TRUE(same_item(read_back(m.storage)[0], C(U'b')));
}

// Nested arrays are walked depth first and left to right, and only their leaves reach the store,
// which picks its kind just as it does for single pushes.
TEST(GrowingStorage, EnlistCollect) {
  Item inner = vec({I(2), I(3)});
  Item nested = mixed({I(1), inner, mixed({F(INF), vec({I(4)})})});
  GrowingStorage b = growing_storage_fresh(0, false);
  ASSERT_TRUE(enlist_collect(nested, b, SourceSpan{}).has_value());
  // The leaves are integers plus one infinity, and none of the integers equals a sentinel value,
  // so no mixed store is needed.
  EXPECT_EQ(b.storage.kind(), StorageKind::I64Sentinel);
  std::vector<Item> got = read_back(b.storage);
  std::vector<Item> want = {I(1), I(2), I(3), F(INF), I(4)};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(same_item(got[i], want[i])) << i;
}

// Random lists of edge items: the store read back must give what the item
// road gives, and its class must be the join of the items' classes.
TEST(GrowingStorage, DifferentialAgainstItemRoad) {
  // Similar items stand next to each other, because the rounds draw from a short window of this
  // list. The values sit at the edges of the integer widths and around the sentinel values.
  std::vector<Item> pool = {B(false), B(true), I(0), I(255), I(256), I(-1), I(-32768), I(32768), I(INT32_MIN),
                            I(int64_t(1) << 40), I(MAX), I(MIN), I(MAX - 1), I(MIN + 1), I(MAX - 2), F(-0.0),
                            F(2.5), F(INF), F(-INF), F(NaN), Z(1, -2), Z(3, 0), C(U'q')};
  std::mt19937 rng(12345);
  // The class a single item asks for. Integers go by value, and floats split into finite and
  // non-finite, since a non-finite one can still join integers.
  auto item_class = [](const Item& it) {
    if (it.is(Tag::Integer)) return integer_class(it.as_int());
    if (it.is(Tag::Float)) return std::isfinite(it.as_f64()) ? NumericClass::Float : NumericClass::NonFinite;
    return item_storage_class(it, false);
  };
  for (int round = 0; round < 2000; round++) {
    // Alternating gives both settings the same number of rounds.
    bool keep = round % 2 == 1;
    std::vector<Item> xs;
    size_t n = 1 + rng() % 5;
    // Mostly draw from a few neighbouring kinds so that typed stores are common.
    size_t lo = rng() % pool.size(), span = 1 + rng() % 8;
    // The window starts at lo, covers up to 8 entries and wraps round the end of the pool, so
    // characters can meet Booleans.
    for (size_t k = 0; k < n; k++) xs.push_back(pool[(lo + rng() % span) % pool.size()]);
    // The joint class as it moves; a plain integer equal to a sentinel value
    // that is still an integer when the class reaches sentinel turns it mixed.
    NumericClass c = NumericClass::None;
    // held says that an integer equal to a sentinel value is still stored as an integer; dead says
    // that it met the sentinel class and the store had to turn mixed.
    bool held = false, dead = false;
    for (size_t k = 0; k < n; k++) {
      NumericClass ck = item_class(xs[k]);
      // None absorbs everything: once the class reaches it, later items no longer change it. The
      // first item sets the class without a join.
      c = k == 0 ? ck : c == NumericClass::None ? c : numeric_class_join(c, ck, keep);
      bool integral = is_integer_width_class(c) || c == NumericClass::Sentinel;
      // On leaving the integer classes the stored integers are converted, so MAX followed by 2.5
      // is just a float and can no longer clash with an infinity.
      if (!integral) held = false;
      else if (xs[k].is(Tag::Integer) && is_sentinel_value(xs[k].as_int())) held = true;
      // The mark stays set once made, because a store turned mixed does not become typed again.
      // MAX then INF sets held on the first item and dead on the second.
      dead |= c == NumericClass::Sentinel && held;
    }
    if (dead) c = NumericClass::None;
    GrowingStorage b = pushed(xs, keep);
    // Non-finite is a class of items, not a store kind of its own: a store that has seen only
    // infinities and NaN is a Float store.
    ASSERT_EQ(storage_class_of(b.storage), c == NumericClass::NonFinite ? NumericClass::Float : c)
        << "round " << round;
    std::vector<Item> got = read_back(b.storage);
    ASSERT_EQ(got.size(), n);
    for (size_t k = 0; k < n; k++) {
      const Item& want = xs[k];
      const Item& have = got[k];
      // Exactly the item (a complex with imaginary 0 may read back as a
      // float); without kept kinds also the item converted into a wider store.
      Item norm = want;
      if (want.is(Tag::Complex) && want.as_complex().im == 0 && have.is(Tag::Float)) norm = F(want.as_complex().re);
      bool ok = same_item(have, norm);
      // A converted reading is accepted only without kept kinds and only for real numbers. A
      // character or rational-like item would have to match exactly.
      if (!ok && !keep && (want.is(Tag::Boolean) || want.is(Tag::Integer) || want.is(Tag::Float))) {
        // The item's value as a double, rounded the same way a conversion into a Float store
        // rounds large integers.
        double x = want.is(Tag::Float) ? want.as_f64() : want.is(Tag::Boolean) ? double(want.as_bool())
                                                                                : double(want.as_int());
        // A float that reads back as a different float is an error, so only Booleans and integers
        // may pass through this branch.
        if (have.is(Tag::Float)) ok = !want.is(Tag::Float) && have.as_f64() == x;
        else if (have.is(Tag::Complex))
          ok = have.as_complex().im == 0 && (have.as_complex().re == x || (std::isnan(x) && std::isnan(have.as_complex().re)));
        else if (have.is(Tag::Integer)) ok = want.is(Tag::Boolean) && have.as_int() == int64_t(want.as_bool());
      }
      EXPECT_TRUE(ok) << "round " << round << " position " << k << " keep " << keep << " kind "
                      << int(b.storage.kind()) << " want " << item_debug(want) << " have " << item_debug(have);
    }
  }
}

}  // namespace
}  // namespace kavrel
