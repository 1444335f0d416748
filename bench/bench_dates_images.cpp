// The date reader and writer per 10^6 moments, and PNG decoding and encoding of
// a 4000 × 3000 RGB picture.
#include <benchmark/benchmark.h>

#include <cmath>

#include "array/list_walks.hpp"
#include "date/date.hpp"
#include "eval/session.hpp"
#include "image/image.hpp"

using namespace kavrel;

namespace {

// Each benchmark prepares its session, call context and input before the timed loop, so only the
// date or picture call is measured. The reading benchmarks get their input from the matching
// writer: BM_DateReadIso parses text made by system_date_inverse, and BM_PngDecodeRgb decodes what
// encode_picture produced. A change to a writer can therefore also move the reader's figures.
constexpr size_t MOMENTS = 1'000'000;

Item moments() {
  Buf<double> m(MOMENTS);
  // The step is a multiple of a quarter, so each moment is exact in a double and the fraction
  // cycles through .00, .25, .50 and .75, which gives the pattern's %.f varying work.
  for (size_t i = 0; i < MOMENTS; i++) m.push_back(1e9 + 3701.25 * double(i));
  return *array_from_f64s(Dims{MOMENTS}, std::move(m));
}

// A smooth picture with some noise, so that PNG's filters have work to do.
Item picture() {
  constexpr size_t rows = 3000, columns = 4000;
  Buf<double> v(rows * columns * 3);
  // The xorshift state must start nonzero, since zero would stay zero. The constant seed makes the
  // same picture in every run.
  uint64_t x = 88172645463325252ull;
  for (size_t r = 0; r < rows; r++)
    for (size_t c = 0; c < columns; c++)
      for (size_t k = 0; k < 3; k++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        // The sine part stays within 0.1 to 0.9 and the noise adds at most 7/255, so samples peak
        // near 0.927 and stay inside 0 to 1.
        v.push_back(0.5 + 0.4 * std::sin(double(r * (k + 1)) / 300.0 + double(c) / 500.0) + double(x % 8) / 255.0);
      }
  return *array_from_f64s(Dims{rows, columns, 3}, std::move(v));
}

}  // namespace

static void BM_DateWriteIso(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item m = moments();
  const Item pattern = char_vector_of_text("%Y-%m-%dT%H:%M:%S%.f");
  for (auto _ : state) benchmark::DoNotOptimize(system_date_inverse(pattern, m, ctx));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(MOMENTS));
}
BENCHMARK(BM_DateWriteIso)->Unit(benchmark::kMillisecond);

static void BM_DateReadIso(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item texts = system_date_inverse(char_vector_of_text("%Y-%m-%dT%H:%M:%S%.f"), moments(), ctx).value();
  for (auto _ : state) benchmark::DoNotOptimize(system_date(std::nullopt, texts, ctx));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(MOMENTS));
}
BENCHMARK(BM_DateReadIso)->Unit(benchmark::kMillisecond);

static void BM_PngEncodeRgb(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item p = picture();
  for (auto _ : state) benchmark::DoNotOptimize(encode_picture(p, ImageFormat::Png, ctx));
}
BENCHMARK(BM_PngEncodeRgb)->Unit(benchmark::kMillisecond);

static void BM_PngDecodeRgb(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Bytes png = encode_picture(picture(), ImageFormat::Png, ctx).value();
  for (auto _ : state) benchmark::DoNotOptimize(decode_picture(png.span(), ctx));
}
BENCHMARK(BM_PngDecodeRgb)->Unit(benchmark::kMillisecond);
