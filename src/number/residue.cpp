// Residue and greatest common divisor on two numbers of any kinds.
#include <cmath>

#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/integer_rules.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"
#include "number/real_rules.hpp"

namespace kavrel {

namespace {

constexpr const char* GCD_NOT_FINITE = "gcd requires finite arguments";
constexpr const char* GCD_TOO_LARGE = "gcd magnitude is too large";
constexpr const char* GCD_NO_CONVERGENCE = "gcd did not converge";

// Each step of the Gaussian Euclid at least shrinks the remainder; rounding
// can make the shrinking slow, so the loop is bounded as well.
constexpr int GCD_STEP_LIMIT = 10000;

// Booleans count as the integers 0 and 1. Converting them first means the tag tests in
// number_residue and number_gcd have no separate case for them.
Item integer_of_boolean(const Item& it) { return it.is(Tag::Boolean) ? Item::integer(it.as_bool()) : it; }

double round_half_away(double x) noexcept { return std::round(x); }
Complex round_parts(Complex z) noexcept { return {round_half_away(z.re), round_half_away(z.im)}; }

// Floors the quotient, so the result takes the sign of x: for x = 3 and y = −7 the floor of −7/3
// is −3 and −7 + 9 leaves 2. x must not be zero, which number_residue settles before calling.
Rational exact_residue(const Rational& x, const Rational& y) { return y - x * Rational(Rational(y / x).floor()); }


// The residue of y by a nonzero x. It first asks whether y is, within the comparison tolerance, x
// times the rounded quotient, and answers a plain 0 if so; otherwise it subtracts x times the
// floor of the unrounded quotient.
Item complex_residue(Complex x, Complex y) {
  const double a = x.re, b = x.im, c = y.re, d = y.im;
  const Complex q = complex_quotient(y, x);
  const Complex r = round_parts(q);
  const Complex p{a * r.re - b * r.im, a * r.im + b * r.re};
  // Two real values are compared as reals, finite complex ones by their distance in the plane.
  // Anything non-finite needs plain equality, because an infinite part would make the limit
  // infinite too and let unequal values pass.
  if (d == 0.0 && p.im == 0.0) {
    if (p.re == c || tolerantly_equal_f64(p.re, c)) return Item::real(0.0);
  } else if (std::isfinite(p.re) && std::isfinite(p.im) && std::isfinite(c) && std::isfinite(d)) {
    const double t = COMPARISON_TOLERANCE;
    const double limit = std::max(std::hypot(t * p.re, t * p.im), std::hypot(t * c, t * d));
    if (std::hypot(p.re - c, p.im - d) <= limit) return Item::real(0.0);
  } else if (p.re == c && p.im == d) {
    return Item::real(0.0);
  }
  const Complex f = complex_floor(q.re, q.im);
  return complex_result(complex_sub(y, complex_mul(x, f)));
}

// The largest rational of which both are whole multiples: the gcd of the
// numerators over the lcm of the denominators, what Euclid with the residue
// reaches.
Item exact_gcd(const Rational& x, const Rational& y) {
  if (x.is_integer() && y.is_integer()) return item_from_rational(Rational(gcd(x.numerator(), y.numerator())));
  // For 3/4 and 9/10 this is 3 over 20, which goes into them 5 and 6 times. With reduced operands
  // the pair is already in lowest terms, as a prime found in both numerators divides neither
  // denominator.
  return item_from_rational(
      Rational::from_parts(gcd(x.numerator(), y.numerator()), lcm(x.denominator(), y.denominator())));
}

// Expands big/small as a continued fraction and divides big by the numerator of the first
// convergent close enough to the ratio. For 1.5 and 1 the convergents are 1/1 and 3/2, so the
// result is 1.5 / 3 = 0.5.
MsgResult<Item> float_gcd(double x, double y) {
  double big = std::fabs(x), small = std::fabs(y);
  // A lone NaN is replaced by the other operand, which then becomes the result. This has to come
  // before the swap, since comparisons with NaN are false.
  if (std::isnan(big)) big = small;
  if (std::isnan(small)) small = big;
  if (std::isnan(big)) return Item::real(big);  // two NaNs
  if (small > big) std::swap(big, small);
  // Besides giving the gcd with zero, this keeps zero out of the division M / m below.
  if (small == 0.0) return Item::real(big);
  // A rational beyond the float range arrives here as an infinity.
  if (std::isinf(big)) return std::unexpected(GCD_NOT_FINITE);

  // Both values are finite here, so each has an exact rational and the recurrence runs without
  // rounding.
  const Rational M = *rational_from_f64(big), m = *rational_from_f64(small);
  const Rational R = M / m;
  const Rational T = R * *rational_from_f64(COMPARISON_TOLERANCE);
  // The continued fraction of R up to its first convergent within T.
  BigInt p = R.numerator(), q = R.denominator();
  BigInt h1(1), h2(0), k1(0), k2(1), a, rem;
  for (;;) {
    mpz_fdiv_qr(a.raw(), rem.raw(), p.raw(), q.raw());
    BigInt h = a * h1 + h2, k = a * k1 + k2;
    if (compare((Rational::from_parts(h, k) - R).abs(), T) <= 0) return Item::real(rational_to_f64(M / Rational(h)));
    h2 = std::move(h1);
    h1 = std::move(h);
    k2 = std::move(k1);
    k1 = std::move(k);
    p = std::move(q);
    q = std::move(rem);
    // The remainder reaches zero only at the last convergent, which equals R and has already
    // returned, so the next division never has a zero divisor.
    KV_CHECK(q.sign() != 0, "continued fraction ended before reaching its value");
  }
}

// Euclid on complex numbers with quotients rounded to the nearest whole parts, followed by a
// choice among the four equivalent results and a last correction against the larger operand.
MsgResult<Item> complex_gcd(Complex x, Complex y) {
  const double hx = std::hypot(x.re, x.im), hy = std::hypot(y.re, y.im);
  const Complex reference = hx >= hy ? x : y;
  const double M = std::max(hx, hy);
  if (!std::isfinite(M)) return std::unexpected(GCD_TOO_LARGE);
  const double T = COMPARISON_TOLERANCE * M;
  // Parts within T of zero are rounding noise. Left in place, a tiny negative imaginary part on 5
  // would make the turning loop below settle near 5i instead.
  auto clean = [T](Complex z) {
    return Complex{std::fabs(z.re) <= T ? 0.0 : z.re, std::fabs(z.im) <= T ? 0.0 : z.im};
  };

  Complex a = x, b = y;
  for (int step = 0;; step++) {
    const double hb = std::hypot(b.re, b.im);
    if (hb <= T) break;
    if (step == GCD_STEP_LIMIT) return std::unexpected(GCD_NO_CONVERGENCE);
    const Complex q = round_parts(complex_div(a, b));
    const Complex r = complex_sub(a, complex_mul(b, q));
    // Written as a negation so that a NaN remainder also stops the loop.
    if (!(std::hypot(r.re, r.im) < hb)) return std::unexpected(GCD_NO_CONVERGENCE);
    a = b;
    b = r;
  }
  Complex g = clean(a);
  if (g.re == 0.0 && g.im == 0.0) return Item::real(0.0);
  // Each turn multiplies by i, and the loop stops in the quadrant with a positive real and
  // nonnegative imaginary part: −3 becomes −3i, then 3.
  for (int turn = 0; turn < 4 && !(g.re > 0.0 && g.im >= 0.0); turn++) g = Complex{-g.im, g.re};
  // Dividing the larger operand by its whole factor replaces g, which carries the rounding of all
  // the steps.
  const Complex q = round_parts(complex_div(reference, g));
  return complex_result(clean(complex_div(reference, q)));
}

}  // namespace

// The residue of y0 by the divisor x0, using the narrowest arithmetic that holds both operands:
// int64_t, then rationals, floats and complex numbers. In the integer, rational and complex
// branches a zero divisor gives back y.
MsgResult<Item> number_residue(const Item& x0, const Item& y0) {
  KV_CHECK(x0.is_number() && y0.is_number(), "residue of an item that is not a number");
  const Item x = integer_of_boolean(x0), y = integer_of_boolean(y0);
  if (x.is(Tag::Integer) && y.is(Tag::Integer)) {
    const int64_t a = x.as_int(), b = y.as_int();
    if (a == 0) return y;
    if (a == -1) return Item::integer(0);  // also −2^63, whose truncated division overflows
    // The remainder in C++ follows the sign of b, so it is moved by a when the signs differ: −7 %
    // 3 is −1 and becomes 2, 7 % −3 is 1 and becomes −2.
    int64_t t = b % a;
    if (t != 0 && ((t < 0) != (a < 0))) t += a;
    return Item::integer(t);
  }
  if (x.is_exact() && y.is_exact()) {
    const Rational a = *item_to_rational(x);
    if (a.sign() == 0) return y;
    return item_from_rational(exact_residue(a, *item_to_rational(y)));
  }
  if (!x.is(Tag::Complex) && !y.is(Tag::Complex)) return Item::real(float_residue_f64(real_number_f64(x), real_number_f64(y)));
  const Complex a = number_as_complex(x);
  if (a.re == 0.0 && a.im == 0.0) return y.is(Tag::Complex) ? complex_result(y.as_complex()) : y;
  return complex_residue(a, number_as_complex(y));
}

MsgResult<Item> number_gcd(const Item& x0, const Item& y0) {
  KV_CHECK(x0.is_number() && y0.is_number(), "gcd of an item that is not a number");
  const Item x = integer_of_boolean(x0), y = integer_of_boolean(y0);
  for (const Item* it : {&x, &y})
    if (it->is(Tag::Float) && std::isinf(it->as_f64())) return std::unexpected(GCD_NOT_FINITE);
  if (x.is_exact() && y.is_exact()) {
    // When the checked gcd yields nothing, the operands go on to the rational path. The gcd of
    // −2^63 and 0, for one, is 2^63, which int64_t cannot hold.
    if (x.is(Tag::Integer) && y.is(Tag::Integer))
      if (auto g = checked_gcd_i64(x.as_int(), y.as_int())) return Item::integer(*g);
    return exact_gcd(*item_to_rational(x), *item_to_rational(y));
  }
  if (!x.is(Tag::Complex) && !y.is(Tag::Complex)) {
    const double a = real_number_f64(x), b = real_number_f64(y);
    // Whole operands in the exact range: Euclid on integers, as the kernels.
    if (auto g = float_exact_gcd(a, b)) return Item::real(*g);
    return float_gcd(a, b);
  }
  return complex_gcd(number_as_complex(x), number_as_complex(y));
}

}  // namespace kavrel
