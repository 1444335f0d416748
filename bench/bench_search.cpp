// The typed grade drivers either side of the radix threshold and at 10^7
// cells, and the typed searches behind ⍳ ∊ ≠.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "search/search.hpp"

using namespace kavrel;

// The draw is made in int64_t and only then narrowed to T, because the standard distribution does
// not take uint8_t as its type; lo and hi must therefore fit T. Both bounds are inclusive, so 0
// and 999 give 1000 possible values. A fixed seed gives the same input on each run.
template <class T>
static std::vector<T> random_values(size_t n, int64_t lo, int64_t hi, uint64_t seed = 42) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> d(lo, hi);
  std::vector<T> v(n);
  for (auto& x : v) x = T(d(rng));
  return v;
}

// Args: L, h. Values 0…999 (counting grade for h = 1) unless the name says full.
static void BM_GradeI32Small(benchmark::State& state) {
  // l counts cells and h the elements in each, laid end to end: 10'000'000 by 2 is 20 million
  // elements.
  const uint64_t l = uint64_t(state.range(0)), h = uint64_t(state.range(1));
  const std::vector<int32_t> v = random_values<int32_t>(size_t(l * h), 0, 999);
  for (auto _ : state) benchmark::DoNotOptimize(grade_cells<int32_t>(l, h, v.data(), false));
  // The rate counts cells, not elements, so a run with h = 2 compares with h = 1 per cell ordered.
  state.SetItemsProcessed(int64_t(state.iterations() * l));
}
// h = 16 at 10^7 cells would hold 640 MB of elements; 10^6 cells show the columns' cost.
BENCHMARK(BM_GradeI32Small)->Args({255, 1})->Args({256, 1})->Args({10'000'000, 1})->Args({10'000'000, 2})
    ->Args({1'000'000, 16})->Unit(benchmark::kMillisecond);

static void BM_GradeI32Full(benchmark::State& state) {
  const uint64_t l = uint64_t(state.range(0)), h = uint64_t(state.range(1));
  // Both ends are inclusive, so any of the 2^32 values can come up, against 1000 in
  // BM_GradeI32Small at the same shapes.
  const std::vector<int32_t> v = random_values<int32_t>(size_t(l * h), INT32_MIN, INT32_MAX);
  for (auto _ : state) benchmark::DoNotOptimize(grade_cells<int32_t>(l, h, v.data(), false));
  state.SetItemsProcessed(int64_t(state.iterations() * l));
}
BENCHMARK(BM_GradeI32Full)->Args({255, 1})->Args({256, 1})->Args({10'000'000, 1})->Args({10'000'000, 2})
    ->Unit(benchmark::kMillisecond);

static void BM_GradeU8(benchmark::State& state) {
  const uint64_t l = uint64_t(state.range(0)), h = uint64_t(state.range(1));
  const std::vector<uint8_t> v = random_values<uint8_t>(size_t(l * h), 0, 255);
  for (auto _ : state) benchmark::DoNotOptimize(grade_cells<uint8_t>(l, h, v.data(), false));
  state.SetItemsProcessed(int64_t(state.iterations() * l));
}
// One byte an element keeps 10^7 cells of 16 at 160 MB, so this type can run the wide case at full
// length. With 256 possible values, 10^7 cells of one element hold about 39,000 copies of each, so
// ties are the normal case.
BENCHMARK(BM_GradeU8)->Args({255, 1})->Args({256, 1})->Args({10'000'000, 1})->Args({10'000'000, 2})
    ->Args({10'000'000, 16})->Unit(benchmark::kMillisecond);

static void BM_GradeF64(benchmark::State& state) {
  const uint64_t l = uint64_t(state.range(0)), h = uint64_t(state.range(1));
  std::mt19937_64 rng(7);
  std::normal_distribution<double> d(0.0, 1e6);
  std::vector<double> v(size_t(l * h));
  for (auto& x : v) x = d(rng);
  // The third argument becomes the last flag of grade_cells, which the integer benchmarks leave
  // false.
  for (auto _ : state) benchmark::DoNotOptimize(grade_cells<double>(l, h, v.data(), state.range(2) != 0));
  state.SetItemsProcessed(int64_t(state.iterations() * l));
}
// Sixteen doubles a cell take 128 MB at 10^6 cells; 10^7 would take 1.28 GB.
BENCHMARK(BM_GradeF64)->Args({255, 1, 0})->Args({256, 1, 0})->Args({10'000'000, 1, 0})->Args({10'000'000, 1, 1})
    ->Args({10'000'000, 2, 0})->Args({1'000'000, 16, 0})->Unit(benchmark::kMillisecond);

// 10^7 values 0…999 searched in a table of `range(0)` values.
static void BM_HashedIndexI32(benchmark::State& state) {
  const size_t n_t = size_t(state.range(0));
  // Drawn with repeats, the table holds only about 63% of the values in its range, so some
  // searches find nothing. Its seed differs from that of `searched`: with 1000 entries the ranges
  // are equal, and one seed would make the first 1000 searches repeat the table in order.
  const std::vector<int32_t> table = random_values<int32_t>(n_t, 0, int64_t(n_t) - 1, 1);
  const std::vector<int32_t> searched = random_values<int32_t>(10'000'000, 0, 999, 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(hashed_index<int32_t>(std::span<const int32_t>(table), std::span<const int32_t>(searched)));
  // Only the searched values count as items, though the table is handed over afresh each iteration
  // and any work on it is in the time.
  state.SetItemsProcessed(int64_t(state.iterations() * searched.size()));
}
BENCHMARK(BM_HashedIndexI32)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Spread values: the hashed form of the first-position map.
static void BM_HashedIndexI64Spread(benchmark::State& state) {
  // Halving the bounds keeps hi - lo at 2^63 - 1, which still fits int64_t, while a million draws
  // lie far apart.
  const std::vector<int64_t> table = random_values<int64_t>(1'000'000, INT64_MIN / 2, INT64_MAX / 2, 1);
  // These are first positions in the table, and the loop below swaps each for the value held
  // there, so every search has a match. The upper bound must stay one below the table's size.
  std::vector<int64_t> searched = random_values<int64_t>(10'000'000, 0, 999'999, 2);
  for (auto& x : searched) x = table[size_t(x)];
  for (auto _ : state)
    benchmark::DoNotOptimize(hashed_index<int64_t>(std::span<const int64_t>(table), std::span<const int64_t>(searched)));
  state.SetItemsProcessed(int64_t(state.iterations() * searched.size()));
}
BENCHMARK(BM_HashedIndexI64Spread)->Unit(benchmark::kMillisecond);

static void BM_UniqueMaskI32(benchmark::State& state) {
  const std::vector<int32_t> v = random_values<int32_t>(10'000'000, 0, 999);
  // The size given here is room to fill, not a length: the elements come from push_back, and their
  // number must agree with the Dims below.
  Buf<int32_t> b(v.size());
  for (int32_t x : v) b.push_back(x);
  const Item y = array_item_new(Dims{v.size()}, Storage::integers(std::move(b)));
  for (auto _ : state) benchmark::DoNotOptimize(unique_mask_typed(value_typed_view(y)));
  state.SetItemsProcessed(int64_t(state.iterations() * v.size()));
}
BENCHMARK(BM_UniqueMaskI32)->Unit(benchmark::kMillisecond);

// The values of a vector sorted straight: 2·10^6 floats (args: down, and 1
// for a vector holding a NaN, an infinity and both zeros), or integers of
// the full 32-bit range.
static void BM_SortValuesF64(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> d(0.0, 1e6);
  Buf<double> b;
  for (int i = 0; i < 2'000'000; i++) b.push_back(d(rng));
  // The four special values overwrite fixed positions, so the count stays at 2·10^6. The two zeros
  // compare equal but differ in their sign bit, and a NaN compares false with everything, so plain
  // `<` cannot place either.
  if (state.range(1)) b[5] = std::numeric_limits<double>::quiet_NaN(), b[6] = 1.0 / 0.0, b[7] = -0.0, b[8] = 0.0;
  const Storage s = Storage::floats(std::move(b));
  // The view holds a pointer into `s`, which must outlive it. `s` is const, so each iteration
  // starts from the same unsorted values.
  const TypedView v{StorageKind::Float, s.data(), s.size()};
  for (auto _ : state) benchmark::DoNotOptimize(sort_store_typed(v, state.range(0) != 0));
  state.SetItemsProcessed(int64_t(state.iterations() * v.count));
}
BENCHMARK(BM_SortValuesF64)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMillisecond);

// 2·10^6 floats of other spreads (arg): uniform on [0, 1), whole numbers
// below 1000 (values that repeat), 2^u for u uniform on [-50, 50), the
// normal values already sorted, and uniform on [1, 1 + 2^-20); and normal
// values of other counts (arg).
static void BM_SortValuesF64Spread(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1e6);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Buf<double> b;
  for (int i = 0; i < 2'000'000; i++) {
    // The case numbers are the benchmark's argument. For a draw of 0.25, case 2 gives 2^-25; for
    // 0.5, case 4 gives 1 + 2^-21, so its values share sign and exponent and differ only in the
    // fraction. Argument 3 has no case: it takes the normal values from default and is sorted
    // after the loop.
    switch (state.range(0)) {
      case 0: b.push_back(unit(rng)); break;
      case 1: b.push_back(double(rng() % 1000)); break;
      case 2: b.push_back(std::exp2(unit(rng) * 100 - 50)); break;
      case 4: b.push_back(1 + std::ldexp(unit(rng), -20)); break;
      default: b.push_back(normal(rng));
    }
  }
  // Seed and distribution match BM_SortValuesF64, so this is that benchmark's plain input put in
  // order beforehand, outside the timing.
  if (state.range(0) == 3) std::sort(b.begin(), b.end());
  const Storage s = Storage::floats(std::move(b));
  const TypedView v{StorageKind::Float, s.data(), s.size()};
  for (auto _ : state) benchmark::DoNotOptimize(sort_store_typed(v, false));
  state.SetItemsProcessed(int64_t(state.iterations() * v.count));
}
BENCHMARK(BM_SortValuesF64Spread)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

static void BM_SortValuesF64Count(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> d(0.0, 1e6);
  Buf<double> b;
  for (int64_t i = 0; i < state.range(0); i++) b.push_back(d(rng));
  const Storage s = Storage::floats(std::move(b));
  const TypedView v{StorageKind::Float, s.data(), s.size()};
  for (auto _ : state) benchmark::DoNotOptimize(sort_store_typed(v, false));
  state.SetItemsProcessed(int64_t(state.iterations() * v.count));
}
// Doubling from 2^14 to 2^18 gives five counts: 16384, 32768, 65536, 131072 and 262144.
BENCHMARK(BM_SortValuesF64Count)->RangeMultiplier(2)->Range(1 << 14, 1 << 18)->Unit(benchmark::kMicrosecond);

static void BM_SortValuesI32Full(benchmark::State& state) {
  const std::vector<int32_t> v = random_values<int32_t>(2'000'000, INT32_MIN, INT32_MAX);
  // The kind must name the element type behind the pointer, since the view carries no other type.
  const TypedView view{StorageKind::I32, v.data(), v.size()};
  for (auto _ : state) benchmark::DoNotOptimize(sort_store_typed(view, false));
  state.SetItemsProcessed(int64_t(state.iterations() * v.size()));
}
BENCHMARK(BM_SortValuesI32Full)->Unit(benchmark::kMillisecond);

// 2·10^6 values 1…10^6 searched in a table of 1000 of them: the bitmap of
// the table's range before its hash map (∊ and ⍳).
static void BM_WideTableI32(benchmark::State& state) {
  // A table of 1000 draws from 10^6 values leaves about one search in a thousand with a match, so
  // nearly all the work is in misses. Different seeds keep the first 1000 searches from repeating
  // the table.
  const std::vector<int32_t> table = random_values<int32_t>(1000, 1, 1'000'000, 1);
  const std::vector<int32_t> searched = random_values<int32_t>(2'000'000, 1, 1'000'000, 2);
  TypedPair p;
  // The pair holds bare pointers, so both vectors must outlive it, and the kinds set next must
  // match their elements.
  p.n_t = table.size(), p.n_s = searched.size(), p.table = table.data(), p.searched = searched.data();
  p.table_kind = p.searched_kind = StorageKind::I32;
  for (auto _ : state) {
    if (state.range(0)) benchmark::DoNotOptimize(typed_member_mask(p));
    else benchmark::DoNotOptimize(typed_hashed_search(p));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * searched.size()));
}
BENCHMARK(BM_WideTableI32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
