// Primes in increasing order by a segmented sieve, the primality test and
// factorisation: machine words below 2^64, GMP above. Every long loop looks
// for an interrupt.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "call/context.hpp"
#include "number/rational.hpp"

namespace kavrel {

// An enumeration of the primes from 2 on, one segment of 32,768 numbers at a time.
struct PrimeSieve {
  static constexpr uint64_t SEGMENT = 32768;
  std::vector<uint64_t> base;  // the primes found so far for striking out
  uint64_t next_base = 2;      // the next number to test for the base list
  uint64_t segment_start = 0;
  std::vector<uint64_t> segment;  // the current segment's primes
  size_t read = 0;
};
Result<uint64_t> next_prime(PrimeSieve& sieve, const CallContext& ctx);

// Exact below 2^64 (seven fixed bases), 32 random rounds above.
Result<bool> is_probable_prime(const BigInt& n, const CallContext& ctx);
Result<bool> is_probable_prime(uint64_t n, const CallContext& ctx);

// (prime, multiplicity) in ascending order of the primes; 1 has none.
using Factorisation = std::vector<std::pair<BigInt, uint64_t>>;
Result<Factorisation> factorise(const BigInt& n, const CallContext& ctx);

// Uniform in [0, bound), from the session stream's bytes read little-endian.
uint64_t random_below(uint64_t bound);
BigInt random_below(const BigInt& bound);

// base + position of every candidate whose flag has bit 0 set.
Buf<int64_t> sieve_primes(std::span<const uint8_t> flags, uint64_t base);

}  // namespace kavrel
