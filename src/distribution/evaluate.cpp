// The one file that includes Boost.Math: its distributions under a policy
// that never throws (a domain error gives NaN, an overflow ±∞). Values
// outside a support are settled here before Boost is asked.
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/cauchy.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/exponential.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/inverse_gamma.hpp>
#include <boost/math/distributions/laplace.hpp>
#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/distributions/weibull.hpp>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "distribution/distribution.hpp"

namespace kavrel {

namespace {

namespace bm = boost::math;
namespace bp = boost::math::policies;
using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                         bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                         bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
                         bp::rounding_error<bp::ignore_error>, bp::indeterminate_result_error<bp::ignore_error>>;

using Kind = DistributionKind;
using Op = DistributionOp;

template <class D>
double boost_op(const D& dist, Op op, double x) {
  switch (op) {
    case Op::Density: return bm::pdf(dist, x);
    case Op::Cdf: return bm::cdf(dist, x);
    default: return bm::quantile(dist, x);
  }
}

// A support of [low, ∞) (or (low, ∞) with open set): density 0 and cdf 0 below.
template <class D>
double on_half_line(const D& dist, Op op, double x, double low = 0, bool open = false) {
  if (op != Op::Quantile && (x < low || (open && x == low))) return 0;
  return boost_op(dist, op, x);
}

constexpr double INV_SQRT_2PI = 0.3989422804014327;
constexpr double TWO_64 = 0x1p64;

double discrete(const DistributionParameters& d, Op op, double x) {
  if (op == Op::Density) {
    if (x < 0 || x >= TWO_64 || x != std::floor(x)) return 0;
  } else {
    if (x < 0) return 0;
    if (x >= TWO_64) return 1;
    x = std::floor(x);
  }
  if (d.kind == Kind::Poisson) {
    const bm::poisson_distribution<double, Quiet> dist(d.a);
    return op == Op::Density ? bm::pdf(dist, x) : bm::cdf(dist, x);
  }
  const double p = d.a, n = d.b;
  if (x > n) return op == Op::Density ? 0 : 1;
  if (n == 0 || p == 0 || p == 1) {
    const double at = p == 1 ? n : 0;  // all the mass
    return op == Op::Density ? double(x == at) : double(x >= at);
  }
  const bm::binomial_distribution<double, Quiet> dist(n, p);
  return op == Op::Density ? bm::pdf(dist, x) : bm::cdf(dist, x);
}

// log(F / p) for a probability F near p: the ratio first, so that the
// residual keeps its bits where both are far below 1.
double log_ratio(double f, double p) {
  if (f <= 0) return -std::numeric_limits<double>::infinity();
  const double q = f / p;
  return q > 0 && std::isfinite(q) ? std::log(q) : std::log(f) - std::log(p);
}

// The p-quantile of beta(a, b) for p ≤ ½, where Boost's inverse drifts and
// then falls to 0 deep in the lower tail (a > 1 with b < 1 from about
// p = 1e-19). Newton on log F against log p, multiplying x by e^step, from
// the better of Boost's answer and the tail's leading term
// x = (p·a·B(a, b))^(1/a); bisection keeps the root bracketed.
double beta_lower_quantile(double a, double b, double p) {
  const double lbeta = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  const double lead = (std::log(p) + std::log(a) + lbeta) / a;
  if (lead < std::log(std::numeric_limits<double>::denorm_min()) - 1) return 0;  // below every double
  struct Point {
    double x, r, f;
  };
  auto at = [&](double x) {
    const double f = bm::ibeta(a, b, x, Quiet());
    return Point{x, log_ratio(f, p), f};
  };
  const double boost = bm::ibeta_inv(a, b, p, Quiet());
  std::optional<Point> best;
  if (boost > 0 && boost < 1) best = at(boost);
  if (best && std::abs(best->r) <= 4 * DBL_EPSILON) return boost;  // F already within a few roundings of p
  if (!best || !(std::abs(best->r) < 1e-12)) {
    if (const double x = std::exp(lead); x > 0 && x < 1) {
      const Point c = at(x);
      if (!best || !(std::abs(best->r) <= std::abs(c.r))) best = c;
    }
  }
  if (!best) return std::isnan(boost) ? 0 : boost;
  double lo = 0, hi = 1;
  Point cur = *best;
  for (int i = 0; i < 64 && cur.r != 0; ++i) {
    (cur.r < 0 ? lo : hi) = cur.x;
    const double slope = cur.x * bm::ibeta_derivative(a, b, cur.x, Quiet()) / cur.f;  // d log F / d log x
    const double step = std::isfinite(cur.r) && slope > 0 ? -cur.r / slope : NAN;
    if (std::abs(step) <= 0x1p-53) break;  // within a rounding of x
    double x = std::abs(step) < 1 ? cur.x * std::exp(step) : NAN;
    if (!(x > lo && x < hi)) x = lo > 0 ? std::sqrt(lo * hi) : hi / 16;
    if (x == cur.x || x == 0) break;
    cur = at(x);
    if (std::abs(cur.r) < std::abs(best->r)) best = cur;
    if (lo > 0 && hi <= lo * (1 + 0x1p-50)) break;
  }
  return best->x;
}

// Above ½ Boost's answer, unless its complement strays from 1 − p; then the
// lower tail of beta(b, a) at 1 − p (exact there) gives 1 − x, and of the two
// the one whose complement is nearer.
double beta_quantile(double a, double b, double p) {
  if (p <= 0 || p >= 1) return p <= 0 ? 0 : 1;
  if (p <= 0.5) return beta_lower_quantile(a, b, p);
  const double q = 1 - p;
  const double boost = bm::ibeta_inv(a, b, p, Quiet());
  const double rb = boost > 0 && boost < 1 ? log_ratio(bm::ibetac(a, b, boost, Quiet()), q) : NAN;
  if (std::abs(rb) <= 4 * DBL_EPSILON) return boost;
  const double mirrored = 1 - beta_lower_quantile(b, a, q);
  const double rm = log_ratio(bm::ibetac(a, b, mirrored, Quiet()), q);
  return std::abs(rm) <= std::abs(rb) || std::isnan(rb) ? mirrored : boost;
}

// F(ν₁, ν₂) through beta(ν₁/2, ν₂/2): x/(1 − x) scaled while x is small;
// above ½ the reciprocal of the quantile of F(ν₂, ν₁) at 1 − p, so the upper
// tail keeps its bits too.
double fisher_quantile(double n1, double n2, double p) {
  if (p <= 0 || p >= 1) return p <= 0 ? 0 : INFINITY;
  if (p > 0.5) return 1 / fisher_quantile(n2, n1, 1 - p);
  const double x = beta_lower_quantile(n1 / 2, n2 / 2, p);
  if (x > 0.5) return bm::quantile(bm::fisher_f_distribution<double, Quiet>(n1, n2), p);
  return n2 * x / (n1 * (1 - x));
}

// The leading terms near 0 of a density s^k·x^(k−1)/c and of its cdf
// (s·x)^k/(k·c), log c being lc: there the rest of the density is 1, and
// Boost's argument s·x, below the normal range, has lost its bits.
double near_zero(Op op, double k, double s, double lc, double x) {
  if (x == 0) {
    if (op == Op::Cdf || k > 1) return 0;
    return k < 1 ? INFINITY : s / std::exp(lc);
  }
  const double lz = std::log(x) + std::log(s);
  if (op == Op::Density) return std::exp((k - 1) * lz + std::log(s) - lc);
  return std::exp(k * lz - std::log(k) - lc);
}

// Gamma of shape k and rate r, density and cdf.
double gamma_function(double k, double r, Op op, double x, const auto& dist) {
  if (x < 0) return 0;
  if (x * r < DBL_MIN) return near_zero(op, k, r, std::lgamma(k), x);
  return boost_op(dist, op, x);
}

double log_beta(double a, double b) {
  const double beta = bm::beta(a, b, Quiet());
  return beta >= DBL_MIN && std::isfinite(beta) ? std::log(beta) : std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
}

}  // namespace

double distribution_function(const DistributionParameters& d, DistributionOp op, double x) {
  if (d.kind == Kind::Binomial || d.kind == Kind::Poisson) return discrete(d, op, x);
  if (op != Op::Quantile && std::isinf(x)) return op == Op::Density || x < 0 ? 0.0 : 1.0;
  const double a = d.a, b = d.b, c = d.c;
  switch (d.kind) {
    case Kind::Normal: {
      if (op == Op::Density) {
        const double z = (x - a) / b;
        return std::exp(-z * z / 2) / b * INV_SQRT_2PI;
      }
      return boost_op(bm::normal_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Uniform:
      switch (op) {
        case Op::Density: return a <= x && x <= b ? 1 / (b - a) : 0;
        case Op::Cdf: return x <= a ? 0 : x >= b ? 1 : (x - a) / (b - a);
        default: return a + x * (b - a);
      }
    case Kind::Beta: {
      if (op == Op::Quantile) return beta_quantile(a, b, x);
      if (x > 1) return op == Op::Density ? 0 : 1;
      return on_half_line(bm::beta_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Cauchy: {
      if (op == Op::Density) {
        const double z = (x - a) / b;
        return 1 / (std::numbers::pi * b * (1 + z * z));
      }
      return boost_op(bm::cauchy_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Chisquared: {
      const bm::chi_squared_distribution<double, Quiet> dist(c);
      return op == Op::Quantile ? bm::quantile(dist, x) : gamma_function(a, b, op, x, dist);
    }
    case Kind::Exponential:
      switch (op) {
        case Op::Density: return x >= 0 ? a * std::exp(-a * x) : 0;
        case Op::Cdf: return x < 0 ? 0 : -std::expm1(-a * x);
        default: return bm::quantile(bm::exponential_distribution<double, Quiet>(a), x);
      }
    case Kind::Fisher: {
      if (op == Op::Quantile) return fisher_quantile(a, b, x);
      if (x < 0) return 0;
      // Near 0 the density is (ν₁/ν₂)^(ν₁/2)·x^(ν₁/2−1)/B while (1 + ν₁x/ν₂)^−(ν₁+ν₂)/2 is 1.
      const double y = a * x / b, k = a / 2;
      if (y < DBL_MIN && y * (k + b / 2) < DBL_EPSILON / 4) return near_zero(op, k, a / b, log_beta(k, b / 2), x);
      return boost_op(bm::fisher_f_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Gamma: {
      const bm::gamma_distribution<double, Quiet> dist(a, 1 / b);
      return op == Op::Quantile ? bm::quantile(dist, x) : gamma_function(a, b, op, x, dist);
    }
    case Kind::Inversegamma: {
      if (op != Op::Density) return on_half_line(bm::inverse_gamma_distribution<double, Quiet>(a, b), op, x, 0, true);
      // z^α·e^(−z)/(x·Γ(α)) with z = β/x: Boost divides by x², which
      // overflows near 0, and gives NaN where β/x is infinite.
      if (x <= 0) return 0;
      const double z = b / x;
      if (!std::isfinite(z)) return 0;
      if (z < DBL_MIN) return std::exp(a * (std::log(b) - std::log(x)) - std::lgamma(a)) / x;
      const double g = bm::gamma_p_derivative(a, z, Quiet());
      return g == 0 ? 0 : g * z / x;
    }
    case Kind::Laplace: {
      const double e = std::exp(-std::abs(x - a) / b);
      switch (op) {
        case Op::Density: return e / (2 * b);
        case Op::Cdf: return x >= a ? 1 - e / 2 : e / 2;
        default: return bm::quantile(bm::laplace_distribution<double, Quiet>(a, b), x);
      }
    }
    case Kind::Lognormal: {
      if (op == Op::Density) {
        if (x <= 0) return 0;
        const double z = (std::log(x) - a) / b;
        return std::exp(-z * z / 2) / (x * b) * INV_SQRT_2PI;
      }
      return on_half_line(bm::lognormal_distribution<double, Quiet>(a, b), op, x, 0, true);
    }
    case Kind::Student: return boost_op(bm::students_t_distribution<double, Quiet>(c), op, x);
    case Kind::Weibull: {
      if (op == Op::Density) {
        if (x < 0) return 0;
        if (x == 0 && a == 1) return 1 / b;
        return (a / b) * std::pow(x / b, a - 1) * std::exp(-std::pow(x, a) * c);
      }
      return on_half_line(bm::weibull_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Logistic: {
      if (op == Op::Quantile) return a + b * (std::log(x) - std::log1p(-x));
      const double z = (x - a) / b, e = std::exp(-std::abs(z));
      if (op == Op::Density) return e / (b * (1 + e) * (1 + e));
      return z >= 0 ? 1 / (1 + e) : e / (1 + e);
    }
    case Kind::Binomial:
    case Kind::Poisson: break;
  }
  internal_fault("a distribution of no kind");
}

}  // namespace kavrel
