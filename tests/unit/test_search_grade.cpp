/*
 * Checks stable grades, the index permutations that put the cells of a store in order, by running
 * the same data through several algorithms and comparing their permutations. The general sort
 * serves as the reference, computed once per direction, and the comparison, radix, counting and
 * driver results are held to it. Random pools and ranges at the counting limit go through that
 * shared check, while the last test pins literal permutations that do not depend on the reference.
 */
#include <gtest/gtest.h>

#include <random>

#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/search_kernels.hpp"
#include "search/grade.hpp"

namespace kavrel {
namespace {

using test::KindCase;

std::vector<int64_t> as_vector(const Permutation& p) { return std::vector<int64_t>(p.data(), p.data() + p.size()); }

// A store of L cells of h elements, as an array of L rows.
template <class T>
Item store_of(const std::vector<T>& xs, uint64_t l, uint64_t h, bool sentinels = false) {
  Buf<T> b(xs.size());
  for (const T& x : xs) b.push_back(x);
  // A cell of one element becomes a plain vector, not an L by 1 matrix; any other h, including 0,
  // gives a matrix.
  Dims d = h == 1 ? Dims{l} : Dims{l, h};
  if constexpr (std::is_same_v<T, double>) return array_item_new(std::move(d), Storage::floats(std::move(b)));
  else if constexpr (std::is_same_v<T, char32_t>) return array_item_new(std::move(d), Storage::characters(std::move(b)));
  else if (sentinels) return mark_i64_sentinels(array_item_new(std::move(d), Storage::integers(std::move(b), true)));
  else return array_item_new(std::move(d), Storage::integers(std::move(b)));
}

// Every road of the drivers (comparison, radix, counting, and the driver's
// own choice) against the stable sort by compare_values, both directions.
template <class T>
void expect_roads_agree(const std::vector<T>& xs, uint64_t l, uint64_t h, bool sentinels, const char* what) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const Item y = store_of(xs, l, h, sentinels);
  using E = std::conditional_t<std::is_same_v<T, int64_t>, int64_t, T>;
  for (bool down : {false, true}) {
    const std::vector<int64_t> want = as_vector(general_grade(y, l, down, ctx).value());
    // The kernels called directly read these raw cells, while the reference and the driver read
    // the store in y, so both must hold the same values in the same order.
    const E* e = xs.data();
    auto check = [&](const Permutation& got, const char* road) {
      EXPECT_EQ(as_vector(got), want) << what << " " << road << (down ? " down" : " up") << " L=" << l << " h=" << h;
    };
    if (h <= TYPED_GRADE_CELL_LIMIT) {
      // This form returns its indices as a store, so they are read back as integers and compared
      // by value, whatever element kind the store uses.
      const Storage store = *grade_store_typed(value_typed_view(y), l, h, down);
      std::vector<int64_t> got;
      for (const Item& it : test::read_back(store)) got.push_back(it.as_int());
      EXPECT_EQ(got, want) << what << " store" << (down ? " down" : " up") << " L=" << l << " h=" << h;
    }
    if (sentinels) {
      // A run-time branch, so the cast has to compile for every T, though only int64_t data
      // arrives with sentinels set. Viewing the codes as i64x selects the kernels' ordering for
      // sentinels instead of that of plain integers.
      const i64x* x = reinterpret_cast<const i64x*>(e);
      check(comparison_grade(l, h, x, down), "comparison");
      check(radix_grade(l, h, x, down), "radix");
      check(grade_kernel(y, l, down, ctx).value(), "driver");
    } else {
      check(comparison_grade(l, h, e, down), "comparison");
      check(radix_grade(l, h, e, down), "radix");
      // The counting grade takes no cell length, so it applies to single elements only. An empty
      // result means it declined the range and passes unnoticed here; CountingGradeRangeBound pins
      // when that may happen.
      if (h == 1)
        if (auto counted = counting_grade(l, e, down)) check(*counted, "counting");
      check(grade_kernel(y, l, down, ctx).value(), "driver");
    }
  }
}

TEST(GradeRoads, AgreeWithTheGeneralSortAcrossKindsAndThresholds) {
  // The fixed seed makes a failure repeat with the same data.
  std::mt19937_64 rng(11);
  const double floats[] = {0.0, -0.0, 1.0, -1.0, test::INF, -test::INF, test::NaN, -test::NaN,
                           4.9e-324, -4.9e-324, 1e300, 2.5};
  const int64_t codes[] = {0, 1, -1, 7, -5, I64_MAX, I64_MIN, SENTINEL_NAN_HIGH, SENTINEL_NAN_LOW, int64_t(1) << 60};
  for (uint64_t l : {uint64_t(0), uint64_t(1), uint64_t(17), uint64_t(255), uint64_t(256), uint64_t(700)}) {
    for (uint64_t h : {uint64_t(1), uint64_t(2), uint64_t(16)}) {
      const size_t n = size_t(l * h);
      std::vector<uint8_t> u8(n);
      std::vector<int16_t> i16(n);
      std::vector<int32_t> i32(n);
      std::vector<int64_t> i64(n), i64s(n);
      std::vector<double> f64(n);
      std::vector<char32_t> ch(n);
      for (size_t i = 0; i < n; i++) {
        // Few distinct values, so that ties (and stability) matter.
        u8[i] = uint8_t(rng() % 4 * 60);
        i16[i] = int16_t(int(rng() % 5) * 9000 - 18000);
        // Half the draws are 0, 1 or 2 for ties; the rest are shifted right by 0 to 30 bits, so
        // that both small and large magnitudes of either sign turn up.
        i32[i] = int32_t(rng() % 2 ? int32_t(rng() % 3) : int32_t(rng()) >> (rng() % 31));
        i64[i] = rng() % 2 ? int64_t(rng() % 3) - 1 : int64_t(rng()) >> (rng() % 63);
        i64s[i] = codes[rng() % std::size(codes)];
        f64[i] = floats[rng() % std::size(floats)];
        ch[i] = rng() % 2 ? char32_t('a' + rng() % 3) : char32_t(rng() % 0x110000);
      }
      if (n) i64s[0] = I64_MAX;  // the store holds a code, so it keeps its flag
      expect_roads_agree(u8, l, h, false, "u8");
      expect_roads_agree(i16, l, h, false, "i16");
      expect_roads_agree(i32, l, h, false, "i32");
      expect_roads_agree(i64, l, h, false, "i64");
      expect_roads_agree(f64, l, h, false, "f64");
      expect_roads_agree(ch, l, h, false, "char");
      // At L=0 there is no element to hold a code, so the flagged store is skipped.
      if (n) expect_roads_agree(i64s, l, h, true, "i64x");
    }
  }
}

// The counting grade takes ranges below max(2L, 1024), and declines from there.
TEST(GradeRoads, CountingGradeRangeBound) {
  // For L=300 the bound is max(600, 1024) = 1024, so a span of 1023 is counted and 1024 is not;
  // for L=1000 it is max(2000, 1024) = 2000.
  for (auto [l, span, counted] : {std::tuple{300, 1023, true}, std::tuple{300, 1024, false},
                                  std::tuple{1000, 1999, true}, std::tuple{1000, 2000, false}}) {
    std::vector<int32_t> xs(size_t(l), 5);
    // The span is greatest minus least: with 1023 the values are 5 and 1028, which is still
    // counted although 1028 itself exceeds 1024. Two equal maxima also put a tie at the top of the
    // range.
    xs[1] = 5 + span;
    xs[7] = 5 + span;
    EXPECT_EQ(counting_grade(uint64_t(l), xs.data(), false).has_value(), counted) << l << " " << span;
    expect_roads_agree(xs, uint64_t(l), 1, false, "bound");
  }
  std::vector<int64_t> wide(300, 0);
  // The difference of these two does not fit in int64_t; wrapped, it would be -1 and pass for a
  // tiny range, so the grade has to decline.
  wide[3] = I64_MIN;
  wide[4] = I64_MAX;
  EXPECT_FALSE(counting_grade(300, wide.data(), false).has_value());
}

TEST(Grade, StableInBothDirectionsNaNAtTheEnds) {
  // Going down is not the reverse of going up: 2 1 2 1 gives 1 3 0 2 and then 0 2 1 3, as ties
  // keep rising index order. Rows compare from their first element, and a left argument supplies
  // the collating order, so "cba" puts c first.
  const KindCase cases[] = {
      {"⍋2 1 2 1", "u8 <1ₓ 3ₓ 0ₓ 2ₓ>"},
      {"⍒2 1 2 1", "u8 <0ₓ 2ₓ 1ₓ 3ₓ>"},
      {"⍋30 10 20", "u8 <1ₓ 2ₓ 0ₓ>"},
      {"⍒30 10 20", "u8 <0ₓ 2ₓ 1ₓ>"},
      {"⍋3 2⍴2 1 1 9 2 0", "u8 <1ₓ 2ₓ 0ₓ>"},
      {"⍋\"aB\"", "u8 <1ₓ 0ₓ>"},
      {"\"cba\"⍋\"abc\"", "u8 <2ₓ 1ₓ 0ₓ>"},
      {"\"cba\"⍒\"abc\"", "u8 <0ₓ 1ₓ 2ₓ>"},
      {"(2 3⍴\"abcABC\")⍋3 2⍴\"BaaBab\"", "u8 <2ₓ 1ₓ 0ₓ>"},
  };
  test::run_kind_cases(cases);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  // Empty cells keep index order both ways.
  for (bool down : {false, true}) {
    const Permutation p = grade_kernel(run_source(*s, "300 0⍴0", RunOptions{}).value.value(), 300, down, ctx).value();
    for (int64_t i = 0; i < 300; i++) EXPECT_EQ(p[size_t(i)], i);
  }
  // NaN last going up and first going down, −0 tied with 0, at both sides of the radix threshold.
  for (uint64_t l : {uint64_t(255), uint64_t(256)}) {
    // Going up, the order is index 9 (negative infinity), 5 and 6 (the tied zeros), the ones, then
    // 3 (NaN). Going down, the zeros still read 5 before 6, just ahead of the final 9.
    std::vector<double> xs(l, 1.0);
    xs[3] = test::NaN;
    xs[5] = -0.0;
    xs[6] = 0.0;
    xs[9] = -test::INF;
    const Permutation up = grade_cells<double>(l, 1, xs.data(), false), down = grade_cells<double>(l, 1, xs.data(), true);
    EXPECT_EQ(up[0], 9);
    EXPECT_EQ(up[1], 5);
    EXPECT_EQ(up[2], 6);
    EXPECT_EQ(up[l - 1], 3);
    EXPECT_EQ(down[0], 3);
    EXPECT_EQ(down[l - 1], 9);
    EXPECT_EQ(down[l - 3], 5);
    EXPECT_EQ(down[l - 2], 6);
  }
}

}  // namespace
}  // namespace kavrel
