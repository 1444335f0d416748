#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>

#include "items.hpp"
#include "kinds_text.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "number/match.hpp"
#include "search/search.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using test::KindCase;
using test::kinded;

constexpr int64_t BIG = int64_t(1) << 60;

// The store kinds of the differential tables, each with a pool of values
// that collide across kinds: signed zeros, tolerant neighbours, integers
// beyond a float's precision, the four codes (as codes and as plain values).
enum class Kind { U8, I16, I32, I64, I64X, Bool, F64, Char, MixedNumbers, MixedOther, Complex, COUNT };

Item make_store(Kind k, size_t n, std::mt19937_64& rng, int64_t spread) {
  auto pick = [&](auto const& pool) { return pool[rng() % std::size(pool)]; };
  switch (k) {
    case Kind::U8: {
      Buf<uint8_t> b;
      for (size_t i = 0; i < n; i++) b.push_back(uint8_t(rng() % 6 * 40));
      return array_item_new(Dims{n}, Storage::integers(std::move(b)));
    }
    case Kind::I16: {
      Buf<int16_t> b;
      for (size_t i = 0; i < n; i++) b.push_back(int16_t(int(rng() % 6) * int(std::min<int64_t>(spread, 6000)) - 3));
      return array_item_new(Dims{n}, Storage::integers(std::move(b)));
    }
    case Kind::I32: {
      Buf<int32_t> b;
      for (size_t i = 0; i < n; i++) b.push_back(int32_t(int64_t(rng() % 8) * spread - 40));
      return array_item_new(Dims{n}, Storage::integers(std::move(b)));
    }
    case Kind::I64: {
      const int64_t pool[] = {0, 1, 2, 40, BIG, BIG + 1, I64_MAX, I64_MIN, SENTINEL_NAN_HIGH, SENTINEL_NAN_LOW};
      Buf<int64_t> b;
      for (size_t i = 0; i < n; i++) b.push_back(rng() % 3 ? int64_t(rng() % 8) * spread : pick(pool));
      return array_item_new(Dims{n}, Storage::integers(std::move(b)));
    }
    case Kind::I64X: {
      const int64_t pool[] = {0, 1, 2, BIG, BIG + 1, I64_MAX, I64_MIN, SENTINEL_NAN_HIGH, SENTINEL_NAN_LOW};
      Buf<int64_t> b;
      for (size_t i = 0; i < n; i++) b.push_back(pick(pool));
      if (n) b[0] = I64_MAX;
      return mark_i64_sentinels(array_item_new(Dims{n}, Storage::integers(std::move(b), true)));
    }
    case Kind::Bool: {
      Buf<uint8_t> b;
      for (size_t i = 0; i < n; i++) b.push_back(uint8_t(rng() % 2));
      return array_item_new(Dims{n}, Storage::booleans(std::move(b)));
    }
    case Kind::F64: {
      // 1 ≈ 1+9e-15 ≈ 1+1.8e-14, but 1 and 1+1.8e-14 are apart.
      const double pool[] = {0.0, -0.0, 1.0, 1.0 + 1e-15, 1.0 + 9e-15, 1.0 + 1.8e-14, 1.0 + 3e-14, 2.0,
                             test::NaN, test::INF, -test::INF, double(BIG), 4.9e-324, 1e300, 40.0, 3.5};
      Buf<double> b;
      for (size_t i = 0; i < n; i++) b.push_back(pick(pool));
      return array_item_new(Dims{n}, Storage::floats(std::move(b)));
    }
    case Kind::Char: {
      Buf<char32_t> b;
      for (size_t i = 0; i < n; i++) b.push_back(char32_t('a' + rng() % 5));
      return array_item_new(Dims{n}, Storage::characters(std::move(b)));
    }
    case Kind::MixedNumbers: {
      const Item pool[] = {test::I(BIG), test::I(BIG + 1), test::F(double(BIG)), test::I(3), test::F(3.0),
                           test::F(3.0 + 4e-15), test::B(true), test::I(1), test::F(test::NaN),
                           item_to_rank0_array(test::I(5)).value(), test::I(5)};
      std::vector<Item> xs;
      for (size_t i = 0; i < n; i++) xs.push_back(pick(pool));
      return test::mixed(std::move(xs));
    }
    case Kind::MixedOther: {
      const Item pool[] = {test::C(U'a'), test::I(1), test::I(2), test::C(U'b'), test::vec({test::I(1), test::I(2)}),
                           test::F(1.0)};
      std::vector<Item> xs;
      for (size_t i = 0; i < n; i++) xs.push_back(pick(pool));
      return test::mixed(std::move(xs));
    }
    case Kind::Complex: {
      Buf<Complex> b;
      for (size_t i = 0; i < n; i++) b.push_back(Complex{double(rng() % 3), double(rng() % 2)});
      return array_item_new(Dims{n}, Storage::complexes(std::move(b)));
    }
    case Kind::COUNT: break;
  }
  return Item::integer(0);
}

std::vector<int64_t> as_vector(const Positions& p) { return std::vector<int64_t>(p.data(), p.data() + p.size()); }

// Every kind against every kind, at the sizes where the ladder changes road,
// held to match_scan_search on the same cells.
TEST(CellSearch, EveryRoadEqualsTheGeneralScan) {
  std::mt19937_64 rng(3);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  // n_t 7/8, n_s 16/17, n_t·n_s 255/256, one searched cell, empty sides.
  // A search longer than the table's range (300, 2000) reads answers made
  // ahead at the result's width; 255 and 256 cells take its two narrowest.
  const std::pair<size_t, size_t> sizes[] = {{7, 40},  {8, 40},   {40, 16},  {40, 17},    {17, 15}, {16, 16},
                                             {255, 1}, {300, 40}, {255, 80}, {256, 2000}, {0, 20},  {20, 0}};
  for (int64_t spread : {int64_t(1), int64_t(146), int64_t(147), int64_t(100000)}) {
    for (auto [n_t, n_s] : sizes) {
      for (int a = 0; a < int(Kind::COUNT); a++) {
        for (int b = 0; b < int(Kind::COUNT); b++) {
          const Item t = make_store(Kind(a), n_t, rng, spread), q = make_store(Kind(b), n_s, rng, spread);
          const CellList table = CellList::items_of(t), searched = CellList::items_of(q);
          const std::vector<int64_t> want = as_vector(match_scan_search(table, searched, ctx).value());
          auto where = [&] { return kinded(t) + " ⍳ " + kinded(q); };
          EXPECT_EQ(as_vector(cell_search(table, searched, ctx).value()), want) << "ladder " << where();
          if (std::optional<Storage> store = typed_positions_store(table, searched, ctx).value()) {
            EXPECT_EQ(store->width(), index_width_for_bound(n_t + 1)) << "store width " << where();
            std::vector<int64_t> got;
            for (size_t i = 0; i < store->size(); i++) got.push_back(item_at(*store, i).as_int());
            EXPECT_EQ(got, want) << "store " << where();
          }
          std::vector<uint8_t> found;
          for (int64_t x : want) found.push_back(x < int64_t(n_t));
          const Buf<uint8_t> mask = found_mask(table, searched, ctx).value();
          EXPECT_EQ(std::vector<uint8_t>(mask.begin(), mask.end()), found) << "found " << where();
          const TypedView vt = value_typed_view(t), vs = value_typed_view(q);
          if (std::optional<TypedPair> p = typed_pair(vt, vs)) {
            EXPECT_EQ(as_vector(typed_linear_search(*p)), want) << "linear " << where();
            EXPECT_EQ(as_vector(typed_hashed_search(*p)), want) << "hashed " << where();
            const Buf<uint8_t> bits = typed_member_mask(*p);
            EXPECT_EQ(std::vector<uint8_t>(bits.begin(), bits.end()), found) << "member " << where();
          }
          std::optional<RealSide> rt = real_side(table), rs = real_side(searched);
          if (rt && rs) {
            EXPECT_EQ(as_vector(float_bucket_search(*rt, *rs, ctx).value()), want) << "bucket " << where();
          }
          const bool real_table =
              vt.kind == StorageKind::Float || (kind_is_integer(vt.kind) && vt.kind != StorageKind::I64Sentinel);
          if (rs && n_s <= 16 && real_table)
            visit_view(vt, [&](auto span, auto) {
              using E = typename decltype(span)::value_type;
              if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, char32_t>) {
                EXPECT_EQ(as_vector(tolerant_index<E>(span, *rs)), want) << "tolerant " << where();
              }
            });
          std::optional<std::vector<double>> nt = cell_numbers(table), ns = cell_numbers(searched);
          if (nt && ns) {
            EXPECT_EQ(as_vector(number_key_search(*nt, *ns, table, searched, ctx).value()), want)
                << "number keys " << where();
          }
        }
      }
    }
  }
}

// Lists of cells (rows of two items from the stores above, each in its
// tightest store): cell hashes, leading-number buckets and the scan.
CellList rows_of(const Item& v) {
  const std::vector<Item> xs = value_ravel_items(v);
  CellList c;
  for (size_t i = 0; i + 1 < xs.size(); i += 2) c.cells.push_back(test::vec({xs[i], xs[i + 1]}));
  return c;
}

TEST(CellSearch, ListsOfCellsEqualTheGeneralScan) {
  std::mt19937_64 rng(4);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (auto [n_t, n_s] : {std::pair<size_t, size_t>{14, 80}, {16, 34}, {60, 60}}) {
    for (int a = 0; a < int(Kind::COUNT); a++) {
      for (int b = 0; b < int(Kind::COUNT); b++) {
        const CellList table = rows_of(make_store(Kind(a), n_t, rng, 1));
        const CellList searched = rows_of(make_store(Kind(b), n_s, rng, 1));
        const std::vector<int64_t> want = as_vector(match_scan_search(table, searched, ctx).value());
        EXPECT_EQ(as_vector(cell_search(table, searched, ctx).value()), want) << a << " ⍳ " << b;
        std::optional<std::vector<double>> nt = cell_numbers(table), ns = cell_numbers(searched);
        if (nt && ns) {
          EXPECT_EQ(as_vector(number_key_search(*nt, *ns, table, searched, ctx).value()), want) << a << " " << b;
        }
      }
      const CellList self = rows_of(make_store(Kind(a), 60, rng, 1));
      const std::vector<int64_t> first = as_vector(index_linear_road(self, ctx).value());
      EXPECT_EQ(as_vector(index_of_cells(self, ctx).value()), first) << a;
      if (std::optional<std::vector<double>> numbers = cell_numbers(self)) {
        EXPECT_EQ(as_vector(index_bucket_road_cells(self, *numbers, ctx).value()), first) << a;
      }
    }
  }
}

// Rows of matrices: the Items roads (cell hashes, leading-number buckets, the scan).
TEST(CellSearch, RowsTakeTheCellRoads) {
  const KindCase cases[] = {
      {"(3 2⍴1 2 3 4 1 2)⍳2 2⍴3 4 1 2", "u8 <1ₓ 0ₓ>"},
      // 8 table rows, 40 searched: past the scan, rows of integers hash.
      {"+/(8 2⍴⍳16)⍳40 2⍴⍳16", "140ₓ"},
      // Floats in rows: buckets of the first item, the rest compared in full.
      // 14 × 20 cells: past the general scan.
      {"(20 2⍴1.5 2 1.5 3)⍳14 2⍴1.5 3.000000000000001 9 9", "u8 <1ₓ 20ₓ 1ₓ 20ₓ 1ₓ 20ₓ 1ₓ 20ₓ 1ₓ 20ₓ 1ₓ 20ₓ 1ₓ 20ₓ>"},
      {"\"abc\"⍳\"cabz\"", "u8 <2ₓ 0ₓ 1ₓ 3ₓ>"},
      {"\"\"⍳\"abc\"", "u8 <0ₓ 0ₓ 0ₓ>"},
      {"3 1 3⍳3", "0ₓ"},
  };
  test::run_kind_cases(cases);
}

// Rows of matrices read as blocks of their stores, against the same rows
// built: every pair of kinds (two integer widths meet widened, other pairs
// go built), rows of one to eighty bytes, the self-search of a side.
TEST(CellSearch, RowBlocksEqualTheBuiltRows) {
  std::mt19937_64 rng(5);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const Kind kinds[] = {Kind::U8, Kind::I16, Kind::I32, Kind::I64, Kind::I64X, Kind::Bool, Kind::F64, Kind::Char};
  auto matrix = [&](Kind k, size_t rows, size_t width) {
    // Few distinct rows: the pool of a kind, a row often repeated whole.
    const Item pool = make_store(k, 4 * width, rng, 1);
    const std::vector<Item> xs = value_ravel_items(pool);
    std::vector<Item> cells;
    for (size_t r = 0; r < rows; ++r) {
      const size_t from = width * (rng() % 4);
      for (size_t c = 0; c < width; ++c) cells.push_back(xs[rng() % 8 == 0 ? rng() % xs.size() : from + c]);
    }
    const Item typed = rows ? array_from_items(Dims{rows * width}, std::move(cells)).value() : make_store(k, 0, rng, 1);
    return value_reshaped(typed, Dims{rows, width}).value();
  };
  for (size_t width : {1, 2, 3, 5, 10})
    for (auto [n_t, n_s] : {std::pair<size_t, size_t>{5, 9}, {40, 300}, {0, 4}, {6, 0}})
      for (Kind a : kinds)
        for (Kind b : kinds) {
          const Item t = matrix(a, n_t, width), q = matrix(b, n_s, width);
          const CellList table = search_cells_of_rank(t, 1).value(), searched = search_cells_of_rank(q, 1).value();
          const CellList built_t = search_cells_built(table), built_s = search_cells_built(searched);
          auto where = [&] { return kinded(t) + " ⍳ " + kinded(q); };
          EXPECT_EQ(table.count(), n_t);
          EXPECT_EQ(as_vector(cell_search(table, searched, ctx).value()),
                    as_vector(match_scan_search(built_t, built_s, ctx).value()))
              << where();
          EXPECT_EQ(as_vector(index_of_cells(table, ctx).value()), as_vector(index_linear_road(built_t, ctx).value()))
              << kinded(t);
        }
  const KindCase cases[] = {
      {"{⍺ ⍵}⌸3 2 2⍴1ₓ 2ₓ 3ₓ 4ₓ 5ₓ 6ₓ 7ₓ 8ₓ 1ₓ 2ₓ 3ₓ 4ₓ", "mixed 2,2,:<u8 2,2,:<1ₓ 2ₓ 3ₓ 4ₓ> u8 <0ₓ 2ₓ> u8 2,2,:<5ₓ 6ₓ 7ₓ 8ₓ> u8 <1ₓ>>"},
      {"∪4 2⍴1ₓ 2ₓ 3ₓ 4ₓ 1ₓ 2ₓ 5ₓ 6ₓ", "u8 3,2,:<1ₓ 2ₓ 3ₓ 4ₓ 5ₓ 6ₓ>"},
      {"(3 2⍴\"abcdab\")⍳2 2⍴\"abba\"", "u8 <0ₓ 3ₓ>"},
      {"+/(100 2⍴⍳7ₓ)⍳(3 2⍴⍳7ₓ)", "3ₓ"},
  };
  test::run_kind_cases(cases);
}

// A small table spread wider than a direct table: values below, inside and
// above its range, repeated table values (the first position wins), on both
// sides of the range the bitmap of the range takes and of a word of bits per
// searched value, on every vector target. Ranges at either end of 32 bits
// meet searched values that wrap past the other end, as the vector blocks'
// 32-bit offsets from the least value would; searches of a block and more
// end on a part of a step; 16-bit searched values meet bits and a direct
// table's answers made ahead.
TEST(CellSearch, SmallTablesOfWideRangeEqualTheScan) {
  struct Case {
    int64_t lo, range;
    size_t n_s;
    bool searched16 = false;
  };
  const Case cases[] = {{1, 999999, 20000},          {-500000, 999999, 20000}, {0, (int64_t(1) << 23) - 1, 200000},
                        {0, int64_t(1) << 23, 200000}, {7, 640000, 9999},        {7, 640000, 10001},
                        {INT32_MIN, 999999, 20001},    {INT32_MAX - 999999, 999999, 16447},
                        {INT32_MAX - 1999, 1999, 5000}, {INT32_MIN, 1999, 77},
                        {-32768, 65535, 70000, true},  {-1000, 2999, 5000, true}, {-1000, 1500, 5003, true}};
  for_each_target([&](const simd::Target&) {
    std::mt19937_64 rng(17);
    for (const Case& c : cases) {
      const auto wrapped = [&](int64_t v) { return c.searched16 ? int64_t(int16_t(v)) : int64_t(int32_t(uint32_t(v))); };
      Buf<int32_t> t;
      for (int i = 0; i < 1000; i++) t.push_back(int32_t(c.lo + int64_t(rng() % uint64_t(c.range + 1))));
      t[0] = int32_t(c.lo);
      t[1] = int32_t(c.lo + c.range);
      t[999] = t[500];
      std::vector<int64_t> q;
      for (size_t i = 0; i < c.n_s; i++)
        q.push_back(i % 2 ? t[rng() % 1000] : wrapped(c.lo - 3 + int64_t(rng() % uint64_t(c.range + 7))));
      q[0] = c.searched16 ? INT16_MIN : INT32_MIN;
      q[2] = c.searched16 ? INT16_MAX : INT32_MAX;
      const Item table = array_item_new(Dims{t.size()}, Storage::integers(std::move(t)));
      const Item searched = c.searched16 ? test::typed<int16_t>(std::vector<int16_t>(q.begin(), q.end()))
                                         : test::typed<int32_t>(std::vector<int32_t>(q.begin(), q.end()));
      const std::optional<TypedPair> p = typed_pair(value_typed_view(table), value_typed_view(searched));
      ASSERT_TRUE(p);
      ASSERT_EQ(p->searched_kind, c.searched16 ? StorageKind::I16 : StorageKind::I32);
      const std::vector<int64_t> want = as_vector(typed_linear_search(*p));
      EXPECT_EQ(as_vector(typed_hashed_search(*p)), want) << c.lo << " " << c.range << " " << c.n_s;
      const Buf<uint8_t> bits = typed_member_mask(*p);
      for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(bits[i], want[i] < 1000) << c.lo << " " << c.range << " " << c.n_s << " at " << i;
    }
  });
}

// A plain 64-bit 9223372036854775807 is an integer; in a sentinel store the
// same bits are ∞. They never meet on a typed road, at any size.
TEST(CellSearch, PlainCodesNeverMeetSentinelCodes) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (size_t n : {size_t(4), size_t(40)}) {
    Buf<int64_t> plain, flagged;
    for (size_t i = 0; i < n; i++) plain.push_back(int64_t(i) % 2 ? I64_MAX : SENTINEL_NAN_HIGH);
    for (size_t i = 0; i < n; i++) flagged.push_back(int64_t(i) % 2 ? I64_MAX : SENTINEL_NAN_LOW);
    const Item p = array_item_new(Dims{n}, Storage::integers(std::move(plain)));
    const Item f = mark_i64_sentinels(array_item_new(Dims{n}, Storage::integers(std::move(flagged), true)));
    ASSERT_EQ(value_typed_view(f).kind, StorageKind::I64Sentinel);
    for (auto [t, q] : {std::pair{&p, &f}, std::pair{&f, &p}}) {
      const Positions got = cell_search(CellList::items_of(*t), CellList::items_of(*q), ctx).value();
      for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], int64_t(n)) << n << " at " << i;
    }
    // The two NaN codes are one value, in the self-search too.
    const Positions self = cell_search(CellList::items_of(f), CellList::items_of(f), ctx).value();
    for (size_t i = 0; i < n; i++) EXPECT_EQ(self[i], int64_t(i % 2)) << n;
  }
}

// A search and a self-search of v, with an interrupt already raised, end
// with its error.
void expect_searches_interrupted(const Item& v) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const CellList cells = CellList::items_of(v);
  s->control.interrupt->store(true);
  const Result<Positions> found = cell_search(cells, cells, ctx);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "evaluation interrupted");
  const Result<Positions> first = index_of_cells(cells, ctx);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "evaluation interrupted");
  const Result<Buf<uint8_t>> mask = unique_mask_kernel(cells, ctx);
  ASSERT_FALSE(mask);
  EXPECT_EQ(mask.error().message, "evaluation interrupted");
}

// The bucket roads poll once per cell: an interrupt ends them with its error.
TEST(CellSearch, InterruptEndsTheBucketRoads) {
  std::vector<double> xs(500);
  for (size_t i = 0; i < xs.size(); i++) xs[i] = 0.5 + double(i);
  expect_searches_interrupted(test::typed<double>(xs));
}

// Index-of written straight into the result's store, past the 16-bit
// bound: from the direct table's answers made ahead and from the hash map,
// as cell_search finds them; an interrupt ends it with its error.
TEST(CellSearch, PositionsStoreOfALargeTable) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  std::mt19937_64 rng(5);
  for (int64_t spread : {int64_t(1), int64_t(1) << 40}) {
    Buf<int64_t> t, q;
    for (size_t i = 0; i < 40000; i++) t.push_back(int64_t(rng() % 60000) * spread - 7);
    for (size_t i = 0; i < 70000; i++) q.push_back(int64_t(rng() % 61000) * spread - 7);
    const Item tv = array_item_new(Dims{40000}, Storage::integers(std::move(t)));
    const Item qv = array_item_new(Dims{70000}, Storage::integers(std::move(q)));
    const CellList table = CellList::items_of(tv), searched = CellList::items_of(qv);
    const std::vector<int64_t> want = as_vector(cell_search(table, searched, ctx).value());
    const std::optional<Storage> store = typed_positions_store(table, searched, ctx).value();
    ASSERT_TRUE(store) << spread;
    ASSERT_EQ(store->width(), IntegerWidth::I32) << spread;
    const std::span<const int32_t> got = store->elems<int32_t>();
    EXPECT_EQ(std::vector<int64_t>(got.begin(), got.end()), want) << spread;
    EXPECT_TRUE(std::find(want.begin(), want.end(), 40000) != want.end()) << spread;
    s->control.interrupt->store(true);
    const Result<std::optional<Storage>> stopped = typed_positions_store(table, searched, ctx);
    ASSERT_FALSE(stopped) << spread;
    EXPECT_EQ(stopped.error().message, "evaluation interrupted");
    s->control.interrupt->store(false);
  }
}

// ---------------------------------------------------------------------------
// Index of cells, the unique mask and the groups

// Each cell's class is that of the first representative it matches, and a
// representative is a cell that matched none before it: with tolerance not
// transitive, this is not the first cell it matches.
void expect_representatives(const CellList& cells, const std::vector<int64_t>& first, const CallContext& ctx,
                            const std::string& what) {
  const MatchContext mc = call_match_context(ctx);
  ASSERT_EQ(first.size(), cells.count()) << what;
  for (size_t i = 0; i < first.size(); i++) {
    const int64_t f = first[i];
    ASSERT_TRUE(f >= 0 && f <= int64_t(i) && first[size_t(f)] == f) << what << " at " << i;
    EXPECT_TRUE(values_match(cells.at(size_t(f)), cells.at(i), mc).value()) << what << " at " << i;
    for (int64_t r = 0; r < f; r++) {
      if (first[size_t(r)] == r) {
        EXPECT_FALSE(values_match(cells.at(size_t(r)), cells.at(i), mc).value()) << what << " at " << i;
      }
    }
  }
}

// Every road of the self-search gives the linear road's answer.
TEST(IndexOfCells, EveryRoadEqualsTheLinearRoad) {
  std::mt19937_64 rng(9);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (int64_t spread : {int64_t(1), int64_t(146), int64_t(147), int64_t(100000)}) {
    for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(20), size_t(700)}) {
      for (int a = 0; a < int(Kind::COUNT); a++) {
        const Item v = make_store(Kind(a), n, rng, spread);
        const CellList cells = CellList::items_of(v);
        const std::vector<int64_t> want = as_vector(index_linear_road(cells, ctx).value());
        if (n <= 20) expect_representatives(cells, want, ctx, kinded(v));
        EXPECT_EQ(as_vector(index_of_cells(cells, ctx).value()), want) << kinded(v);
        Buf<uint8_t> mask = unique_mask_kernel(cells, ctx).value();
        for (size_t i = 0; i < n; i++) EXPECT_EQ(mask[i], want[i] == int64_t(i)) << kinded(v) << " at " << i;
        const TypedView view = value_typed_view(v);
        if (std::optional<Positions> typed = index_typed_road(view)) {
          EXPECT_EQ(as_vector(*typed), want) << kinded(v);
        }
        if (std::optional<std::vector<uint64_t>> keys = cell_hashes(cells, 0, n, draw_hash_seed())) {
          EXPECT_EQ(as_vector(index_exact_road(cells, *keys, ctx).value()), want) << kinded(v);
        }
        if (std::optional<RealSide> side = real_side(cells)) {
          EXPECT_EQ(as_vector(index_bucket_road_numbers(*side, ctx).value()), want) << kinded(v);
        }
        if (std::optional<std::vector<double>> numbers = cell_numbers(cells)) {
          EXPECT_EQ(as_vector(index_bucket_road_cells(cells, *numbers, ctx).value()), want) << kinded(v);
        }
      }
    }
  }
}

// Near-equal floats chain (x ≈ x+δ ≈ x+2δ, x and x+2δ apart) at every
// scale and sign: whole float and mixed stores, and rows led by them, hold
// every road to the linear one.
TEST(IndexOfCells, ChainsOfNearEqualFloatsOnEveryRoad) {
  std::mt19937_64 rng(12);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const double scales[] = {1.0, -3.0, 1e-300, 7e300, 0.1};
  for (size_t n : {size_t(3), size_t(15), size_t(16), size_t(40), size_t(300)}) {
    for (int round = 0; round < 8; round++) {
      const double scale = scales[size_t(round) % std::size(scales)];
      std::vector<double> xs(n);
      for (double& x : xs) x = scale * (1.0 + double(rng() % (round < 4 ? 4 : 40)) * 6e-15);
      const Item floats = test::typed<double>(xs);
      std::vector<Item> mixed_items;
      for (double x : xs) mixed_items.push_back(rng() % 5 == 0 && scale == 1.0 ? test::I(1) : test::F(x));
      const Item mixed = test::mixed(mixed_items);
      CellList rows;
      for (size_t i = 0; i < n; i++) rows.cells.push_back(test::vec({test::F(xs[i]), test::I(int64_t(rng() % 2))}));
      const std::string what = std::to_string(n) + " at " + std::to_string(scale);
      for (const CellList& cells : {CellList::items_of(floats), CellList::items_of(mixed), rows}) {
        const std::vector<int64_t> want = as_vector(index_linear_road(cells, ctx).value());
        if (n <= 40) expect_representatives(cells, want, ctx, what);
        EXPECT_EQ(as_vector(index_of_cells(cells, ctx).value()), want) << what;
        const Buf<uint8_t> mask = unique_mask_kernel(cells, ctx).value();
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(mask[i], want[i] == int64_t(i)) << what << " at " << i;
        if (std::optional<RealSide> side = real_side(cells)) {
          EXPECT_EQ(as_vector(index_bucket_road_numbers(*side, ctx).value()), want) << what;
        }
        if (std::optional<std::vector<double>> numbers = cell_numbers(cells)) {
          EXPECT_EQ(as_vector(index_bucket_road_cells(cells, *numbers, ctx).value()), want) << what;
        }
      }
    }
  }
}

// Floats a few dozen steps either side of a number whose low bits are
// zero straddle the edge of every bucket size: each tolerant partner of a
// value may lie across it. The unique mask, which keeps only the heads,
// holds to the linear road.
TEST(IndexOfCells, UniqueMaskAcrossBucketEdges) {
  std::mt19937_64 rng(21);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (double edge : {1.0, -1.0, 1.5, -0x1p-1000, 0x1p1000}) {
    std::vector<double> xs(400);
    for (double& x : xs) {
      const int64_t steps = int64_t(rng() % 301) - 150;
      x = std::bit_cast<double>(std::bit_cast<uint64_t>(edge) + uint64_t(steps));
    }
    const Item v = test::typed<double>(xs);
    const CellList cells = CellList::items_of(v);
    const std::vector<int64_t> want = as_vector(index_linear_road(cells, ctx).value());
    EXPECT_EQ(as_vector(index_of_cells(cells, ctx).value()), want) << edge;
    const Buf<uint8_t> mask = unique_mask_kernel(cells, ctx).value();
    for (size_t i = 0; i < xs.size(); i++) EXPECT_EQ(mask[i], want[i] == int64_t(i)) << edge << " at " << i;
  }
}

TEST(IndexOfCells, FirstMatchingCellAndTheFaults) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  // a ≈ b ≈ c but not a ≈ c: b is no representative, so c heads a class.
  std::vector<Item> xs{test::F(1.0), test::F(1.0 + 8e-15), test::F(1.0 + 1.6e-14)};
  for (int i = 0; i < 20; i++) xs.push_back(test::F(100.0 + i));
  const Item v = test::vec(xs);
  const Positions first = index_of_cells(CellList::items_of(v), ctx).value();
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(first[2], 2);
  const Positions short_first = index_of_cells(CellList::items_of(test::vec({xs[0], xs[1], xs[2]})), ctx).value();
  EXPECT_EQ(as_vector(short_first), (std::vector<int64_t>{0, 0, 2}));
  // 2^60 and 2^60+1 in a mixed store stay two classes; a rank-0 array 5 is not the number 5.
  std::vector<Item> ys{test::I(BIG), test::I(BIG + 1), test::F(double(BIG)), item_to_rank0_array(test::I(5)).value(),
                       test::I(5)};
  for (int i = 0; i < 20; i++) ys.push_back(test::F(0.5 + i));
  const Positions mixed = index_of_cells(CellList::items_of(test::mixed(ys)), ctx).value();
  EXPECT_EQ(mixed[1], 1);
  EXPECT_EQ(mixed[2], 0);
  EXPECT_EQ(mixed[4], 4);
  const KindCase cases[] = {
      {"≠3 1 3 2 1", "bool <$t $t $f $t $f>"},
      {"≠⍬", "bool <>"},
      {"≠5", "bool <$t>"},
      {"≠2 2⍴1 2 1 2", "bool <$t $f>"},
      {"+/≠20⍴1 1.000000000000001 0.999999999999999", "1ₓ"},
  };
  test::run_kind_cases(cases);
}

// Complex numbers crowding one another at every scale: tolerant neighbours
// in chains along either part (one part far below the other, both alike),
// across the edges of a binade and of the grid's cells, near the smallest
// and the largest floats, with zeros of each sign, infinities, the float
// NaN, NaN parts that match nothing and reals among them. Searches of
// complex numbers in complex numbers and in reals, and the reverse, and the
// self-search, held to the general roads.
TEST(ComplexSearch, EveryRoadEqualsTheGeneralOnes) {
  std::mt19937_64 rng(31);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  using test::INF, test::NaN;
  const Complex specials[] = {{0, 0}, {-0.0, 0}, {0, -0.0}, {INF, 0}, {INF, -0.0}, {INF, 1}, {-INF, INF},
                              {NaN, 0}, {-NaN, -0.0}, {NaN, 1}, {1, NaN}, {4.9e-324, 0}, {0, -4.9e-324}};
  // A centre's parts, as multiples of a scale: a part of 2^-30 past 1 sits on a cell's edge.
  const std::pair<double, double> shapes[] = {{1, 0}, {1, 1}, {-1, 1e-20}, {1e-20, -1}, {1 + 0x1p-30, 0.5},
                                              {1, -1 + 0x1p-30}, {0.75, 0.25}};
  const double scales[] = {1.0, 0x1p40, 0x1p-1000, 0x1p-1015, 1e-310, 0x1p1020, 3.0};
  for (int round = 0; round < 70; round++) {
    const auto [u, v] = shapes[size_t(round) % std::size(shapes)];
    const double scale = scales[size_t(round / 7) % std::size(scales)];
    const Complex centre{u * scale, v * scale};
    const double step = std::hypot(centre.re, centre.im) * 6e-15;
    const size_t n = 16 + rng() % 160;
    std::vector<Complex> zs(n);
    for (Complex& z : zs) {
      if (rng() % 12 == 0) {
        z = specials[rng() % std::size(specials)];
        continue;
      }
      // Up to four steps along either part or both: neighbours match, the ends of a chain not.
      const double a = double(int(rng() % 9) - 4) * step, b = double(int(rng() % 9) - 4) * step;
      z = {centre.re + (rng() % 3 ? a : 0), rng() % 5 ? centre.im + b : 0.0};
    }
    std::vector<double> reals(n);
    for (size_t i = 0; i < n; i++) reals[i] = rng() % 4 ? zs[i].re : zs[i].im;
    const Item complexes = test::typed(zs), floats = test::typed(reals);
    const Item halves = test::typed(std::vector<Complex>(zs.begin(), zs.begin() + long(n / 2)));
    const std::string what = "round " + std::to_string(round);
    const CellList all = CellList::items_of(complexes);
    for (const auto& [t, q] : {std::pair{complexes, halves}, std::pair{halves, complexes}, std::pair{complexes, floats},
                               std::pair{floats, complexes}}) {
      const CellList table = CellList::items_of(t), searched = CellList::items_of(q);
      const std::vector<int64_t> want = as_vector(match_scan_search(table, searched, ctx).value());
      EXPECT_EQ(as_vector(cell_search(table, searched, ctx).value()), want) << what << " " << kinded(t) << " ⍳ " << kinded(q);
      const ComplexSide ct = *complex_side(value_typed_view(t)), cq = *complex_side(value_typed_view(q));
      EXPECT_EQ(as_vector(complex_table_search(ct.values, cq.values, ctx).value()), want) << what;
    }
    const std::vector<int64_t> want = as_vector(index_linear_road(all, ctx).value());
    EXPECT_EQ(as_vector(index_of_cells(all, ctx).value()), want) << what;
    EXPECT_EQ(as_vector(complex_first_positions(zs, ctx).value()), want) << what;
    const Buf<uint8_t> mask = unique_mask_kernel(all, ctx).value();
    for (size_t i = 0; i < n; i++) EXPECT_EQ(mask[i], want[i] == int64_t(i)) << what << " at " << i;
  }
}

TEST(ComplexSearch, InterruptEndsBothRoads) {
  std::vector<Complex> zs(500);
  for (size_t i = 0; i < zs.size(); i++) zs[i] = {0.5 + double(i), 1.0};
  expect_searches_interrupted(test::typed(zs));
}

// ---------------------------------------------------------------------------
// The index structures

TEST(HashIndex, FloatBucketsAndNeighbours) {
  const uint64_t k54 = uint64_t(1) << 54;
  EXPECT_EQ(bucket_keys(0.0).key, k54);
  EXPECT_EQ(bucket_keys(-0.0).key, k54);
  EXPECT_EQ(bucket_keys(4.9e-324).key, k54);
  EXPECT_EQ(bucket_keys(-4.9e-324).key, k54 - 1);
  EXPECT_EQ(bucket_keys(-4.9e-324).neighbour, k54);
  const BucketKey one = bucket_keys(1.0), next = bucket_keys(1.0 + 0x1p-52);
  EXPECT_EQ(one.key, next.key);
  EXPECT_EQ(one.neighbour, one.key - 1);
  EXPECT_EQ(bucket_keys(test::NaN).key, (uint64_t(1) << 55) - 1);
  EXPECT_EQ(bucket_keys(-test::NaN).neighbour, uint64_t(1) << 55);
  EXPECT_EQ(bucket_keys(-test::INF).key, (uint64_t(1) << 43) - 1);
  const BucketKey inf = bucket_keys(test::INF), max = bucket_keys(1.7976931348623157e308);
  EXPECT_NE(inf.key, max.key);
  EXPECT_EQ(inf.neighbour, max.key);
  EXPECT_EQ(max.neighbour, inf.key);
}

TEST(HashIndex, DirectTableByTheRangeRule) {
  auto build = [](int64_t span, size_t n) {
    std::vector<int32_t> xs(n, 7);
    xs[n / 2] = int32_t(7 + span);
    return FirstIndexMap::build(std::span<const int32_t>(xs)).direct();
  };
  EXPECT_TRUE(build(1023, 20));
  EXPECT_FALSE(build(1024, 20));
  EXPECT_TRUE(build(1999, 1000));
  EXPECT_FALSE(build(2000, 1000));
  const std::vector<int64_t> extremes{I64_MIN, 0, I64_MAX};
  const FirstIndexMap wide = FirstIndexMap::build(std::span<const int64_t>(extremes));
  EXPECT_FALSE(wide.direct());
  for (size_t i = 0; i < extremes.size(); ++i) EXPECT_EQ(wide.find(extremes[i]), i);
  const std::vector<uint8_t> bits{0, 0, 1, 0, 1};
  const FirstIndexMap narrow = FirstIndexMap::build(std::span<const uint8_t>(bits));
  EXPECT_EQ(narrow.find(0), 0u);
  EXPECT_EQ(narrow.find(1), 2u);
  // Seeds differ from table to table.
  EXPECT_NE(draw_hash_seed(), draw_hash_seed());
}

// The range taken by vector lanes, against a plain scan, for every width
// and tail of a vector's lanes, on every loop target; and the direct
// table, whether its values all appear early (read no further) or one
// appears only at the end, or a sentinel store's second NaN code stands in
// the range for the first.
TEST(HashIndex, DirectTableRangesAndFirstPositions) {
  std::mt19937_64 rng(61);
  const auto check = [&](auto zero, const char* kind) {
    using T = decltype(zero);
    for (size_t n : {size_t(1), size_t(7), size_t(31), size_t(64), size_t(65), size_t(200)}) {
      std::vector<T> xs(n);
      for (T& x : xs) x = T(rng());
      xs[rng() % n] = std::numeric_limits<T>::min();
      int64_t lo = int64_t(xs[0]), hi = lo;
      for (T x : xs) lo = std::min(lo, int64_t(x)), hi = std::max(hi, int64_t(x));
      for_each_target([&](const simd::Target&) {
        EXPECT_EQ(widened_range(std::span<const T>(xs), false), std::pair(lo, hi)) << kind << " " << n;
      });
    }
  };
  check(uint8_t{}, "u8");
  check(int16_t{}, "i16");
  check(int32_t{}, "i32");
  check(int64_t{}, "i64");
  check(char32_t{}, "char");

  const auto firsts = [](const std::vector<int64_t>& xs, bool sentinels) {
    std::map<int64_t, uint64_t> want;
    for (size_t i = 0; i < xs.size(); i++) want.emplace(widen_element(xs[i], sentinels), i);
    return want;
  };
  std::vector<int64_t> early(4000), late(4000);
  for (size_t i = 0; i < early.size(); i++) early[i] = late[i] = int64_t(rng() % 10) - 3;
  late.push_back(7);
  std::vector<int64_t> codes{SENTINEL_NAN_HIGH - 3, SENTINEL_NAN_LOW, SENTINEL_NAN_HIGH - 1, SENTINEL_NAN_HIGH};
  for (size_t i = 0; i < 3000; i++) codes.push_back(SENTINEL_NAN_HIGH - int64_t(rng() % 4));
  for (const auto& [xs, sentinels] : {std::pair{early, false}, std::pair{late, false}, std::pair{codes, true}})
    for_each_target([&](const simd::Target&) {
      const FirstIndexMap m = FirstIndexMap::build(std::span<const int64_t>(xs), sentinels);
      ASSERT_TRUE(m.direct());
      size_t held = 0;
      m.for_each_held([&](uint64_t) { held++; });
      const std::map<int64_t, uint64_t> want = firsts(xs, sentinels);
      EXPECT_EQ(held, want.size());
      for (const auto& [v, p] : want) EXPECT_EQ(m.find(v), p) << v;
      EXPECT_EQ(m.find(8), NO_FIRST_POSITION);
    });
}

// Tables for more keys than they start with grow as the keys come, by
// steps or at once: few distinct values, a share that grows them by steps,
// and all distinct, on the integers' map and set, the float tables (values
// 64 floats apart: near, never tolerantly equal), the chains of rows, and
// the complex tables, each held to the first positions counted plainly.
TEST(HashIndex, GrowingTablesKeepEveryFirstPosition) {
  std::mt19937_64 rng(71);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  constexpr size_t N = 300000;
  for (size_t distinct : {size_t(7), size_t(40000), N}) {
    std::vector<uint64_t> keys(N);
    for (size_t i = 0; i < N; i++) keys[i] = distinct == N ? i * 7919 % N : rng() % distinct;
    std::map<uint64_t, int64_t> at;
    std::vector<int64_t> want(N);
    for (size_t i = 0; i < N; i++) want[i] = at.emplace(keys[i], int64_t(i)).first->second;
    Buf<int64_t> wide, rows;
    Buf<double> near;
    Buf<Complex> zs;
    for (const uint64_t k : keys) {
      wide.push_back(int64_t(k) * 1000003 - 5);
      near.push_back(std::bit_cast<double>(std::bit_cast<uint64_t>(1.0) + 64 * k));
      zs.push_back(Complex{double(k), 0.5});
      rows.push_back(int64_t(k) << 40), rows.push_back(-(int64_t(k) << 30));
    }
    const Item values[] = {array_item_new(Dims{N}, Storage::integers(std::move(wide))),
                           array_item_new(Dims{N}, Storage::floats(std::move(near))),
                           array_item_new(Dims{N}, Storage::complexes(std::move(zs)))};
    for (const Item& v : values) {
      const CellList cells = CellList::items_of(v);
      EXPECT_EQ(as_vector(index_of_cells(cells, ctx).value()), want) << kinded(v) << " " << distinct;
      EXPECT_EQ(as_vector(cell_search(cells, cells, ctx).value()), want) << kinded(v) << " " << distinct;
      const Buf<uint8_t> mask = unique_mask_kernel(cells, ctx).value();
      for (size_t i = 0; i < N; i++) ASSERT_EQ(mask[i], want[i] == int64_t(i)) << kinded(v) << " " << distinct;
    }
    const Item m = array_item_new(Dims{N, 2}, Storage::integers(std::move(rows)));
    const CellList blocks = search_cells_of_rank(m, 1).value();
    EXPECT_EQ(as_vector(index_of_cells(blocks, ctx).value()), want) << distinct;
    EXPECT_EQ(as_vector(cell_search(blocks, blocks, ctx).value()), want) << distinct;
  }
}

TEST(HashIndex, NumbersOfCells) {
  auto s = session_new();
  auto v = [&](const char* src) { return run_source(*s, src, RunOptions{}).value.value(); };
  EXPECT_EQ(cell_number_of(v("3 7")), 3.0);
  EXPECT_EQ(cell_number_of(v("2.5")), 2.5);
  EXPECT_FALSE(cell_number_of(v("⍬")));
  EXPECT_FALSE(cell_number_of(v("'a' 1")));
  EXPECT_FALSE(single_number_of(v("1ₓ÷3ₓ")));
  const Item rank0 = item_to_rank0_array(test::F(2.5)).value();
  EXPECT_EQ(single_number_of(rank0), 2.5);
  EXPECT_FALSE(scalar_number_of(rank0));  // never placed among numbers, which it cannot match
}

}  // namespace
}  // namespace kavrel
