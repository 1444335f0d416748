#include "number/rational.hpp"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/core.hpp"

namespace kavrel {

// GMP's long is our int64_t only on LP64; the 64-bit conversions below rely on it.
static_assert(sizeof(long) == 8 && sizeof(unsigned long) == 8);

namespace {

// A scratch integer freed on every path out.
struct TempZ {
  mpz_t z;
  TempZ() { mpz_init(z); }
  ~TempZ() { mpz_clear(z); }
  TempZ(const TempZ&) = delete;
  TempZ& operator=(const TempZ&) = delete;
};

}  // namespace

// ---------------------------------------------------------------------------
// BigInt

BigInt::BigInt(int64_t v) { mpz_init_set_si(z_, v); }

BigInt BigInt::from_u64(uint64_t v) {
  BigInt b;
  mpz_set_ui(b.z_, v);
  return b;
}

BigInt BigInt::from_whole_f64(double x) {
  KV_CHECK(std::isfinite(x) && std::trunc(x) == x, "big integer from a float that is not whole");
  BigInt b;
  mpz_set_d(b.z_, x);
  return b;
}

std::optional<BigInt> BigInt::from_decimal(std::string_view s) {
  size_t start = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    start = 1;
  }
  if (start == s.size()) return std::nullopt;
  for (size_t i = start; i < s.size(); i++)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  // GMP wants a terminated string and would skip blanks; the check above has
  // already refused everything but digits.
  std::string digits(s.substr(start));
  BigInt b;
  if (mpz_set_str(b.z_, digits.c_str(), 10) != 0) return std::nullopt;
  if (negative) mpz_neg(b.z_, b.z_);
  return b;
}

bool BigInt::fits_i64() const noexcept { return mpz_fits_slong_p(z_) != 0; }
bool BigInt::fits_u64() const noexcept { return mpz_fits_ulong_p(z_) != 0; }
int64_t BigInt::to_i64() const noexcept { return mpz_get_si(z_); }
uint64_t BigInt::to_u64() const noexcept { return mpz_get_ui(z_); }

std::string BigInt::to_decimal() const {
  std::string out(mpz_sizeinbase(z_, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, z_);
  out.resize(std::strlen(out.c_str()));
  return out;
}

BigInt operator+(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_add(r.z_, a.z_, b.z_);
  return r;
}

BigInt operator-(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_sub(r.z_, a.z_, b.z_);
  return r;
}

BigInt operator*(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_mul(r.z_, a.z_, b.z_);
  return r;
}

BigInt BigInt::operator-() const {
  BigInt r;
  mpz_neg(r.z_, z_);
  return r;
}

// ---------------------------------------------------------------------------
// Rational

Rational::Rational(int64_t v) {
  mpq_init(q_);
  mpq_set_si(q_, v, 1);
}

Rational::Rational(const BigInt& integer) {
  mpq_init(q_);
  mpq_set_z(q_, integer.raw());
}

Rational Rational::from_parts(const BigInt& num, const BigInt& den) {
  KV_CHECK(den.sign() != 0, "rational with a zero denominator");
  Rational r;
  mpz_set(mpq_numref(r.q_), num.raw());
  mpz_set(mpq_denref(r.q_), den.raw());
  mpq_canonicalize(r.q_);
  return r;
}

Rational Rational::from_i64_pair(int64_t num, int64_t den) {
  KV_CHECK(den != 0, "rational with a zero denominator");
  Rational r;
  mpz_set_si(mpq_numref(r.q_), num);
  mpz_set_si(mpq_denref(r.q_), den);
  mpq_canonicalize(r.q_);
  return r;
}

BigInt Rational::numerator() const {
  BigInt b;
  mpz_set(b.raw(), num());
  return b;
}

BigInt Rational::denominator() const {
  BigInt b;
  mpz_set(b.raw(), den());
  return b;
}

std::string Rational::to_text() const {
  std::string out(mpz_sizeinbase(num(), 10) + mpz_sizeinbase(den(), 10) + 3, '\0');
  mpq_get_str(out.data(), 10, q_);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Rational operator+(const Rational& a, const Rational& b) {
  Rational r;
  mpq_add(r.q_, a.q_, b.q_);
  return r;
}

Rational operator-(const Rational& a, const Rational& b) {
  Rational r;
  mpq_sub(r.q_, a.q_, b.q_);
  return r;
}

Rational operator*(const Rational& a, const Rational& b) {
  Rational r;
  mpq_mul(r.q_, a.q_, b.q_);
  return r;
}

Rational operator/(const Rational& a, const Rational& b) {
  // GMP raises SIGFPE here; the callers test the divisor first.
  KV_CHECK(b.sign() != 0, "exact division by zero");
  Rational r;
  mpq_div(r.q_, a.q_, b.q_);
  return r;
}

Rational Rational::operator-() const {
  Rational r;
  mpq_neg(r.q_, q_);
  return r;
}

Rational Rational::abs() const {
  Rational r;
  mpq_abs(r.q_, q_);
  return r;
}

Rational Rational::reciprocal() const {
  KV_CHECK(sign() != 0, "reciprocal of an exact zero");
  Rational r;
  mpq_inv(r.q_, q_);
  return r;
}

BigInt Rational::floor() const {
  BigInt b;
  mpz_fdiv_q(b.raw(), num(), den());
  return b;
}

BigInt Rational::ceil() const {
  BigInt b;
  mpz_cdiv_q(b.raw(), num(), den());
  return b;
}

// ---------------------------------------------------------------------------
// Number theory

BigInt gcd(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_gcd(r.raw(), a.raw(), b.raw());
  return r;
}

BigInt lcm(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_lcm(r.raw(), a.raw(), b.raw());
  return r;
}

BigInt pow_ui(const BigInt& base, unsigned long exponent) {
  BigInt r;
  mpz_pow_ui(r.raw(), base.raw(), exponent);
  return r;
}

Rational pow_ui(const Rational& base, unsigned long exponent) {
  // Powers of coprime parts stay coprime, so no canonical step is needed.
  Rational r;
  mpz_pow_ui(mpq_numref(r.raw()), base.num(), exponent);
  mpz_pow_ui(mpq_denref(r.raw()), base.den(), exponent);
  return r;
}

std::pair<BigInt, bool> root_floor(const BigInt& a, unsigned long n) {
  KV_CHECK(a.sign() >= 0 && n >= 1, "integer root of a negative number or of degree 0");
  BigInt r;
  const bool exact = mpz_root(r.raw(), a.raw(), n) != 0;
  return {std::move(r), exact};
}

BigInt factorial_ui(unsigned long n) {
  BigInt r;
  mpz_fac_ui(r.raw(), n);
  return r;
}

BigInt binomial_ui(const BigInt& n, unsigned long k) {
  BigInt r;
  mpz_bin_ui(r.raw(), n.raw(), k);
  return r;
}

// ---------------------------------------------------------------------------
// Rational → double, correctly rounded

double ratio_to_f64(mpz_srcptr num, mpz_srcptr den) {
  KV_CHECK(mpz_sgn(den) > 0, "ratio with a denominator that is not positive");
  const int sign = mpz_sgn(num);
  if (sign == 0) return 0.0;
  const int64_t na = int64_t(mpz_sizeinbase(num, 2));
  const int64_t nb = int64_t(mpz_sizeinbase(den, 2));

  // Both exact as doubles: IEEE division is itself correctly rounded, and a
  // quotient of two such integers is never subnormal.
  if (na <= 53 && nb <= 53) return mpz_get_d(num) / mpz_get_d(den);

  constexpr double inf = std::numeric_limits<double>::infinity();
  // 2^(e-1) < |num/den| < 2^(e+1).
  const int64_t e = na - nb;
  if (e - 1 >= 1024) return sign < 0 ? -inf : inf;
  // Below 2^-1075, half the smallest subnormal: a signed zero.
  if (e + 1 <= -1075) return sign < 0 ? -0.0 : 0.0;

  // Scale so the integer quotient has 55 or 56 bits: enough for 53 bits of
  // mantissa, a rounding bit and at least one more below it.
  const int64_t s = 55 - e;
  TempZ a, b, q, r;
  mpz_abs(a.z, num);
  mpz_set(b.z, den);
  if (s > 0)
    mpz_mul_2exp(a.z, a.z, mp_bitcnt_t(s));
  else if (s < 0)
    mpz_mul_2exp(b.z, b.z, mp_bitcnt_t(-s));
  mpz_tdiv_qr(q.z, r.z, a.z, b.z);

  // |num/den| = (q + r/b) · 2^-s with 2^exponent <= |num/den| < 2^(exponent+1).
  const int64_t qbits = int64_t(mpz_sizeinbase(q.z, 2));
  const int64_t exponent = qbits - 1 - s;
  if (exponent > 1023) return sign < 0 ? -inf : inf;
  // The unit in the last place: 53 bits for normal numbers, fewer below 2^-1022.
  const int64_t ulp = std::max<int64_t>(exponent - 52, -1074);
  const int64_t drop = ulp + s;  // at least 2
  KV_CHECK(drop >= 2 && drop <= qbits + 1, "rounding shift out of range");

  const bool half = mpz_tstbit(q.z, mp_bitcnt_t(drop - 1)) != 0;
  const bool sticky = mpz_sgn(r.z) != 0 || int64_t(mpz_scan1(q.z, 0)) < drop - 1;
  mpz_tdiv_q_2exp(q.z, q.z, mp_bitcnt_t(drop));
  uint64_t m = mpz_get_ui(q.z);  // below 2^53
  if (half && (sticky || (m & 1))) m++;
  // m <= 2^53 is exact as a double; ldexp is exact or overflows to infinity.
  const double mag = std::ldexp(double(m), int(ulp));
  return sign < 0 ? -mag : mag;
}

double rational_to_f64(const Rational& q) { return ratio_to_f64(q.num(), q.den()); }

std::optional<Rational> rational_from_f64(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  Rational r;
  mpq_set_d(r.raw(), x);  // exact for finite doubles; -0.0 gives 0
  mpq_canonicalize(r.raw());
  return r;
}

// ---------------------------------------------------------------------------
// Size estimates for exact results

static uint64_t saturating_mul(uint64_t a, uint64_t b) noexcept {
  uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

uint64_t power_result_bits(const BigInt& base, uint64_t exponent) {
  const uint64_t bits = base.bit_length();
  if (bits == 0) return 0;                            // 0^e is 0 or 1
  if (mpz_cmpabs_ui(base.raw(), 1) == 0) return 1;   // ±1
  // bit_length bounds log2|base| from above, so the estimate never undershoots.
  return saturating_mul(exponent, bits);
}

uint64_t product_result_bits(const BigInt& n, uint64_t factors) {
  return saturating_mul(factors, n.bit_length());
}

}  // namespace kavrel
