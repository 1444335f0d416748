// Plots parsed, drawn and written as SVG: a long line, a large cell plot of
// few colours (runs keep the text small) and a figure of nine plots.
#include <benchmark/benchmark.h>

#include <string>

#include "eval/session.hpp"
#include "plot/renderer.hpp"
#include "syntax/source.hpp"

using namespace kavrel;

namespace {

void render(benchmark::State& state, const char* code) {
  auto s = session_new();
  const RunResult made = run_source(*s, code, RunOptions{});
  if (!made.value) {
    state.SkipWithError("the plot does not evaluate");
    return;
  }
  const CallContext ctx{*s, SourceSpan{source_new("<bench>", "p"), 0, 1}};
  size_t bytes = 0;
  for (auto _ : state) {
    Result<Item> bundle = plot_renderer(std::nullopt, *made.value, ctx);
    if (!bundle) {
      state.SkipWithError("the plot does not render");
      return;
    }
    bytes = value_count(value_ravel_item(*bundle, 0));
    benchmark::DoNotOptimize(bundle);
  }
  state.counters["svg_bytes"] = double(bytes);
}

}  // namespace

static void BM_PlotLine100k(benchmark::State& state) { render(state, "•plot 0.001×⍳100000"); }
BENCHMARK(BM_PlotLine100k)->Unit(benchmark::kMillisecond);

static void BM_PlotCells1000x1000(benchmark::State& state) {
  render(state, "\"cell\" •plot 1000 1000⍴(250⍴0),(250⍴1),(250⍴2),250⍴3");
}
BENCHMARK(BM_PlotCells1000x1000)->Unit(benchmark::kMillisecond);

static void BM_PlotFigure3x3(benchmark::State& state) {
  render(state, "•plot 3 3⍴{\"bar\" •plot ⍵×1 2 3 4}¨⍳9");
}
BENCHMARK(BM_PlotFigure3x3)->Unit(benchmark::kMillisecond);
