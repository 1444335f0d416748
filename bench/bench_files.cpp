// Byte strings of the file functions: strict UTF-8 decoding into a character
// store, and the bytes of numeric values.
#include <benchmark/benchmark.h>

#include <string>

#include "files/bytes.hpp"

using namespace kavrel;

// Inputs of about 16 MiB are built once, and each loop then times one conversion between bytes and
// values. The sample text grows by whole pieces, so no multibyte character is cut and the result
// can pass the requested size: 372828 ASCII pieces of 45 bytes give 16777260 bytes for 16777216
// asked. Throughput is therefore taken from text.size().
static std::string sample_text(size_t n, bool ascii) {
  const std::string piece = ascii ? "The quick brown fox jumps over the lazy dog. " : "Größe ∑ 数据 😀 naïve ";
  std::string out;
  while (out.size() < n) out += piece;
  return out;
}

static void BM_TextFromUtf8(benchmark::State& state) {
  const std::string text = sample_text(size_t(16) << 20, state.range(0) == 0);
  for (auto _ : state) benchmark::DoNotOptimize(text_from_utf8(text));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_TextFromUtf8)->Arg(0)->Arg(1)->ArgName("multibyte")->Unit(benchmark::kMillisecond);

static void BM_BytesFromU8Store(benchmark::State& state) {
  const size_t n = size_t(16) << 20;
  Buf<uint8_t> b(n);
  // 31 is odd, so the products modulo 256 run through all 256 byte values before repeating.
  for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(i * 31));
  const Item v = bytes_to_value(std::move(b)).value();
  for (auto _ : state) benchmark::DoNotOptimize(bytes_from_value(v));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_BytesFromU8Store)->Unit(benchmark::kMillisecond);

static void BM_BytesFromFloatStore(benchmark::State& state) {
  const size_t n = size_t(16) << 20;
  Buf<double> b(n);
  // The mask keeps each float a whole number from 0 to 255, the same sequence as in the u8
  // benchmark, so the two differ in the store's kind and not in the values.
  for (size_t i = 0; i < n; ++i) b.push_back(double((i * 31) & 255));
  const Item v = array_item_new(Dims{n}, Storage::floats(std::move(b)));
  for (auto _ : state) benchmark::DoNotOptimize(bytes_from_value(v));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_BytesFromFloatStore)->Unit(benchmark::kMillisecond);
