// •ucs UTF-8 encoding and decoding, •c and •normalize of 10^7 characters, and
// the matches of a regular expression in 10^7 characters.
#include <benchmark/benchmark.h>

#include "array/list_walks.hpp"
#include "data/text.hpp"
#include "eval/outside.hpp"
#include "eval/session.hpp"
#include "keyed/keyed.hpp"
#include "regex/regex.hpp"

using namespace kavrel;

namespace {

// Every text here has exactly this many characters, and the rates are computed from it, so a
// builder that gave another length would falsify them.
constexpr size_t COUNT = 10'000'000;

// Mostly ASCII with two- and three-byte characters mixed in, as prose in a Latin script.
Item sample_text() {
  // Nine of the 14 take one byte in UTF-8, four take two and € takes three: 20 bytes for 14
  // characters, or about 14.3 MB for the whole text.
  constexpr char32_t POOL[] = {U'a', U'b', U'c', U'd', U'e', U' ', U'é', U'ß', U'Σ', U'ж', U'€', U'x', U'y', U'z'};
  Buf<char32_t> chars(COUNT);
  // The xorshift state must not be zero, or it would stay zero; the fixed start gives the same
  // text on each run.
  uint64_t x = 88172645463325252ull;
  for (size_t i = 0; i < COUNT; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    chars.push_back(POOL[x % std::size(POOL)]);
  }
  return array_item_new(Dims{COUNT}, Storage::characters(std::move(chars)));
}

// 10^7 characters of `unit` over and over.
Item repeated_text(std::u32string_view unit) {
  Buf<char32_t> chars(COUNT);
  // `unit` must not be empty, since its size is the divisor. The last copy is cut where COUNT
  // falls.
  for (size_t i = 0; i < COUNT; ++i) chars.push_back(unit[i % unit.size()]);
  return array_item_new(Dims{COUNT}, Storage::characters(std::move(chars)));
}

// Numbers of nine digits or fewer between words: hardly any match comes twice.
Item numbers_text() {
  Buf<char32_t> chars(COUNT);
  uint64_t x = 88172645463325252ull;
  while (chars.size() < COUNT) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // A draw of 123456789 adds "123456789 x ". The size is tested again for each character, so the
    // last piece is cut and the text ends at exactly COUNT.
    for (char c : std::to_string(x % 1'000'000'000) + " x ")
      if (chars.size() < COUNT) chars.push_back(char32_t(c));
  }
  return array_item_new(Dims{COUNT}, Storage::characters(std::move(chars)));
}

// The function `mode` of the record of •r `pattern`, applied to `text` once per iteration.
void regex_walk(benchmark::State& state, std::string_view pattern, std::string_view mode, const Item& text) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  // The pattern is turned into its record and the function looked up before the loop, so only the
  // walk over the text is timed. `mode` must be a key of the record, as the result of the find is
  // used unchecked.
  const Item record = system_r(std::nullopt, char_vector_of_text(pattern), ctx).value();
  const Ref<FunctionValue> walk = keyed_find(record, mode)->function_ref();
  for (auto _ : state) benchmark::DoNotOptimize(call_function_value(*s, walk, {text}, RunOptions{}));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(COUNT));
}

}  // namespace

static void BM_RegexMatchRepeatedWords(benchmark::State& state) {
  // Each 29-character unit gives three matches, "lorem", "ipsum" and the "am" of "amet", which the
  // greedy run reaches by backing up: about 1.03 million matches in all.
  regex_walk(state, "[a-z]+m", "match", repeated_text(U"lorem ipsum dolor sit amet é "));
}
BENCHMARK(BM_RegexMatchRepeatedWords)->Unit(benchmark::kMillisecond);

static void BM_RegexPositionRepeatedWords(benchmark::State& state) {
  // Same text and pattern as the match benchmark, so the two differ only in what is built per
  // match. Each é takes two bytes in UTF-8, so byte offsets drift from character positions by one
  // per unit.
  regex_walk(state, "[a-z]+m", "position", repeated_text(U"lorem ipsum dolor sit amet é "));
}
BENCHMARK(BM_RegexPositionRepeatedWords)->Unit(benchmark::kMillisecond);

static void BM_RegexMatchNumbers(benchmark::State& state) { regex_walk(state, "[0-9]+", "match", numbers_text()); }
BENCHMARK(BM_RegexMatchNumbers)->Unit(benchmark::kMillisecond);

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
  // Encoding happens once, outside the timing. The same function then decodes, as its right
  // argument is now bytes.
  const Item bytes = system_ucs(utf8, sample_text(), ctx).value();
  for (auto _ : state) benchmark::DoNotOptimize(system_ucs(utf8, bytes, ctx));
  // Counted in characters produced, not bytes read, so the rate compares directly with encoding.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(COUNT));
}
BENCHMARK(BM_UcsDecodeUtf8)->Unit(benchmark::kMillisecond);

static void BM_CaseUpper(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item text = sample_text(), upper = Item::integer(1);
  for (auto _ : state) benchmark::DoNotOptimize(system_c(upper, text, ctx));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(COUNT));
}
BENCHMARK(BM_CaseUpper)->Unit(benchmark::kMillisecond);

static void BM_NormalizeNfd(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  // Of the sample's characters only é decomposes, into e and a combining accent, so the result is
  // about a fourteenth longer than the text.
  const Item text = sample_text(), nfd = char_vector_of_text("NFD");
  for (auto _ : state) benchmark::DoNotOptimize(system_normalize(nfd, text, ctx));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(COUNT));
}
BENCHMARK(BM_NormalizeNfd)->Unit(benchmark::kMillisecond);
