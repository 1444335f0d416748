// The random streams, roll, the samplers, the sieve and factorisation.
#include <benchmark/benchmark.h>

#include <string>

#include "distribution/distribution.hpp"
#include "distribution/roll_deal.hpp"
#include "distribution/samplers.hpp"
#include "distribution/stream.hpp"
#include "eval/session.hpp"
#include "number/rational.hpp"
#include "number_theory/number_theory.hpp"
#include "number_theory/primes.hpp"

using namespace kavrel;

namespace {

// The result is dereferenced unchecked, so src must evaluate to a value; each benchmark calls this
// before its timed loop, which keeps parsing and evaluation out of the figures.
Item evaluated(Session& s, std::string_view src) { return *run_source(s, src, {}).value; }

}  // namespace

// Four ChaCha12 blocks per refill: 256 bytes of words.
static void BM_ChaChaRefills(benchmark::State& state) {
  // Held by reference, so the draws go on from wherever earlier use left the stream.
  SessionStream& s = session_stream();
  for (auto _ : state)
    for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(s.next_u32());
  // The inner loop draws 64 words of 4 bytes, 256 bytes, so an iteration consumes one refill's
  // worth; change the 64 and this figure must follow.
  state.SetBytesProcessed(int64_t(state.iterations() * 256));
}
BENCHMARK(BM_ChaChaRefills);

// The bulk road: 1 MiB of words a call, straight into the caller's store.
static void BM_ChaChaFill(benchmark::State& state) {
  SessionStream& s = session_stream();
  // 2^18 words of 4 bytes make the 1 MiB; allocated once, so the loop times the fill alone.
  std::vector<uint32_t> out(1 << 18);
  for (auto _ : state) {
    s.fill(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * out.size() * 4));
}
BENCHMARK(BM_ChaChaFill);

// ¿ of 10^7 counts, on the session stream (0) and a seeded generator (1).
static void BM_Roll(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item counts = evaluated(*s, "10000000⍴1000ₓ");
  // Seeded once outside the loop: later iterations carry on the sequence rather than repeat it.
  Xoshiro words{{1, 2, 3, 4}};
  for (auto _ : state) {
    if (state.range(0) == 0) benchmark::DoNotOptimize(primitive_roll(counts, ctx));
    else benchmark::DoNotOptimize(generator_roll(counts, words, ctx));
  }
  state.SetItemsProcessed(int64_t(state.iterations() * 10'000'000));
}
BENCHMARK(BM_Roll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 10^7 values of normal, exponential, gamma 2.5 1, binomial 1000 0.3 and
// Poisson 100 (Atkinson's method) on the session stream.
static void BM_Sample(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  // Indexed by the benchmark argument, so the order here fixes what each argument measures. The
  // binomial entry puts the probability 0.3 before the count 1000.
  const DistributionParameters kinds[] = {{DistributionKind::Normal, 0, 1},
                                          {DistributionKind::Exponential, 1},
                                          {DistributionKind::Gamma, 2.5, 1},
                                          {DistributionKind::Binomial, 0.3, 1000},
                                          {DistributionKind::Poisson, 100}};
  const DistributionParameters& d = kinds[state.range(0)];
  for (auto _ : state)
    benchmark::DoNotOptimize(distribution_sample(d, 10'000'000, Dims{10'000'000}, session_stream(), ctx));
  state.SetItemsProcessed(int64_t(state.iterations() * 10'000'000));
}
// The range must match the five entries of kinds; a larger argument would read past the array.
BENCHMARK(BM_Sample)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// ⍭⍳1000000ₓ: one sieve up to the millionth prime.
static void BM_PrimeIndices(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  const Item indices = evaluated(*s, "⍳1000000ₓ");
  for (auto _ : state) benchmark::DoNotOptimize(number_theory_apply(false, std::nullopt, indices, ctx));
}
BENCHMARK(BM_PrimeIndices)->Unit(benchmark::kMillisecond);

// 10^4 semiprimes of two 30-bit primes each.
static void BM_FactorSemiprimes(benchmark::State& state) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{}};
  // The fixed seed gives the same semiprimes on every run, so timings compare like with like.
  Xoshiro words{{5, 6, 7, 8}};
  std::vector<BigInt> semis;
  // Redraws until a candidate passes the primality test. Adding 2^29 sets the top bit of a 30-bit
  // number; near that size about one number in 20 is prime, so the loop is short.
  auto prime30 = [&] {
    for (;;) {
      const uint64_t c = (uint64_t(1) << 29) + bounded_u64(words, 0, uint64_t(1) << 29);
      if (*is_probable_prime(c, ctx)) return c;
    }
  };
  // Two factors of 30 bits give a product below 2^60, which fits uint64_t before it becomes a
  // BigInt.
  for (int i = 0; i < 10000; ++i) semis.push_back(BigInt::from_u64(prime30() * prime30()));
  for (auto _ : state)
    for (const BigInt& n : semis) benchmark::DoNotOptimize(factorise(n, ctx));
  // One iteration factorises the whole list, hence 10000 items each.
  state.SetItemsProcessed(int64_t(state.iterations() * 10000));
}
BENCHMARK(BM_FactorSemiprimes)->Unit(benchmark::kMillisecond);
