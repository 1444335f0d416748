// The main typed kernels: converting runs, positions, compress, replicate,
// the mapped gather with its run and view roads, and the typed folds, scans
// and inner products.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <random>

#include "array/kernels/kernels.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/inner.hpp"
#include "pervasive/scan_kernels.hpp"
#include "symbols/enums.hpp"

using namespace kavrel;

// Inputs come from generators with fixed seeds and are built before the timed loops, so runs are
// comparable. The copying and gathering kernels fill an empty destination made anew in each pass,
// which puts its growth inside the measured time. The folds and scans first pick a kernel by
// primitive code, element kind and axis split, then call it on a typed view that borrows from an
// item kept alive outside the loop. Item counts follow the work that matters to each kernel: input
// elements, output elements or windows.
template <class T>
static Buf<T> random_buf(size_t n, uint64_t mod) {
  std::mt19937_64 rng(42);
  Buf<T> b(n);
  for (size_t i = 0; i < n; i++) b.push_back(T(rng() % mod));
  return b;
}

// The destination kind is known at compile time, so if constexpr leaves one factory call per
// instantiation. Kinds other than Float and Complex go to the integer factory.
template <StorageKind D>
static Storage empty_store() {
  if constexpr (D == StorageKind::Float) return Storage::floats(Buf<double>());
  else if constexpr (D == StorageKind::Complex) return Storage::complexes(Buf<Complex>());
  else return Storage::integers(Buf<KindT<D>>());
}

template <StorageKind D, StorageKind S>
static void BM_Extend(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  // Values below 100 fit every registered source and destination kind, so no conversion here meets
  // a range limit.
  Buf<KindT<S>> src = random_buf<KindT<S>>(n, 100);
  for (auto _ : state) {
    Storage dst = empty_store<D>();
    storage_extend_converted(dst, TypedView{S, src.data(), n}, 0, n);
    benchmark::DoNotOptimize(dst.elems<KindT<D>>().data());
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
  // The source has 200 elements and the positions are drawn below 200, so each one is in range and
  // also fits uint8_t. The 1600 bytes of source stay in cache, which leaves the position type as
  // the main difference between the two instantiations.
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
  // Both buffers draw the same sequence from one seed, and a number modulo 100 keeps its parity,
  // so the kept elements are exactly the odd ones, about half of the input.
  Buf<uint8_t> mask = random_buf<uint8_t>(n, 2);
  // The kernel is handed the number of kept elements, so it must match the mask; it is summed once
  // here, outside the timing.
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
  // Counts run from 0 to 3, so some elements are dropped and others repeated. At 1.5 on average,
  // 65536 inputs give about 98000 outputs, and the rate below is per output element.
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
  // There is one view per result axis, and their offsets add up to a source position. In case 0,
  // result row 1, column 0 reads 256 + 255 = 511, the last element of source row 1. In case 1, row
  // 1, column 2 reads 1 + 2 × 256 = 513. In the default case a row reads columns 3 to 255, then 0
  // to 2.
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

// Windows of 3 over 2^16 elements: rows of a short run, one element apart.
template <StorageKind E>
static void BM_MappedWindows(benchmark::State& state) {
  const uint64_t n = 1 << 16, w = 3;
  Buf<KindT<E>> src = random_buf<KindT<E>>(n, 100);
  // There are n - w + 1 = 65534 windows; the last starts at 65533 and ends on the final element,
  // 65535. The overlapping rows make 196602 elements out of 65536.
  const std::vector<IndexView> views{{IndexView::Linear{0, n - w + 1, 1}}, {IndexView::Linear{0, w, 1}}};
  for (auto _ : state) {
    Buf<KindT<E>> dst;
    gather_mapped<E, E>(dst, src.data(), src.size(), 0, views);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * (n - w + 1) * w));
}
BENCHMARK(BM_MappedWindows<StorageKind::U8>);
BENCHMARK(BM_MappedWindows<StorageKind::Float>);

// ---- Folds and scans of 10^7 elements along the last axis ----

template <StorageKind K>
static Item random_store(size_t n) {
  using T = KindT<K>;
  // Booleans must be 0 or 1, hence the modulus 2. For U8 the cast keeps only the low eight bits of
  // the number.
  Buf<T> b = random_buf<T>(n, K == StorageKind::Boolean ? 2 : 1000000);
  if constexpr (K == StorageKind::Boolean) return *array_try_new(Dims{n}, Storage::booleans(std::move(b)));
  else if constexpr (K == StorageKind::Float) return *array_try_new(Dims{n}, Storage::floats(std::move(b)));
  else return *array_try_new(Dims{n}, Storage::integers(std::move(b)));
}

template <StorageKind K, uint8_t Id, uint8_t Variant, bool Scan>
static void BM_Fold(benchmark::State& state) {
  const size_t n = 10000000;
  const Item v = random_store<K>(n);
  const TypedView view = value_typed_view(v);
  // The split gives the number of rows, the length of the folded axis and the elements below it.
  // Here the whole vector is one row, so a fold yields a scalar (Dims{}) and a scan yields n
  // elements.
  const AxisSplit split{1, n, 1};
  const PrimitiveCode code{Id, Variant};
  for (auto _ : state) {
    KernelResult r = Scan ? scan_kernel(code, K, split, false, false)(view, split, Dims{n}, ScanSeed{})
                          : fold_kernel(code, K, split)(view, split, Dims{});
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
// The numbers after the kind are the primitive's Id and Variant: 0, 0 is + and 1, 2 is ⌈. The name
// is a separate label, so the two have to be changed together.
BENCHMARK(BM_Fold<StorageKind::Float, 0, 0, false>)->Name("fold +/ f64")->Unit(benchmark::kMillisecond);
// Ten million values averaging about 500000 sum to roughly 5 × 10^12, far beyond 32 bits, so this
// row covers a total wider than its elements.
BENCHMARK(BM_Fold<StorageKind::I32, 0, 0, false>)->Name("fold +/ i32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::Float, 1, 2, false>)->Name("fold ⌈/ f64")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::I32, 1, 2, false>)->Name("fold ⌈/ i32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::Boolean, 0, 0, false>)->Name("fold +/ bool")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::Boolean, 1, 2, false>)->Name("fold ⌈/ bool")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::Float, 0, 0, true>)->Name("scan +\\ f64")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::I32, 0, 0, true>)->Name("scan +\\ i32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::Boolean, 0, 0, true>)->Name("scan +\\ bool")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fold<StorageKind::Float, 1, 2, true>)->Name("scan ⌈\\ f64")->Unit(benchmark::kMillisecond);

// Rows of 3 and of 8 (the rows windows make), 3 × 10^6 and 8 × 10^6 elements.
template <StorageKind K, uint8_t Id, uint8_t Variant>
static void BM_RowFold(benchmark::State& state) {
  const size_t w = size_t(state.range(0)), rows = 1000000;
  const Item v = random_store<K>(rows * w);
  const TypedView view = value_typed_view(v);
  // The same kernel family as BM_Fold, but with a million short rows, so the cost of starting and
  // ending a row dominates over the cost per element.
  const AxisSplit split{rows, w, 1};
  const PrimitiveCode code{Id, Variant};
  for (auto _ : state) {
    KernelResult r = fold_kernel(code, K, split)(view, split, Dims{rows});
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * rows * w));
}
BENCHMARK(BM_RowFold<StorageKind::Float, 0, 0>)->Name("rows +/ f64")->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowFold<StorageKind::Float, 1, 2>)->Name("rows ⌈/ f64")->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowFold<StorageKind::I32, 0, 0>)->Name("rows +/ i32")->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowFold<StorageKind::I32, 1, 2>)->Name("rows ⌈/ i32")->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowFold<StorageKind::U8, 0, 0>)->Name("rows +/ u8")->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowFold<StorageKind::Boolean, 0, 0>)->Name("rows +/ bool")->Arg(3)->Unit(benchmark::kMillisecond);
// Three factors below 10^6 multiply to less than 10^18, which overflows 32 bits but still fits a
// signed 64-bit integer.
BENCHMARK(BM_RowFold<StorageKind::I32, 0, 2>)->Name("rows ×/ i32")->Arg(3)->Unit(benchmark::kMillisecond);

// The columns of a 1000 × 10000 float matrix summed down the first axis.
static void BM_ColumnFold(benchmark::State& state) {
  const size_t rows = 1000, cols = 10000;
  const Item v = *array_try_new(Dims{rows, cols}, Storage::floats(random_buf<double>(rows * cols, 1000000)));
  const TypedView view = value_typed_view(v);
  // The folded axis is the first one, so neighbours within a column lie 10000 doubles apart. The
  // matrix holds 10^7 elements, as many as the float vector of BM_Fold, so the two rates compare
  // directly.
  const AxisSplit split{1, rows, cols};
  for (auto _ : state) {
    KernelResult r = fold_kernel(PrimitiveCode{0, 0}, StorageKind::Float, split)(view, split, Dims{cols});
    benchmark::DoNotOptimize(r.value);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * rows * cols));
}
BENCHMARK(BM_ColumnFold)->Name("fold +⌿ f64 matrix")->Unit(benchmark::kMillisecond);

// The reductions of the windows of 10^6 floats one element apart, of the
// widths the argument gives, without the windows.
template <uint8_t Id, uint8_t Variant>
static void BM_WindowFold(benchmark::State& state) {
  const size_t n = 1000000, w = size_t(state.range(0)), count = n - w + 1;
  std::mt19937_64 rng(57);
  Buf<double> b(n);
  // The remainder is made signed before the subtraction, which would otherwise wrap below zero.
  // Dividing by 4096, a power of two, keeps each value exact, between about -244 and 244, and sums
  // of these values over a window are exact too.
  for (size_t i = 0; i < n; i++) b.push_back(double(int64_t(rng() % 2000001) - 1000000) / 4096.0);
  const Item v = *array_try_new(Dims{n}, Storage::floats(std::move(b)));
  const TypedView view = value_typed_view(v);
  for (auto _ : state) {
    KernelResult r = window_fold(PrimitiveCode{Id, Variant}, view, WindowRows{w, 1, count}, Dims{count});
    benchmark::DoNotOptimize(r.value);
  }
  // The rate is per window, not per element read, so the widths can be compared: equal rates at 10
  // and 1000 would mean a cost independent of the width.
  state.SetItemsProcessed(int64_t(state.iterations() * count));
}
BENCHMARK(BM_WindowFold<0, 0>)->Name("windows +/ f64")->Arg(3)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
// With factors up to about 244, a product of 100 stays below 10^239 and so finite. Products of
// 1000 such factors would mostly leave the range of a double.
BENCHMARK(BM_WindowFold<0, 2>)->Name("windows ×/ f64")->Arg(3)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowFold<1, 2>)->Name("windows ⌈/ f64")->Arg(3)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// ---- Float +.× of two 1000 × 1000 matrices: the typed road against a bare
// dgemm of the same buffers ----

static Item random_matrix(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Buf<double> b(n * n);
  for (size_t i = 0; i < n * n; ++i) b.push_back(u(rng));
  return *array_try_new(Dims{n, n}, Storage::floats(std::move(b)));
}

static void BM_InnerProduct(benchmark::State& state) {
  const size_t n = 1000;
  // Seeds 1 and 2 give two different operands, and BM_BareProduct uses the same seeds, so both
  // benchmarks multiply the same numbers.
  const Item a = random_matrix(n, 1), b = random_matrix(n, 2);
  const ProductExtent e{n, n, n};
  for (auto _ : state) {
    KernelResult r = pervasive_inner_product(prim::plus, prim::times, a, b, e, Dims{n, n});
    benchmark::DoNotOptimize(r.value);
  }
}
BENCHMARK(BM_InnerProduct)->Name("inner +.× f64 1000")->Unit(benchmark::kMillisecond);

static void BM_BareProduct(benchmark::State& state) {
  const int n = 1000;
  const Item a = random_matrix(size_t(n), 1), b = random_matrix(size_t(n), 2);
  // These pointers borrow from a and b, which must outlive the loop.
  const double* pa = value_typed_view(a).span<double>().data();
  const double* pb = value_typed_view(b).span<double>().data();
  std::vector<double> c(size_t(n) * size_t(n));
  for (auto _ : state) {
    // The factor 0.0 before c makes dgemm overwrite the result instead of adding to it, so one
    // output buffer serves every pass. In row-major order the leading dimension is the row length,
    // n for all three matrices.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, pa, n, pb, n, 0.0, c.data(), n);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_BareProduct)->Name("bare dgemm f64 1000")->Unit(benchmark::kMillisecond);
