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
#include <cmath>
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
      if (op != Op::Quantile && x > 1) return op == Op::Density ? 0 : 1;
      return on_half_line(bm::beta_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Cauchy: {
      if (op == Op::Density) {
        const double z = (x - a) / b;
        return 1 / (std::numbers::pi * b * (1 + z * z));
      }
      return boost_op(bm::cauchy_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Chisquared: return on_half_line(bm::chi_squared_distribution<double, Quiet>(c), op, x);
    case Kind::Exponential:
      switch (op) {
        case Op::Density: return x >= 0 ? a * std::exp(-a * x) : 0;
        case Op::Cdf: return x < 0 ? 0 : -std::expm1(-a * x);
        default: return bm::quantile(bm::exponential_distribution<double, Quiet>(a), x);
      }
    case Kind::Fisher: return on_half_line(bm::fisher_f_distribution<double, Quiet>(a, b), op, x);
    case Kind::Gamma: return on_half_line(bm::gamma_distribution<double, Quiet>(a, 1 / b), op, x);
    case Kind::Inversegamma: return on_half_line(bm::inverse_gamma_distribution<double, Quiet>(a, b), op, x, 0, true);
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
