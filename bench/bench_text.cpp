// •ucs UTF-8 encoding and decoding of 10^7 characters.
#include <benchmark/benchmark.h>

#include "array/list_walks.hpp"
#include "data/text.hpp"
#include "eval/session.hpp"

using namespace kavrel;

namespace {

constexpr size_t COUNT = 10'000'000;

// Mostly ASCII with two- and three-byte characters mixed in, as prose in a Latin script.
Item sample_text() {
  constexpr char32_t POOL[] = {U'a', U'b', U'c', U'd', U'e', U' ', U'é', U'ß', U'Σ', U'ж', U'€', U'x', U'y', U'z'};
  Buf<char32_t> chars(COUNT);
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < COUNT; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    chars.push_back(POOL[x % std::size(POOL)]);
  }
  return array_item_new(Dims{COUNT}, Storage::characters(std::move(chars)));
}

}  // namespace

static void BM_UcsEncodeUtf8(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item text = sample_text(), utf8 = char_vector_of_text("UTF-8");
  for (auto _ : state) benchmark::DoNotOptimize(system_ucs(utf8, text, ctx));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(COUNT));
}
BENCHMARK(BM_UcsEncodeUtf8)->Unit(benchmark::kMillisecond);

static void BM_UcsDecodeUtf8(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item utf8 = char_vector_of_text("UTF-8");
  const Item bytes = system_ucs(utf8, sample_text(), ctx).value();
  for (auto _ : state) benchmark::DoNotOptimize(system_ucs(utf8, bytes, ctx));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(COUNT));
}
BENCHMARK(BM_UcsDecodeUtf8)->Unit(benchmark::kMillisecond);
