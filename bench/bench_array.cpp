// Building stores from vectors and items, narrowing, and reading items back.
#include <benchmark/benchmark.h>

#include <random>

#include "array/array.hpp"

using namespace kavrel;

static Buf<int64_t> random_i64s(size_t n, int64_t lo, int64_t hi) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int64_t> d(lo, hi);
  Buf<int64_t> b(n);
  for (size_t i = 0; i < n; i++) b.push_back(d(rng));
  return b;
}

// Min/max in eight lanes, then narrowing to bytes in blocks.
static void BM_ArrayFromI64sNarrowing(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Buf<int64_t> src = random_i64s(n, 0, 255);
  for (auto _ : state) {
    Buf<int64_t> copy = src;
    benchmark::DoNotOptimize(array_from_i64s({n}, std::move(copy)));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_ArrayFromI64sNarrowing)->Arg(1 << 10)->Arg(1 << 20);

// The width already fits: the vector becomes the store without a copy.
static void BM_ArrayFromI64sNoCopy(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Buf<int64_t> src = random_i64s(n, INT64_MIN / 2, INT64_MAX / 2);
  for (auto _ : state) {
    Buf<int64_t> copy = src;
    benchmark::DoNotOptimize(array_from_i64s({n}, std::move(copy)));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_ArrayFromI64sNoCopy)->Arg(1 << 20);

static void BM_StorageFromItems(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  std::vector<Item> items;
  for (size_t i = 0; i < n; i++) items.push_back(Item::integer(int64_t(i % 1000)));
  for (auto _ : state) {
    std::vector<Item> copy = items;
    benchmark::DoNotOptimize(storage_from_items(std::move(copy)));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_StorageFromItems)->Arg(1 << 16);

static void BM_ItemAtI16(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Item a = array_from_i64s({n}, random_i64s(n, -1000, 1000)).value();
  const Storage& s = a.as_array().store();
  for (auto _ : state) {
    int64_t sum = 0;
    for (size_t i = 0; i < n; i++) sum += item_at(s, i).as_int();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_ItemAtI16)->Arg(1 << 16);

static void BM_SentinelScan(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Buf<int64_t> v = random_i64s(n, -1000000, 1000000);
  for (auto _ : state) benchmark::DoNotOptimize(i64s_hold_sentinel(v.data(), v.size()));
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_SentinelScan)->Arg(1 << 20);

// A small float result made and freed, its dimensions inline (rank 1) or
// past the inline size (rank 5): the fixed cost every small step pays.
static void BM_SmallResultMadeAndFreed(benchmark::State& state) {
  const size_t n = size_t(state.range(0)), rank = size_t(state.range(1));
  for (auto _ : state) {
    Buf<double> b(n);
    b.fill_n(n, 1.5);
    Dims d(rank, 1);
    d[0] = n;
    Item a = array_item_new(std::move(d), Storage::floats(std::move(b)));
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_SmallResultMadeAndFreed)->Args({1, 1})->Args({8, 1})->Args({8, 5});
