// The evaluator's fixed cost per step: a dfn call, a name read, a small
// primitive call, each through a whole run as a session makes it.
#include <benchmark/benchmark.h>

#include "eval/session.hpp"
#include "pervasive/entry.hpp"

namespace kavrel {
namespace {

std::unique_ptr<Session> bound_session(const char* setup) {
  std::unique_ptr<Session> s = session_new();
  RunResult r = run_source(*s, setup, RunOptions{});
  if (r.error) std::abort();
  return s;
}

// One run of `code` per iteration; `steps` says how many steps it makes.
void run_each(benchmark::State& state, Session& s, const std::string& code, int64_t steps) {
  for (auto _ : state) {
    RunResult r = run_source(s, code, RunOptions{});
    if (r.error) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * steps);
}

// A dfn call per step, the power operator looping in place.
void BM_DfnCall(benchmark::State& state) {
  auto s = bound_session("0");
  run_each(state, *s, "{⍵+1}⍣10000⊢0", 10000);
}
BENCHMARK(BM_DfnCall);

// A level of recursion per step, in tail position and not.
void BM_DfnRecursion(benchmark::State& state) {
  auto s = bound_session("down←{⍵=0 ? 0 ; 1+∇ ⍵-1} ⋄ tail←{⍵=0 ? 0 ; ∇ ⍵-1}");
  run_each(state, *s, state.range(0) ? "tail 1000" : "down 1000", 1000);
}
BENCHMARK(BM_DfnRecursion)->Arg(0)->Arg(1)->ArgName("tail");

// A call per step of a doubly recursive dfn whose body is a guard, a word's
// train and two calls of ∇: fib 15 makes 1973 calls.
void BM_DfnFib(benchmark::State& state) {
  auto s = bound_session("fib←{⍵<2 ? ⍵ ; (∇ ⍵-1)+∇ ⍵-2}");
  run_each(state, *s, "fib 15", 1973);
}
BENCHMARK(BM_DfnFib);

// A run that reads one bound name.
void BM_NameRead(benchmark::State& state) {
  auto s = bound_session("Xa←5");
  run_each(state, *s, "Xa", 1);
}
BENCHMARK(BM_NameRead);

// A scalar primitive between two bound names, on scalars and on short vectors.
void BM_SmallPrimitiveCall(benchmark::State& state) {
  auto s = bound_session(state.range(0) ? "Xa←¿10⍴0 ⋄ Ya←¿10⍴0" : "Xa←0.5 ⋄ Ya←0.25");
  run_each(state, *s, "Xa+Ya", 1);
}
BENCHMARK(BM_SmallPrimitiveCall)->Arg(0)->Arg(1)->ArgName("vector");

// The same on float vectors of one frame, by the direct road and by the
// general agreement, so that the two stay apart.
void BM_SmallVectorPrimitive(benchmark::State& state) {
  auto s = bound_session("Xa←¿100⍴0 ⋄ Ya←¿100⍴0");
  ForcedRoads roads({.skip_direct_road = state.range(0) != 0});
  run_each(state, *s, "Xa+Ya", 1);
}
BENCHMARK(BM_SmallVectorPrimitive)->Arg(0)->Arg(1)->ArgName("general");

}  // namespace
}  // namespace kavrel
