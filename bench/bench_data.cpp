// Digests and the DEFLATE codec on 100 MB in a u8 store.
#include <benchmark/benchmark.h>

#include "data/deflate.hpp"
#include "data/digests.hpp"
#include "eval/session.hpp"

using namespace kavrel;

namespace {

constexpr size_t SIZE = 100'000'000;

// Bytes that compress about as well as text: a short repeating cycle with noise.
Bytes sample_bytes() {
  Bytes b(SIZE);
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < SIZE; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b.push_back(uint8_t((x & 7) == 0 ? x >> 32 : 'a' + i % 23));
  }
  return b;
}

}  // namespace

static void BM_Sha256(benchmark::State& state) {
  const Item data = bytes_to_value(sample_bytes()).value();
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  for (auto _ : state) benchmark::DoNotOptimize(system_hash(std::nullopt, data, ctx));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

static void BM_Inflate(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Bytes packed = run_codec(sample_bytes().span(), 31, CodecDirection::Compress, MAX_ITEMS, ctx).value();
  for (auto _ : state) benchmark::DoNotOptimize(run_codec(packed.span(), 31, CodecDirection::Decompress, MAX_ITEMS, ctx));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SIZE));
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);
