#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "execution/control.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "search/grade.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

// The old road: the elements gathered by their own grade.
template <class T>
std::vector<T> gathered(const std::vector<T>& xs, bool down) {
  const Permutation p = grade_cells<T>(xs.size(), 1, xs.data(), down);
  std::vector<T> out;
  for (size_t i = 0; i < p.size(); i++) out.push_back(xs[size_t(p[i])]);
  return out;
}

// Bit for bit: the sign of a zero and a NaN's payload are part of the answer.
template <class T>
bool same_bits(const T* a, const std::vector<T>& b, size_t n) {
  return n == b.size() && (n == 0 || std::memcmp(a, b.data(), n * sizeof(T)) == 0);
}

// Both directions of the store the driver's own choice gives, against the
// gather of the same view, kind included.
void expect_store_as_gathered(const Item& y, const char* what) {
  const TypedView v = value_typed_view(y);
  for (bool down : {false, true}) {
    const Storage got = *sort_store_typed(v, down);
    const Storage perm = *grade_store_typed(v, v.count, 1, down);
    const std::vector<Item> order = test::read_back(perm), items = test::read_back(y);
    ASSERT_EQ(got.kind(), y.as_array().store().kind()) << what;
    ASSERT_EQ(got.size(), order.size()) << what;
    for (size_t i = 0; i < order.size(); i++) {
      const Item want = items[size_t(order[i].as_int())], have = item_at(got, i);
      ASSERT_TRUE(test::same_item(have, want)) << what << (down ? " down" : " up") << " at " << i << " of " << order.size()
                                               << ": " << test::item_debug(have) << " vs " << test::item_debug(want);
    }
    if (v.kind == StorageKind::Float)
      for (size_t i = 0; i < order.size(); i++) {
        const double a = got.elems<double>()[i], b = v.as<double>()[size_t(order[i].as_int())];
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << what << " bits at " << i;
      }
  }
}

template <class T>
void expect_sorts_as_gathered(const std::vector<T>& xs, const char* what) {
  for (bool down : {false, true}) {
    const std::vector<T> want = gathered(xs, down);
    const std::string where = std::string(what) + (down ? " down" : " up") + " L=" + std::to_string(xs.size());
    const Buf<T> radix = radix_sorted<T>(xs.size(), xs.data(), down);
    EXPECT_TRUE(same_bits(radix.data(), want, radix.size())) << where << " radix";
    if (std::optional<Buf<T>> counted = counting_sorted<T>(xs.size(), xs.data(), down)) {
      EXPECT_TRUE(same_bits(counted->data(), want, counted->size())) << where << " counting";
    }
  }
  if constexpr (std::is_same_v<T, i64x>) {
    std::vector<int64_t> codes(xs.size());
    for (size_t i = 0; i < xs.size(); i++) codes[i] = xs[i].v;
    if (!codes.empty()) codes[0] = I64_MAX;  // the store holds a code, so it keeps its flag
    expect_store_as_gathered(test::typed(codes, true), what);
  } else {
    expect_store_as_gathered(test::typed(xs), what);
  }
}

double with_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Pools of the values whose order is the question (signed zeros, infinities,
// NaNs of either sign and payload, subnormals, extremes), drawn into lengths
// on both sides of the comparison sort's threshold and of a block of
// polling, in random, equal, sorted and reversed arrangements; every road
// and the store the driver chooses, against the gather, bit for bit.
TEST(SortedValues, EqualTheGatherByTheGradeBitForBit) {
  const double floats[] = {0.0, -0.0, 1.0, -1.0, test::INF, -test::INF, test::NaN, -test::NaN,
                           with_bits(0x7ff8000000000abcull), with_bits(0xfff0000000000001ull), 4.9e-324, -4.9e-324,
                           2.2250738585072009e-308, 1e300, -1e300, 2.5, 2.5};
  const int64_t codes[] = {0, 1, -1, 7, -5, I64_MAX, I64_MIN, SENTINEL_NAN_HIGH, SENTINEL_NAN_LOW, int64_t(1) << 60};
  std::mt19937_64 rng(5);
  for (size_t l : {0, 1, 2, 255, 256, 257, 2047, 2049, 16385}) {
    for (int arrangement = 0; arrangement < 4; arrangement++) {
      std::vector<uint8_t> u8(l);
      std::vector<int16_t> i16(l);
      std::vector<int32_t> i32(l), i32w(l);
      std::vector<int64_t> i64(l);
      std::vector<i64x> i64s(l);
      std::vector<double> f64(l), f64f(l), f64w(l);
      std::vector<char32_t> ch(l);
      for (size_t i = 0; i < l; i++) {
        const uint64_t r = arrangement == 1 ? 12345 : rng();
        u8[i] = uint8_t(r % 7 * 40);
        i16[i] = int16_t(int(r % 9) * 7000 - 28000);
        i32[i] = int32_t(r % 50) - 20;       // narrow: counting
        i32w[i] = r % 11 == 0 ? (r % 2 ? INT32_MAX : INT32_MIN) : int32_t(uint32_t(r >> 7));  // full range
        i64[i] = r % 3 ? int64_t(r % 5) - 2 : r % 7 == 0 ? (r % 2 ? I64_MAX : I64_MIN) : int64_t(r);
        i64s[i] = i64x{codes[r % std::size(codes)]};
        f64[i] = floats[r % std::size(floats)];
        f64f[i] = std::isfinite(f64[i]) ? f64[i] : -0.0;  // the floats the vector sort takes as they are
        f64w[i] = double(int64_t(r >> 11)) * (r % 2 ? 1e-300 : -3.5);
        ch[i] = r % 2 ? char32_t('a' + r % 3) : char32_t(r % 0x110000);
      }
      const auto arrange = [&](auto& xs) {
        if (arrangement == 2) std::stable_sort(xs.begin(), xs.end(), [](auto a, auto b) { return GradeKey<decltype(a)>::of(a) < GradeKey<decltype(a)>::of(b); });
        if (arrangement == 3) std::stable_sort(xs.begin(), xs.end(), [](auto a, auto b) { return GradeKey<decltype(a)>::of(b) < GradeKey<decltype(a)>::of(a); });
      };
      arrange(u8), arrange(i16), arrange(i32), arrange(i32w), arrange(i64), arrange(i64s), arrange(f64),
          arrange(f64f), arrange(f64w), arrange(ch);
      expect_sorts_as_gathered(u8, "u8");
      expect_sorts_as_gathered(i16, "i16");
      expect_sorts_as_gathered(i32, "i32");
      expect_sorts_as_gathered(i32w, "i32 wide");
      expect_sorts_as_gathered(i64, "i64");
      expect_sorts_as_gathered(i64s, "i64x");
      expect_sorts_as_gathered(f64, "f64");
      expect_sorts_as_gathered(f64f, "f64 finite");
      expect_sorts_as_gathered(f64w, "f64 wide");
      expect_sorts_as_gathered(ch, "char");
    }
  }
}

// The float sort on each target, on the pools where a vector quicksort of
// floats goes wrong: neighbouring floats (the value before a pivot, sought
// where one value, the greatest or the least, fills nearly all), two values
// only, zeros beside the least subnormals, infinities beside the largest
// finite floats (the padding of short runs), both zeros, and NaNs among
// them; long enough for many rounds of partitioning.
TEST(SortedValues, FloatsOnEveryTargetEqualTheGather) {
  const double max = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
  const auto near = [](double x) {
    return std::vector<double>{std::nextafter(x, -test::INF), x, std::nextafter(x, test::INF)};
  };
  const std::vector<std::vector<double>> pools = {
      near(0.3),
      near(2.5),
      near(0.0),
      {0.0, tiny},
      {-tiny, -0.0, 0.0, tiny, 2 * tiny},
      {max, test::INF},
      {-test::INF, -max, max, test::INF},
      {0.0, -0.0},
      {0.0, -0.0, 1.0, test::NaN, -test::NaN, with_bits(0x7ff8000000000abcull)},
      {0.5, 0.75, test::INF, -test::INF, -0.0, test::NaN},
  };
  std::mt19937_64 rng(11);
  for_each_target([&](const simd::Target&) {
    for (size_t p = 0; p < pools.size(); p++) {
      const std::vector<double>& pool = pools[p];
      for (size_t l : {300, 4099, 70001}) {
        for (int filled : {0, 1, 2}) {  // evenly, by the last of the pool, by the first
          std::vector<double> xs(l);
          for (double& x : xs) {
            const uint64_t r = rng();
            x = filled == 0 || r % 64 == 0 ? pool[(r >> 8) % pool.size()] : filled == 1 ? pool.back() : pool[0];
          }
          if (p % 2) xs[l / 2] = std::ldexp(double(rng() >> 11), -60);  // one odd value among them
          expect_store_as_gathered(test::typed(xs), ("pool " + std::to_string(p) + " filled " + std::to_string(filled)).c_str());
        }
      }
    }
    std::vector<double> wide(100000);
    for (double& x : wide) x = double(int64_t(rng())) * std::ldexp(1.0, -int(rng() % 80));
    expect_store_as_gathered(test::typed(wide), "wide");
  });
}

// The radix road of floats alone, on every spread whose keys it splits
// apart differently: values of every exponent; one exponent (the leading
// digit placed below the sample's prefix); a narrow range with an outlier
// the sample misses (the digit placed again from the top), or a NaN; whole
// numbers (runs of equal keys, keys that differ in high bits only); a
// cluster too big for one split (a digit of 11 bits, then runs split
// again); raw bit patterns; zeros of both signs among edge values and NaNs
// of either sign and payload; infinity among NaNs, whose keys share a prefix
// as finite floats' can. Lengths either side of the runs left to the
// insertion pass, of a bucket and of a split's leaf; random, sorted and
// reversed; both directions; bit for bit against the gather.
TEST(SortedValues, FloatRadixEqualsTheGatherBitForBit) {
  const double max = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::denorm_min();
  const double edges[] = {0.0, -0.0, test::INF, -test::INF, test::NaN, -test::NaN, with_bits(0x7ff0000000000001ull),
                          with_bits(0xfff8000000000abcull), tiny, -tiny, with_bits(0x000fffffffffffffull),
                          std::numeric_limits<double>::min(), max, -max, 1.0, -1.0};
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal(0.0, 1e6);
  const auto unit = [&] { return double(rng() >> 11) * 0x1p-53; };
  const std::pair<const char*, std::function<double(size_t, size_t)>> spreads[] = {
      {"normal", [&](size_t, size_t) { return normal(rng); }},
      {"one exponent", [&](size_t, size_t) { return 1 + unit(); }},
      {"narrow, an outlier", [&](size_t i, size_t l) { return i == l / 3 ? -5.0 : 1 + std::ldexp(unit(), -30); }},
      {"narrow, a NaN", [&](size_t i, size_t l) { return i == l / 2 ? test::NaN : std::ldexp(1 + unit(), -1040); }},
      {"whole", [&](size_t, size_t) { return double(rng() % 1000) - 500; }},
      {"cluster", [&](size_t, size_t) { return rng() % 20 ? 3 + std::ldexp(unit(), -30) : normal(rng); }},
      {"bits", [&](size_t, size_t) { return with_bits(rng()); }},
      {"edges", [&](size_t, size_t) { return rng() % 4 ? edges[rng() % std::size(edges)] : normal(rng); }},
      {"infinity and NaNs",
       [&](size_t, size_t) { return rng() % 3 ? test::INF : with_bits(0x7ff0000000000001ull + rng() % 255); }},
  };
  for (const auto& [name, draw] : spreads) {
    for (size_t l : {0, 1, 2, 16, 17, 300, 4095, 4097, 70001}) {
      std::vector<double> xs(l);
      for (size_t i = 0; i < l; i++) xs[i] = draw(i, l);
      for (int arrangement = 0; arrangement < 3; arrangement++) {
        if (arrangement != 0)
          std::stable_sort(xs.begin(), xs.end(), [arrangement](double a, double b) {
            return arrangement == 1 ? GradeKey<double>::of(a) < GradeKey<double>::of(b)
                                    : GradeKey<double>::of(b) < GradeKey<double>::of(a);
          });
        for (bool down : {false, true}) {
          const Buf<double> got = float_radix_sorted(l, xs.data(), down);
          EXPECT_TRUE(same_bits(got.data(), gathered(xs, down), l))
              << name << " L=" << l << " arrangement " << arrangement << (down ? " down" : " up");
        }
      }
    }
  }
}

// Float stores either side of the count from which the radix takes them,
// with values that repeat (left to the vector sort) and values that do not.
TEST(SortedValues, FloatStoresAroundTheRadixCount) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> normal(0.0, 1.0);
  for_each_target([&](const simd::Target&) {
    for (size_t l : {32767, 32768}) {
      std::vector<double> spread(l), repeating(l);
      for (size_t i = 0; i < l; i++) {
        spread[i] = i % 97 == 0 ? (i % 2 ? -0.0 : 0.0) : normal(rng);
        repeating[i] = std::round(normal(rng) * 4) / 4;
      }
      expect_store_as_gathered(test::typed(spread), "spread");
      expect_store_as_gathered(test::typed(repeating), "repeating");
    }
  });
}

// Told to stop, the radix road gives up between its passes and answers empty.
TEST(SortedValues, FloatRadixStopsWhenInterrupted) {
  std::mt19937_64 rng(29);
  std::vector<double> xs(200000);
  for (double& x : xs) x = double(int64_t(rng()));
  EvalControl control;
  control.interrupt->store(true);
  KernelPolling polling(control, SourceSpan{});
  EXPECT_EQ(float_radix_sorted(xs.size(), xs.data(), false).size(), 0u);
  ASSERT_FALSE(polling.outcome().has_value());
  EXPECT_EQ(polling.outcome().error().kind, ErrorCode::Interrupt);
}

// A Boolean store stays Boolean; mixed stores, and complex ones with a −0
// part, are left to the gather.
TEST(SortedValues, KindsOfStore) {
  Buf<uint8_t> bits;
  for (int i = 0; i < 300; i++) bits.push_back(uint8_t(i % 3 == 0));
  const Item b = array_item_new(Dims{300}, Storage::booleans(std::move(bits)));
  expect_store_as_gathered(b, "bool");
  EXPECT_TRUE(sort_store_typed(value_typed_view(test::typed(std::vector<Complex>{{1, 2}, {0, 1}})), false));
  EXPECT_FALSE(sort_store_typed(value_typed_view(test::typed(std::vector<Complex>{{1, 2}, {-0.0, 1}})), false));
  EXPECT_FALSE(sort_store_typed(value_typed_view(test::mixed(Dims{2}, {Item::integer(1), Item::character('a')})),
                                false));
}

// (⊂⍋x)⌷x and its spellings give what the grade and the gather give, in kind,
// shape and bits; the forms the straight sort must leave alone still work.
TEST(SortedValues, TheSortOfANameAgreesWithTheGather) {
  struct Case {
    const char* setup;
    const char* sorted;
    const char* gathered;
  };
  const Case cases[] = {
      {"x←(•rand 7).roll 3000⍴0", "(⊂⍋x)⌷x", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←0 ¯0 1 ¯1 ∞ ¯∞ 0 ¯0,(0÷0),300⍴¯0 0", "(⊂⍋x)⌷x", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←0 ¯0 1 ¯1 ∞ ¯∞ 0 ¯0,(0÷0),300⍴¯0 0", "(⊂⍒x)⌷x", "g←⍒x ⋄ (⊂g)⌷x"},
      {"x←(•rand 3).roll 70000⍴2e9", "(⊂⍒x) ⌷ x", "g←⍒x ⋄ (⊂g)⌷x"},
      {"x←(•rand 3).roll 300⍴100", "x.[⍋x]", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←\"the quick brown fox\"", "r←(⊂⍋x)⌷x ⋄ r", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←300⍴1=1 0 0", "{(⊂⍋⍵)⌷⍵} x", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←⍬", "(⊂⍋x)⌷x", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←3 1 2", "(⊂⍋x)⌷x", "(⊂1 2 0)⌷3 1 2"},
      // Complex numbers, repeated, with zero and infinite parts; then with a
      // −0 part, a NaN part, and a float infinity among them, left to the grade.
      {"x←((•rand 5).roll 3000⍴50)+0j1×(•rand 6).roll 3000⍴50", "(⊂⍋x)⌷x", "(⊂0+⍋x)⌷x"},
      {"x←((•rand 5).roll 3000⍴50)+0j1×(•rand 6).roll 3000⍴50", "(⊂⍒x)⌷x", "(⊂0+⍒x)⌷x"},
      {"x←((•rand 5).roll 70000⍴0)+0j1×(•rand 6).roll 70000⍴0", "(⊂⍋x)⌷x", "(⊂0+⍋x)⌷x"},
      {"x←(3000⍴1 ¯1 ∞ ¯∞ 2 0)+0j1×3000⍴5 1 ¯7 2 3 ¯1", "(⊂⍒x)⌷x", "(⊂0+⍒x)⌷x"},
      {"x←(300⍴2j1 ¯0j3 1j¯0 ¯0j¯0 0j0 3j4)", "(⊂⍋x)⌷x", "(⊂0+⍋x)⌷x"},
      {"x←(300⍴2j1 1j3),(0÷0),1j4", "(⊂⍋x)⌷x", "(⊂0+⍋x)⌷x"},
      {"x←(300⍴2j1 1j3 ¯∞),∞,1j4", "(⊂⍒x)⌷x", "(⊂0+⍒x)⌷x"},
      // Left to the grade and the gather: rows, a keyed vector, a nested vector.
      {"x←3 2⍴5 1 2 2 0 9", "(⊂⍋x)⌷x", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←[\"b\":2 \"a\":1]", "(⊂⍋x)⌷x", "g←⍋x ⋄ (⊂g)⌷x"},
      {"x←(1 2) 3 'a'", "(⊂⍋x)⌷x", "g←⍋x ⋄ (⊂g)⌷x"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    RunResult setup = run_source(*s, c.setup, RunOptions{});
    ASSERT_FALSE(setup.error) << c.setup << ": " << setup.error->message;
    RunResult a = run_source(*s, c.sorted, RunOptions{}), b = run_source(*s, c.gathered, RunOptions{});
    ASSERT_TRUE(a.value && b.value) << c.setup << " " << c.sorted << ": " << test::kinded(a) << " / " << test::kinded(b);
    EXPECT_EQ(test::kinded(*a.value), test::kinded(*b.value)) << c.setup << " " << c.sorted;
    std::string why;
    EXPECT_TRUE(test::same_result(*a.value, *b.value, why)) << c.setup << " " << c.sorted << ": " << why;
    if (a.value->is(Tag::Array) && b.value->is(Tag::Array)) {
      const Array &x = a.value->as_array(), &y = b.value->as_array();
      EXPECT_EQ(x.store().kind(), y.store().kind()) << c.setup << " " << c.sorted;
      EXPECT_EQ(bool(x.axis_info()), bool(y.axis_info())) << c.setup << " " << c.sorted;
      const StorageKind k = x.store().kind();
      if ((k == StorageKind::Float || k == StorageKind::Complex) && x.count() == y.count() && x.count() != 0) {
        const size_t width = k == StorageKind::Float ? sizeof(double) : sizeof(Complex);
        EXPECT_EQ(std::memcmp(x.store().data(), y.store().data(), x.count() * width), 0) << c.setup << " " << c.sorted;
      }
    }
  }
  // A name that holds nothing goes the usual way and fails as it did.
  auto s = session_new();
  RunResult u = run_source(*s, "(⊂⍋nothing)⌷nothing", RunOptions{});
  ASSERT_TRUE(u.error);
  EXPECT_EQ(test::error_text(*u.error), "VALUE undefined name: nothing");
}

}  // namespace
}  // namespace kavrel
