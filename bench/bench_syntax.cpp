// Tokenizing and parsing a large source.
#include <benchmark/benchmark.h>

#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// The six lines are taken in turn, so 10000 lines make 1666 full rounds and then the first four
// once more.
std::string large_source(size_t lines) {
  static const char* const LINES[] = {
      "total←+/⍳1000 ⋄ mean←{(+/⍵)÷≢⍵}",
      "m←3 4⍴1.5 2.25 ¯3e2 4j1 5r3 6ₓ",
      "f←{⍺←2 ⋄ ⍵<0?-⍵ ; ∞::0 ⋄ ⍺×⍵*2}",
      "r←[\"a\":1 ⋄ \"b\":2] → •show",
      "x←(1 2 3)ₓ ⋄ y←x[1;2] ⍝ a comment",
      "name_with_∆←'q' \"string with \"\"quotes\"\"\" $t",
  };
  std::string s;
  for (size_t i = 0; i < lines; ++i) {
    s += LINES[i % std::size(LINES)];
    s += '\n';
  }
  return s;
}

void BM_Tokenize(benchmark::State& state) {
  // The source is built once, before the loop, so only tokenizing is timed.
  auto src = source_new("<bench>", large_source(size_t(state.range(0))));
  for (auto _ : state) {
    auto r = tokenize(src);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src->text.size()));
}
BENCHMARK(BM_Tokenize)->Arg(10000);

void BM_Parse(benchmark::State& state) {
  auto src = source_new("<bench>", large_source(size_t(state.range(0))));
  for (auto _ : state) {
    auto r = parse_source(src);
    // A parse that stopped partway would do less work and look fast, so it is reported as an error
    // with the parser's message. This also catches a sample line that the grammar no longer
    // accepts.
    if (!r.complete()) state.SkipWithError(r.error.message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src->text.size()));
}
BENCHMARK(BM_Parse)->Arg(10000);

}  // namespace
}  // namespace kavrel
