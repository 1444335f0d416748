// The typed folds and scans against the general road: f/ against {⍺ f ⍵}/
// and f\ against {⍺ f ⍵}\ on every store kind, along first, middle and
// last axes, with and without a seed; then the cases whose exact value
// shows the order, the split sum, the codes and the seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "items.hpp"
#include "operator_cases.hpp"

namespace kavrel {
namespace {

using namespace kavrel::test;
using operator_tests::check_alone;

enum class Data : uint8_t { Bits, Small, Wide };

template <class T>
Buf<T> buf_from(const std::vector<T>& xs) {
  Buf<T> b(xs.size());
  for (const T& x : xs) b.push_back(x);
  return b;
}

// Random elements of the kind: bits 0 and 1, or small values with
// occasional extremes that make the 64-bit steps fail.
Item random_store(StorageKind kind, Data data, const Dims& dims, std::mt19937_64& rng) {
  uint64_t n = 1;
  for (uint64_t d : dims) n *= d;
  auto small = [&](int64_t extreme) -> int64_t {
    if (data == Data::Bits) return int64_t(rng() % 2);
    if (data == Data::Wide && rng() % 9 == 0) return rng() % 2 ? extreme : -extreme;
    return int64_t(rng() % 5) - 1;
  };
  auto ints = [&]<class T>(T extreme, bool sentinels) {
    std::vector<T> v;
    for (uint64_t i = 0; i < n; ++i) v.push_back(T(small(int64_t(extreme))));
    if (sentinels) {
      const int64_t codes[] = {INT64_MAX, INT64_MIN, INT64_MAX - 1};
      for (uint64_t i = 0; i < n; ++i)
        if (rng() % 7 == 0 || i == 0) v[i] = T(codes[rng() % 3]);
    }
    return array_item_new(dims, Storage::integers(buf_from(v), sentinels));
  };
  switch (kind) {
    case StorageKind::Boolean: {
      std::vector<uint8_t> v;
      for (uint64_t i = 0; i < n; ++i) v.push_back(uint8_t(rng() % 2));
      return array_item_new(dims, Storage::booleans(buf_from(v)));
    }
    case StorageKind::U8: {
      std::vector<uint8_t> v;
      for (uint64_t i = 0; i < n; ++i) v.push_back(uint8_t(data == Data::Wide && rng() % 9 == 0 ? 250 : std::abs(small(0))));
      return array_item_new(dims, Storage::integers(buf_from(v)));
    }
    case StorageKind::I16: return ints(int16_t(30000), false);
    case StorageKind::I32: return ints(int32_t(2000000000), false);
    case StorageKind::I64: return ints(int64_t(1) << 62, false);
    case StorageKind::I64Sentinel: return ints(int64_t(1) << 62, true);
    case StorageKind::Float: {
      const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -0.0, 0.5};
      std::vector<double> v;
      for (uint64_t i = 0; i < n; ++i)
        v.push_back(data == Data::Wide && rng() % 9 == 0 ? specials[rng() % 4] : double(small(0)) + (rng() % 4 == 0 ? 0.5 : 0.0));
      return array_item_new(dims, Storage::floats(buf_from(v)));
    }
    default: {
      std::vector<Complex> v;
      for (uint64_t i = 0; i < n; ++i) v.push_back(Complex{double(small(0)), double(rng() % 3) - 1.0});
      return array_item_new(dims, Storage::complexes(buf_from(v)));
    }
  }
}

// An element as its kind and value; every NaN alike (a sentinel store
// keeps no sign or payload of one).
std::string element_text(const Item& e, bool values_only) {
  if (e.is(Tag::Float) && std::isnan(e.as_f64())) return "nan";
  if (!values_only) return item_debug(e);
  if (e.is(Tag::Boolean)) return std::to_string(int(e.as_bool()));
  if (e.is(Tag::Complex) && e.as_complex().im == 0.0) return element_text(Item::real(e.as_complex().re), true);
  if (e.is(Tag::Float) && e.as_f64() == std::trunc(e.as_f64()) && std::fabs(e.as_f64()) < 1e15)
    return std::to_string(int64_t(e.as_f64()));
  std::string t = item_debug(e);
  return t.substr(1);
}

// The outcome of source on x: the value's dimensions, store class and
// elements, or the error. Values only where a typed scan keeps its own
// store and the general road an unseeded first item beside Booleans: the
// Boolean-valued scans of numbers (integers or floats throughout), and the
// integer scans of Boolean stores.
std::string outcome(Session& s, const std::string& source, bool values_only = false) {
  RunResult r = run_source(s, source, RunOptions{});
  if (r.error) return "error " + error_message(*r.error);
  if (!r.value) return "none";
  const Item& v = *r.value;
  if (!v.is(Tag::Array)) return "scalar " + element_text(v, values_only);
  std::string out = values_only ? ":" : std::to_string(int(store_class(v.as_array().store().kind()))) + ":";
  for (uint64_t d : v.as_array().dims()) out += std::to_string(d) + ",";
  for (const Item& e : read_back(v)) out += " " + element_text(e, values_only);
  return out;
}

// The outcomes of a primitive and of the dfn that applies it agree; but a
// primitive over a sentinel store keeps that store when every element it
// gives is a code, where the dfn's items alone read as floats.
::testing::AssertionResult roads_agree(const std::string& primitive, const std::string& dfn) {
  auto codes_only = [](const std::string& o) {
    std::istringstream elements(o.substr(std::min(o.size(), o.find(' '))));
    for (std::string e; elements >> e;)
      if (e != "nan" && e != "Finf" && e != "F-inf") return false;
    return true;
  };
  if (primitive == dfn ||
      (primitive.starts_with("6:") && dfn.starts_with("7:") && primitive.substr(2) == dfn.substr(2) && codes_only(dfn)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << primitive << " vs " << dfn;
}

struct Family {
  StorageKind kind;
  std::vector<const char*> functions;
};

const char* const INTEGER_FUNCTIONS[] = {"+", "-", "×", "÷", "|", "⌊", "⌈", "*", "∨", "∧", "⍲", "⍱",
                                         "=", "≠", "<", "≤", ">", "≥"};

bool logic(const std::string& f) { return f == "⍲" || f == "⍱" || f == "∨" || f == "∧"; }
bool comparison(const std::string& f) {
  return f == "=" || f == "≠" || f == "<" || f == "≤" || f == ">" || f == "≥";
}
bool boolean_function(const std::string& f) { return logic(f) || comparison(f) || f == "⌊" || f == "⌈"; }

void compare_roads(StorageKind kind, const std::vector<std::string>& functions, bool scans, bool folds) {
  std::mt19937_64 rng(2801 + int(kind));
  auto s = session_new();
  struct Shape {
    Dims dims;
    std::vector<size_t> axes;
  };
  std::vector<Shape> shapes;
  for (uint64_t n : {1, 7, 8, 31, 32, 33, 56, 63, 64, 65, 100}) shapes.push_back({{n}, {0}});
  for (uint64_t n : {1, 8, 33}) shapes.push_back({{2, n, 3}, {0, 1, 2}});
  shapes.push_back({{0, 5, 3}, {1}});
  shapes.push_back({{2, 5, 0}, {1}});
  for (const std::string& f : functions)
    for (const Shape& sh : shapes)
      for (size_t axis : sh.axes) {
        const Data data = logic(f) ? Data::Bits : rng() % 2 ? Data::Small : Data::Wide;
        ASSERT_TRUE(session_assign_name(*s, "x", random_store(kind, data, sh.dims, rng)));
        const std::string ax = "⍠" + std::to_string(axis) + " x";
        const std::string what = std::string(kind_info(kind).name) + " " + f + " axis " + std::to_string(axis) +
                                 " of " + std::to_string(sh.dims.size()) + " length " + std::to_string(sh.dims[axis]);
        if (folds) {
          EXPECT_TRUE(roads_agree(outcome(*s, f + "/" + ax), outcome(*s, "{⍺" + f + "⍵}/" + ax))) << "fold " << what;
        }
        if (scans) {
          const bool loose = kind == StorageKind::Boolean ? !boolean_function(f)
                                                          : comparison(f) || f == "⍲" || f == "⍱";
          EXPECT_TRUE(roads_agree(outcome(*s, f + "\\" + ax, loose), outcome(*s, "{⍺" + f + "⍵}\\" + ax, loose)))
              << "scan " << what;
          const std::string seed = kind == StorageKind::Boolean ? "(1=1)"
                                   : kind == StorageKind::Float ? "2.5"
                                   : kind == StorageKind::Complex ? "1j1"
                                                                  : "2ₓ";
          EXPECT_TRUE(
              roads_agree(outcome(*s, seed + f + "\\" + ax, loose), outcome(*s, seed + "{⍺" + f + "⍵}\\" + ax, loose)))
              << "seeded scan " << what;
        }
      }
}

std::vector<std::string> integer_functions() { return {std::begin(INTEGER_FUNCTIONS), std::end(INTEGER_FUNCTIONS)}; }

TEST(FoldKernels, IntegerStoresAgreeWithTheGeneralRoad) {
  for (StorageKind k : {StorageKind::Boolean, StorageKind::U8, StorageKind::I16, StorageKind::I32, StorageKind::I64})
    compare_roads(k, integer_functions(), true, true);
}

TEST(FoldKernels, SentinelStoresAgreeWithTheGeneralRoad) {
  compare_roads(StorageKind::I64Sentinel, integer_functions(), true, true);
}

TEST(FoldKernels, FloatStoresAgreeWithTheGeneralRoad) {
  // + × fold in their fixed grouping (tests/unit/test_pervasive_folds.cpp).
  compare_roads(StorageKind::Float, {"-", "÷", "|", "⌊", "⌈", "*", "⍟", "π", "√", "∨", "∧", "=", "≠", "<", "≤", ">", "≥"},
                true, true);
  compare_roads(StorageKind::Float, {"+", "×"}, true, false);
}

TEST(FoldKernels, ComplexStoresAgreeWithTheGeneralRoad) {
  compare_roads(StorageKind::Complex, {"+", "-", "×", "÷", "=", "≠"}, true, true);
}

// f/k↕x, the reduction of every window, against {⍺ f ⍵}/k↕x: window sizes
// from one to past the end, and padded ones. Float + × on exact values only,
// where their grouping cannot show.
TEST(FoldKernels, WindowReductionsAgreeWithTheGeneralRoad) {
  std::mt19937_64 rng(5402);
  auto s = session_new();
  const StorageKind kinds[] = {StorageKind::Boolean, StorageKind::U8,  StorageKind::I16,
                               StorageKind::I32,     StorageKind::I64, StorageKind::Float};
  const char* const functions[] = {"+", "×", "⌈", "⌊", "-", "=", "≠", "<", "∧"};
  for (StorageKind kind : kinds)
    for (uint64_t length : {9, 40})
      for (const char* f : functions) {
        const bool exact = kind == StorageKind::Float && (std::string(f) == "+" || std::string(f) == "×");
        const Data data = logic(f) ? Data::Bits : exact || rng() % 2 ? Data::Small : Data::Wide;
        ASSERT_TRUE(session_assign_name(*s, "x", random_store(kind, data, Dims{length}, rng)));
        for (int64_t k : {int64_t(1), int64_t(2), int64_t(3), int64_t(7), int64_t(length) - 1, int64_t(length),
                          int64_t(length) + 1, int64_t(-3), int64_t(-4)}) {
          const std::string w = (k < 0 ? "¯" + std::to_string(-k) : std::to_string(k)) + "↕x";
          EXPECT_EQ(outcome(*s, std::string(f) + "/" + w), outcome(*s, std::string("{⍺") + f + "⍵}/" + w))
              << kind_info(kind).name << " " << f << "/" << w << " over " << length;
        }
      }
}

// x f.g y against x {⍺ f ⍵}.{⍺ g ⍵} y, which goes cell by cell.
TEST(FoldKernels, InnerProductsAgreeWithTheGeneralRoad) {
  std::mt19937_64 rng(2808);
  auto s = session_new();
  const std::pair<StorageKind, StorageKind> pairs[] = {
      {StorageKind::Boolean, StorageKind::Boolean}, {StorageKind::U8, StorageKind::I32},
      {StorageKind::I64, StorageKind::Boolean},     {StorageKind::Float, StorageKind::Float},
      {StorageKind::I16, StorageKind::Float},       {StorageKind::Complex, StorageKind::Complex},
      {StorageKind::Float, StorageKind::Complex},   {StorageKind::I64Sentinel, StorageKind::Float},
      {StorageKind::I64Sentinel, StorageKind::I32},
  };
  const char* const reducers[] = {"+", "⌈", "∧", "≠"};
  const char* const products[] = {"×", "⌊", "=", "-", "<", "∨"};
  for (const auto& [lk, rk] : pairs)
    for (uint64_t n : {1, 7, 33})
      for (const char* f : reducers)
        for (const char* g : products) {
          const Data data = std::string(f) == "∧" || std::string(g) == "∨" ? Data::Bits : Data::Small;
          ASSERT_TRUE(session_assign_name(*s, "x", random_store(lk, data, Dims{3, n}, rng)));
          ASSERT_TRUE(session_assign_name(*s, "y", random_store(rk, data, Dims{n, 4}, rng)));
          const std::string fast = std::string("x") + f + "." + g + "y";
          const std::string slow = std::string("x{⍺") + f + "⍵}.{⍺" + g + "⍵}y";
          EXPECT_TRUE(roads_agree(outcome(*s, fast), outcome(*s, slow)))
              << fast << " on " << kind_info(lk).name << " and " << kind_info(rk).name << " contraction " << n;
        }
}

TEST(FoldKernels, ExactCases) {
  const Case cases[] = {
      // The grouping of float +: ten 0.1 make 1; 1 meets 1e16 before ¯1e16.
      {"+/10⍴0.1", "1"},
      {"+/1 1e16 ¯1e16", "0"},
      // The split sum: only the total must fit 64 bits, else the exact road.
      {"+/4611686018427387904ₓ 4611686018427387904ₓ ¯4611686018427387904ₓ", "4611686018427387904ₓ"},
      {"+/4611686018427387904ₓ 4611686018427387904ₓ", "9223372036854775808ₓ"},
      {"×/0ₓ 1099511627776ₓ 1099511627776ₓ", "0ₓ"},
      // Boolean parities and the closed forms of < and ≤.
      {"≠/1 1 1=1", "$t"},
      {"=/1 0 0=1", "$t"},
      {"=/1 0=1", "$f"},
      {"</0 0 1=1", "$t"},
      {"</1 0 1=1", "$f"},
      {"≤/1 1 0=1", "$f"},
      {"≤/1 0 0=1", "$t"},
      {">/1 1 0=1", "$f"},
      {">/1 0 0=1", "$t"},
      {"-/1 0 1=1", "2ₓ"},
      // ⌈ and ⌊ skip NaN and put +0 above ¯0.
      {"⌈/$n 3 $n", "3"},
      {"⌈/$n $n", "$n"},
      {"⌊/3 $n 1", "1"},
      {"÷⌈/(0×¯1),0", "∞"},
      {"÷⌊/0,0×¯1", "¯∞"},
      // Integer folds in their order, with their failures left to the exact road.
      {"-/1ₓ 2ₓ 3ₓ", "2ₓ"},
      {"÷/12ₓ 6ₓ 3ₓ", "6ₓ"},
      {"*/2ₓ 3ₓ 2ₓ", "512ₓ"},
      {"∨/12ₓ 18ₓ", "6ₓ"},
      {"∧/¯4ₓ 6ₓ", "¯12ₓ"},
      {"=/2ₓ 2ₓ 2ₓ", "$f"},
      {"⌈/70000ₓ ¯5ₓ", "70000ₓ"},
      // Seeded scans take the seed on the left, first axis too.
      {"10ₓ-\\1ₓ 2ₓ 3ₓ", "<9ₓ 7ₓ 4ₓ>"},
      {"100ₓ+\\10ₓ 20ₓ", "<110ₓ 130ₓ>"},
      {"10ₓ+⍀2 2⍴1ₓ 2ₓ 3ₓ 4ₓ", "2,2,:<11ₓ 12ₓ 14ₓ 16ₓ>"},
      {"(1=1)<\\0 1 1=1", "<$f $t $f>"},
      {"=\\3ₓ 3ₓ 1ₓ", "<3ₓ 1ₓ 1ₓ>"},
      {"2.5<\\2.5 3.5 1.5", "<0 1 1>"},
      {"⌊\\3 $n 1", "<3 3 1>"},
      // The inverse scans of = and ≠ go by pairs.
      {"≠\\⁻¹ 1 1 0 1=1", "<$t $f $t $t>"},
      {"(1=1)≠\\⁻¹ 1 1 0 1=1", "<$f $f $t $t>"},
      // +.× with ∞ and 0 is NaN: no zero is skipped.
      {"(1 2⍴∞ 1)+.×2 1⍴0 1", "1,1,:<$n>"},
      // Boolean +.× widens to integers; characters compare by =.
      {"(2 2⍴1 0 1 1=1)+.×2 2⍴1 1 0 1=1", "2,2,:<1ₓ 1ₓ 1ₓ 2ₓ>"},
      {"\"abc\"+.=\"abd\"", "2ₓ"},
      {"(2 3⍴1ₓ 2ₓ 3ₓ 4ₓ 5ₓ 6ₓ)⌈.⌊3 2⍴6ₓ 5ₓ 4ₓ 3ₓ 2ₓ 1ₓ", "2,2,:<2ₓ 2ₓ 4ₓ 4ₓ>"},
  };
  check_alone(cases);
}

// Sentinel stores: the codes decide where a row holds one; a finite step
// whose exact value is a code, and a seed that is one, go the exact road.
TEST(FoldKernels, SentinelExactCases) {
  constexpr int64_t inf = INT64_MAX, ninf = INT64_MIN, nan = INT64_MAX - 1, top = INT64_MAX - 2;
  struct SentinelCase {
    const char* source;
    Dims dims;
    std::vector<int64_t> x;
    const char* expected;
  };
  const SentinelCase cases[] = {
      {"+/x", {3}, {3, inf, 5}, "∞"},
      {"+/x", {3}, {inf, ninf, 1}, "$n"},
      {"+/x", {3}, {1, nan, inf}, "$n"},
      {"-/x", {2}, {5, inf}, "¯∞"},
      {"⌊/x", {3}, {3, nan, 1}, "1ₓ"},
      {"+/x", {2, 2}, {top - 1, 2, inf, 1}, "<9223372036854775806ₓ ∞>"},
      {"+\\x", {3}, {1, inf, 2}, "<1ₓ ∞ ∞>"},
      {"+\\x", {3}, {top, 1, inf}, "<9223372036854775805ₓ 9223372036854775806ₓ ∞>"},
      {"¯9223372036854775807ₓ+\\x", {2}, {1, inf}, "<¯9223372036854775806ₓ ∞>"},
  };
  for (const SentinelCase& c : cases) {
    auto s = session_new();
    ASSERT_TRUE(session_assign_name(*s, "x", array_item_new(c.dims, Storage::integers(buf_from(c.x), true))));
    RunResult r = run_source(*s, c.source, RunOptions{});
    EXPECT_EQ(operator_tests::show(r), c.expected) << c.source;
  }
}

// × of exact numbers multiplies a lane's factors as a tree: the products
// are those of the right fold, past 64 bits, over rationals and along the
// first axis; a float among them keeps the fold's own order.
TEST(FoldKernels, ExactProductsAreTheRightFolds) {
  const char* const sources[] = {"1000⍴2ₓ 3ₓ 5ₓ 7ₓ ¯1ₓ", "(⍳300)*3", "÷1+⍳41", "3 5⍴1ₓ 2ₓ 3ₓ", "4 3 7⍴(2*62)+⍳9",
                                 "1.5,⍳30", "1=⍳7"};
  for (const char* x : sources) {
    auto s = session_new();
    for (const char* f : {"/", "⌿"}) {
      const std::string exact = std::string("×") + f + "(" + x + ")";
      const std::string dfn = std::string("{⍺×⍵}") + f + "(" + x + ")";
      EXPECT_EQ(outcome(*s, exact), outcome(*s, dfn)) << exact;
    }
  }
}

// Running sums are written at the narrowest width that holds them all,
// known before the sums where each row's elements share a sign, found after
// them where not; past 64 bits they go the exact road.
TEST(FoldKernels, RunningSumsTakeTheNarrowestWidth) {
  struct SumCase {
    StorageKind kind;
    Dims dims;
    std::vector<int64_t> x;
    StorageKind width;
    std::vector<int64_t> sums;  // empty: as the item road gives them
  };
  const int64_t big = int64_t(1) << 62;
  const SumCase cases[] = {
      {StorageKind::U8, {4}, {1, 2, 3, 249}, StorageKind::U8, {1, 3, 6, 255}},
      {StorageKind::U8, {4}, {1, 2, 3, 250}, StorageKind::I16, {1, 3, 6, 256}},
      {StorageKind::I16, {3}, {-30000, -2767, -1}, StorageKind::I16, {-30000, -32767, -32768}},
      {StorageKind::I16, {3}, {-30000, -2767, -2}, StorageKind::I32, {-30000, -32767, -32769}},
            // Rows of one sign each: the widest row's ends decide.
      {StorageKind::I32, {2, 2}, {1, 2, -5, -40000}, StorageKind::I32, {1, 3, -5, -40005}},
      // Mixed signs whose bound is wide and whose sums are narrow.
      {StorageKind::I32, {4}, {2000000000, -2000000000, 7, -7}, StorageKind::I32, {2000000000, 0, 7, 0}},
      {StorageKind::I32, {4}, {200000, -200000, 7, -7}, StorageKind::I32, {200000, 0, 7, 0}},
      {StorageKind::I16, {4}, {30000, -30000, 7, -7}, StorageKind::I16, {30000, 0, 7, 0}},
      {StorageKind::I16, {2, 2}, {300, -300, -1, 1}, StorageKind::I16, {300, 0, -1, 0}},
      {StorageKind::I64, {3}, {big, -big, 5}, StorageKind::I64, {big, 0, 5}},
      {StorageKind::I64, {3}, {5, -big, big}, StorageKind::I64, {5, 5 - big, 5}},
      {StorageKind::I64, {4}, {3, -3, 2, 1}, StorageKind::U8, {3, 0, 2, 3}},
      // Past 64 bits: the exact sums.
      {StorageKind::I64, {3}, {big, big, -big}, StorageKind::Mixed, {}},
      {StorageKind::I64, {2}, {-big, -big + 1}, StorageKind::I64, {-big, INT64_MIN + 1}},
  };
  for (const SumCase& c : cases) {
    auto s = session_new();
    Item x = [&]() -> Item {
      switch (c.kind) {
        case StorageKind::U8: {
          std::vector<uint8_t> v(c.x.begin(), c.x.end());
          return array_item_new(c.dims, Storage::integers(buf_from(v)));
        }
        case StorageKind::I16: {
          std::vector<int16_t> v(c.x.begin(), c.x.end());
          return array_item_new(c.dims, Storage::integers(buf_from(v)));
        }
        case StorageKind::I32: {
          std::vector<int32_t> v(c.x.begin(), c.x.end());
          return array_item_new(c.dims, Storage::integers(buf_from(v)));
        }
        default: return array_item_new(c.dims, Storage::integers(buf_from(c.x)));
      }
    }();
    ASSERT_EQ(x.as_array().store().kind(), c.kind);
    ASSERT_TRUE(session_assign_name(*s, "x", x));
    RunResult r = run_source(*s, "+\\x", RunOptions{});
    ASSERT_TRUE(r.value && !r.error) << c.x[0];
    const Array& a = r.value->as_array();
    EXPECT_EQ(a.store().kind(), c.width) << c.x[0] << " " << c.x.back();
    const std::vector<Item> got = read_back(*r.value);
    if (c.sums.empty()) {
      EXPECT_EQ(outcome(*s, "+\\x"), outcome(*s, "{⍺+⍵}\\x")) << c.x[0];
      continue;
    }
    ASSERT_EQ(got.size(), c.sums.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(item_debug(got[i]), item_debug(Item::integer(c.sums[i]))) << i;
  }
}

}  // namespace
}  // namespace kavrel
