#include "number_theory/primes.hpp"

#include <algorithm>
#include <numeric>

#include "distribution/stream.hpp"
#include "eval/session.hpp"
#include "pervasive/loops_numeric.hpp"

namespace kavrel {

namespace {

constexpr uint64_t SMALL_PRIMES[12] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
constexpr uint64_t WORD_BASES[7] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
constexpr int RANDOM_ROUNDS = 32;

Result<void> poll(const CallContext& ctx) { return ctx.session.control.check_interrupt(ctx.span); }

// The modular arithmetic of the tests and of Brent's method, once for
// machine words and once for GMP numbers.
uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t m) { return uint64_t((unsigned __int128)a * b % m); }
uint64_t pow_mod(uint64_t a, uint64_t e, uint64_t m) {
  uint64_t r = 1 % m;
  for (a %= m; e; e >>= 1, a = mul_mod(a, a, m))
    if (e & 1) r = mul_mod(r, a, m);
  return r;
}
uint64_t step_mod(uint64_t v, uint64_t c, uint64_t m) {
  return uint64_t(((unsigned __int128)v * v + c) % m);
}
uint64_t abs_diff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }
uint64_t gcd_of(uint64_t a, uint64_t b) { return std::gcd(a, b); }
bool is_word(uint64_t) { return true; }
uint64_t plus(uint64_t a, uint64_t b) { return a + b; }
uint64_t minus(uint64_t a, uint64_t b) { return a - b; }
bool is_one(uint64_t a) { return a == 1; }
bool below_two(uint64_t a) { return a < 2; }
bool is_even(uint64_t a) { return (a & 1) == 0; }
uint64_t half(uint64_t a) { return a >> 1; }

BigInt mul_mod(const BigInt& a, const BigInt& b, const BigInt& m) {
  BigInt r;
  mpz_mul(r.raw(), a.raw(), b.raw());
  mpz_mod(r.raw(), r.raw(), m.raw());
  return r;
}
BigInt pow_mod(const BigInt& a, const BigInt& e, const BigInt& m) {
  BigInt r;
  mpz_powm(r.raw(), a.raw(), e.raw(), m.raw());
  return r;
}
BigInt step_mod(const BigInt& v, const BigInt& c, const BigInt& m) {
  BigInt r;
  mpz_mul(r.raw(), v.raw(), v.raw());
  mpz_add(r.raw(), r.raw(), c.raw());
  mpz_mod(r.raw(), r.raw(), m.raw());
  return r;
}
BigInt abs_diff(const BigInt& a, const BigInt& b) {
  BigInt r = a - b;
  mpz_abs(r.raw(), r.raw());
  return r;
}
BigInt gcd_of(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_gcd(r.raw(), a.raw(), b.raw());
  return r;
}
bool is_word(const BigInt& a) { return a.fits_u64(); }
BigInt plus(const BigInt& a, uint64_t b) { return a + BigInt::from_u64(b); }
BigInt minus(const BigInt& a, uint64_t b) { return a - BigInt::from_u64(b); }
bool is_one(const BigInt& a) { return mpz_cmp_ui(a.raw(), 1) == 0; }
bool below_two(const BigInt& a) { return mpz_cmp_ui(a.raw(), 2) < 0; }
bool is_even(const BigInt& a) { return mpz_even_p(a.raw()); }
BigInt half(const BigInt& a) {
  BigInt r;
  mpz_fdiv_q_2exp(r.raw(), a.raw(), 1);
  return r;
}

// Miller–Rabin for n above 37 with no small prime factor: the fixed bases
// below 2^64, random ones above.
template <class T>
Result<bool> miller_rabin(const T& n, const CallContext& ctx) {
  const T n1 = minus(n, 1);
  T d = n1;
  unsigned s = 0;
  while (is_even(d)) d = half(d), ++s;
  auto round = [&](const T& a) -> Result<bool> {
    TRY(poll(ctx));
    T x = pow_mod(a, d, n);
    if (is_one(x) || x == n1) return true;
    for (unsigned r = 1; r < s; ++r) {
      x = mul_mod(x, x, n);
      if (x == n1) return true;
    }
    return false;
  };
  if constexpr (std::is_same_v<T, uint64_t>) {
    for (uint64_t b : WORD_BASES) {
      const uint64_t a = b % n;
      if (a == 0) continue;
      if (!TRY(round(a))) return false;
    }
  } else {
    for (int i = 0; i < RANDOM_ROUNDS; ++i)
      if (!TRY(round(plus(random_below(minus(n, 3)), 2)))) return false;
  }
  return true;
}

template <class T>
Result<bool> probable_prime(const T& n, const CallContext& ctx) {
  if (below_two(n)) return false;
  for (uint64_t p : SMALL_PRIMES) {
    if (n == T(p)) return true;
    if constexpr (std::is_same_v<T, uint64_t>) {
      if (n % p == 0) return false;
    } else {
      if (mpz_divisible_ui_p(n.raw(), p)) return false;
    }
  }
  return miller_rabin(n, ctx);
}

// A divisor d of the composite m, 1 < d < m.
template <class T>
Result<T> brent_divisor(const T& m, const CallContext& ctx) {
  for (;;) {
    const T c = plus(random_below(minus(m, 1)), 1);
    T y = random_below(m), x = y, ys = y, q = T(1), g = T(1);
    for (uint64_t r = 1; is_one(g); r *= 2) {
      x = y;
      for (uint64_t i = 0; i < r; ++i) {
        TRY(poll(ctx));
        y = step_mod(y, c, m);
      }
      for (uint64_t k = 0; k < r && is_one(g); k += 128) {
        ys = y;
        for (uint64_t i = 0; i < std::min<uint64_t>(128, r - k); ++i) {
          TRY(poll(ctx));
          y = step_mod(y, c, m);
          q = mul_mod(q, abs_diff(x, y), m);
        }
        g = gcd_of(q, m);
      }
    }
    if (g == m) {
      do {
        TRY(poll(ctx));
        ys = step_mod(ys, c, m);
        g = gcd_of(abs_diff(x, ys), m);
      } while (is_one(g));
    }
    if (!(g == m)) return g;
  }
}

}  // namespace

uint64_t random_below(uint64_t bound) {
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
  while (sv.read == sv.segment.size()) {
    TRY(poll(ctx));
    const uint64_t low = std::max<uint64_t>(sv.segment_start, 2);
    const uint64_t high = low > UINT64_MAX - PrimeSieve::SEGMENT ? UINT64_MAX : low + PrimeSieve::SEGMENT;
    uint64_t c = std::max<uint64_t>(sv.next_base, 2);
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

Result<bool> is_probable_prime(uint64_t n, const CallContext& ctx) { return probable_prime(n, ctx); }

Result<bool> is_probable_prime(const BigInt& n, const CallContext& ctx) {
  if (n.sign() >= 0 && n.fits_u64()) return probable_prime(n.to_u64(), ctx);
  if (n.sign() < 0) return false;
  return probable_prime(n, ctx);
}

Result<Factorisation> factorise(const BigInt& n0, const CallContext& ctx) {
  std::vector<BigInt> primes;
  BigInt n = n0;
  for (uint64_t p : SMALL_PRIMES) {
    while (mpz_divisible_ui_p(n.raw(), p)) {
      TRY(poll(ctx));
      primes.push_back(BigInt::from_u64(p));
      mpz_divexact_ui(n.raw(), n.raw(), p);
    }
  }
  std::vector<BigInt> work;
  if (mpz_cmp_ui(n.raw(), 1) > 0) work.push_back(std::move(n));
  while (!work.empty()) {
    BigInt m = std::move(work.back());
    work.pop_back();
    if (is_one(m)) continue;
    if (TRY(is_probable_prime(m, ctx))) {
      primes.push_back(std::move(m));
      continue;
    }
    BigInt d;
    if (is_word(m)) d = BigInt::from_u64(TRY(brent_divisor(m.to_u64(), ctx)));
    else d = TRY(brent_divisor(m, ctx));
    BigInt rest;
    mpz_divexact(rest.raw(), m.raw(), d.raw());
    work.push_back(std::move(d));
    work.push_back(std::move(rest));
  }
  std::sort(primes.begin(), primes.end(), [](const BigInt& a, const BigInt& b) { return compare(a, b) < 0; });
  Factorisation out;
  for (BigInt& p : primes) {
    if (!out.empty() && out.back().first == p) ++out.back().second;
    else out.emplace_back(std::move(p), 1);
  }
  return out;
}

}  // namespace kavrel
