// The complex elementary functions, written from their principal-branch
// formulas: the C library's complex functions follow other branch cuts and
// signed-zero rules.
#include <array>
#include <cmath>

#include "number/complex_rules.hpp"
#include "number/ops.hpp"

namespace kavrel {

namespace {

constexpr double INF = HUGE_VAL;

constexpr Complex ONE{1.0, 0.0};
constexpr Complex I{0.0, 1.0};
constexpr Complex MINUS_I{0.0, -1.0};

Complex neg(Complex z) noexcept { return {-z.re, -z.im}; }
Complex halve(Complex z) noexcept { return {z.re / 2.0, z.im / 2.0}; }
Complex sqrt_of(Complex z) noexcept { return complex_sqrt(z.re, z.im); }

// 0! .. 22!, each exact as a double (22! is 2^19 times an odd number below 2^53).
constexpr std::array<double, 23> FACTORIALS = [] {
  std::array<double, 23> t{};
  double f = 1.0;
  for (int i = 0; i < 23; i++) {
    if (i > 0) f *= double(i);
    t[size_t(i)] = f;
  }
  return t;
}();

// Entry 0 is the constant term of the series in complex_log_gamma; entry k, from 1 to 8, is
// divided by w + k.
constexpr double LANCZOS[9] = {
    0.9999999999998099,   676.5203681218851,     -1259.1392167224028,
    771.3234287776531,    -176.6150291621406,    12.507343278686905,
    -0.13857109526572012, 9.984369578019572e-6,  1.5056327351493116e-7,
};
constexpr double LN_PI = 1.1447298858494002;
constexpr double LN_SQRT_TWO_PI = 0.9189385332046727;

}  // namespace

double float_gamma(double x) noexcept {
  // Γ(n) is (n - 1)!, so 5 reads entry 4, which is 24. Fractions, NaN and values outside 1 to 23
  // go to the library.
  if (x >= 1.0 && x <= 23.0 && std::trunc(x) == x) return FACTORIALS[size_t(x) - 1];
  return std::tgamma(x);
}

Complex complex_exp(double a, double b) noexcept {
  if (a == -INF) {
    // The product would be 0 × NaN here, since the cosine of an infinity is NaN; the vanishing
    // modulus wins instead.
    if (std::isinf(b) || std::isnan(b)) return {0.0, 0.0};
  } else if (a == INF) {
    // A zero angle would give infinity × 0 = NaN in the imaginary part, so b is passed through
    // with its sign.
    if (b == 0.0 || std::isnan(b)) return {INF, b};
    if (std::isinf(b)) return {INF, std::nan("")};
  } else if (std::isnan(a) && b == 0.0) {
    return {a, 0.0};
  }
  const double e = std::exp(a);
  return {e * std::cos(b), e * std::sin(b)};
}

Complex complex_exp_turns(double a, double b) noexcept {
  double t = turn_remainder(b);
  // A negative remainder moves up one turn, so that backward quarter turns meet the same four
  // tests.
  if (t < 0.0) t += TWO_PI;
  // The exact unit's zero part stays a zero whatever e^a is, as a real
  // result would.
  const double e = std::exp(a);
  if (t == 0.0) return {e, 0.0};
  if (t == HALF_PI) return {0.0, e};
  if (t == PI) return {-e, 0.0};
  if (t == THREE_HALF_PI) return {-0.0, -e};
  // Other angles pass on b itself, not the reduced t.
  return complex_exp(a, b);
}

Complex complex_sqrt(double a, double b) noexcept {
  // On the real axis the sign of b's zero picks the side of the cut: -4 + 0i gives 2i and -4 - 0i
  // gives -2i.
  if (b == 0.0) {
    if (!std::signbit(a)) return {std::sqrt(a), b};
    return {0.0, std::copysign(std::sqrt(-a), b)};
  }
  if (a == 0.0) {
    // The root of a purely imaginary number has parts of equal size: b = -8 gives t = 2 and the
    // root 2 - 2i.
    const double t = std::sqrt(std::fabs(b) / 2.0);
    return {t, std::copysign(t, b)};
  }
  const double r = std::sqrt(std::hypot(a, b));
  // b is not zero here, so half the angle stays within a quarter turn of zero and the real part
  // does not go negative.
  const double half = std::atan2(b, a) / 2.0;
  return {r * std::cos(half), r * std::sin(half)};
}

Complex complex_asin(double a, double b) noexcept {
  const Complex z{a, b};
  // -i ln(iz + √(1 - z²))
  const Complex s = sqrt_of(complex_sub(ONE, complex_mul(z, z)));
  return complex_mul(MINUS_I, complex_log(complex_add(complex_mul(I, z), s)));
}

Complex complex_acos(double a, double b) noexcept {
  const Complex z{a, b};
  // -i ln(z + i√(1 - z²))
  const Complex s = sqrt_of(complex_sub(ONE, complex_mul(z, z)));
  return complex_mul(MINUS_I, complex_log(complex_add(z, complex_mul(I, s))));
}

Complex complex_atan(double a, double b) noexcept {
  // At i and -i one of the two logarithms below would be taken of zero, so the poles are answered
  // directly.
  if (a == 0.0 && b == 1.0) return {0.0, INF};
  if (a == 0.0 && b == -1.0) return {0.0, -INF};
  const Complex iz = complex_mul(I, Complex{a, b});
  // (ln(1 + iz) - ln(1 - iz)) / 2i
  const Complex d = complex_sub(complex_log(complex_add(ONE, iz)), complex_log(complex_sub(ONE, iz)));
  return complex_div(d, Complex{0.0, 2.0});
}

Complex complex_asinh(double a, double b) noexcept {
  const Complex z{a, b};
  return complex_log(complex_add(z, sqrt_of(complex_add(ONE, complex_mul(z, z)))));
}

// The two roots are taken apart to stay on the principal branch. At z = -2, ln(z + √(z² - 1))
// would have real part -1.317, where this form gives 1.317.
Complex complex_acosh(double a, double b) noexcept {
  const Complex z{a, b};
  // 2 ln(√((z + 1)/2) + √((z - 1)/2))
  const Complex s = complex_add(sqrt_of(halve(complex_add(z, ONE))), sqrt_of(halve(complex_sub(z, ONE))));
  const Complex l = complex_log(s);
  return {2.0 * l.re, 2.0 * l.im};
}

Complex complex_atanh(double a, double b) noexcept {
  // At 1 and -1 one logarithm's argument is zero; these are the poles.
  if (a == 1.0 && b == 0.0) return {INF, 0.0};
  if (a == -1.0 && b == 0.0) return {-INF, 0.0};
  const Complex z{a, b};
  return halve(complex_sub(complex_log(complex_add(ONE, z)), complex_log(complex_sub(ONE, z))));
}

Complex complex_log_gamma(double x, double y) noexcept {
  // The series below is used only for real parts from 0.5 up. The reflected argument has real part
  // 1 - x, at least 0.5, so the recursion goes one level deep: -1.5 becomes 2.5.
  if (x < 0.5) {
    // ln Γ(z) = ln π - ln sin(πz) - ln Γ(1 - z)
    const double px = PI * x, py = PI * y;
    const Complex sin_pz{std::sin(px) * std::cosh(py), std::cos(px) * std::sinh(py)};
    const Complex reflected = complex_sub(ONE, Complex{x, y});
    return complex_sub(complex_sub(Complex{LN_PI, 0.0}, complex_log(sin_pz)),
                       complex_log_gamma(reflected.re, reflected.im));
  }
  // The series is written for Γ(w + 1). The real part of w is at least -0.5, so no divisor w + k
  // is zero.
  const Complex w = complex_sub(Complex{x, y}, ONE);
  Complex sum{LANCZOS[0], 0.0};
  for (int k = 1; k <= 8; k++)
    sum = complex_add(sum, complex_div(Complex{LANCZOS[k], 0.0}, complex_add(w, Complex{double(k), 0.0})));
  const Complex t = complex_add(w, Complex{7.5, 0.0});
  Complex r = complex_mul(complex_add(w, Complex{0.5, 0.0}), complex_log(t));
  r = complex_sub(r, t);
  r = complex_add(r, Complex{LN_SQRT_TWO_PI, 0.0});
  return complex_add(r, complex_log(sum));
}

Complex complex_floor(double a, double b) noexcept {
  double fa = tolerant_floor_f64(a), fb = tolerant_floor_f64(b);
  const double da = a - fa, db = b - fb;
  // When the fractions add up to about 1 or more, the part with the larger fraction goes up by
  // one, the imaginary part on a tie. So 1.7 + 2.6i gives 2 + 2i, and 1.2 + 2.3i gives 1 + 2i. The
  // limit just under 1 absorbs rounding in the sum.
  if (da + db >= 0.99999999999999) {
    if (da > db)
      fa += 1.0;
    else
      fb += 1.0;
  }
  return {fa, fb};
}

// Ceiling as the negated floor of -z: for 1.2 + 2.3i the floor of -1.2 - 2.3i is -1 - 3i, giving 1
// + 3i.
Complex complex_ceiling(double a, double b) noexcept { return neg(complex_floor(-a, -b)); }

}  // namespace kavrel
