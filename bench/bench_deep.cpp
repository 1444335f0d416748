// Values nested deep, chains of assignments and the release of many small
// values: each of these costs time in proportion to its size, which the
// figures per item show (the same at each size).
#include <benchmark/benchmark.h>

#include <string>

#include "array/array.hpp"
#include "display/format.hpp"
#include "display/source_form.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

Item integers(std::initializer_list<int64_t> xs) {
  std::vector<Item> items;
  for (int64_t x : xs) items.push_back(Item::integer(x));
  const uint64_t n = items.size();
  return array_from_items({n}, std::move(items)).value();
}

Item pair(Item a, Item b) { return array_item_new(Dims{2}, Storage::mixed({std::move(a), std::move(b)})); }

// (((1 1) 1) … 1), n levels.
Item nested_pairs(size_t n) {
  Item v = integers({1, 1});
  for (size_t i = 1; i < n; i++) v = pair(std::move(v), Item::integer(1));
  return v;
}

// Many small arrays in one: the common case of a release, one level below the next.
void BM_ReleaseWide(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    std::vector<Item> items;
    items.reserve(n);
    for (size_t i = 0; i < n; i++) items.push_back(integers({int64_t(i), 2}));
    Item v = array_item_new(Dims{n}, Storage::mixed(std::move(items)));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_ReleaseWide)->Arg(1 << 16);

void BM_ReleaseDeep(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    Item v = nested_pairs(n);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_ReleaseDeep)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 18);

void BM_SourceFormDeep(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Item v = nested_pairs(n);
  for (auto _ : state) benchmark::DoNotOptimize(value_to_source(v, SourceContext{}));
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_SourceFormDeep)->Arg(1000)->Arg(16000)->Arg(64000)->Arg(256000);

void BM_FormatDeep(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  Item v = nested_pairs(n);
  for (auto _ : state) benchmark::DoNotOptimize(format_as_text(v));
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_FormatDeep)->Arg(1000)->Arg(16000)->Arg(64000)->Arg(256000);

// aa←ab←…←1 with n names.
void BM_ParseAssignmentChain(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::string text;
  for (size_t i = 0; i < n; i++) {
    for (size_t k = i, d = 0; d < 4; d++, k /= 26) text += char('a' + k % 26);
    text += "←";
  }
  text += "1";
  auto src = source_new("<bench>", text);
  for (auto _ : state) {
    auto r = parse_source(src);
    if (!r.complete()) state.SkipWithError(r.error.message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_ParseAssignmentChain)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
}  // namespace kavrel
