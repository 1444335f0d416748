// Searches of float stores by flat tables (whole floats as integers, a table
// of distinct values by bucket, a large table by parts of its buckets, or
// with both sides graded and walked together where its values crowd)
// against a plain scan with the tolerant test: the first position that
// matches, the table's count where none does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "eval_harness.hpp"
#include "items.hpp"
#include "search/hash_index.hpp"
#include "search/search.hpp"

namespace kavrel {
namespace {

std::vector<int64_t> as_vector(const Buf<int64_t>& p) { return {p.begin(), p.end()}; }

Item floats(const std::vector<double>& xs) {
  Buf<double> b;
  for (double x : xs) b.push_back(x);
  return array_item_new(Dims{xs.size()}, Storage::floats(std::move(b)));
}

// The first table position tolerantly equal to each searched value.
std::vector<int64_t> scanned(const std::vector<double>& table, const std::vector<double>& searched) {
  std::vector<int64_t> out;
  for (double x : searched) {
    size_t p = 0;
    while (p < table.size() && !tolerant_float_equal(table[p], x)) p++;
    out.push_back(int64_t(p));
  }
  return out;
}

// For each value the first earlier class head it matches, else itself.
std::vector<int64_t> classes(const std::vector<double>& xs) {
  std::vector<int64_t> out, heads;
  for (size_t i = 0; i < xs.size(); i++) {
    int64_t found = int64_t(i);
    for (int64_t h : heads)
      if (tolerant_float_equal(xs[size_t(h)], xs[i])) {
        found = h;
        break;
      }
    if (found == int64_t(i)) heads.push_back(found);
    out.push_back(found);
  }
  return out;
}

// Values with partners within the tolerance (and just past it), both zeros,
// NaN, infinities, subnormals, large and negative values.
std::vector<double> draw(std::mt19937_64& rng, size_t n, bool whole) {
  const double near[] = {0.0,  -0.0,   1.0,    1.0 + 1e-15, 1.0 + 9e-15, 1.0 + 1.8e-14, 1.0 - 6e-15, 2.0,
                         -3.0, 3.5,    1e300,  -1e300,      4.9e-324,    -4.9e-324,     1e-310,      std::nan(""),
                         INFINITY, -INFINITY, 0x1p45, 0x1p45 + 0.25, 1e12 + 0.004, 7e11 + 0.5};
  std::vector<double> out;
  for (size_t i = 0; i < n; i++) {
    const uint64_t r = rng();
    if (whole) out.push_back(double(int64_t(r % 2001) - 1000) * (r % 7 == 0 ? 1e9 : 1.0));
    else if (r % 3 == 0) out.push_back(near[rng() % std::size(near)]);
    else out.push_back(double(int64_t(rng() % 4000) - 2000) * (1.0 + double(rng() % 5) * 4e-15));
  }
  return out;
}

TEST(FloatRoads, SearchesEqualTheScan) {
  std::mt19937_64 rng(29);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  struct Shape {
    size_t n_t, n_s;
    bool whole_table;
  };
  // Whole tables (direct and hashed maps), small tables of slots, and
  // tables past the slots' bound, which are graded and walked.
  for (Shape sh : {Shape{40, 300, true}, Shape{5000, 3000, true}, Shape{40, 300, false}, Shape{3000, 3000, false},
                   Shape{70000, 4000, false}}) {
    const std::vector<double> t = draw(rng, sh.n_t, sh.whole_table);
    std::vector<double> q = draw(rng, sh.n_s, false);
    // Whole values and their near neighbours.
    for (size_t i = 0; i < sh.n_s / 4; i++) {
      const double w = t[rng() % t.size()];
      q.push_back(rng() % 2 ? w : w * (1 + 5e-15) + (rng() % 3 == 0 ? 1e-3 : 0));
    }
    const Item tv = floats(t), qv = floats(q);
    const std::vector<int64_t> got = as_vector(cell_search(CellList::items_of(tv), CellList::items_of(qv), ctx).value());
    EXPECT_EQ(got, scanned(t, q)) << sh.n_t << " " << sh.whole_table;
    const Buf<uint8_t> member = found_mask(CellList::items_of(tv), CellList::items_of(qv), ctx).value();
    for (size_t j = 0; j < q.size(); j++) ASSERT_EQ(member[j], got[j] < int64_t(t.size())) << j;
  }
}

// Integers searched in whole floats, and floats in integers, as the floats
// the integers stand for.
TEST(FloatRoads, IntegersAndWholeFloatsMeet) {
  std::mt19937_64 rng(31);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const std::vector<double> t = draw(rng, 500, true);
  std::vector<double> q = draw(rng, 400, false);
  Buf<int32_t> ints;
  std::vector<double> int_values;
  for (size_t i = 0; i < 400; i++) {
    const int32_t v = int32_t(int64_t(rng() % 2001) - 1000);
    ints.push_back(v);
    int_values.push_back(double(v));
  }
  const Item tv = floats(t), qv = floats(q), iv = array_item_new(Dims{400}, Storage::integers(std::move(ints)));
  EXPECT_EQ(as_vector(cell_search(CellList::items_of(tv), CellList::items_of(iv), ctx).value()), scanned(t, int_values));
  EXPECT_EQ(as_vector(cell_search(CellList::items_of(iv), CellList::items_of(qv), ctx).value()), scanned(int_values, q));
}

TEST(FloatRoads, SelfSearchesEqualTheClasses) {
  std::mt19937_64 rng(37);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (bool whole : {true, false})
    for (size_t n : {size_t(20), size_t(3000)}) {
      std::vector<double> xs = draw(rng, n, whole);
      // Three in a row each within the tolerance of the next but not of the one after.
      if (!whole) xs.insert(xs.begin(), {1.0, 1.0 + 9e-15, 1.0 + 1.8e-14});
      const Item v = floats(xs);
      const std::vector<int64_t> want = classes(xs);
      EXPECT_EQ(as_vector(index_of_cells(CellList::items_of(v), ctx).value()), want) << n << " " << whole;
      const Buf<uint8_t> mask = unique_mask_kernel(CellList::items_of(v), ctx).value();
      for (size_t i = 0; i < xs.size(); i++) ASSERT_EQ(mask[i], want[i] == int64_t(i)) << i;
    }
}

// The classes as above for many values: a head a value matches lies within
// 2e-14 of its magnitude, so only the heads of that window are tried.
std::vector<int64_t> windowed_classes(const std::vector<double>& xs) {
  std::multimap<double, int64_t> heads;
  int64_t nan_head = -1;
  std::vector<int64_t> out;
  for (size_t i = 0; i < xs.size(); i++) {
    const double x = xs[i];
    int64_t found = int64_t(i);
    if (x != x) {
      found = nan_head < 0 ? found : nan_head;
      if (nan_head < 0) nan_head = found;
      out.push_back(found);
      continue;
    }
    const double r = std::isinf(x) ? 0 : 2e-14 * std::fabs(x);
    for (auto h = heads.lower_bound(x - r); h != heads.end() && h->first <= x + r; ++h)
      if (h->second < found && tolerant_float_equal(h->first, x)) found = h->second;
    if (found == int64_t(i)) heads.emplace(x, found);
    out.push_back(found);
  }
  return out;
}

// The scan above of values in a table, trying only the window where a
// partner may lie.
std::vector<int64_t> windowed_search(const std::vector<double>& table, const std::vector<double>& searched) {
  std::multimap<double, int64_t> at;
  int64_t first_nan = int64_t(table.size());
  for (size_t i = 0; i < table.size(); i++) {
    if (table[i] == table[i]) at.emplace(table[i], int64_t(i));
    else first_nan = std::min(first_nan, int64_t(i));
  }
  std::vector<int64_t> out;
  for (const double x : searched) {
    int64_t found = x == x ? int64_t(table.size()) : first_nan;
    const double r = std::isinf(x) ? 0 : 2e-14 * std::fabs(x);
    if (x == x)
      for (auto t = at.lower_bound(x - r); t != at.end() && t->first <= x + r; ++t)
        if (t->second < found && tolerant_float_equal(t->first, x)) found = t->second;
    out.push_back(found);
  }
  return out;
}

std::vector<int64_t> windowed_scan(const std::vector<double>& xs) { return windowed_search(xs, xs); }

// Distinct values, as measured data mostly is, with a few that meet another
// planted among them, made unique and searched in themselves: equal ones, a chain each within the tolerance of the
// next but not of the one after (its middle first, then its ends), both
// zeros, NaNs, an infinity beside the largest float, and partners either
// side of the edge of a bucket of 512 floats. Also near values for the most
// part, where every value is set against the others: a few groups, and
// values some twenty floats apart, in long chains of near ones.
TEST(FloatRoads, FewNearValuesAmongDistinctOnes) {
  std::mt19937_64 rng(43);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const double edge = std::bit_cast<double>(std::bit_cast<uint64_t>(3.0) | 511) ;
  const std::vector<double> planted = {
      7.25, 7.25, 1.0 + 9e-15, 1.0, 1.0 + 1.8e-14, 0.0, -0.0, std::nan(""), -std::nan(""), DBL_MAX, INFINITY,
      -INFINITY, -DBL_MAX, edge, std::nextafter(edge, 4.0), std::nextafter(std::nextafter(edge, 4.0), 4.0), 7.25,
      -2.5, -2.5 * (1 + 6e-15), 4.9e-324, 4.9e-324};
  for (size_t n : {size_t(3000), size_t(70000)})
    for (int near : {0, 1, 2}) {
      std::vector<double> xs;
      for (size_t i = 0; i < n; i++) {
        const double u = 0.5 + double(rng() >> 11) * 0x1p-53 * 100;
        xs.push_back(near == 0   ? u
                     : near == 1 ? std::floor(u * 10) / 10 * (1 + double(rng() % 4) * 5e-15)
                                 : 1 + u * double(n) * 0x1p-52 / 5);
      }
      for (size_t j = 0; j < planted.size(); j++)
        xs.insert(xs.begin() + ptrdiff_t((j + 1) * n / (planted.size() + 1) + rng() % 8), planted[j]);
      const Item v = floats(xs);
      const std::vector<int64_t> want = windowed_classes(xs);
      if (n == 3000) {
        ASSERT_EQ(want, classes(xs));
        ASSERT_EQ(windowed_scan(xs), scanned(xs, xs));
      }
      // Searched in itself, each value finds the first it matches.
      EXPECT_EQ(as_vector(cell_search(CellList::items_of(v), CellList::items_of(v), ctx).value()), windowed_scan(xs))
          << n << " " << near;
      EXPECT_EQ(as_vector(index_of_cells(CellList::items_of(v), ctx).value()), want) << n << " " << near;
      const Buf<uint8_t> mask = unique_mask_kernel(CellList::items_of(v), ctx).value();
      for (size_t i = 0; i < xs.size(); i++) ASSERT_EQ(mask[i], want[i] == int64_t(i)) << i;
    }
}


// Values far apart but for pairs a float apart that, in sorted order,
// stand at either side of a stretch's edge, first or last, or within one;
// NaNs last. The crowd is those pairs alone.
TEST(FloatRoads, NearPairsAtTheEdgesOfSortedStretches) {
  std::mt19937_64 rng(71);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const size_t n = 5000;
  for (const std::vector<size_t>& pairs :
       {std::vector<size_t>{}, std::vector<size_t>{0, 1023, 2047, 3000, n - 2}, std::vector<size_t>{1024, 4095}}) {
    std::vector<double> xs;
    for (size_t k = 0; k < n; k++) xs.push_back(1.0 + double(k) * 1e-6);
    for (const size_t k : pairs) xs[k + 1] = std::nextafter(xs[k], 2.0);
    xs.push_back(std::nan(""));
    xs.push_back(std::nan(""));
    std::shuffle(xs.begin(), xs.end(), rng);
    const Item v = floats(xs);
    const std::vector<int64_t> want = windowed_classes(xs);
    EXPECT_EQ(as_vector(index_of_cells(CellList::items_of(v), ctx).value()), want);
    const Buf<uint8_t> mask = unique_mask_kernel(CellList::items_of(v), ctx).value();
    size_t kept = 0;
    for (size_t i = 0; i < xs.size(); i++) {
      ASSERT_EQ(mask[i], want[i] == int64_t(i)) << i;
      kept += mask[i];
    }
    EXPECT_EQ(kept, n + 1 - pairs.size());
  }
}

// The float k steps on from x, across zero alike (past the largest, a NaN).
double floats_on(double x, int64_t k) {
  const uint64_t b = std::bit_cast<uint64_t>(x + 0.0);
  const uint64_t u = (b >> 63 ? ~b : b | (uint64_t(1) << 63)) + uint64_t(k);
  return std::bit_cast<double>(u >> 63 ? u & ~(uint64_t(1) << 63) : ~u);
}

// A table past the slots' bound, in parts by bucket or merged where its
// values crowd: values a step inside and outside the tolerance placed on
// either side of buckets' edges (of 512 and of 1024 floats, at and around
// the reach of a partner), repeats of a value where the first must win
// (the later ones nearer), both zeros in either order, infinities beside
// the largest floats, subnormals, whole values among the others, NaN; the
// searched values those and their steps away. Each table's rows against the
// scan, by the search, by both roads apart and as a membership.
TEST(FloatRoads, LargeTablesAtTheTolerancesEdges) {
  std::mt19937_64 rng(53);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  const auto edge_of = [](double x, uint64_t low) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) | low);
  };
  std::vector<double> planted, probes;
  for (double base : {3.0, 1e-300, 7.5e12, -42.0})
    for (uint64_t low : {uint64_t(0), uint64_t(511), uint64_t(1023), uint64_t(1023 - 128), uint64_t(128),
                         uint64_t(127), uint64_t(896)}) {
      const double e = edge_of(base, low);
      planted.push_back(e);
      for (int64_t k : {-200, -131, -129, -92, -91, -90, -45, -1, 1, 45, 90, 91, 92, 129, 131, 200})
        probes.push_back(floats_on(e, k));
    }
  // Later repeats of a value, and nearer partners after farther ones.
  const std::vector<double> repeats = {1.0 + 9e-15, 1.0, 1.0 + 9e-15, 1.0 + 1.8e-14, 1.0, 0.0, -0.0, -0.0, 0.0,
                                       -5e-324, 5e-324, 1e-310, DBL_MAX, INFINITY, -INFINITY, -DBL_MAX,
                                       std::nan(""), std::nan(""), 17.0, 17.0 * (1 + 5e-15), 17.0};
  planted.insert(planted.end(), repeats.begin(), repeats.end());
  probes.insert(probes.end(), repeats.begin(), repeats.end());
  probes.insert(probes.end(), {18.0, 17.0 * (1 - 9e-15), std::nextafter(DBL_MAX, 0.0), 1e-320, -0.0});
  struct Shape {
    const char* what;
    size_t n;
    double spacing;  // between the values drawn, in floats (0: drawn at random)
  };
  for (const Shape sh : {Shape{"random", 70000, 0}, Shape{"random, large", 300000, 0}, Shape{"crowded", 70000, 1},
                         Shape{"a few to a bucket", 70000, 40}}) {
    std::vector<double> t;
    for (size_t i = 0; i < sh.n; i++) {
      const double u = double(rng() >> 11) * 0x1p-53;
      t.push_back(sh.spacing == 0 ? (i % 5 == 0 ? std::floor(u * 1000) : u * 1000)
                                  : floats_on(1.0, int64_t(double(i) * sh.spacing)));
    }
    std::shuffle(t.begin(), t.end(), rng);
    for (size_t j = 0; j < planted.size(); j++)
      t.insert(t.begin() + ptrdiff_t((j + 1) * t.size() / (planted.size() + 2)), planted[j]);
    std::vector<double> q = probes;
    for (size_t i = 0; i < 20000; i++) {
      const double v = t[rng() % t.size()];
      q.push_back(i % 3 == 0 ? v : floats_on(v, int64_t(rng() % 201) - 100));
    }
    const std::vector<int64_t> want = windowed_search(t, q);
    ASSERT_EQ(std::vector<int64_t>(want.begin(), want.begin() + ptrdiff_t(probes.size())),
              scanned(t, std::vector<double>(q.begin(), q.begin() + ptrdiff_t(probes.size()))))
        << sh.what;
    const Item tv = floats(t), qv = floats(q);
    EXPECT_EQ(as_vector(cell_search(CellList::items_of(tv), CellList::items_of(qv), ctx).value()), want) << sh.what;
    EXPECT_EQ(as_vector(float_large_table_search(t, q)), want) << sh.what;
    EXPECT_EQ(as_vector(float_merge_search(t, q)), want) << sh.what;
    const Buf<uint8_t> member = found_mask(CellList::items_of(tv), CellList::items_of(qv), ctx).value();
    for (size_t j = 0; j < q.size(); j++) ASSERT_EQ(member[j], want[j] < int64_t(t.size())) << sh.what << " " << j;
  }
}

// Few searched values beside a large table, on either side of the sizes
// where they are filed by bucket and the table read once: values a step
// inside and outside the tolerance either side of buckets' edges (of 512
// floats), repeats in the table where the first must win and a nearer one
// comes later, both zeros, infinities beside the largest floats, NaN, and
// searched values crowded into one bucket; against the windowed scan, as an
// index and as a membership.
TEST(FloatRoads, FewSearchedValuesInALargeTable) {
  std::mt19937_64 rng(59);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  std::vector<double> planted, probes;
  // Below 2 a partner may lie up to 90 floats away.
  for (double base : {3.0, 2 - 0x1p-40, 1e-300, -42.0})
    for (uint64_t low : {uint64_t(0), uint64_t(127), uint64_t(128), uint64_t(383), uint64_t(384), uint64_t(511)}) {
      const double e = std::bit_cast<double>(std::bit_cast<uint64_t>(base) | low);
      planted.push_back(e);
      for (int64_t k : {-129, -92, -91, -90, -89, -80, -70, -60, -45, -1, 1, 45, 60, 70, 80, 89, 90, 91, 92, 129})
        probes.push_back(floats_on(e, k));
    }
  const std::vector<double> repeats = {1.0 + 9e-15, 1.0, 1.0 + 9e-15, 0.0, -0.0, DBL_MAX, INFINITY, -INFINITY,
                                       -DBL_MAX, std::nan(""), 17.0 * (1 + 5e-15), 17.0, std::nan("")};
  planted.insert(planted.end(), repeats.begin(), repeats.end());
  probes.insert(probes.end(), repeats.begin(), repeats.end());
  probes.insert(probes.end(), {-0.0, 17.0 * (1 - 9e-15), std::nextafter(DBL_MAX, 0.0), 1e-320});
  struct Sizes {
    size_t table, searched;
    bool crowded = false;  // the searched values a float apart
  };
  for (const Sizes sz : {Sizes{65536, 4096}, Sizes{65536, 4097}, Sizes{65536, 1}, Sizes{300000, 50},
                         Sizes{300000, 4096}, Sizes{300000, 4097}, Sizes{300000, 40, true}}) {
    std::vector<double> t;
    for (size_t i = 0; i < sz.table - planted.size(); i++) t.push_back(double(rng() >> 11) * 0x1p-53 * 1000);
    for (size_t j = 0; j < planted.size(); j++)
      t.insert(t.begin() + ptrdiff_t((j + 1) * t.size() / (planted.size() + 2)), planted[j]);
    std::vector<double> q;
    for (size_t i = 0; q.size() < sz.searched; i++) {
      const double v = t[rng() % t.size()];
      q.push_back(sz.crowded           ? floats_on(t[1000], int64_t(i))
                  : i < probes.size() ? probes[(i * 7) % probes.size()]
                  : i % 2 == 0        ? v
                                      : floats_on(v, int64_t(rng() % 201) - 100));
    }
    const std::string what = std::to_string(sz.table) + " " + std::to_string(sz.searched);
    const std::vector<int64_t> want = windowed_search(t, q);
    EXPECT_EQ(as_vector(float_large_table_search(t, q)), want) << what;
    const Item tv = floats(t), qv = floats(q);
    EXPECT_EQ(as_vector(cell_search(CellList::items_of(tv), CellList::items_of(qv), ctx).value()), want) << what;
    const Buf<uint8_t> member = found_mask(CellList::items_of(tv), CellList::items_of(qv), ctx).value();
    for (size_t j = 0; j < q.size(); j++) ASSERT_EQ(member[j], want[j] < int64_t(t.size())) << what << " " << j;
  }
}

// The pass that finds whole floats and their range, its lanes and tail alike:
// one stray value anywhere turns the road down, and the least and greatest
// are found wherever they lie.
TEST(FloatRoads, WholeTestSeesEveryPosition) {
  const double strays[] = {0.5, -2.25, std::nan(""), 0x1p53, -INFINITY, 1e300};
  for (size_t len : {1, 7, 8, 9, 17, 33})
    for (size_t at = 0; at < len; at++) {
      std::vector<double> xs(len);
      for (size_t i = 0; i < len; i++) xs[i] = double(int64_t(i % 5) - 2);
      xs[at] = -40;
      xs[len - 1 - at] = at == len - 1 - at ? -40 : 70;
      const auto range = floats_whole(xs);
      ASSERT_TRUE(range) << len << " " << at;
      const auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
      EXPECT_EQ(*range, (std::pair<int64_t, int64_t>{int64_t(*lo), int64_t(*hi)})) << len << " " << at;
      for (double stray : strays) {
        xs[at] = stray;
        EXPECT_FALSE(floats_whole(xs)) << len << " " << at << " " << stray;
      }
    }
}

// Whole floats over several blocks, each block meeting values past the range
// of those after it (its table widened either way) or a range too wide for a
// direct table: their first positions and unique mask as the classes give.
TEST(FloatRoads, WholeFloatsOverManyBlocks) {
  std::mt19937_64 rng(41);
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  for (double spread : {1.0, 1e9}) {
    std::vector<double> xs;
    for (size_t i = 0; i < 60000; i++) {
      const int64_t band = int64_t(6 - i / 10000);  // wider towards the front
      xs.push_back(double((int64_t(rng() % 9) - 4) * band) * (i % 1000 == 7 ? spread : 1.0));
    }
    const Item v = floats(xs);
    const std::vector<int64_t> want = classes(xs);
    EXPECT_EQ(as_vector(index_of_cells(CellList::items_of(v), ctx).value()), want) << spread;
    const Buf<uint8_t> mask = unique_mask_kernel(CellList::items_of(v), ctx).value();
    for (size_t i = 0; i < xs.size(); i++) ASSERT_EQ(mask[i], want[i] == int64_t(i)) << i;
  }
}

}  // namespace
}  // namespace kavrel
