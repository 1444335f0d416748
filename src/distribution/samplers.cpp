#include "distribution/samplers.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "call/context.hpp"

namespace kavrel {

namespace {

// Layers of equal area v: x[0] = v / f(r) is the base strip's width, x[1] = r,
// each next x where f has grown by v / x, and x[256] = 0.
template <class F, class Inverse>
ZigguratTable ziggurat(double r, double v, F f, Inverse inverse) {
  ZigguratTable t;
  t.x[0] = v / f(r);
  t.x[1] = r;
  for (int i = 2; i < 256; ++i) t.x[i] = inverse(f(t.x[i - 1]) + v / t.x[i - 1]);
  t.x[256] = 0;
  for (int i = 0; i < 257; ++i) t.f[i] = f(t.x[i]);
  return t;
}

template <class S>
[[gnu::always_inline]] inline double ziggurat_normal(S& s, const ZigguratTable& t) {
  constexpr double R = ZIGGURAT_NORMAL_R;
  for (;;) {
    const uint64_t u = s.next_u64();
    const unsigned i = unsigned(u & 255);
    const double f = 2.0 * (double(u >> 11) * 0x1p-53) - 1.0;
    const double x = f * t.x[i];
    if (std::abs(x) < t.x[i + 1]) return x;
    if (i == 0) {
      double a, b;
      do {
        a = std::log(open01(s)) / R;
        b = std::log(open01(s));
      } while (!(-2.0 * b >= a * a));
      return f >= 0 ? R - a : a - R;
    }
    const double w = float53(s);
    if (t.f[i + 1] + w * (t.f[i] - t.f[i + 1]) < std::exp(-x * x / 2)) return x;
  }
}

template <class S>
[[gnu::always_inline]] inline double ziggurat_exponential(S& s, const ZigguratTable& t) {
  for (;;) {
    const uint64_t u = s.next_u64();
    const unsigned i = unsigned(u & 255);
    const double x = (double(u >> 11) * 0x1p-53) * t.x[i];
    if (x < t.x[i + 1]) return x;
    if (i == 0) return ZIGGURAT_EXPONENTIAL_R - std::log(float53(s));
    if (t.f[i + 1] + float53(s) * (t.f[i] - t.f[i + 1]) < std::exp(-x)) return x;
  }
}

// Marsaglia–Tsang; a shape below 1 is boosted by u^(1/k), drawn first.
// The constants of a shape are the same for every draw.
struct GammaDraw {
  const ZigguratTable& normal;
  double k, rate, inverse_k, d, c;
  GammaDraw(const ZigguratTable& t, double shape, double r)
      : normal(t), k(shape), rate(r), inverse_k(1 / shape), d((shape < 1 ? shape + 1 : shape) - 1.0 / 3),
        c(1 / std::sqrt(9 * d)) {}
  template <class S>
  [[gnu::always_inline]] double operator()(S& s) const {
    const double boost = k < 1 ? std::pow(float53(s), inverse_k) : 1;
    for (;;) {
      double z, v;
      do {
        z = ziggurat_normal(s, normal);
        v = 1 + c * z;
      } while (!(v > 0));
      v = v * v * v;
      const double u = float53(s);
      if (u < 1 - 0.0331 * (z * z) * (z * z) || std::log(u) < z * z / 2 + d * (1 - v + std::log(v)))
        return boost * d * v / rate;
    }
  }
};

// Knuth's multiplication method; e^−λ once for all draws.
struct PoissonKnuth {
  double l;
  explicit PoissonKnuth(double lambda) : l(std::exp(-lambda)) {}
  template <class S>
  [[gnu::always_inline]] uint64_t operator()(S& s) const {
    uint64_t k = 0;
    double p = float53(s);
    while (p >= l) {
      ++k;
      p *= float53(s);
    }
    return k;
  }
};

// Atkinson's rejection method for λ ≥ 30, one trial at a time.
struct PoissonAtkinson {
  double lambda, beta, alpha, k, log_lambda;
  explicit PoissonAtkinson(double l)
      : lambda(l),
        beta(std::numbers::pi / std::sqrt(3 * l)),
        alpha(beta * l),
        k(std::log(0.767 - 3.36 / l) - l - std::log(beta)),
        log_lambda(std::log(l)) {}
  double x_of(double u) const { return (alpha - std::log((1 - u) / u)) / beta; }
  double bound(double n) const { return k + n * log_lambda - log_factorial(uint64_t(n)); }
  bool accepts(double x, double v, double bound) const {
    const double y = alpha - beta * x;
    const double t = 1 + std::exp(y);
    return y + std::log(v / (t * t)) <= bound;
  }
  template <class S>
  [[gnu::always_inline]] uint64_t draw(S& s) const {
    for (;;) {
      const double u = float53(s);
      const double x = x_of(u);
      const double n = std::floor(x + 0.5);
      if (n < 0) continue;
      const double v = float53(s);
      if (accepts(x, v, bound(n))) return uint64_t(n);
    }
  }
};

// The same trials and decisions, most of them without a logarithm or an
// exponential, from two tables filled as the trials first need them.
//
// n from u: x grows with u, so where x stays well within one n through a
// whole bucket of u (its top bits), the bucket gives n. x is computed to
// within 2^-53·(|x| + (α + 112)/β) or so; a bucket is trusted only with a
// margin thousands of times that on either side.
//
// The test: y is ln((1 − u)/u) but for rounding, so t is 1/u and
// y + ln(v/t²) is ln(v·u·(1 − u)) to within (9α + 1100)·2^-53. The product
// v·u·(1 − u) against e^bound, widened by a margin over nine hundred times
// that, decides the trial; inside the margin the exact test does.
class PoissonAtkinsonTable {
 public:
  PoissonAtkinsonTable(const PoissonAtkinson& p, uint64_t count) : p_(p), margin_(0x1p-40 * (p.alpha + 128)) {
    // Entries for n within 8√λ + 32 of λ, at most 2^16 of them around it.
    const double lambda = p.lambda, size = std::min(2 * std::ceil(8 * std::sqrt(lambda)) + 64, 65536.0);
    first_ = lambda > size / 2 ? uint64_t(lambda - size / 2) : 0;
    // A short sample, or a margin too wide to decide anything: the exact trials alone.
    if (double(count) < size / 8 || margin_ > 0.25) return;
    bounds_.fill_n(size_t(size), Bounds{NAN, NAN});
    // A bucket's x runs through about 4/β·2^-bits at the centre: some 1/32.
    int bits = 8;
    while (bits < 18 && std::ldexp(1.0, bits) < 128 / p.beta) ++bits;
    if (count < (uint64_t(1) << bits) / 4) return;
    shift_ = 64 - bits;
    buckets_.fill_n(size_t(1) << bits, UNKNOWN);
  }

  template <class S>
  [[gnu::always_inline]] uint64_t draw(S& s) {
    for (;;) {
      const uint64_t word = s.next_u64();
      const double u = float53_of(word);
      int32_t at = SLOW;
      if (!buckets_.empty()) {
        int32_t& b = buckets_[word >> shift_];
        if (b == UNKNOWN) [[unlikely]]
          b = bucket(word >> shift_);
        at = b;
      }
      if (at == NEGATIVE) continue;
      double x = NAN, n;
      if (at >= 0) n = double(first_ + uint64_t(at));
      else {
        x = p_.x_of(u);
        n = std::floor(x + 0.5);
        if (n < 0) continue;
        at = entry(n);
      }
      const double v = float53(s);
      if (at < 0) {
        if (p_.accepts(x, v, p_.bound(n))) return uint64_t(n);
        continue;
      }
      const Bounds b = bounds_[size_t(at)];
      const double q = v * u * (1 - u);
      if (q < b.accept_below) return uint64_t(n);
      if (q > b.reject_above) continue;
      const double bound = p_.bound(n);
      if (std::isnan(b.accept_below)) bounds_[size_t(at)] = bounds_of(bound);
      if (std::isnan(x)) x = p_.x_of(u);
      if (p_.accepts(x, v, bound)) return uint64_t(n);
    }
  }

 private:
  // A bucket's entry: the index of its n in bounds_, or one of these.
  static constexpr int32_t UNKNOWN = -3, SLOW = -2, NEGATIVE = -1;
  struct Bounds {
    double accept_below, reject_above;
  };
  int32_t entry(double n) const {
    const uint64_t at = uint64_t(n) - first_;
    return at < bounds_.size() ? int32_t(at) : SLOW;
  }
  // The n of every u in [j, j + 1)·2^-bits, from x at both ends.
  int32_t bucket(uint64_t j) const {
    const int bits = 64 - shift_;
    const double low = std::ldexp(double(j), -bits), high = std::ldexp(double(j + 1), -bits);
    if (low == 0 || high == 1) return SLOW;
    const double x0 = p_.x_of(low), x1 = p_.x_of(high);
    const double e = 0x1p-40 * ((p_.alpha + 128) / p_.beta + std::max(std::abs(x0), std::abs(x1)) + 1);
    const double n0 = std::floor(x0 - e + 0.5), n1 = std::floor(x1 + e + 0.5);
    if (!(n0 == n1)) return SLOW;
    return n1 < 0 ? NEGATIVE : entry(n1);
  }
  // Where e^bound is not a normal float its rounding is not relative: no
  // product decides there.
  Bounds bounds_of(double bound) const {
    const double e = std::exp(bound);
    if (!(e >= DBL_MIN && e <= DBL_MAX)) return {0, INFINITY};
    return {e * (1 - margin_), e * (1 + margin_)};
  }
  const PoissonAtkinson& p_;
  double margin_;
  uint64_t first_;
  int shift_ = 64;
  Buf<Bounds> bounds_;
  Buf<int32_t> buckets_;
};

// The published BTPE of Kachitvichyanukul and Schmeiser (1988) for n·q ≥ 10,
// q ≤ ½ (the caller flips).
struct BinomialBtpe {
  double n, r, q, nrq, fm, p1, xm, xl, xr, c, laml, lamr, p2, p3, p4;
  int64_t m;
  // f(y)/f(m) for y = m + j, |j| ≤ 20, each by the recursion's own steps.
  static constexpr int NEAR = 20;
  double sr, sa, near[2 * NEAR + 1];
  BinomialBtpe(uint64_t trials, double prob) : n(double(trials)), r(prob), q(1 - prob) {
    nrq = n * r * q;
    fm = n * r + r;
    m = int64_t(std::floor(fm));
    p1 = std::floor(2.195 * std::sqrt(nrq) - 4.6 * q) + 0.5;
    xm = double(m) + 0.5;
    xl = xm - p1;
    xr = xm + p1;
    c = 0.134 + 20.5 / (15.3 + double(m));
    double a = (fm - xl) / (fm - xl * r);
    laml = a * (1 + a / 2);
    a = (xr - fm) / (xr * q);
    lamr = a * (1 + a / 2);
    p2 = p1 * (1 + 2 * c);
    p3 = p2 + c / laml;
    p4 = p3 + c / lamr;
    sr = r / q, sa = sr * (n + 1);
    for (int j = -NEAR; j <= NEAR; ++j) near[j + NEAR] = recursion(m + j);
  }
  double recursion(int64_t y) const {
    double f = 1;
    if (m < y)
      for (int64_t i = m + 1; i <= y; ++i) f *= sa / double(i) - sr;
    else if (m > y)
      for (int64_t i = y + 1; i <= m; ++i) f /= sa / double(i) - sr;
    return f;
  }
  static double stirling_tail(double v) {
    const double v2 = v * v;
    return (13680. - (462. - (132. - (99. - 140. / v2) / v2) / v2) / v2) / v / 166320.;
  }
  template <class S>
  [[gnu::always_inline]] uint64_t draw(S& s) const {
    for (;;) {
      const double u = float53(s) * p4;
      double v = float53(s);
      int64_t y;
      if (u <= p1) return uint64_t(std::floor(xm - p1 * v + u));  // the triangle
      if (u <= p2) {  // the parallelograms
        const double x = xl + (u - p1) / c;
        v = v * c + 1 - std::abs(xm - x) / p1;
        if (v > 1) continue;
        y = int64_t(std::floor(x));
      } else if (u <= p3) {  // the left tail
        if (v == 0) continue;
        const double x = std::floor(xl + std::log(v) / laml);
        if (x < 0) continue;
        y = int64_t(x);
        v = v * (u - p2) * laml;
      } else {  // the right tail
        if (v == 0) continue;
        const double x = std::floor(xr - std::log(v) / lamr);
        if (x > n) continue;
        y = int64_t(x);
        v = v * (u - p3) * lamr;
      }
      const double k = std::abs(double(y - m));
      if (k <= 20 || k >= nrq / 2 - 1) {  // the recursive evaluation of f(y)/f(m)
        if (v <= (k <= NEAR ? near[y - m + NEAR] : recursion(y))) return uint64_t(y);
        continue;
      }
      // Squeezing on ln v, then the bound by Stirling's formula.
      const double rho = (k / nrq) * ((k * (k / 3 + 0.625) + 1.0 / 6) / nrq + 0.5);
      const double t = -k * k / (2 * nrq);
      const double av = std::log(v);
      if (av < t - rho) return uint64_t(y);
      if (av > t + rho) continue;
      const double x1 = double(y) + 1, f1 = double(m) + 1, z = n + 1 - double(m), w = n - double(y) + 1;
      const double bound = xm * std::log(f1 / x1) + (n - double(m) + 0.5) * std::log(z / w) +
                           double(y - m) * std::log(w * r / (x1 * q)) + stirling_tail(f1) + stirling_tail(z) +
                           stirling_tail(x1) + stirling_tail(w);
      if (av <= bound) return uint64_t(y);
    }
  }
};

// Inversion for n·q < 10, restarting past 110.
struct BinomialInversion {
  double r0, s, a;
  BinomialInversion(uint64_t n, double q)
      : r0(std::exp(double(n) * std::log1p(-q))), s(q / (1 - q)), a((double(n) + 1) * (q / (1 - q))) {}
  template <class S>
  [[gnu::always_inline]] uint64_t draw(S& st) const {
    for (;;) {
      double r = r0, u = float53(st);
      uint64_t x = 0;
      bool restart = false;
      while (u > r) {
        u -= r;
        ++x;
        if (x > 110) {
          restart = true;
          break;
        }
        r *= a / double(x) - s;
      }
      if (!restart) return x;
    }
  }
};

// Elements drawn between two looks for an interrupt.
constexpr uint64_t SAMPLE_POLL = 64;

// S is a stream or a StreamHold on one.
template <class S>
struct Sampling {
  S& s;
  const CallContext& ctx;
  uint64_t count;
  Dims dims;
  // The methods as written, without the shortcuts that give their values.
  bool plain = false;

  // draw() for each element into out, looking for an interrupt between
  // blocks of them.
  template <class T, class Draw>
  Result<void> each(T* out, Draw& draw) {
    for (uint64_t i = 0; i < count;) {
      TRY(call_poll(ctx));
      const uint64_t end = std::min(count, i + SAMPLE_POLL);
      stream_block(s, [&](auto& r) {
        for (; i < end; ++i) out[i] = T(draw(r));
      });
    }
    return {};
  }
  template <class Draw>
  Result<Item> floats(Draw draw) {
    Buf<double> out(count);
    TRY(each(out.grow(count), draw));
    return call_result(array_try_new(std::move(dims), Storage::floats(std::move(out))), ctx,
                       "invalid distribution sample");
  }
  // Counts stay below 2^53 and a few: the parameters are bounded so.
  template <class Draw>
  Result<Item> counts(Draw draw) {
    Buf<int64_t> out(count);
    TRY(each(out.grow(count), draw));
    return call_result(array_from_i64s(std::move(dims), std::move(out)), ctx, "invalid distribution sample");
  }

  Result<Item> binomial(uint64_t n, double p) {
    if (n == 0 || p <= 0) return counts([](auto&) { return uint64_t(0); });
    if (p >= 1) return counts([n](auto&) { return n; });
    const bool flip = p > 0.5;
    const double q = flip ? 1 - p : p;
    auto flipped = [flip, n](uint64_t k) { return flip ? n - k : k; };
    if (double(n) * q < 10) {
      if (1 - q == 1) {
        const double lambda = double(n) * q;
        const PoissonKnuth knuth(lambda);
        return counts([&](auto& r) { return flipped(knuth(r)); });
      }
      const BinomialInversion inv(n, q);
      return counts([&](auto& r) { return flipped(inv.draw(r)); });
    }
    const BinomialBtpe btpe(n, q);
    return counts([&](auto& r) { return flipped(btpe.draw(r)); });
  }

  Result<Item> run(const DistributionParameters& d) {
    const double a = d.a, b = d.b, c = d.c;
    const ZigguratTable &normal = ziggurat_normal_table(), &exponential = ziggurat_exponential_table();
    switch (d.kind) {
      case DistributionKind::Normal: return floats([&](auto& r) { return a + b * ziggurat_normal(r, normal); });
      case DistributionKind::Lognormal: return floats([&](auto& r) { return std::exp(a + b * ziggurat_normal(r, normal)); });
      case DistributionKind::Uniform: {
        // The same scale for every draw.
        double scale = (b - a) / (1 - 0x1p-52);
        while (a + scale * (1 - 0x1p-52) > b) scale = std::nextafter(scale, -INFINITY);
        return floats([&](auto& r) { return a + scale * float52(r); });
      }
      case DistributionKind::Exponential: return floats([&](auto& r) { return ziggurat_exponential(r, exponential) / a; });
      case DistributionKind::Gamma:
      case DistributionKind::Chisquared: {
        const GammaDraw gamma(normal, a, b);
        return floats([&](auto& r) { return gamma(r); });
      }
      case DistributionKind::Beta:
        return floats([&, x_gamma = GammaDraw(normal, a, 1), y_gamma = GammaDraw(normal, b, 1)](auto& r) {
          const double x = x_gamma(r);
          const double y = y_gamma(r);
          return x / (x + y);
        });
      case DistributionKind::Inversegamma:
        return floats([gamma = GammaDraw(normal, a, b)](auto& r) { return 1 / gamma(r); });
      case DistributionKind::Fisher:
        return floats([&, x_gamma = GammaDraw(normal, a / 2, 0.5), y_gamma = GammaDraw(normal, b / 2, 0.5)](auto& r) {
          const double x = x_gamma(r);
          const double y = y_gamma(r);
          return (x * b) / (y * a);
        });
      case DistributionKind::Student:
        return floats([&, gamma = GammaDraw(normal, c / 2, 0.5)](auto& r) {
          const double g = gamma(r);
          const double z = ziggurat_normal(r, normal);
          return z * std::sqrt(c / g);
        });
      case DistributionKind::Cauchy:
        return floats([&](auto& r) { return a + b * std::tan(std::numbers::pi * (float53(r) - 0.5)); });
      case DistributionKind::Laplace:
        return floats([&](auto& r) {
          const double x = float52(r) - 0.5;
          return a - b * (std::signbit(x) ? -1.0 : 1.0) * std::log(1 - 2 * std::abs(x));
        });
      case DistributionKind::Weibull: return floats([&](auto& r) { return b * std::pow(-std::log(float53(r)), 1 / a); });
      case DistributionKind::Logistic:
        return floats([&](auto& r) {
          const double u = open01(r);
          return a + b * (std::log(u) - std::log1p(-u));
        });
      case DistributionKind::Poisson: {
        if (a < 30) return counts([knuth = PoissonKnuth(a)](auto& r) { return knuth(r); });
        const PoissonAtkinson atkinson(a);
        if (plain) return counts([&](auto& r) { return atkinson.draw(r); });
        PoissonAtkinsonTable table(atkinson, count);
        return counts([&](auto& r) { return table.draw(r); });
      }
      case DistributionKind::Binomial: return binomial(uint64_t(b), a);
    }
    internal_fault("a distribution of no kind");
  }
};

// ln F(n), F(n) the float product 1·2·…·n.
std::array<double, 171> log_float_factorials() {
  std::array<double, 171> out;
  double f = 1;
  for (int i = 0; i <= 170; ++i) {
    if (i) f *= i;
    out[i] = std::log(f);
  }
  return out;
}

}  // namespace

// The layer areas are the published constants that go with R and RE.
const ZigguratTable& ziggurat_normal_table() {
  static const ZigguratTable t = ziggurat(
      ZIGGURAT_NORMAL_R, 0.00492867323399, [](double x) { return std::exp(-x * x / 2); },
      [](double y) { return std::sqrt(-2 * std::log(y)); });
  return t;
}

const ZigguratTable& ziggurat_exponential_table() {
  static const ZigguratTable t = ziggurat(
      ZIGGURAT_EXPONENTIAL_R, 0.0039496598225815571993, [](double x) { return std::exp(-x); },
      [](double y) { return -std::log(y); });
  return t;
}

double log_factorial(uint64_t n) noexcept {
  static const std::array<double, 171> table = log_float_factorials();
  if (n <= 170) return table[n];
  int sign;
  return lgamma_r(double(n) + 1, &sign);
}

Result<Item> distribution_sample(const DistributionParameters& d, uint64_t count, Dims dims, SessionStream& s,
                                 const CallContext& ctx) {
  StreamHold<SessionStream> hold(s);
  return Sampling<StreamHold<SessionStream>>{hold, ctx, count, std::move(dims)}.run(d);
}
Result<Item> distribution_sample(const DistributionParameters& d, uint64_t count, Dims dims, Xoshiro& s,
                                 const CallContext& ctx) {
  StreamHold<Xoshiro> hold(s);
  return Sampling<StreamHold<Xoshiro>>{hold, ctx, count, std::move(dims)}.run(d);
}

Result<Item> distribution_sample_direct(const DistributionParameters& d, uint64_t count, Dims dims,
                                        SessionStream& s, const CallContext& ctx) {
  return Sampling<SessionStream>{s, ctx, count, std::move(dims), true}.run(d);
}
Result<Item> distribution_sample_direct(const DistributionParameters& d, uint64_t count, Dims dims, Xoshiro& s,
                                        const CallContext& ctx) {
  return Sampling<Xoshiro>{s, ctx, count, std::move(dims), true}.run(d);
}

Result<Item> distribution_sample(const DistributionParameters& d, uint64_t count, Dims dims, ListedWords& s,
                                 const CallContext& ctx) {
  return Sampling<ListedWords>{s, ctx, count, std::move(dims)}.run(d);
}
Result<Item> distribution_sample_direct(const DistributionParameters& d, uint64_t count, Dims dims, ListedWords& s,
                                        const CallContext& ctx) {
  return Sampling<ListedWords>{s, ctx, count, std::move(dims), true}.run(d);
}

}  // namespace kavrel
