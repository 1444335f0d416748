// The system names' lookup and option records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eval/session.hpp"
#include "eval/system_names.hpp"
#include "handler/options.hpp"
#include "keyed/keyed.hpp"

using namespace kavrel;

// A linear scan that rejects on byte length first, then the value.
static void BM_SystemFunctionValue(benchmark::State& state) {
  const std::string names[] = {"•csv", "•Literal", "•distribution", "•nosuch"};
  for (auto _ : state)
    for (const std::string& n : names) benchmark::DoNotOptimize(system_function_value(n));
  state.SetItemsProcessed(int64_t(state.iterations() * std::size(names)));
}
BENCHMARK(BM_SystemFunctionValue);

static void BM_ParseKeyedOptions(benchmark::State& state) {
  std::vector<std::string> names;
  std::vector<Text> keys;
  std::vector<Item> items;
  for (int i = 0; i < 10; ++i) {
    names.push_back("Option" + std::to_string(i));
    keys.push_back(make_text(names.back()));
    items.push_back(Item::integer(i));
  }
  std::vector<std::string> lower;
  for (const std::string& n : names) lower.push_back("option" + n.substr(6));
  const std::vector<std::string_view> known(lower.begin(), lower.end());
  const std::optional<Item> options = keyed_vector_new(std::move(keys), std::move(items)).value();
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  for (auto _ : state) benchmark::DoNotOptimize(parse_keyed_options("•csv", options, std::nullopt, known, ctx));
  state.SetItemsProcessed(int64_t(state.iterations() * 10));
}
BENCHMARK(BM_ParseKeyedOptions);

// Positions over 100 MB with a match every 100 characters: linear in the text,
// the count carried on from one match to the next.
static void BM_RegexPosition(benchmark::State& state) {
  auto s = session_new();
  KV_CHECK(!run_source(*s, "t←1e8⍴(99⍴'a'),'b' ⋄ r←•r \"b\"", RunOptions{}).error, "the regex bench's setup");
  for (auto _ : state) benchmark::DoNotOptimize(run_source(*s, "≢r.position t", RunOptions{}));
  state.SetBytesProcessed(int64_t(state.iterations()) * 100'000'000);
}
BENCHMARK(BM_RegexPosition)->Unit(benchmark::kMillisecond);
