// The main typed kernels: converting runs, positions, compress, replicate and
// the mapped gather with its run and view roads.
#include <benchmark/benchmark.h>

#include <random>

#include "array/kernels/kernels.hpp"

using namespace kavrel;

template <class T>
static Buf<T> random_buf(size_t n, uint64_t mod) {
  std::mt19937_64 rng(42);
  Buf<T> b(n);
  for (size_t i = 0; i < n; i++) b.push_back(T(rng() % mod));
  return b;
}

template <StorageKind D, StorageKind S>
static void BM_Extend(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Buf<KindT<S>> src = random_buf<KindT<S>>(n, 100);
  for (auto _ : state) {
    Buf<KindT<D>> dst;
    extend<D, S>(dst, src.begin(), src.end());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_Extend<StorageKind::Float, StorageKind::Float>)->Arg(1 << 16);
BENCHMARK(BM_Extend<StorageKind::Float, StorageKind::I32>)->Arg(1 << 16);
BENCHMARK(BM_Extend<StorageKind::I64, StorageKind::U8>)->Arg(1 << 16);
BENCHMARK(BM_Extend<StorageKind::Complex, StorageKind::I64>)->Arg(1 << 16);

template <class P>
static void BM_Positions(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Buf<double> src = random_buf<double>(200, 1000);
  Buf<P> pos = random_buf<P>(n, 200);
  for (auto _ : state) {
    Buf<double> dst;
    gather_positions<StorageKind::Float, StorageKind::Float, P>(dst, pos.data(), pos.size(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_Positions<uint8_t>)->Arg(1 << 16);
BENCHMARK(BM_Positions<int64_t>)->Arg(1 << 16);

template <StorageKind E>
static void BM_CompressMask(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Buf<KindT<E>> src = random_buf<KindT<E>>(n, 100);
  Buf<uint8_t> mask = random_buf<uint8_t>(n, 2);
  uint64_t ones = 0;
  for (uint8_t m : mask) ones += m;
  for (auto _ : state) {
    Buf<KindT<E>> dst;
    compress<E, E, uint8_t>(dst, src.data(), src.size(), mask.data(), mask.size(), ones);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_CompressMask<StorageKind::U8>)->Arg(1 << 16);
BENCHMARK(BM_CompressMask<StorageKind::Float>)->Arg(1 << 16);

static void BM_ReplicateCounts(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  Buf<int32_t> src = random_buf<int32_t>(n, 1000);
  Buf<uint64_t> counts = random_buf<uint64_t>(n, 4);
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  for (auto _ : state) {
    Buf<int32_t> dst;
    replicate<StorageKind::I32, StorageKind::I32>(dst, src.data(), src.size(), counts.data(), counts.size(), total);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * total));
}
BENCHMARK(BM_ReplicateCounts)->Arg(1 << 16);

// A 256×256 float matrix: reversed rows (runs), a transpose (view walk of a
// stride) and a rotation of each row (two runs).
static void BM_MappedGather(benchmark::State& state) {
  const uint64_t r = 256, c = 256;
  Buf<double> src = random_buf<double>(r * c, 1000);
  std::vector<IndexView> views;
  switch (state.range(0)) {
    case 0: views = {{IndexView::Linear{0, r, int64_t(c)}}, {IndexView::Linear{c - 1, c, -1}}}; break;
    case 1: views = {{IndexView::Linear{0, c, 1}}, {IndexView::Linear{0, r, int64_t(c)}}}; break;
    default: views = {{IndexView::Linear{0, r, int64_t(c)}}, {IndexView::Cyclic{3, c, 1}}}; break;
  }
  for (auto _ : state) {
    Buf<double> dst;
    gather_mapped<StorageKind::Float, StorageKind::Float>(dst, src.data(), src.size(), 0, views);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * r * c));
}
BENCHMARK(BM_MappedGather)->Arg(0)->Arg(1)->Arg(2);
