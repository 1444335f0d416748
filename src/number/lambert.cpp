/*
 * Solves w×e^w = x for one number item. Real arguments from −1/e up go to Boost's lambert_w0; the
 * others become complex and pass through initial_guess and Halley's iteration. The iteration
 * reports no failure of its own, so lambert_w_item tests the residual before it gives out a value.
 */
#include "number/lambert.hpp"

#include <boost/math/special_functions/lambert_w.hpp>

#include <cmath>
#include <complex>

#include "number/convert.hpp"
#include "number/ops.hpp"

namespace kavrel {

namespace {

using C = std::complex<double>;

constexpr double INVERSE_E = 0.36787944117144233;  // 1/e

using QuietPolicy = boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::ignore_error>,
                                                  boost::math::policies::overflow_error<boost::math::policies::ignore_error>>;

// A first guess that Halley's iteration improves from anywhere on the
// principal branch: the series at the branch point −1/e near it, z near 0,
// log z − log log z far out.
C initial_guess(C z) {
  // For a real z below −1/e the root is imaginary, which lifts the guess off the real line; a real
  // guess would stay real.
  const C p = std::sqrt(2.0 * (std::exp(1.0) * z + 1.0));
  if (std::abs(p) < 2.0) return -1.0 + p - p * p / 3.0 + 11.0 / 72.0 * p * p * p;
  if (std::abs(z) < 1.0) return z / (1.0 + z);
  const C l = std::log(z);
  return l - std::log(l);
}

C complex_lambert_w(C z) {
  C w = initial_guess(z);
  for (int i = 0; i < 100; i++) {
    const C e = std::exp(w);
    const C f = w * e - z;
    const C step = f / (e * (w + 1.0) - (w + 2.0) * f / (2.0 * w + 2.0));
    w -= step;
    // A non-finite w cannot recover; the caller's residual test turns it into the error.
    if (!std::isfinite(w.real()) || !std::isfinite(w.imag())) break;
    if (std::abs(step) <= 1e-16 * std::max(1.0, std::abs(w))) break;
  }
  return w;
}

}  // namespace

Result<Item> lambert_w_item(const Item& x, const SourceSpan& span) {
  if (!x.is_number()) return std::unexpected(make_error(span, ErrorCode::Domain, "expected numeric elements"));
  C z;
  if (x.is(Tag::Complex)) {
    z = C(x.as_complex().re, x.as_complex().im);
  } else {
    const double r = real_number_f64(x);
    if (x.is(Tag::Rational) && std::isinf(r))
      return std::unexpected(make_error(span, ErrorCode::Domain, "value is outside floating-point range"));
    if (r == INFINITY) return Item::real(r);
    if (std::isnan(r) || r >= -INVERSE_E) {
      const double w = boost::math::lambert_w0(r, QuietPolicy());
      // Near zero r×e^−w carries only w's absolute error, so small results keep their relative
      // accuracy.
      return Item::real(std::fabs(r) < 0.1 ? r * std::exp(-w) : w);
    }
    z = C(r, 0.0);
  }
  const C w = complex_lambert_w(z);
  const double residual = std::abs(w * std::exp(w) - z) / std::max(std::fabs(z.real()), std::fabs(z.imag()));
  // Negated so that a NaN residual fails too.
  if (!(residual <= 1e-12)) return std::unexpected(make_error(span, ErrorCode::Domain, "Lambert W did not converge"));
  return complex_result(Complex{w.real(), w.imag()});
}

}  // namespace kavrel
