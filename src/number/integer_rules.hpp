// The exact 64-bit integer rules of the scalar functions, one definition for
// the item road and the typed kernels (their folds and scans included).
// Each computes x f y exactly and ORs a nonzero value into `fail` where the
// result leaves 64 bits or has no integer value; the value returned then is
// unspecified. None of them traps: a zero divisor and −2^63 ÷ −1 are guarded.
// x is the left operand: the divisor of the residue, the base of the power.
#pragma once

#include <cstdint>
#include <optional>

namespace kavrel {

// Exponents of the exact power are read unsigned against this bound, so a
// negative exponent fails with the same compare.
inline constexpr uint64_t INTEGER_EXPONENT_LIMIT = 1000000;

// Sign tests on the wrapped sum and difference.
inline int64_t i64_add(int64_t x, int64_t y, unsigned& fail) noexcept {
  const int64_t r = int64_t(uint64_t(x) + uint64_t(y));
  fail |= unsigned(((x ^ r) & (y ^ r)) < 0);
  return r;
}

inline int64_t i64_sub(int64_t x, int64_t y, unsigned& fail) noexcept {
  const int64_t r = int64_t(uint64_t(x) - uint64_t(y));
  fail |= unsigned(((x ^ y) & (x ^ r)) < 0);
  return r;
}

// The full product must fit 64 bits: the processor's overflow flag of one
// signed multiply says so, without forming the high half.
inline int64_t i64_mul(int64_t x, int64_t y, unsigned& fail) noexcept {
  long long r;
  fail |= unsigned(__builtin_mul_overflow(x, y, &r));
  return int64_t(r);
}

// The exact quotient; fails for a zero divisor and an inexact one.
inline int64_t i64_div_exact(int64_t x, int64_t y, unsigned& fail) noexcept {
  const bool bad = (y == 0) | ((x == INT64_MIN) & (y == -1));
  const int64_t d = bad ? 1 : y;
  fail |= unsigned(bad | (x % d != 0));
  return x / d;
}

// y modulo the divisor x, floored: zero or of the divisor's sign; y itself
// for x = 0. −2^63 by −1 fails (its truncated quotient leaves 64 bits).
inline int64_t i64_residue(int64_t x, int64_t y, unsigned& fail) noexcept {
  fail |= unsigned((x == -1) & (y == INT64_MIN));
  const bool unit = (x == 0) | (x == -1);
  const int64_t d = unit ? 1 : x;
  int64_t t = y % d;
  t += ((t != 0) & ((t ^ d) < 0)) ? d : 0;
  return x == 0 ? y : t;
}

// Euclid on floored remainders; never negative. Fails where a step divides
// −2^63 by −1 or the result is 2^63.
inline int64_t i64_gcd(int64_t x, int64_t y, unsigned& fail) noexcept {
  while (y != 0) {
    if ((x == INT64_MIN) & (y == -1)) {
      fail |= 1;
      return 0;
    }
    int64_t r = x % y;
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    x = y;
    y = r;
  }
  fail |= unsigned(x == INT64_MIN);
  return x < 0 ? int64_t(uint64_t(0) - uint64_t(x)) : x;
}

// (x ÷ gcd) × y, with the sign of x × y; 0 when either operand is 0.
inline int64_t i64_lcm(int64_t x, int64_t y, unsigned& fail) noexcept {
  unsigned bad = 0;
  const int64_t g = i64_gcd(x, y, bad);
  if (bad | (g == 0)) {
    fail |= bad;
    return 0;
  }
  return i64_mul(x / g, y, fail);
}

// Square-and-multiply from the lowest bit of the exponent, every step
// checked; no square is taken past the highest set bit, so the rule fails
// exactly when the true power leaves 64 bits. x * 0 is 1, 0 * 0 included.
inline int64_t i64_power(int64_t x, int64_t y, unsigned& fail) noexcept {
  uint64_t e = uint64_t(y);
  if (e > INTEGER_EXPONENT_LIMIT) {
    fail |= 1;
    return 0;
  }
  unsigned bad = 0;
  int64_t r = 1;
  while (e != 0 && !bad) {
    if (e & 1) r = i64_mul(r, x, bad);
    e >>= 1;
    if (e != 0) x = i64_mul(x, x, bad);
  }
  fail |= bad;
  return r;
}

// gcd and lcm of two 64-bit integers; none when the result or a step leaves
// 64 bits (the callers go on exactly). The lcm has the sign of a × b.
inline std::optional<int64_t> checked_gcd_i64(int64_t a, int64_t b) noexcept {
  unsigned fail = 0;
  const int64_t g = i64_gcd(a, b, fail);
  if (fail) return std::nullopt;
  return g;
}

inline std::optional<int64_t> checked_lcm_i64(int64_t a, int64_t b) noexcept {
  unsigned fail = 0;
  const int64_t l = i64_lcm(a, b, fail);
  if (fail) return std::nullopt;
  return l;
}

}  // namespace kavrel
