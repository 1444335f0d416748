// ⌹ on floats (LU and thin SVD) and on exact integers (Gauss–Jordan); the
// decompositions; polynomial roots and evaluation.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "array/array.hpp"
#include "eval/session.hpp"
#include "matrix/dense.hpp"
#include "polynomial/polynomial.hpp"
#include "primitive/decompose.hpp"
#include "primitive/dispatch.hpp"
#include "primitive/matrix_divide.hpp"

using namespace kavrel;

namespace {

Item random_floats(uint64_t rows, uint64_t cols) {
  std::mt19937_64 g(7);
  std::normal_distribution<double> d;
  Buf<double> v(rows * cols);
  for (uint64_t i = 0; i < rows * cols; ++i) v.push_back(d(g));
  return *array_from_f64s(Dims{rows, cols}, std::move(v));
}

Item random_integers(uint64_t rows, uint64_t cols) {
  std::mt19937_64 g(7);
  std::uniform_int_distribution<int64_t> d(-9, 9);
  Buf<int64_t> v(rows * cols);
  for (uint64_t i = 0; i < rows * cols; ++i) v.push_back(d(g));
  return *array_from_i64s(Dims{rows, cols}, std::move(v));
}

}  // namespace

// Arg 0: ⌹Y of 1000 × 1000; 1: X⌹Y with a 1000 × 1 X; 2: ⌹Y of 2000 × 500 (thin SVD).
static void BM_FloatMatrixDivide(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item y = state.range(0) == 2 ? random_floats(2000, 500) : random_floats(1000, 1000);
  const std::optional<Item> x = state.range(0) == 1 ? std::optional<Item>(random_floats(1000, 1)) : std::nullopt;
  for (auto _ : state) benchmark::DoNotOptimize(primitive_matrix_divide(x, y, ctx));
}
BENCHMARK(BM_FloatMatrixDivide)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// ⌹Y of a 40 × 40 integer matrix, exactly.
static void BM_ExactInverse(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item y = random_integers(40, 40);
  for (auto _ : state) benchmark::DoNotOptimize(primitive_matrix_divide(std::nullopt, y, ctx));
}
BENCHMARK(BM_ExactInverse)->Unit(benchmark::kMillisecond);

// •decompose of a 500 × 500 float matrix. Arg 0: thin SVD; 1: QR; 2: self-adjoint eigen (of Y + Yᵀ); 3:
// general eigen; 4: Cholesky (of Y Yᵀ + 500 I).
static void BM_Decompose(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const char* kinds[] = {"svd", "qr", "eigen", "eigen", "cholesky"};
  const char* make[] = {"y", "y", "y+⍉y", "y", "(y+.×⍉y)+500×=⊗⍨⍳500"};
  session_assign_name(*s, "y", random_floats(500, 500));
  const Item y = *run_source(*s, make[state.range(0)], RunOptions{}).value;
  for (auto _ : state) benchmark::DoNotOptimize(matrix_decompose(kinds[state.range(0)], y, ctx));
}
BENCHMARK(BM_Decompose)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// ⌻C: the roots of a degree-200 polynomial with float coefficients.
static void BM_PolynomialRoots(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item c = random_floats(1, 201);
  const Item row = *value_reshaped(c, Dims{201});
  for (auto _ : state) benchmark::DoNotOptimize(primitive_polynomial(std::nullopt, row, ctx));
}
BENCHMARK(BM_PolynomialRoots)->Unit(benchmark::kMillisecond);

// C⌻X: a degree-20 polynomial at 10⁶ float points.
static void BM_PolynomialEvaluate(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item c = *value_reshaped(random_floats(1, 21), Dims{21});
  const Item x = *value_reshaped(random_floats(1000, 1000), Dims{1'000'000});
  for (auto _ : state) benchmark::DoNotOptimize(primitive_polynomial(c, x, ctx));
}
BENCHMARK(BM_PolynomialEvaluate)->Unit(benchmark::kMillisecond);

// The turn of a matrix of doubles into the facility's columns from memory, as after a factorization has
// filled the caches with its own work, against a plain copy of as many bytes. Args: rows (= columns); 1: the
// copy.
static void BM_DenseTurn(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Buf<double> in = dense_work<double>(n * n), out = dense_work<double>(n * n);
  for (size_t i = 0; i < n * n; ++i) in[i] = double(i % 977) - 400;
  std::vector<double> flush(size_t(8) << 20);
  double sink = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (double& x : flush) x += 1;
    sink += flush[n];
    state.ResumeTiming();
    if (state.range(1)) std::memcpy(out.data(), in.data(), n * n * sizeof(double));
    else benchmark::DoNotOptimize(transpose_doubles(in.data(), n, n, out.data()));
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_DenseTurn)->Args({500, 0})->Args({500, 1})->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMicrosecond);
