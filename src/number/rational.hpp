// Exact integers of any size and reduced rationals, on GMP.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavrel {

class BigInt {
 public:
  BigInt() noexcept { mpz_init(z_); }
  BigInt(int64_t v);
  static BigInt from_u64(uint64_t v);
  // The exact value of a whole finite float.
  static BigInt from_whole_f64(double x);
  // Optional sign ("-" or a single "+") then decimal digits only; "-+" is refused.
  static std::optional<BigInt> from_decimal(std::string_view s);

  BigInt(const BigInt& o) { mpz_init_set(z_, o.z_); }
  BigInt(BigInt&& o) noexcept {
    mpz_init(z_);
    mpz_swap(z_, o.z_);
  }
  BigInt& operator=(const BigInt& o) {
    mpz_set(z_, o.z_);
    return *this;
  }
  BigInt& operator=(BigInt&& o) noexcept {
    mpz_swap(z_, o.z_);
    return *this;
  }
  ~BigInt() { mpz_clear(z_); }

  mpz_ptr raw() noexcept { return z_; }
  mpz_srcptr raw() const noexcept { return z_; }

  int sign() const noexcept { return mpz_sgn(z_); }
  bool fits_i64() const noexcept;
  bool fits_u64() const noexcept;
  int64_t to_i64() const noexcept;   // only when fits_i64
  uint64_t to_u64() const noexcept;  // only when fits_u64
  // Bits of the magnitude (0 for zero).
  uint64_t bit_length() const noexcept { return sign() == 0 ? 0 : mpz_sizeinbase(z_, 2); }
  std::string to_decimal() const;

  friend int compare(const BigInt& a, const BigInt& b) noexcept { return mpz_cmp(a.z_, b.z_); }
  friend bool operator==(const BigInt& a, const BigInt& b) noexcept { return compare(a, b) == 0; }
  friend BigInt operator+(const BigInt& a, const BigInt& b);
  friend BigInt operator-(const BigInt& a, const BigInt& b);
  friend BigInt operator*(const BigInt& a, const BigInt& b);
  BigInt operator-() const;

 private:
  mpz_t z_;
};

// Always reduced: gcd 1, positive denominator, zero is 0/1.
class Rational {
 public:
  Rational() noexcept { mpq_init(q_); }
  Rational(int64_t v);
  explicit Rational(const BigInt& integer);
  // The normalising constructor; the denominator must not be zero.
  static Rational from_parts(const BigInt& num, const BigInt& den);
  static Rational from_i64_pair(int64_t num, int64_t den);

  Rational(const Rational& o) {
    mpq_init(q_);
    mpq_set(q_, o.q_);
  }
  Rational(Rational&& o) noexcept {
    mpq_init(q_);
    mpq_swap(q_, o.q_);
  }
  Rational& operator=(const Rational& o) {
    mpq_set(q_, o.q_);
    return *this;
  }
  Rational& operator=(Rational&& o) noexcept {
    mpq_swap(q_, o.q_);
    return *this;
  }
  ~Rational() { mpq_clear(q_); }

  mpq_ptr raw() noexcept { return q_; }
  mpq_srcptr raw() const noexcept { return q_; }
  mpz_srcptr num() const noexcept { return mpq_numref(q_); }
  mpz_srcptr den() const noexcept { return mpq_denref(q_); }
  BigInt numerator() const;
  BigInt denominator() const;

  int sign() const noexcept { return mpq_sgn(q_); }
  bool is_integer() const noexcept { return mpz_cmp_ui(mpq_denref(q_), 1) == 0; }
  std::string to_text() const;  // "n/d" or "n", ASCII minus

  friend int compare(const Rational& a, const Rational& b) noexcept { return mpq_cmp(a.q_, b.q_); }
  friend bool operator==(const Rational& a, const Rational& b) noexcept { return mpq_equal(a.q_, b.q_) != 0; }
  friend Rational operator+(const Rational& a, const Rational& b);
  friend Rational operator-(const Rational& a, const Rational& b);
  friend Rational operator*(const Rational& a, const Rational& b);
  // b must not be zero.
  friend Rational operator/(const Rational& a, const Rational& b);
  Rational operator-() const;
  Rational abs() const;
  Rational reciprocal() const;  // must not be zero
  BigInt floor() const;
  BigInt ceil() const;

 private:
  mpq_t q_;
};

// Number theory on exact integers.
BigInt gcd(const BigInt& a, const BigInt& b);  // never negative
BigInt lcm(const BigInt& a, const BigInt& b);  // never negative
BigInt pow_ui(const BigInt& base, unsigned long exponent);
Rational pow_ui(const Rational& base, unsigned long exponent);
// The n-th root of a >= 0 rounded down, and whether it is exact; n >= 1.
std::pair<BigInt, bool> root_floor(const BigInt& a, unsigned long n);
BigInt factorial_ui(unsigned long n);
// n choose k for any n (a negative n by the identity C(-n, k) = (-1)^k C(n+k-1, k)).
BigInt binomial_ui(const BigInt& n, unsigned long k);

// The float nearest to the exact value: ties to even, subnormals, ±∞ beyond
// the range and a signed zero below it. Never fails.
double rational_to_f64(const Rational& q);
// Rounds num/den (den > 0) the same way; the core of rational_to_f64.
double ratio_to_f64(mpz_srcptr num, mpz_srcptr den);
// The exact value of a finite float; none for infinities and NaN.
std::optional<Rational> rational_from_f64(double x);

// Exact results have no natural bound: above this many bits of result the
// operation is refused before GMP is asked for it.
inline constexpr uint64_t EXACT_RESULT_BIT_CAP = uint64_t(1) << 28;
// Estimated bits of base^exponent: exponent × log2|base|.
uint64_t power_result_bits(const BigInt& base, uint64_t exponent);
// Estimated bits of a product of `factors` factors each at most |n|.
uint64_t product_result_bits(const BigInt& n, uint64_t factors);

}  // namespace kavrel
