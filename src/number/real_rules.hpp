// The real rules of | * ⍟ π √ ∨ ∧ on two doubles (and of monadic *), shared by the item road
// and the float kernels so that both give the same bits. Each is written
// without a branch on the values where its loops should run several
// elements a step; the domain tests say where a rule has no real value.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/integer_rules.hpp"
#include "number/ops.hpp"

namespace kavrel {

// round(x), halves away from zero, with the same bits as std::round (−0.3
// gives −0), in adds and selections only, so that a loop over it
// vectorises (std::trunc and std::round do not, where floating-point traps
// are honoured): below 2^52, adding and taking away 2^52 rounds the
// magnitude to the nearest whole number, ties to even, and a tie that went
// down goes up. Both candidates are computed before the selection, since a
// sum inside a branch would not be computed speculatively.
inline double round_half_away_f64(double x) noexcept {
  constexpr double TWO_52 = 4503599627370496.0;
  const double a = __builtin_fabs(x);
  const double n = (a + TWO_52) - TWO_52, up = n + 1.0;
  const double r = n - a == -0.5 ? up : n;
  return std::copysign(a < TWO_52 ? r : a, x);
}

// e^x, the C library's bits, without its call where the result is an
// overflow's +∞ or an underflow's +0: the library takes a slow road there,
// and a run past 709.79 (e^709.79 exceeds the largest double) or below −746
// (e^−746 is under half the least subnormal) would take it at every element.
// The call is made for every element, on 1 where it is not needed, so that
// a loop over a mixture does not branch.
inline double float_exp(double x) noexcept {
  const bool over = x >= 709.79, under = x <= -746.0;
  const double e = std::exp(over | under ? 1.0 : x);
  return over ? HUGE_VAL : under ? 0.0 : e;
}

// y modulo x: 0|y is y; a y within the tolerance of a multiple of x gives
// +0; otherwise y − x × ⌊y ÷ x⌋ with the tolerant floor. No reciprocal.
// Selections of constants and of values already computed, in this order,
// are the forms the vectoriser turns into blends.
inline double float_residue_f64(double x, double y) noexcept {
  const double q = y / x;
  const double r = round_half_away_f64(q);
  const bool multiple = tolerantly_equal_f64(x * r, y);
  // r above q by more than the tolerance (which also says r > q); the floor
  // then is r − 1.
  const bool above = r - q > COMPARISON_TOLERANCE * std::max(__builtin_fabs(q), __builtin_fabs(r));
  const double v = y - x * (r - (above ? 1.0 : 0.0));
  const double reduced = multiple ? 0.0 : v;
  return x == 0.0 ? y : reduced;
}

// x * y has a real value unless x is below zero and y finite and not whole.
inline bool real_power_defined(double x, double y) noexcept {
  return !((x < 0.0) & (y - y == 0.0) & (std::trunc(y) != y));
}

// The logarithm of y to the base x, real where neither is below zero.
inline bool real_log_defined(double x, double y) noexcept { return !((x < 0.0) | (y < 0.0)); }
inline double float_log_f64(double x, double y) noexcept { return std::log(y) / std::log(x); }

// (x ÷ y) × π, the quotient rounded first.
inline double float_pi_ratio_f64(double x, double y) noexcept { return x / y * PI; }

// The degree of a real root: nonzero and finite (a subnormal one too).
inline bool root_degree_valid(double x) noexcept { return (x - x == 0.0) & (x != 0.0); }
inline bool odd_integer_f64(double x) noexcept { return (std::trunc(x) == x) & (std::fmod(x, 2.0) != 0.0); }
// The root of y of a valid degree x whose real root exists: the IEEE square
// root for |x| = 2, cbrt for 3, else |y| to the power 1 ÷ |x| with the sign
// of y; the reciprocal for a negative degree.
inline double real_root_value(double x, double y) noexcept {
  const double a = __builtin_fabs(x);
  double r;
  if (a == 2.0) r = std::sqrt(y);
  else if (a == 3.0) r = std::cbrt(y);
  else r = std::copysign(std::pow(__builtin_fabs(y), 1.0 / a), y);
  return x < 0.0 ? 1.0 / r : r;
}
inline std::optional<double> float_root_f64(double x, double y) noexcept {
  if (!root_degree_valid(x) || (y < 0.0 && !odd_integer_f64(x))) return std::nullopt;
  return real_root_value(x, y);
}

// gcd and lcm computed exactly: both whole, the larger magnitude and the
// product's below 1e14, where every operand and result is exact in both a
// double and a 64-bit integer. A −0 operand is the integer 0, and a zero
// result is +0.
inline constexpr double EXACT_GCD_BOUND = 1e14;
inline bool exact_gcd_domain(double x, double y) noexcept {
  return (x - std::trunc(x) == 0.0) & (y - std::trunc(y) == 0.0) &
         (std::max(__builtin_fabs(x), __builtin_fabs(y)) < EXACT_GCD_BOUND) &
         (__builtin_fabs(x * y) < EXACT_GCD_BOUND);
}
// Within the domain; the integers of any other pair read as 0.
inline double exact_gcd_value(double x, double y, bool domain) noexcept {
  unsigned never = 0;
  return double(i64_gcd(domain ? int64_t(x) : 0, domain ? int64_t(y) : 0, never));
}
inline double exact_lcm_value(double x, double y, bool domain) noexcept {
  unsigned never = 0;
  return double(i64_lcm(domain ? int64_t(x) : 0, domain ? int64_t(y) : 0, never));
}
inline std::optional<double> float_exact_gcd(double x, double y) noexcept {
  if (!exact_gcd_domain(x, y)) return std::nullopt;
  return exact_gcd_value(x, y, true);
}
inline std::optional<double> float_exact_lcm(double x, double y) noexcept {
  if (!exact_gcd_domain(x, y)) return std::nullopt;
  return exact_lcm_value(x, y, true);
}

// Whole operands below 2^53 past that domain: the float gcd's continued
// fraction of M ÷ m (the larger and the smaller magnitude) taken on the
// integers themselves. Euclid on (M, m) gives the fraction's partial
// quotients, and a step's convergent h/k lies r ÷ (k × m) from M ÷ m, r the
// step's remainder, so it is within the tolerance (M ÷ m) × t where
// r ≤ k × M × t; the gcd is then M ÷ h, rounded once. Every h and k is at
// most M, so all of it is exact in 64 bits and M ÷ h in a double.
inline constexpr double WHOLE_GCD_BOUND = 0x1p53;
inline bool whole_gcd_domain(double x, double y) noexcept {
  return (x - std::trunc(x) == 0.0) & (y - std::trunc(y) == 0.0) &
         (std::max(__builtin_fabs(x), __builtin_fabs(y)) < WHOLE_GCD_BOUND);
}
// r ≤ k × M × t exactly, with t the tolerance's double TM × 2^−E: r is
// whole, so r ≤ ⌊k × M × TM ÷ 2^E⌋, the product held in three words.
inline bool within_gcd_tolerance(uint64_t r, uint64_t k, uint64_t m) noexcept {
  constexpr uint64_t BITS = std::bit_cast<uint64_t>(COMPARISON_TOLERANCE);
  constexpr uint64_t TM = (BITS & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  constexpr int E = 1075 - int(BITS >> 52);
  static_assert(E > 64 && E < 128 && double(TM) / 0x1p64 / double(uint64_t(1) << (E - 64)) == COMPARISON_TOLERANCE);
  const unsigned __int128 p = (unsigned __int128)k * m;
  const unsigned __int128 low = (unsigned __int128)uint64_t(p) * TM, high = (unsigned __int128)uint64_t(p >> 64) * TM;
  return r <= ((high + (low >> 64)) >> (E - 64));
}
inline double whole_float_gcd(double x, double y) noexcept {
  uint64_t big = uint64_t(__builtin_fabs(x)), small = uint64_t(__builtin_fabs(y));
  if (small > big) std::swap(big, small);
  if (small == 0) return double(big);
  uint64_t p = big, q = small, h1 = 1, h2 = 0, k1 = 0, k2 = 1;
  for (;;) {
    const uint64_t a = p / q, r = p % q, h = a * h1 + h2, k = a * k1 + k2;
    if (within_gcd_tolerance(r, k, big)) return double(big) / double(h);
    h2 = h1, h1 = h, k2 = k1, k1 = k, p = q, q = r;
  }
}
// (x ÷ g) × y, the item road's lcm over that gcd; a gcd of 0 is the lcm.
inline double whole_float_lcm(double x, double y) noexcept {
  const double g = whole_float_gcd(x, y);
  return g == 0.0 ? g : x / g * y;
}

}  // namespace kavrel
