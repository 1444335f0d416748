/*
 * Tests numbers for primality, splits them into prime factors and lists primes in order. The test
 * and Brent's method are templates run on WordRing below 2^64 and on BigRing above. factorise
 * strips the small primes, then keeps a stack of unsplit parts: a composite part is replaced by
 * its equal roots or by two divisors until only primes are left. next_prime refills its segment
 * through sieve_primes, and random bases and walks draw on the session stream.
 */
#include "number_theory/primes.hpp"

#include <algorithm>
#include <numeric>

#include "call/context.hpp"
#include "distribution/stream.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr uint64_t SMALL_PRIMES[12] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
constexpr uint64_t WORD_BASES[7] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
constexpr int RANDOM_ROUNDS = 32;


// The arithmetic modulo an odd m of the tests and of Brent's method: on
// machine words in Montgomery form (numbers held as x·2^64 mod m, so that
// products need no division), and on GMP numbers as they are. Differences
// and products of Montgomery forms are unit multiples of the plain ones, so
// every gcd with m is the same.
struct WordRing {
  using T = uint64_t;
  uint64_t m, inv, r1;  // m^−1 mod 2^64; 2^64 mod m
  explicit WordRing(uint64_t modulus) : m(modulus), inv(modulus), r1((uint64_t(0) - modulus) % modulus) {
    // An odd m is its own inverse mod 8, so the start has 3 right bits and each Newton step
    // doubles them: 6, 12, 24, 48, 96, enough for 64. An even m has no inverse.
    for (int i = 0; i < 5; ++i) inv *= 2 - m * inv;
  }
  // (t − q·m) / 2^64 with q chosen to clear the low word; t < m·2^64.
  uint64_t reduce(unsigned __int128 t) const {
    const uint64_t hi = uint64_t(t >> 64), q = uint64_t(t) * inv;
    // The low words agree, so the difference of the high words is the exact quotient. Both are
    // below m, so adding m once mends a negative difference.
    const uint64_t h = uint64_t(((unsigned __int128)q * m) >> 64);
    return hi >= h ? hi - h : hi - h + m;
  }
  T from(uint64_t x) const { return uint64_t(((unsigned __int128)(x % m) << 64) % m); }
  T from(const BigInt& x) const { return from(x.to_u64()); }
  T one() const { return r1; }
  T minus_one() const { return m - r1; }
  T mul(T a, T b) const { return reduce((unsigned __int128)a * b); }
  T step(T v, T c) const {
    // The sum can pass 2^64; it is then smaller than sq, and taking m off wraps back to the right
    // value.
    const T sq = mul(v, v), s = sq + c;
    return s < sq || s >= m ? s - m : s;
  }
  T diff(T a, T b) const { return a > b ? a - b : b - a; }
  uint64_t gcd(T q) const { return std::gcd(q, m); }
  T pow(T a, uint64_t e) const {
    T r = r1;
    for (; e; e >>= 1, a = mul(a, a))
      if (e & 1) r = mul(r, a);
    return r;
  }
  BigInt modulus() const { return BigInt::from_u64(m); }
  static bool is_one(uint64_t g) { return g == 1; }
};

struct BigRing {
  using T = BigInt;
  BigInt m;
  T from(const BigInt& x) const {
    BigInt r;
    mpz_mod(r.raw(), x.raw(), m.raw());
    return r;
  }
  T one() const { return BigInt(1); }
  T minus_one() const { return m - BigInt(1); }
  T mul(const T& a, const T& b) const {
    BigInt r;
    mpz_mul(r.raw(), a.raw(), b.raw());
    mpz_mod(r.raw(), r.raw(), m.raw());
    return r;
  }
  T step(const T& v, const T& c) const {
    BigInt r;
    mpz_mul(r.raw(), v.raw(), v.raw());
    mpz_add(r.raw(), r.raw(), c.raw());
    mpz_mod(r.raw(), r.raw(), m.raw());
    return r;
  }
  T diff(const T& a, const T& b) const {
    BigInt r = a - b;
    mpz_abs(r.raw(), r.raw());
    return r;
  }
  BigInt gcd(const T& q) const {
    BigInt r;
    mpz_gcd(r.raw(), q.raw(), m.raw());
    return r;
  }
  T pow(const T& a, const BigInt& e) const {
    BigInt r;
    mpz_powm(r.raw(), a.raw(), e.raw(), m.raw());
    return r;
  }
  const BigInt& modulus() const { return m; }
  static bool is_one(const BigInt& g) { return mpz_cmp_ui(g.raw(), 1) == 0; }
};

// Miller–Rabin for an odd n above 37: the fixed bases below 2^64, random
// ones above.
template <class Ring>
Result<bool> miller_rabin(const Ring& ring, const CallContext& ctx) {
  const BigInt n = ring.modulus(), n1 = n - BigInt(1);
  BigInt d = n1;
  unsigned s = 0;
  while (mpz_even_p(d.raw())) mpz_fdiv_q_2exp(d.raw(), d.raw(), 1), ++s;
  const auto exponent = [&] {
    if constexpr (std::is_same_v<Ring, WordRing>) return d.to_u64();
    else return d;
  }();
  const typename Ring::T one = ring.one(), minus_one = ring.minus_one();
  // True if a does not show n composite: a^d is 1 or −1, or one of the s − 1 squarings after it
  // reaches −1. For n = 41, d = 5 and s = 3: 2^5 is 32, whose square 1024 is 40 mod 41, that is
  // −1.
  auto round = [&](const BigInt& a) -> Result<bool> {
    TRY(call_poll(ctx));
    typename Ring::T x = ring.pow(ring.from(a), exponent);
    if (x == one || x == minus_one) return true;
    for (unsigned r = 1; r < s; ++r) {
      x = ring.mul(x, x);
      if (x == minus_one) return true;
    }
    return false;
  };
  if constexpr (std::is_same_v<Ring, WordRing>) {
    for (uint64_t b : WORD_BASES) {
      // Such a base is 0 in the ring, and its round would reject a prime.
      if (b % ring.m == 0) continue;
      if (!TRY(round(BigInt::from_u64(b)))) return false;
    }
  } else {
    // The bases lie in 2..n−2, since 1 and n−1 pass for every odd n.
    for (int i = 0; i < RANDOM_ROUNDS; ++i)
      if (!TRY(round(random_below(n - BigInt(3)) + BigInt(2)))) return false;
  }
  return true;
}

Result<bool> probable_prime(const BigInt& n, const CallContext& ctx) {
  if (mpz_cmp_ui(n.raw(), 2) < 0) return false;
  // Equality comes before divisibility, or the small primes would be rejected as multiples of
  // themselves.
  for (uint64_t p : SMALL_PRIMES) {
    if (mpz_cmp_ui(n.raw(), p) == 0) return true;
    if (mpz_divisible_ui_p(n.raw(), p)) return false;
  }
  if (n.fits_u64()) return miller_rabin(WordRing(n.to_u64()), ctx);
  return miller_rabin(BigRing{n}, ctx);
}

// A divisor d of the odd composite m, 1 < d < m.
template <class Ring>
Result<BigInt> brent_divisor(const Ring& ring, const CallContext& ctx) {
  using T = typename Ring::T;
  const BigInt m = ring.modulus();
  // Each turn walks y → y² + c from a random start and gives way to a new c if it finds only m
  // itself. A prime m would keep this loop going for ever, so the primality test must come first.
  for (;;) {
    const T c = ring.from(random_below(m - BigInt(1)) + BigInt(1));
    T y = ring.from(random_below(m)), x = y, ys = y, q = ring.one();
    auto g = ring.gcd(q);
    for (uint64_t r = 1; Ring::is_one(g); r *= 2) {
      x = y;
      for (uint64_t i = 0; i < r; ++i) {
        TRY(call_poll(ctx));
        y = ring.step(y, c);
      }
      for (uint64_t k = 0; k < r && Ring::is_one(g); k += 128) {
        // Differences from the fixed x are multiplied into q, so that one gcd serves up to 128
        // steps; ys marks where the batch began.
        ys = y;
        for (uint64_t i = 0; i < std::min<uint64_t>(128, r - k); ++i) {
          TRY(call_poll(ctx));
          y = ring.step(y, c);
          q = ring.mul(q, ring.diff(x, y));
        }
        g = ring.gcd(q);
      }
    }
    const auto whole = ring.gcd(T(0));  // m itself
    // All of m's factors met in one batch. The replay from ys takes a gcd at each step and stops
    // at the first that is not 1, which may still be m.
    if (g == whole) {
      do {
        TRY(call_poll(ctx));
        ys = ring.step(ys, c);
        g = ring.gcd(ring.diff(x, ys));
      } while (Ring::is_one(g));
    }
    if (!(g == whole)) {
      if constexpr (std::is_same_v<Ring, WordRing>) return BigInt::from_u64(g);
      else return g;
    }
  }
}

}  // namespace

uint64_t random_below(uint64_t bound) {
  // Cutting to the bit length of bound and drawing again when the value is too large keeps the
  // result uniform. For bound 10 that is 4 bits of one byte, with 10 to 15 thrown away. bound must
  // be at least 1, as no draw is below 0.
  const unsigned bits = 64 - std::countl_zero(bound);
  const unsigned bytes = (bits + 7) / 8;
  const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  uint8_t buf[8];
  for (;;) {
    session_stream().fill_bytes(std::span<uint8_t>(buf, bytes));
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t(buf[i]) << (8 * i);
    v &= mask;
    if (v < bound) return v;
  }
}

BigInt random_below(const BigInt& bound) {
  if (bound.fits_u64()) return BigInt::from_u64(random_below(bound.to_u64()));
  const uint64_t bits = bound.bit_length();
  std::vector<uint8_t> buf((bits + 7) / 8);
  BigInt v;
  for (;;) {
    session_stream().fill_bytes(buf);
    mpz_import(v.raw(), buf.size(), -1, 1, 0, 0, buf.data());
    mpz_tdiv_r_2exp(v.raw(), v.raw(), bits);
    if (compare(v, bound) < 0) return v;
  }
}

Result<uint64_t> next_prime(PrimeSieve& sv, const CallContext& ctx) {
  // A segment may hold no prime, hence the loop. The poll comes before any change to the sieve, so
  // an interrupted call leaves it fit to read on.
  while (sv.read == sv.segment.size()) {
    TRY(call_poll(ctx));
    const uint64_t low = std::max<uint64_t>(sv.segment_start, 2);
    const uint64_t high = low > UINT64_MAX - PrimeSieve::SEGMENT ? UINT64_MAX : low + PrimeSieve::SEGMENT;
    uint64_t c = std::max<uint64_t>(sv.next_base, 2);
    // Striking out needs the primes up to the root of the segment's last number: 181 for the first
    // segment, which ends at 32769. The square is taken in 128 bits because c can reach 2^32.
    for (; (unsigned __int128)c * c <= high - 1; ++c) {
      bool prime = true;
      for (uint64_t p : sv.base) {
        if (p * p > c) break;
        if (c % p == 0) {
          prime = false;
          break;
        }
      }
      if (prime) sv.base.push_back(c);
    }
    sv.next_base = c;
    std::vector<uint8_t> flags(high - low, 1);
    for (uint64_t p : sv.base) {
      const uint64_t square = p * p;
      if (square >= high) break;
      // Multiples below p² have a smaller prime factor that strikes them, and starting at p²
      // leaves p itself standing.
      uint64_t v = std::max(square, (low + p - 1) / p * p);
      for (; v < high; v += p) flags[v - low] = 0;
    }
    const Buf<int64_t> found = sieve_primes(flags, low);
    sv.segment.assign(found.begin(), found.end());
    sv.read = 0;
    sv.segment_start = high;
  }
  return sv.segment[sv.read++];
}

Result<bool> is_probable_prime(uint64_t n, const CallContext& ctx) { return probable_prime(BigInt::from_u64(n), ctx); }

Result<bool> is_probable_prime(const BigInt& n, const CallContext& ctx) { return probable_prime(n, ctx); }

Result<Factorisation> factorise(const BigInt& n0, const CallContext& ctx) {
  std::vector<BigInt> primes;
  // n0 must be at least 1: 0 stays divisible by 2, and the loop below would not end.
  BigInt n = n0;
  for (uint64_t p : SMALL_PRIMES) {
    while (mpz_divisible_ui_p(n.raw(), p)) {
      TRY(call_poll(ctx));
      primes.push_back(BigInt::from_u64(p));
      mpz_divexact_ui(n.raw(), n.raw(), p);
    }
  }
  std::vector<BigInt> work;
  if (mpz_cmp_ui(n.raw(), 1) > 0) work.push_back(std::move(n));
  while (!work.empty()) {
    BigInt m = std::move(work.back());
    work.pop_back();
    if (BigRing::is_one(m)) continue;
    if (TRY(is_probable_prime(m, ctx))) {
      primes.push_back(std::move(m));
      continue;
    }
    // Brent's walk needs about √p steps for a factor p, so a power of one large prime would take hours; its
    // root is found at once.
    if (mpz_perfect_power_p(m.raw())) {
      const uint64_t bits = m.bit_length();
      // The least exponent is enough, as a composite root is split again from the stack: 41^4
      // gives 1681 twice, and each of these gives 41 twice.
      for (uint64_t k = 2; k <= bits; ++k) {
        TRY(call_poll(ctx));
        BigInt root;
        if (mpz_root(root.raw(), m.raw(), k)) {
          for (uint64_t i = 0; i < k; ++i) work.push_back(root);
          break;
        }
      }
      continue;
    }
    BigInt d = m.fits_u64() ? TRY(brent_divisor(WordRing(m.to_u64()), ctx)) : TRY(brent_divisor(BigRing{m}, ctx));
    BigInt rest;
    mpz_divexact(rest.raw(), m.raw(), d.raw());
    work.push_back(std::move(d));
    work.push_back(std::move(rest));
  }
  std::sort(primes.begin(), primes.end(), [](const BigInt& a, const BigInt& b) { return compare(a, b) < 0; });
  Factorisation out;
  // Equal primes are neighbours after the sort, so one look back counts them: 360 gives 2 2 2 3 3
  // 5 and so (2,3), (3,2), (5,1).
  for (BigInt& p : primes) {
    if (!out.empty() && out.back().first == p) ++out.back().second;
    else out.emplace_back(std::move(p), 1);
  }
  return out;
}

Buf<int64_t> sieve_primes(std::span<const uint8_t> flags, uint64_t base) {
  Buf<int64_t> out;
  for (size_t i = 0; i < flags.size(); ++i)
    if (flags[i] & 1) out.push_back(int64_t(base + i));
  return out;
}

}  // namespace kavrel
