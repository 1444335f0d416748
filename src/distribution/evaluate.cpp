// The one file that includes Boost.Math: its distributions under a policy
// that never throws (a domain error gives NaN, an overflow ±∞). Values
// outside a support are settled here before Boost is asked.
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/cauchy.hpp>
#include <boost/math/distributions/exponential.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/laplace.hpp>
#include <boost/math/distributions/lognormal.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/distributions/weibull.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>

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
// Where a result is e to a large power, or a power with a large exponent,
// the rounding of its argument grows by that much: there the argument is
// carried in long double.
using Wide = long double;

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

// Boost's root finders raise their evaluation errors under every policy;
// NaN in their place leaves the caller to its own search.
template <class F>
double unthrown(const F& f) noexcept {
  try {
    return f();
  } catch (const std::exception&) {
    return NAN;
  }
}

// P(k, z), or Q(k, z) with upper, in long double. For z > 1000 and k below
// z + 50 Boost 1.74 sums an asymptotic series that fails to converge where
// k is near z (a Poisson cdf near a large mean, a large shape's cdf near its
// mode) and then answers far off; there Temme's expansion, which gives the
// smaller tail: P below k, Q above.
Wide gamma_tail(double k, double z, bool upper) {
  if (z > 1000 && k > 200 && std::abs(z - k) < z / 100) {
    using Precision = boost::integral_constant<int, 64>;
    const Wide r = bm::detail::igamma_temme_large<Wide>(k, z, Quiet(), static_cast<const Precision*>(nullptr));
    return upper == (z >= k) ? r : 1 - r;
  }
  return upper ? bm::gamma_q(Wide(k), Wide(z), Quiet()) : bm::gamma_p(Wide(k), Wide(z), Quiet());
}

// The masses at a count by Loader's saddle-point forms, in long double:
// Boost's lose bits with the size of the parameters (1e-7 relative for
// poisson 1e12 at 30 standard deviations, 1e-11 for binomial 1e9 0.3 at its
// mode) and where 1 − p rounds (8e-12 for binomial 1e6 1e-10 at 0).

// log Γ(n + 1) − log(√(2πn)·(n/e)^n) for n ≥ 1: a table for the counts to
// 15, the Stirling series beyond.
Wide stirling_error(Wide n) {
  static constexpr Wide SMALL[16] = {
      0,
      0.0810614667953272582197L, 0.0413406959554092940938L, 0.0276779256849983391488L, 0.0207906721037650931115L,
      0.0166446911898211921632L, 0.0138761288230707479987L, 0.0118967099458917700951L, 0.0104112652619720964975L,
      0.00925546218271273291773L, 0.00833056343336287125647L, 0.00757367548795184079497L, 0.00694284010720952986566L,
      0.00640899418800420706844L, 0.00595137011275884773562L, 0.00555473355196280137104L,
  };
  static constexpr Wide SERIES[] = {1.0L / 12,  1.0L / 360,          1.0L / 1260, 1.0L / 1680,
                                    1.0L / 1188, 691.0L / 360360, 1.0L / 156,  3617.0L / 122400};
  if (n <= 15) return SMALL[int(n)];
  const Wide n2 = n * n;
  Wide sum = 0;
  for (int i = std::size(SERIES) - 1; i >= 0; --i) sum = SERIES[i] - sum / n2;
  return sum / n;
}

// x·log(x/m) + m − x, d = x − m given to its own precision: near m, where
// the terms cancel, a series in v = d/(x + m).
Wide deviance(Wide x, Wide m, Wide d) {
  if (std::abs(d) < 0.1L * (x + m)) {
    const Wide v = d / (x + m), v2 = v * v;
    Wide sum = d * v, term = 2 * x * v;
    for (int j = 1; j < 1000; ++j) {
      term *= v2;
      const Wide next = sum + term / (2 * j + 1);
      if (next == sum) break;
      sum = next;
    }
    return sum;
  }
  return x * std::log(x / m) - d;
}

constexpr Wide TWO_PI = 2 * std::numbers::pi_v<Wide>;

// l^n·e^−l/Γ(n + 1) for n ≥ 1, a count up to 15 and any real above.
double loader_term(Wide n, double l) {
  return double(std::exp(-stirling_error(n) - deviance(n, l, n - l)) / std::sqrt(TWO_PI * n));
}

double poisson_mass(double l, double x) {
  if (x == 0) return std::exp(-l);
  if (l < x * DBL_MIN) return double(std::exp(x * std::log(Wide(l)) - l - std::lgamma(Wide(x) + 1)));
  return loader_term(x, l);
}

// z^(k−1)·e^−z/Γ(k), the derivative of P(k, z), which is Poisson's term at
// k − 1: Boost's loses bits with k too (3e-8 for k = 1e12 at 10 standard
// deviations).
double gamma_derivative(double k, double z) {
  return k > 16 ? loader_term(Wide(k) - 1, z) : bm::gamma_p_derivative(k, z, Quiet());
}

// n·p with its rounding, so that x − n·p and n − n·p keep their bits.
double binomial_mass(double n, double p, double x) {
  if (x == 0) return double(std::exp(n * std::log1p(-Wide(p))));
  if (x == n) return double(std::exp(n * std::log(Wide(p))));
  const double m = n * p, e = std::fma(n, p, -m);
  const Wide d = (Wide(x) - m) - e;
  const Wide lc = stirling_error(n) - stirling_error(x) - stirling_error(n - x) - deviance(x, Wide(m) + e, d) -
                  deviance(n - x, (Wide(n) - m) - e, -d);
  return double(std::exp(lc) * std::sqrt(n / (TWO_PI * x * (n - x))));
}

// The mass or the distribution function at x, or with upper the mass above
// ⌊x⌋, computed on its own so that it keeps its bits where the cdf is near 1.
double discrete(const DistributionParameters& d, Op op, double x, bool upper = false) {
  if (op == Op::Density) {
    if (x < 0 || x >= TWO_64 || x != std::floor(x)) return 0;
  } else {
    if (x < 0) return upper ? 1 : 0;
    if (x >= TWO_64) return upper ? 0 : 1;
    x = std::floor(x);
  }
  if (d.kind == Kind::Poisson) {
    if (op == Op::Density) return poisson_mass(d.a, x);
    return double(gamma_tail(x + 1, d.a, !upper));  // P(X ≤ k) = Q(k + 1, λ)
  }
  const double p = d.a, n = d.b;
  if (x > n) return op == Op::Density || upper ? 0 : 1;
  if (n == 0 || p == 0 || p == 1) {
    const double at = p == 1 ? n : 0;  // all the mass
    return op == Op::Density ? double(x == at) : upper ? double(x < at) : double(x >= at);
  }
  if (op == Op::Density) return binomial_mass(n, p, x);
  const bm::binomial_distribution<double, Quiet> dist(n, p);
  return upper ? bm::cdf(bm::complement(dist, x)) : bm::cdf(dist, x);
}

// log(F / p) for a probability F near p: the ratio first, so that the
// residual keeps its bits where both are far below 1.
Wide log_ratio(Wide f, double p) {
  if (f <= 0) return -std::numeric_limits<Wide>::infinity();
  const Wide q = f / p;
  return q > 0 && std::isfinite(q) ? std::log(q) : std::log(f) - std::log(p);
}

// The x in (0, top) where a tail mass T, rising in x for a lower tail and
// falling for an upper one, equals t. Newton on log T against log t,
// multiplying x by e^step, from the best of the starts (the later ones
// only while none is near); the root stays bracketed, by bisection in
// log x, and an open side is widened by ever larger factors. mass(x) is
// T(x) in long double: where T changes slowly in x (a gamma of shape 1e-3
// near its median) a T rounded to double leaves x hundreds of roundings
// off. slope(x, T) is d log T / d log x.
template <class Mass, class Slope>
double tail_root(const Mass& mass, const Slope& slope, double t, double top, bool rising,
                 std::initializer_list<double> starts) {
  struct Point {
    double x;
    Wide r, f;
  };
  auto at = [&](double x) {
    const Wide f = mass(x);
    return Point{x, log_ratio(f, t), f};
  };
  std::optional<Point> best;
  for (const double x : starts) {
    if (!(x > 0 && x < top)) continue;
    const Point c = at(x);
    if (!best || !(std::abs(best->r) <= std::abs(c.r))) best = c;
    if (std::abs(best->r) < 1e-12) break;
  }
  if (!best) return NAN;
  double lo = 0, hi = top, widen = 16;
  Point cur = *best;
  for (int i = 0; i < 64 && cur.r != 0; ++i) {
    ((cur.r < 0) == rising ? lo : hi) = cur.x;
    const double s = slope(cur.x, double(cur.f));
    const double step = std::isfinite(cur.r) && (rising ? s > 0 : s < 0) ? -cur.r / s : NAN;
    if (std::abs(step) <= 0x1p-53) break;  // within a rounding of x
    double x = std::abs(step) < 1 ? cur.x * std::exp(step) : NAN;
    if (!(x > lo && x < hi)) {
      if (lo > 0 && hi < INFINITY) x = std::sqrt(lo) * std::sqrt(hi);
      else {
        x = lo > 0 ? std::min(lo * widen, DBL_MAX) : std::max(hi / widen, std::numeric_limits<double>::denorm_min());
        widen = std::min(widen * widen, 0x1p512);
      }
    }
    if (x == cur.x || !(x > lo && x < hi)) break;
    cur = at(x);
    if (std::abs(cur.r) < std::abs(best->r)) best = cur;
    if (lo > 0 && hi <= lo * (1 + 0x1p-50)) break;
  }
  return best->x;
}

// The p-quantile of beta(a, b) for p ≤ ½, where Boost's inverse drifts and
// then falls to 0 deep in the lower tail (a > 1 with b < 1 from about
// p = 1e-19), and throws at some points (5 5 at ½): from the better of its
// answer and the tail's leading term x = (p·a·B(a, b))^(1/a).
double beta_lower_quantile(double a, double b, double p) {
  const double lbeta = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  const double lead = (std::log(p) + std::log(a) + lbeta) / a;
  if (lead < std::log(std::numeric_limits<double>::denorm_min()) - 1) return 0;  // below every double
  const double boost = unthrown([&] { return bm::ibeta_inv(a, b, p, Quiet()); });
  const double x = tail_root([&](double x) { return bm::ibeta(Wide(a), Wide(b), Wide(x), Quiet()); },
                             [&](double x, double f) { return x * bm::ibeta_derivative(a, b, x, Quiet()) / f; }, p, 1, true,
                             {boost, std::exp(lead)});
  if (!std::isnan(x)) return x;
  return std::isnan(boost) ? 0 : boost;  // no start inside (0, 1): the root rounds to an end
}

Wide log_beta(double a, double b) {
  const Wide beta = bm::beta(Wide(a), Wide(b), Quiet());
  if (beta >= LDBL_MIN && std::isfinite(beta)) return std::log(beta);
  return std::lgamma(Wide(a)) + std::lgamma(Wide(b)) - std::lgamma(Wide(a) + b);
}

// A point of (0, 1) and its distance from 1, each to its own precision.
struct BetaPoint {
  double x, y;
};

// 1 − x for the x where beta(a, b) has the lower mass t, to its own
// precision where x is near 1: through the upper tail of 1 − X, which is
// beta(b, a), from 1 − x, or where that is 0 from the leading term of the
// lower tail of 1 − X, y = ((1 − t)·b·B(a, b))^(1/b).
double beta_complement(double a, double b, double t, double x) {
  if (x <= 0.5) return 1 - x;
  const double start = x < 1 ? 1 - x : std::exp((std::log1p(-t) + std::log(b) + double(log_beta(a, b))) / b);
  const double y = tail_root([&](double y) { return bm::ibetac(Wide(b), Wide(a), Wide(y), Quiet()); },
                             [&](double y, double f) { return -y * bm::ibeta_derivative(b, a, y, Quiet()) / f; }, t, 1,
                             false, {start});
  return std::isnan(y) ? 1 - x : y;
}

// The point where beta(a, b) has the lower mass p, and its distance from 1:
// the tail of p solved directly, the other side from it.
BetaPoint beta_inverse(double a, double b, double p) {
  if (p <= 0.5) {
    const double x = beta_lower_quantile(a, b, p);
    return {x, beta_complement(a, b, p, x)};
  }
  const double q = 1 - p, y = beta_lower_quantile(b, a, q);
  return {beta_complement(b, a, q, y), y};
}

double beta_quantile(double a, double b, double p) {
  if (p <= 0 || p >= 1) return p <= 0 ? 0 : 1;
  if (p <= 0.5) return beta_lower_quantile(a, b, p);
  const double q = 1 - p;
  return beta_complement(b, a, q, beta_lower_quantile(b, a, q));
}

// F(ν₁, ν₂) through beta(ν₁/2, ν₂/2): ν₂x/(ν₁(1 − x)).
double fisher_quantile(double n1, double n2, double p) {
  if (p <= 0 || p >= 1) return p <= 0 ? 0 : INFINITY;
  const BetaPoint at = beta_inverse(n1 / 2, n2 / 2, p);
  return n2 * at.x / (n1 * at.y);
}

// Student's t through beta(ν/2, ½), the mass m beyond |t| in both tails
// being I_x(ν/2, ½) at x = ν/(ν + t²); 1 − p is exact above ½. Where x is
// below the normal range, t from the tail's leading term in logs,
// x = (m·(ν/2)·B(ν/2, ½))^(2/ν).
double student_quantile(double nu, double p) {
  if (p <= 0 || p >= 1) return p <= 0 ? -INFINITY : INFINITY;
  if (p == 0.5) return 0;
  const double m = 2 * std::min(p, 1 - p), a = nu / 2;
  const BetaPoint at = beta_inverse(a, 0.5, m);
  double t;
  if (at.x >= DBL_MIN) t = std::sqrt(nu) * std::sqrt(at.y) / std::sqrt(at.x);
  else t = double(std::sqrt(Wide(nu)) * std::exp(-(std::log(Wide(m)) + std::log(Wide(a)) + log_beta(a, 0.5)) / (2 * a)));
  return p < 0.5 ? -t : t;
}

// The z where P(k, z) = t (Q(k, z) = t with upper), t at most ½, from the
// better of Boost's inverse and, in the lower tail, the leading term
// z = (t·Γ(k + 1))^(1/k); polished on gamma_tail, which Boost's inverse
// does not see.
double gamma_inverse(double k, double t, bool upper) {
  double lead = NAN;
  if (!upper) {
    const double log_lead = (std::log(t) + std::lgamma(k + 1)) / k;
    if (log_lead < std::log(std::numeric_limits<double>::denorm_min()) - 1) return 0;  // below every double
    lead = std::exp(log_lead);
  }
  const double boost =
      unthrown([&] { return upper ? bm::gamma_q_inv(k, t, Quiet()) : bm::gamma_p_inv(k, t, Quiet()); });
  const double z = tail_root([&](double z) { return gamma_tail(k, z, upper); },
                             [&](double z, double f) { return (upper ? -z : z) * gamma_derivative(k, z) / f; },
                             t, INFINITY, !upper, {boost, lead, k});
  return std::isnan(z) ? boost : z;
}

// The p-quantile of gamma(k) in units of its scale, the tail of p solved.
double gamma_quantile(double k, double p) {
  if (p <= 0 || p >= 1) return p <= 0 ? 0 : INFINITY;
  return p <= 0.5 ? gamma_inverse(k, p, false) : gamma_inverse(k, 1 - p, true);
}

// Student's density and cdf where t²/ν is beyond 2^60: Boost's t²/ν
// overflows, and its x = ν/(ν + t²) falls below the normal range, from
// |t| near 1e154·√ν. In logs with L = log(1 + t²/ν); the mass beyond |t|
// is the leading term of I_x(ν/2, ½)/2, x^(ν/2)/(ν·B(ν/2, ½)), its next
// term below x = e^−L ≤ 2^−60.
double student_far(double nu, Op op, double t) {
  const Wide lt = std::log(std::abs(Wide(t))), ln = std::log(Wide(nu));
  const Wide l = 2 * lt - ln + std::log1p(std::exp(ln - 2 * lt)), lb = log_beta(nu / 2, 0.5);
  if (op == Op::Density) return double(std::exp(-ln / 2 - lb - (nu + 1) / 2 * l));
  const double beyond = double(std::exp(-nu / 2 * l - ln - lb));
  return t < 0 ? beyond : 1 - beyond;
}

// The leading terms near 0 of a density s^k·x^(k−1)/c and of its cdf
// (s·x)^k/(k·c), log c being lc: there the rest of the density is 1, and
// Boost's argument s·x, below the normal range, has lost its bits.
double near_zero(Op op, double k, double s, Wide lc, double x) {
  if (x == 0) {
    if (op == Op::Cdf || k > 1) return 0;
    return k < 1 ? INFINITY : double(s / std::exp(lc));
  }
  const Wide lz = std::log(Wide(x)) + std::log(Wide(s));
  if (op == Op::Density) return double(std::exp((k - 1) * lz + std::log(Wide(s)) - lc));
  return double(std::exp(k * lz - std::log(Wide(k)) - lc));
}

// Gamma of shape k and rate r (scale θ), density and cdf.
double gamma_function(double k, double r, double theta, Op op, double x) {
  if (x < 0) return 0;
  if (x * r < DBL_MIN) return near_zero(op, k, r, std::lgamma(Wide(k)), x);
  return op == Op::Density ? gamma_derivative(k, x / theta) / theta : double(gamma_tail(k, x / theta, false));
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
        if (std::abs(z) > 1e150) return 1 / (std::numbers::pi * b * std::abs(z)) / std::abs(z);  // z² overflows
        return 1 / (std::numbers::pi * b * (1 + z * z));
      }
      return boost_op(bm::cauchy_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Chisquared: {
      if (op == Op::Quantile) return 2 * gamma_quantile(a, x);
      return gamma_function(a, b, 2, op, x);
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
      if (op == Op::Density && y > 1e150) {
        // Far out (b + a·x)² overflows in Boost's form: the density in logs.
        const Wide ly = std::log(Wide(a)) + std::log(Wide(x)) - std::log(Wide(b));
        return double(std::exp(k * (std::log(Wide(a)) - std::log(Wide(b))) + (k - 1) * std::log(Wide(x)) -
                               (k + b / 2) * (ly + std::log1p(std::exp(-ly))) - log_beta(k, b / 2)));
      }
      return boost_op(bm::fisher_f_distribution<double, Quiet>(a, b), op, x);
    }
    case Kind::Gamma: {
      const double theta = 1 / b;
      if (op == Op::Quantile) return theta * gamma_quantile(a, x);
      return gamma_function(a, b, theta, op, x);
    }
    case Kind::Inversegamma: {
      // X ≤ x where a gamma(α) variable is at least β/x.
      if (op == Op::Quantile) {
        if (x <= 0 || x >= 1) return x <= 0 ? 0 : INFINITY;
        return b / (x <= 0.5 ? gamma_inverse(a, x, true) : gamma_inverse(a, 1 - x, false));
      }
      if (op == Op::Cdf) return x <= 0 ? 0 : double(gamma_tail(a, b / x, true));
      // z^α·e^(−z)/(x·Γ(α)) with z = β/x: Boost divides by x², which
      // overflows near 0, and gives NaN where β/x is infinite.
      if (x <= 0) return 0;
      const double z = b / x;
      if (!std::isfinite(z)) return 0;
      if (z < DBL_MIN) return std::exp(a * (std::log(b) - std::log(x)) - std::lgamma(a)) / x;
      const double g = gamma_derivative(a, z);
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
        const double z = (std::log(x) - a) / b, s = x * b;
        if (s >= DBL_MIN) return std::exp(-z * z / 2) / s * INV_SQRT_2PI;
        // x·σ below the normal range
        return double(std::exp(-Wide(z) * z / 2 - std::log(Wide(x)) - std::log(Wide(b))) * INV_SQRT_2PI);
      }
      if (op == Op::Quantile) {
        if (x <= 0 || x >= 1) return x <= 0 ? 0 : INFINITY;
        return double(std::exp(a + b * bm::quantile(bm::normal_distribution<Wide, Quiet>(0, 1), Wide(x))));
      }
      return on_half_line(bm::lognormal_distribution<double, Quiet>(a, b), op, x, 0, true);
    }
    case Kind::Student:
      if (op == Op::Quantile) return student_quantile(c, x);
      if (std::abs(x) > std::sqrt(c) * 0x1p30) return student_far(c, op, x);
      return boost_op(bm::students_t_distribution<double, Quiet>(c), op, x);
    case Kind::Weibull: {
      // λ·(−log(1 − p))^(1/k)
      if (op == Op::Quantile) return double(b * std::pow(-std::log1p(-Wide(x)), 1 / Wide(a)));
      if (x < 0) return 0;
      if (x > 0 && x / b < DBL_MIN) {
        // x/λ has lost its bits below the normal range: the powers in logs.
        const Wide lz = std::log(Wide(x)) - std::log(Wide(b)), t = std::exp(a * lz);
        return double(op == Op::Density ? std::exp(std::log(Wide(a)) - std::log(Wide(b)) + (a - 1) * lz - t) : -std::expm1(-t));
      }
      if (op == Op::Cdf) return bm::cdf(bm::weibull_distribution<double, Quiet>(a, b), x);
      if (x == 0 && a == 1) return 1 / b;
      return (a / b) * std::pow(x / b, a - 1) * std::exp(-std::pow(x, a) * c);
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

double discrete_upper_tail(const DistributionParameters& d, double x) { return discrete(d, Op::Cdf, x, true); }

}  // namespace kavrel
