/*
 * Calls the prime counting, factor product, sieve and random number functions directly from C++.
 * For the first two, a session evaluates source text to an argument, and the function's value or
 * error comes back as text to compare with a table. The sieve and random tests check numbers
 * instead.
 */
#include <gtest/gtest.h>

#include "eval_harness.hpp"
#include "number/rational.hpp"
#include "number_theory/number_theory.hpp"
#include "number_theory/primes.hpp"

namespace kavrel {
namespace {

struct Fixture {
  std::unique_ptr<Session> s = session_new();
  // Built from *s, so s must stay declared above it: members initialise in declaration order.
  CallContext ctx{*s, SourceSpan{}};
  Item value(std::string_view src) {
    RunResult r = run_source(*s, src, {});
    EXPECT_FALSE(r.error) << src;
    return *r.value;
  }
  template <class F>
  std::string call(F f, std::string_view src) {
    Result<Item> r = f(value(src), ctx);
    // Values and errors both become text, so one table can hold rows of either sort.
    return r ? show(*r) : error_message(r.error());
  }
};

// The functions the inverses ⍭⁻¹ and ⨸⁻¹ call.
TEST(NumberTheory, PrimeCountBelow) {
  Fixture f;
  const std::pair<const char*, const char*> rows[] = {
      {"1 2 3 4 5 6", "<0 0 1 2 2 3>"},
      {"⍭⍳4", "<0 1 2 3>"},
      {"¯5", "0"},
      {"2 2⍴1000000 32768 32769 32771", "<78498 3512 3512 3512>"},
      {"0⍴1", "<>"},
      {"2.5", "DOMAIN number theory requires integers"},
      {"'a'", "DOMAIN number theory requires numeric arguments"},
      {"2ₓ*64ₓ", "LIMIT prime enumeration exceeds machine range"},
  };
  for (auto [src, want] : rows) EXPECT_EQ(f.call(prime_count_below, src), want) << src;
}

TEST(NumberTheory, FactorProduct) {
  Fixture f;
  const std::pair<const char*, const char*> rows[] = {
      {"⨸700", "700"},
      {"⍬", "1"},
      {"2 3⍴2", "<8 8>"},
      {"¯2 3", "¯6"},
      {"5", "5"},
      {"⨸(2ₓ*61ₓ)-1ₓ", "2305843009213693951"},
      {"2 3⍴2ₓ*40ₓ", "<1329227995784915872903807060280344576 1329227995784915872903807060280344576>"},
      {"2.5", "DOMAIN factors must be integral"},
      {"1 'a'", "DOMAIN number theory requires numeric arguments"},
  };
  for (auto [src, want] : rows) EXPECT_EQ(f.call(factor_product, src), want) << src;
}

TEST(NumberTheory, SieveAcrossSegments) {
  Fixture f;
  PrimeSieve sieve;
  uint64_t count = 0, last = 0;
  // The test precedes each draw, so the loop ends on the first prime at or above the limit, and
  // count includes that prime.
  while (last < 3 * PrimeSieve::SEGMENT) {
    last = *next_prime(sieve, f.ctx);
    ++count;
  }
  EXPECT_EQ(last, 98317u);  // the first prime past three segments
  EXPECT_EQ(count, 9440u);
}

TEST(NumberTheory, RandomBelowStaysBelow) {
  for (uint64_t bound : {uint64_t(1), uint64_t(2), uint64_t(255), uint64_t(256), uint64_t(257), ~uint64_t(0)})
    for (int i = 0; i < 200; ++i) EXPECT_LT(random_below(bound), bound);
  // Three times the largest uint64_t needs more than 64 bits, so this bound has to be a BigInt.
  const BigInt b = BigInt::from_u64(~uint64_t(0)) * BigInt::from_u64(3);
  for (int i = 0; i < 200; ++i) EXPECT_LT(compare(random_below(b), b), 0);
}

}  // namespace
}  // namespace kavrel
