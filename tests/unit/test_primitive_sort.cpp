/*
 * Checks grade, interval index and the ordering beneath them, mostly by sending the same data down
 * two roads and demanding identical positions. Small helpers bind values to names in a session and
 * run a glyph over them, while as_mixed rebuilds a value in a mixed store so that the general path
 * gives the answer expected of the typed one. The random tests use fixed seeds and small pools, so
 * ties are frequent and a failing round comes back on the next run. The closing tests pin
 * compare_values on chosen pairs, then sort with it and expect the grades to match, which ties the
 * graded positions to the order itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/order.hpp"

namespace kavrel {
namespace {

using test::F;
using test::I;
using test::KindCase;
using test::kinded;

// Rebinds y in the session on each call, so one session serves many rounds. The checks are EXPECTs
// because an ASSERT cannot return from a function with a result; after an error the integer 0
// stands in and the caller's comparison goes on.
Item grade_of(Session& s, const Item& y, const char* glyph = "⍋") {
  EXPECT_TRUE(session_assign_name(s, "y", y));
  RunResult r = run_source(s, std::string(glyph) + "y", RunOptions{});
  EXPECT_FALSE(r.error) << (r.error ? r.error->message : "");
  return r.value ? *r.value : Item::integer(0);
}

// The same elements in a mixed store, which only the general path takes.
Item as_mixed(const Item& y) {
  const auto d = value_dims(y);
  return test::mixed(Dims(d.begin(), d.end()), value_ravel_items(y));
}

TEST(Grade, PositionsAreExactInTheWidthOfTheLength) {
  // An interval index can equal the number of boundaries: 299.5 and 1000 both lie above all of 0
  // to 299, so each gives 300, which needs i16. A grade stops one short of the length.
  const KindCase cases[] = {
      {"⍋3 1 2", "u8 <1ₓ 2ₓ 0ₓ>"},
      {"⍋1 0 1", "u8 <1ₓ 0ₓ 2ₓ>"},
      {"⍋⍬", "u8 <>"},
      {"1 3⍸2", "1ₓ"},
      {"(⍳300)⍸299.5 1000", "i16 <300ₓ 300ₓ>"},
  };
  test::run_kind_cases(cases);
  // The edge of the byte: 256 cells have 255 as their last position and still fit u8, while 257
  // cells need position 256 and so i16.
  for (auto [source, kind] : {std::pair{"⍋⍳256", "u8"}, std::pair{"⍒⍳257", "i16"}}) {
    auto s = session_new();
    RunResult r = run_source(*s, source, RunOptions{});
    ASSERT_TRUE(r.value) << source;
    EXPECT_EQ(test::store_kind_name(r.value->as_array()), kind) << source;
  }
}

TEST(Grade, EveryMessage) {
  const KindCase cases[] = {
      {"⍋5", "RANK grade needs arrays of rank at least one"},
      {"⍒⊂1 2", "RANK grade needs arrays of rank at least one"},
      {"'a'⍋\"ab\"", "RANK grade needs arrays of rank at least one"},
      {"\"ab\"⍒'a'", "RANK grade needs arrays of rank at least one"},
      {"1 2⍋\"ab\"", "DOMAIN dyadic grade needs simple character arrays"},
      {"\"ab\"⍋\"a\" \"b\"", "DOMAIN dyadic grade needs simple character arrays"},
      {"3⍸1", "RANK the searched argument must not be a unit"},
      {"(2 2⍴1)⍸1 2 3", "LENGTH search cell shapes do not agree"},
  };
  test::run_kind_cases(cases);
}

TEST(Grade, FunctionsHaveNoOrdering) {
  auto s = session_new();
  Ref<FunctionValue> plus = run_source(*s, "+", RunOptions{}).function;
  ASSERT_TRUE(plus);
  ASSERT_TRUE(session_assign_name(*s, "v", test::mixed({I(1), Item::function(plus), I(0)})));
  EXPECT_EQ(kinded(run_source(*s, "⍋v", RunOptions{})), "DOMAIN functions have no ordering");
  EXPECT_EQ(kinded(run_source(*s, "⍒v", RunOptions{})), "DOMAIN functions have no ordering");
  // The middle one of the three boundaries 1, + and 0 is the function, so halving runs into it. In
  // the next case the boundaries are 0 1 1 + 0: ¯1 is below the middle 1, the search turns left,
  // and the function at position 3 is never compared.
  EXPECT_EQ(kinded(run_source(*s, "v⍸5", RunOptions{})), "DOMAIN functions have no ordering");
  // A function the binary search never reaches is no obstacle.
  EXPECT_EQ(kinded(run_source(*s, "(0 1,v)⍸¯1", RunOptions{})), "0ₓ");
}

TEST(Grade, TypedDriversAgreeWithTheGeneralPath) {
  std::mt19937_64 rng(7);
  auto s = session_new();
  const double special[] = {0.0, -0.0, test::INF, -test::INF, test::NaN, 1.5, -2.0};
  for (int round = 0; round < 60; round++) {
    const uint64_t rows = 1 + rng() % 40, cols = 1 + rng() % 20;
    Buf<double> fs;
    Buf<int16_t> is;
    Buf<char32_t> cs;
    for (uint64_t i = 0; i < rows * cols; i++) {
      // The remainder is cast to int before the subtraction because rng() is unsigned: 0 - 2 would
      // wrap to a huge number instead of giving -2. Five plain values over up to 800 elements make
      // equal leading columns common, so later columns and the stability of the grade matter too.
      fs.push_back(rng() % 4 == 0 ? special[rng() % 7] : double(int(rng() % 5) - 2));
      is.push_back(int16_t(int(rng() % 7) - 3));
      cs.push_back(char32_t('a' + rng() % 3));
    }
    const Item values[] = {
        array_item_new(Dims{rows, cols}, Storage::floats(std::move(fs))),
        array_item_new(Dims{rows, cols}, Storage::integers(std::move(is))),
        array_item_new(Dims{rows, cols}, Storage::characters(std::move(cs))),
    };
    // Equal rows must come out in the same order on both roads, since whole lists of positions are
    // compared and not just the sorted cells.
    for (const Item& y : values)
      for (const char* glyph : {"⍋", "⍒"})
        EXPECT_TRUE(items_equal(grade_of(*s, y, glyph), grade_of(*s, as_mixed(y), glyph)))
            << glyph << " of " << kinded(y);
  }
}

// Complex stores graded as cells of their parts: an element whose imaginary
// part is zero reads as its float, and the float infinities and NaN lie
// beyond every complex number, whose parts may be infinite or NaN.
TEST(Grade, ComplexStoresAgreeWithTheGeneralPath) {
  std::mt19937_64 rng(41);
  auto s = session_new();
  using test::INF, test::NaN;
  // Covers both sides of the zero test on the imaginary part: {INF, 0} reads as the float
  // infinity, {INF, 1} stays a complex number with an infinite part, and {1, -0.0} counts as zero
  // because -0.0 == 0.0.
  const Complex special[] = {{0, 0},   {-0.0, 0}, {1, -0.0}, {INF, 0},  {-INF, 0},  {NaN, 0},
                             {NaN, 1}, {1, NaN},  {INF, 1},  {-INF, -1}, {NaN, -INF}, {2, INF}};
  for (int round = 0; round < 60; round++) {
    // Vectors and matrices of up to six columns, past the longest cell the driver takes.
    const uint64_t rows = 1 + rng() % 40, cols = round % 3 ? 1 : 1 + rng() % 6;
    // Rounds without a float infinity or NaN take the parts as they lie.
    const bool beyond = rng() % 2;
    Buf<Complex> zs;
    for (uint64_t i = 0; i < rows * cols; i++) {
      Complex z{double(int(rng() % 5) - 2), rng() % 3 ? 0.0 : double(int(rng() % 3) - 1)};
      if (rng() % 4 == 0) z = special[rng() % std::size(special)];
      // Only elements that read as floats are tamed: {NaN, 0} becomes {1, 0}, but {NaN, 1} and {2,
      // INF} stay, so these rounds still hold complex numbers with infinite or NaN parts.
      if (!beyond && z.im == 0.0 && !std::isfinite(z.re)) z.re = 1;
      zs.push_back(z);
    }
    // Must test round % 3 just as the choice of cols does: a vector is built only when cols is 1,
    // so rows equals the number of elements drawn.
    const Item y = round % 3 ? array_item_new(Dims{rows}, Storage::complexes(std::move(zs)))
                             : array_item_new(Dims{rows, cols}, Storage::complexes(std::move(zs)));
    for (const char* glyph : {"⍋", "⍒"})
      EXPECT_TRUE(items_equal(grade_of(*s, y, glyph), grade_of(*s, as_mixed(y), glyph))) << glyph << " of " << kinded(y);
  }
}

// Like grade_of, but binds both arguments; the failure text shows the two stores, since the random
// values appear nowhere else.
Item interval_of(Session& s, const Item& x, const Item& y) {
  EXPECT_TRUE(session_assign_name(s, "x", x));
  EXPECT_TRUE(session_assign_name(s, "y", y));
  RunResult r = run_source(s, "x⍸y", RunOptions{});
  EXPECT_FALSE(r.error) << kinded(r) << " " << kinded(x) << " ⍸ " << kinded(y);
  return r.value ? *r.value : Item::integer(0);
}

// Typed boundaries and queries of every pairing of kinds, sorted or not
// (both roads probe alike), against the same items in mixed stores: NaN
// above all, −0 with 0, sentinels as their floats, integers beyond 2^53
// exactly, characters by code point, Booleans and bytes as numbers.
TEST(IntervalIndex, TypedStoresAgreeWithTheGeneralPath) {
  std::mt19937_64 rng(23);
  auto s = session_new();
  const double special[] = {0.0, -0.0, test::INF, -test::INF, test::NaN, 1.5, -2.5, 0x1p53, 0x1p53 + 2};
  // 2^53 + 1 has no double of its own. Rounded, a boundary of that value would equal the query
  // 0x1p53 and be counted; compared exactly, it lies above the query and is not.
  const int64_t big[] = {(int64_t(1) << 53) + 1, INT64_MAX / 2, INT64_MIN / 2, -3};
  for (int round = 0; round < 80; round++) {
    // Some long query lists: narrow queries are answered once a value.
    const size_t n = rng() % 40, m = round % 8 == 0 ? 1100 : 1 + rng() % 40;
    // Draws all four element lists, sorts them or not by a coin toss, then hands over the one that
    // kind selects: 0 floats, 1 integers, 2 Booleans, 3 characters, 4 bytes, 5 a sentinel store. A
    // count of 0 is allowed and gives an empty boundary list.
    const auto side = [&](size_t count, int kind) {
      std::vector<double> fs;
      std::vector<int64_t> is;
      std::vector<uint8_t> bs;
      std::vector<char32_t> cs;
      for (size_t i = 0; i < count; i++) {
        fs.push_back(rng() % 3 == 0 ? special[rng() % std::size(special)] : double(int(rng() % 9) - 4) / 2);
        is.push_back(rng() % 8 == 0 ? big[rng() % std::size(big)] : int64_t(rng() % 9) - 4);
        bs.push_back(uint8_t(rng() & 1));
        cs.push_back(char32_t('a' + rng() % 5));
      }
      if (rng() % 2) {
        // Plain < is no valid ordering for std::sort once NaN is present. The second clause puts
        // NaN above everything: 1.5 goes before NaN, NaN does not go before 1.5, and two NaNs tie.
        std::sort(fs.begin(), fs.end(), [](double a, double b) { return a < b || (a == a && b != b); });
        std::sort(is.begin(), is.end());
        std::sort(bs.begin(), bs.end());
        std::sort(cs.begin(), cs.end());
      }
      switch (kind) {
        case 0: return test::typed(fs);
        case 1: return test::typed(is);
        case 2: {
          Buf<uint8_t> b;
          for (uint8_t x : bs) b.push_back(x);
          // The length is read before the buffer is moved from; within a single call the order in
          // which the arguments are evaluated would not be fixed.
          const Dims d{b.size()};
          return array_item_new(d, Storage::booleans(std::move(b)));
        }
        case 3: return test::typed(cs);
        case 4: {
          std::vector<uint8_t> us;
          for (int64_t i : is) us.push_back(uint8_t(i));
          // Narrowing to a byte wraps negatives, so the sorted list -3 0 4 becomes 253 0 4.
          // Sorting again keeps a sorted draw sorted in its new kind.
          if (std::is_sorted(is.begin(), is.end())) std::sort(us.begin(), us.end());
          return test::typed(us);
        }
        default: {
          std::vector<int64_t> ss(is);
          // Sentinels overwrite elements after the sort, so a list of this kind may be out of
          // order even when the coin chose sorting; the two roads must still agree on it.
          for (size_t i = 0; i < ss.size(); i++)
            if (rng() % 4 == 0) ss[i] = std::array{I64_MAX, I64_MIN, SENTINEL_NAN_HIGH}[rng() % 3];
          return mark_i64_sentinels(test::typed(ss, true));
        }
      }
    };
    const int kx = int(rng() % 6), ky = int(rng() % 6);
    // About one round in six asks with a single item instead of a list, taken out of a one-element
    // store.
    const Item x = side(n, kx), y = rng() % 6 ? side(m, ky) : value_ravel_item(side(1, ky), 0);
    const Item typed = interval_of(*s, x, y);
    // A scalar query has no store to convert, so it goes in unchanged and only the boundaries
    // become mixed.
    const Item general = interval_of(*s, as_mixed(x), value_rank(y) ? as_mixed(y) : y);
    EXPECT_TRUE(items_equal(typed, general)) << kinded(x) << " ⍸ " << kinded(y) << ": " << kinded(typed) << " vs "
                                             << kinded(general);
  }
}

TEST(Grade, SentinelStoresOrderLikeTheirFloats) {
  Buf<int64_t> raw{5, I64_MAX, SENTINEL_NAN_HIGH, I64_MIN, -3, SENTINEL_NAN_LOW, 0};
  Item sentinels = mark_i64_sentinels(array_item_new(Dims{7}, Storage::integers(std::move(raw), true)));
  ASSERT_EQ(sentinels.as_array().store().kind(), StorageKind::I64Sentinel);
  auto s = session_new();
  // Read as floats the store is 5 ∞ NaN ¯∞ ¯3 NaN 0. Both NaNs tie whichever sentinel they use, so
  // positions 2 and 5 keep that order going down as well, and the second grade is not the first
  // one reversed.
  EXPECT_EQ(kinded(grade_of(*s, sentinels)), "u8 <3ₓ 4ₓ 6ₓ 0ₓ 1ₓ 2ₓ 5ₓ>");
  EXPECT_EQ(kinded(grade_of(*s, sentinels, "⍒")), "u8 <2ₓ 5ₓ 1ₓ 0ₓ 6ₓ 4ₓ 3ₓ>");
}

TEST(TotalOrder, RankThenElementsThenCountThenShape) {
  auto s = session_new();
  auto v = [&](const char* src) { return run_source(*s, src, RunOptions{}).value.value(); };
  EXPECT_EQ(compare_values(I(5), v("⊂5")), Ordering::Equal);  // a scalar and a rank-0 array holding it
  // Each pair isolates one stage. Rank beats value, so 9 comes before the vector holding 1; 2 3
  // and 3 2 matrices with the same elements fall to shape; 1 2 is a prefix of 1 2 0 and falls to
  // count; 1 3 against 1 2 0 is settled by 3 over 2 before the counts matter.
  EXPECT_EQ(compare_values(v("9"), v(",1")), Ordering::Less);
  EXPECT_EQ(compare_values(v("2 3⍴⍳6"), v("3 2⍴⍳6")), Ordering::Less);
  EXPECT_EQ(compare_values(v("1 2"), v("1 2 0")), Ordering::Less);
  EXPECT_EQ(compare_values(v("1 3"), v("1 2 0")), Ordering::Greater);
  EXPECT_EQ(compare_values(I(3), Item::character(U'a')), Ordering::Less);
  EXPECT_EQ(compare_values(Item::character(U'z'), v("⊂,0")), Ordering::Less);
  EXPECT_EQ(compare_values(F(-0.0), F(0.0)), Ordering::Equal);
  EXPECT_EQ(compare_values(F(test::NaN), F(test::INF)), Ordering::Greater);
  EXPECT_EQ(compare_values(F(test::NaN), F(test::NaN)), Ordering::Equal);
}

// The order of a stable sort by compare_values, going up or down.
std::vector<uint64_t> brute_order(const std::vector<Item>& items, bool down) {
  std::vector<uint64_t> order = identity_permutation(items.size());
  // Going down flips the comparison instead of reversing the upward result, so ties keep their
  // first-come order: 5 5 6 gives 2 0 1, where a reversal would give 2 1 0.
  const Ordering before = down ? Ordering::Greater : Ordering::Less;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return compare_values(items[a], items[b]) == before; });
  return order;
}

// The caller must pass as cells the major cells of y in order: the items of a vector, or the rows
// of a matrix as vectors.
void expect_grade_is(Session& s, const Item& y, const std::vector<Item>& cells, const std::string& what) {
  for (bool down : {false, true}) {
    const std::vector<uint64_t> order = brute_order(cells, down);
    Item g = grade_of(s, y, down ? "⍒" : "⍋");
    // Stops this helper before the loop can index past the end of a shorter grade, but the calling
    // test carries on.
    ASSERT_EQ(value_count(g), order.size()) << what;
    for (size_t i = 0; i < order.size(); i++)
      EXPECT_EQ(value_ravel_item(g, i).as_int(), int64_t(order[i])) << (down ? "⍒ " : "⍋ ") << what << " at " << i;
  }
}

TEST(TotalOrder, SortingByItGivesTheGrade) {
  auto s = session_new();
  auto v = [&](const char* src) { return run_source(*s, src, RunOptions{}).value.value(); };
  // A rank-0 array holding a simple scalar orders as that scalar, wherever it stands.
  const std::pair<const char*, const char*> fixed[] = {
      {"(⊂5) 6", "u8 <0ₓ 1ₓ>"}, {"(⊂'a') 'a' (⊂'a')", "u8 <0ₓ 1ₓ 2ₓ>"}, {"6 (⊂5)", "u8 <1ₓ 0ₓ>"}, {"(⊂7) 6 (⊂5)", "u8 <2ₓ 1ₓ 0ₓ>"}};
  for (auto [source, want] : fixed) EXPECT_EQ(kinded(grade_of(*s, v(source))), want) << source;
  // Every kind of item the order tells apart, drawn into lists with repeats.
  const char* const pool[] = {"1",      "'b'",    "2.5",       "⊂1 2",   "⊂,0",    "'a'",      "¯1",    "⊂2 2⍴1",
                              "1ₓ÷3ₓ",  "⊂\"ab\"", "⊂,'a'",     "⊂5",     "⊂⊂5",    "⊂'a'",     "5",     "⊂2.5",
                              "⊂⊂1 2",  "⊂⍬",     "⊂\"\"",     "0=0",    "⊂0=0",   "⊂1ₓ÷3ₓ",   "¯0.0",  "0",
                              "⊂1 2 0", "⊂1 0⍴0", "⊂0 1⍴0",    "⊂⊂'a'",  "⊂2 3⍴⍳6", "⊂3 2⍴⍳6", "∞",     "⊂¯∞"};
  std::vector<Item> items;
  // Taking item 0 removes one enclosure: "⊂1 2" puts the vector 1 2 into the list, "⊂⊂5" puts in a
  // rank-0 array holding 5, and a plain scalar stays itself.
  for (const char* p : pool) items.push_back(value_ravel_item(v(p), 0));
  expect_grade_is(*s, test::mixed(Dims{items.size()}, items), items, "the pool");
  std::mt19937_64 rng(11);
  for (int round = 0; round < 40; round++) {
    const size_t n = 1 + rng() % 60;
    std::vector<Item> list;
    for (size_t i = 0; i < n; i++) list.push_back(items[rng() % items.size()]);
    expect_grade_is(*s, test::mixed(Dims{n}, list), list, "round " + std::to_string(round));
    // The rows of a matrix of them, each row its own cell.
    const size_t rows = n / 2;
    // A single row has only one possible order, so there is nothing to check.
    if (rows < 2) continue;
    // Two items make a row and an odd last one is dropped: 7 items give 3 rows from the first 6.
    // The same elements then serve flat as the matrix and paired up as the cells for the sort.
    std::vector<Item> elements(list.begin(), list.begin() + 2 * rows), cells;
    for (size_t r = 0; r < rows; r++)
      cells.push_back(test::mixed(Dims{2}, {elements[2 * r], elements[2 * r + 1]}));
    expect_grade_is(*s, test::mixed(Dims{rows, 2}, elements), cells, "rows of round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace kavrel
