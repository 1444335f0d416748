// The element rules of complex + - × ÷ and tolerant =, and the unit at an
// angle. The item road, the typed kernels and the folds and scans all call
// these, so that every road gives the same bits for the same numbers. The bodies are selects, not
// branches, where a kernel's loop runs them; the two forms that need a branch
// (a quotient whose divisor's squares overflow or underflow, an equality that
// only hypot settles) have a branch-free form that says when it cannot answer.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>

#include "array/item.hpp"
#include "number/compare.hpp"
#include "number/convert.hpp"

namespace kavrel {

// A store element as the operand of a rule: a real x as (x, +0.0), and a
// complex element whose imaginary part is zero as the real number it reads
// as (its −0 becomes +0), as the item road reads it.
inline Complex complex_operand(Complex c) noexcept { return {c.re, c.im + 0.0}; }
template <class T>
inline Complex complex_operand(T v) noexcept {
  static_assert(std::is_arithmetic_v<T>);
  return {double(v), 0.0};
}

inline Complex complex_add(Complex x, Complex y) noexcept { return {x.re + y.re, x.im + y.im}; }
inline Complex complex_sub(Complex x, Complex y) noexcept { return {x.re - y.re, x.im - y.im}; }

// A difference of products is written p + (−u)·v, the same bits as p − u·v:
// g++ 12 fuses a pair of parts that add and subtract products into one
// fused multiply-add-subtract in loops built for AVX-512, -ffp-contract=off
// notwithstanding, and a pair of sums it leaves alone.

// Two numbers without imaginary parts multiply as real: (a·c, +0.0);
// otherwise (a·c − b·d, a·d + b·c), every term kept.
inline Complex complex_mul(Complex x, Complex y) noexcept {
  const bool real = (x.im == 0.0) & (y.im == 0.0);
  const double ac = x.re * y.re;
  const double re = ac + (-x.im) * y.im, im = x.re * y.im + x.im * y.re;
  return {real ? ac : re, real ? 0.0 : im};
}

// Whether s = c² + d² serves as the divisor of the textbook quotient: finite
// and normal, or c and d both zero.
inline bool quotient_unscaled(double c, double d, double s) noexcept {
  return ((s >= DBL_MIN) & (s <= DBL_MAX)) | ((c == 0.0) & (d == 0.0));
}

// ((a·c + b·d) / s, (b·c − a·d) / s) where quotient_unscaled holds; scaled
// (Smith) division otherwise, so that finite operands with a finite
// quotient never give an infinity or NaN for it.
Complex complex_quotient(Complex x, Complex y) noexcept;

// Two numbers without imaginary parts divide as real: (a ÷ c, +0.0).
inline Complex complex_div(Complex x, Complex y) noexcept {
  if (x.im == 0.0 && y.im == 0.0) return {x.re / y.re, 0.0};
  return complex_quotient(x, y);
}

// complex_div without its branches: `scaled` is set where the element needs
// the scaled division, and the value is then not complex_div's.
[[gnu::always_inline]] inline Complex complex_div_unscaled(Complex x, Complex y, bool& scaled) noexcept {
  const double a = x.re, b = x.im, c = y.re, d = y.im;
  const bool real = (b == 0.0) & (d == 0.0);
  const double s = c * c + d * d;
  const double re = (real ? a : a * c + b * d) / (real ? c : s);
  const double im = (b * c + (-a) * d) / s;
  scaled = !real & !quotient_unscaled(c, d, s);
  return {re, real ? 0.0 : im};
}

// Tolerant equality, its three tests in order: both imaginary parts zero
// (−0 included, NaN not), the tolerant equality of the real parts; a part
// not finite, exact equality of both parts; else hypot(a − c, b − d) <=
// max(hypot(a·tol, b·tol), hypot(c·tol, d·tol)).
//
// This form answers without hypot: `open` is set where only the third test's
// hypot can settle the element. It settles equal parts (distance 0) and parts
// farther apart than 4·tol times the largest part: the bound of the third test
// is at most √2·tol times it (hypot errs by less than an ulp, and a distance's
// hypot is never below its larger difference), and the absolute margin covers
// the products tol·part that underflow.
[[gnu::always_inline]] inline bool complex_equal_bounded(Complex x, Complex y, bool& open) noexcept {
  const double a = x.re, b = x.im, c = y.re, d = y.im;
  const bool real = (b == 0.0) & (d == 0.0);
  // x − x is 0 exactly when x is finite.
  const bool finite = ((a - a) + (b - b) + (c - c) + (d - d)) == 0.0;
  const double dr = a - c, di = b - d;
  const bool same = (dr == 0.0) & (di == 0.0);
  // std::max by value: references to temporaries keep a loop from vectorising.
  auto larger = [](double u, double v) { return u < v ? v : u; };
  const double apart = larger(std::fabs(dr), std::fabs(di));
  const double size = larger(larger(std::fabs(a), std::fabs(b)), larger(std::fabs(c), std::fabs(d)));
  const bool far = apart > size * (4.0 * COMPARISON_TOLERANCE) + 0x1p-1060;
  open = !real & finite & !same & !far;
  const bool exact = (a == c) & (b == d);
  const bool first = tolerantly_equal_f64(a, c);
  // Each test computed, one chosen by masks, so that a loop has no branch.
  return (real & first) | (!real & finite & same) | (!real & !finite & exact);
}

// π, and the angles whose unit is exact.
inline constexpr double PI = 3.141592653589793;
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double HALF_PI = 1.5707963267948966;
inline constexpr double THREE_HALF_PI = 4.71238898038469;

// std::fmod(x, TWO_PI), which is exact, bit for bit: below 2^52 by one
// fused multiply-add of the truncated quotient, or two where the quotient's
// rounding put it one off (the exact remainder of a right quotient always
// has a double); the C library's loop, many times slower, elsewhere.
inline double turn_remainder(double x) noexcept {
  const double a = std::fabs(x);
  if (!(a < 0x1p52)) return std::fmod(x, TWO_PI);
  double n = std::trunc(a / TWO_PI);
  double r = std::fma(-n, TWO_PI, a);
  if (r < 0.0) n -= 1.0, r = std::fma(-n, TWO_PI, a);
  else if (r >= TWO_PI) n += 1.0, r = std::fma(-n, TWO_PI, a);
  return std::copysign(r, x);
}

// The unit at angle x, as e^−0 times it (complex_exp_turns(−0, x)) is: the
// angles 0, π/2, π and 3π/2 within a turn exact, else (cos x, sin x).
inline Complex complex_cis(double x) noexcept {
  double t = turn_remainder(x);
  if (t < 0.0) t += TWO_PI;
  if (t == 0.0) return {1.0, 0.0};
  if (t == HALF_PI) return {0.0, 1.0};
  if (t == PI) return {-1.0, 0.0};
  if (t == THREE_HALF_PI) return {-0.0, -1.0};
  return {std::cos(x), std::sin(x)};
}

inline bool complex_tolerant_equal(Complex x, Complex y) noexcept {
  bool open;
  const bool e = complex_equal_bounded(x, y, open);
  if (!open) return e;
  const double t = COMPARISON_TOLERANCE;
  const double bound = std::max(std::hypot(t * x.re, t * x.im), std::hypot(t * y.re, t * y.im));
  return std::hypot(x.re - y.re, x.im - y.im) <= bound;
}

// The match of two elements of complex stores, each read as its item: one
// whose imaginary part is zero is the float it reads as, so two NaNs of that
// kind match as floats do, while any other NaN part matches nothing.
inline bool complex_elements_match(Complex x, Complex y) noexcept {
  return complex_tolerant_equal(x, y) | ((x.im == 0.0) & (y.im == 0.0) & (x.re != x.re) & (y.re != y.re));
}
// Whether an element matches itself: all but those with a NaN part that are no float NaN.
inline bool complex_element_matches_itself(Complex x) noexcept {
  return !((x.im != x.im) | ((x.re != x.re) & (x.im != 0.0)));
}

}  // namespace kavrel
