/*
 * Turns a distribution's name and parameters into a payload, then applies that payload to
 * arguments. A table row supplies the parameter count and a constructor, which checks the numbers
 * and reduces them to a kind and three floats. The payload's apply function restores those floats
 * and either draws an array of samples or evaluates density, cdf or quantile element by element.
 * Parameter ranges are tested at construction and not again on application. Discrete quantiles are
 * searched for here on top of the cdf and the upper tail; continuous ones come from
 * distribution_function.
 */
#include "distribution/distribution.hpp"

#include <cmath>
#include <string>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "call/support.hpp"
#include "number/fixed.hpp"
#include "distribution/generator.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

using Kind = DistributionKind;
// 2^53: up to here a double holds every integer exactly, so a trial count survives being stored
// among the payload's floats.
constexpr double TWO_53 = 9007199254740992.0;

Result<DistributionParameters> refused(const CallContext& ctx, const char* message,
                                       ErrorKind kind = ErrorCode::Domain) {
  return call_error(ctx, kind, message);
}

// Room for the widest row of the table; a one-parameter distribution leaves p[1] at 0.
struct Parameters {
  double p[2];
};

using Constructor = Result<DistributionParameters> (*)(const Parameters& p, const Item& value, const CallContext& ctx);

// Numbers a kind does not use stay 0, so the payload has three defined values whatever the kind.
DistributionParameters made(Kind k, double a, double b = 0, double c = 0) { return {k, a, b, c}; }

Result<DistributionParameters> normal(const Parameters& p, const Item&, const CallContext& ctx) {
  // The negated comparison also refuses a NaN, which p <= 0 would let through; the constructors
  // below use the same form.
  if (!(p.p[1] > 0)) return refused(ctx, "Standard deviation is NaN, zero or less than zero");
  return made(Kind::Normal, p.p[0], p.p[1]);
}
Result<DistributionParameters> uniform(const Parameters& p, const Item&, const CallContext& ctx) {
  const double a = p.p[0], b = p.p[1];
  if (!(a <= b)) return refused(ctx, "low > high (or equal if exclusive) in uniform distribution");
  // Two finite bounds can still lie too far apart: -1e308 and 1e308 differ by 2e308, which
  // overflows. Equal bounds pass this test and the one before, and get their own message next.
  if (!std::isfinite(b - a)) return refused(ctx, "Non-finite range in uniform distribution");
  if (!(a < b)) return refused(ctx, "Maximum is not greater than the minimum");
  return made(Kind::Uniform, a, b);
}
Result<DistributionParameters> beta(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[0] > 0)) return refused(ctx, "Shape A is NaN, infinite, zero or negative");
  if (!(p.p[1] > 0)) return refused(ctx, "Shape B is NaN, infinite, zero or negative");
  return made(Kind::Beta, p.p[0], p.p[1]);
}
Result<DistributionParameters> cauchy(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[1] > 0)) return refused(ctx, "Scale is NaN, zero or less than zero");
  return made(Kind::Cauchy, p.p[0], p.p[1]);
}
Result<DistributionParameters> chisquared(const Parameters& p, const Item&, const CallContext& ctx) {
  // The half is tested, not the parameter, since halving the smallest denormal rounds to 0.
  if (!(p.p[0] / 2 > 0)) return refused(ctx, "Shape is NaN zero, or less than zero.");
  // Stored as a gamma of shape ν/2 and rate ½: a parameter of 3 becomes 1.5, 0.5, 3.
  return made(Kind::Chisquared, p.p[0] / 2, 0.5, p.p[0]);
}
Result<DistributionParameters> exponential(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[0] > 0)) return refused(ctx, "Rate is NaN, zero or less than zero");
  return made(Kind::Exponential, p.p[0]);
}
Result<DistributionParameters> fisher(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[0] > 0)) return refused(ctx, "freedom_1 is NaN, infinite, zero or less than zero.");
  if (!(p.p[1] > 0)) return refused(ctx, "freedom_2 is NaN, infinite, zero or less than zero.");
  return made(Kind::Fisher, p.p[0], p.p[1]);
}
Result<DistributionParameters> gamma(const Parameters& p, const Item&, const CallContext& ctx) {
  // The second parameter is a scale and its reciprocal is what gets stored: 2 4 becomes 2, 0.25. A
  // positive scale as small as 1e-310 is refused too, because its reciprocal is infinite.
  const double rate = 1 / p.p[1];
  if (!(p.p[1] > 0) || !std::isfinite(rate)) return refused(ctx, "Rate is NaN zero, or less than zero.");
  if (!(p.p[0] > 0)) return refused(ctx, "Shape is NaN zero, or less than zero.");
  return made(Kind::Gamma, p.p[0], rate);
}
Result<DistributionParameters> inversegamma(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[0] > 0)) return refused(ctx, "Shape is NaN, infinite, zero or less than zero");
  if (!(p.p[1] > 0)) return refused(ctx, "Rate is NaN, infinite, zero or less than zero");
  return made(Kind::Inversegamma, p.p[0], p.p[1]);
}
Result<DistributionParameters> laplace(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[1] > 0)) return refused(ctx, "Scale is NaN, zero or less than zero");
  return made(Kind::Laplace, p.p[0], p.p[1]);
}
Result<DistributionParameters> lognormal(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[1] > 0)) return refused(ctx, "Scale is NaN, zero or less than zero");
  return made(Kind::Lognormal, p.p[0], p.p[1]);
}
Result<DistributionParameters> student(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[0] > 0)) return refused(ctx, "Degrees of freedom are NaN, zero or less than zero");
  // The degrees of freedom go in the third number, where the evaluation reads them, not in the
  // first.
  return made(Kind::Student, 0, 1, p.p[0]);
}
Result<DistributionParameters> weibull(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[0] > 0)) return refused(ctx, "Shape is NaN, zero or less than zero.");
  if (!(p.p[1] > 0)) return refused(ctx, "Scale is NaN, zero or less than zero.");
  // λ^−k is computed once here for the density, which multiplies x^k by it: shape 2 and scale 4
  // give 0.0625.
  return made(Kind::Weibull, p.p[0], p.p[1], std::pow(p.p[1], -p.p[0]));
}
Result<DistributionParameters> bernoulli(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[0] >= 0 && p.p[0] <= 1)) return refused(ctx, "Probability is NaN or not in [0, 1]");
  // One trial of a binomial, so no later code needs a case for bernoulli.
  return made(Kind::Binomial, p.p[0], 1);
}
Result<DistributionParameters> binomial(const Parameters& p, const Item& value, const CallContext& ctx) {
  // The count is read from the item again, not from the float in p, so that a bad one is reported
  // with the conversion's own error kind.
  KindResult<uint64_t> n = item_to_count(value_ravel_item(value, 0));
  if (!n) return refused(ctx, "binomial trials must be a nonnegative integer", n.error());
  if (double(*n) > TWO_53) return refused(ctx, "binomial trials exceed the sampler's integer range", ErrorCode::Limit);
  if (!(p.p[1] >= 0 && p.p[1] <= 1)) return refused(ctx, "Probability is NaN or not in [0, 1]");
  // The order is swapped: the caller gives trials then probability, and 10 0.3 is stored as 0.3,
  // 10.
  return made(Kind::Binomial, p.p[1], double(*n));
}
Result<DistributionParameters> poisson(const Parameters& p, const Item&, const CallContext& ctx) {
  const double lambda = p.p[0];
  if (lambda > TWO_53) return refused(ctx, "Poisson rate exceeds the sampler's integer range", ErrorCode::Limit);
  // With rate 0 all the mass is at 0, which a binomial of no trials expresses. Its quantile is
  // then 0 even at probability 1, where the Poisson kind answers infinity.
  if (lambda == 0) return made(Kind::Binomial, 0, 0);
  if (!(lambda > 0)) return refused(ctx, "Lambda is NaN, zero or less than zero");
  return made(Kind::Poisson, lambda);
}
Result<DistributionParameters> logistic(const Parameters& p, const Item&, const CallContext& ctx) {
  if (!(p.p[1] > 0)) return refused(ctx, "logistic scale must be positive");
  return made(Kind::Logistic, p.p[0], p.p[1]);
}

// The standard count is either 0, and then the values are not read, or equal to the parameter
// count.
struct Row {
  std::string_view name;
  uint8_t count;          // parameters on the left
  uint8_t standard;       // standard parameters, 0 for none
  double standard_values[2];
  Constructor make;
};

// Searched in this order.
constexpr Row DISTRIBUTIONS[] = {
    {"normal", 2, 2, {0, 1}, &normal},
    {"uniform", 2, 2, {0, 1}, &uniform},
    {"beta", 2, 0, {}, &beta},
    {"cauchy", 2, 2, {0, 1}, &cauchy},
    {"chisquared", 1, 0, {}, &chisquared},
    {"exponential", 1, 1, {1}, &exponential},
    {"fisher", 2, 0, {}, &fisher},
    {"gamma", 2, 0, {}, &gamma},
    {"inversegamma", 2, 0, {}, &inversegamma},
    {"laplace", 2, 2, {0, 1}, &laplace},
    {"lognormal", 2, 2, {0, 1}, &lognormal},
    {"student", 1, 0, {}, &student},
    {"weibull", 2, 0, {}, &weibull},
    {"bernoulli", 1, 0, {}, &bernoulli},
    {"binomial", 2, 0, {}, &binomial},
    {"poisson", 1, 0, {}, &poisson},
    {"logistic", 2, 2, {0, 1}, &logistic},
};

// n must not exceed 2, the size of p; the counts in the table keep to that.
Result<Parameters> read_parameters(const Item& value, size_t n, const CallContext& ctx) {
  if (value_rank(value) > 1) return call_error(ctx, ErrorCode::Rank, "parameters must be a unit or vector");
  if (value_count(value) != n)
    return call_error(ctx, ErrorCode::Length, "expected " + std::to_string(n) + " distribution parameters");
  Parameters p{};
  for (size_t i = 0; i < n; ++i) {
    p.p[i] = TRY(item_as_real(value_ravel_item(value, i), ctx.span));
    // Infinities and NaN stop here, which leaves the constructors only ranges to check.
    if (!std::isfinite(p.p[i])) return call_error(ctx, ErrorCode::Domain, "distribution parameters must be finite");
  }
  return p;
}

// Reverses what distribution_payload stores; the two must agree on the order of the numbers.
DistributionParameters parameters_of(const SystemPayload& p) {
  return {DistributionKind(p.variety), p.numbers.at(0), p.numbers.at(1), p.numbers.at(2)};
}

// The right argument is a shape, not a number of draws: 2 3 becomes two dimensions, and sample
// draws six values.
Result<Dims> sample_dims(const Item& shape, const CallContext& ctx) {
  if (value_rank(shape) > 1) return call_error(ctx, ErrorCode::Rank, "sample shape must be a unit or vector");
  // The view refuses characters whatever their count, an empty text too.
  KindResult<Buf<uint64_t>> d = view_to_count_vector(value_typed_view(shape));
  if (!d) return call_error(ctx, d.error(), "invalid sample dimension");
  return Dims(d->begin(), d->end());
}

Result<Item> sample(const DistributionParameters& d, const std::optional<Item>& left, const Item& right,
                    const CallContext& ctx) {
  Dims dims = TRY(sample_dims(right, ctx));
  if (dims.size() > MAX_RANK) return call_error(ctx, ErrorCode::Limit, "sample shape exceeds array limits");
  KindResult<uint64_t> count = dims_product_checked(dims);
  // An overflowing product is refused like one that is too large, before anything is drawn.
  if (!count || *count > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "sample shape exceeds array limits");
  if (!left) return distribution_sample(d, *count, std::move(dims), session_stream(), ctx);
  // The generator is recognised by the function under its "roll" key; a missing key and a function
  // without generator state end in the same error.
  const std::optional<Item> roll = keyed_find(*left, "roll");
  GeneratorState* g = roll ? generator_state_of(*roll) : nullptr;
  if (!g) return call_error(ctx, ErrorCode::Domain, "sample takes a •rand generator on the left");
  // Held until the whole array is drawn, so that two threads using one generator cannot interleave
  // on its words.
  std::lock_guard hold(g->lock);
  return distribution_sample(d, *count, std::move(dims), g->words, ctx);
}

// Sampling takes the right argument whole, as a shape; the other operations descend into it and
// answer for each element. The left argument is read only for sampling.
Result<Item> apply_distribution(const SystemPayload& payload, uint8_t op, const std::optional<Item>& left,
                                const Item& right, const CallContext& ctx) {
  const DistributionParameters d = parameters_of(payload);
  if (DistributionOp(op) == DistributionOp::Sample) return sample(d, left, right, ctx);
  return build_nested_result(
      right, [&](const Item& x) { return distribution_evaluate(d, DistributionOp(op), x, ctx); }, ctx);
}

bool is_discrete(Kind k) { return k == Kind::Binomial || k == Kind::Poisson; }

// The smallest k with cdf(k) ≥ u, by doubling a bound and bisecting. Above ½
// the test is the mass above k against 1 − u (exact there): cdf(k) itself
// rounds to u, or short of it, for a run of k below and above the answer.
uint64_t discrete_quantile(const DistributionParameters& d, double u) {
  auto reaches = [&](uint64_t k) {
    if (u <= 0.5) return distribution_function(d, DistributionOp::Cdf, double(k)) >= u;
    return discrete_upper_tail(d, double(k)) <= 1 - u;
  };
  if (reaches(0)) return 0;
  // For an answer of 5 the bound goes 2, 4, 8; the bisection then tries 4 (short), 6 and 5 (both
  // reach) and returns 5. The cap of 2^62 ends the doubling before it can overflow.
  uint64_t bound = 2;
  while (!reaches(bound) && bound < (uint64_t(1) << 62)) bound *= 2;
  // lo is a count known to fall short, which the test of 0 above establishes, and the loop keeps
  // it so; hi therefore closes in on the smallest count that reaches u.
  uint64_t lo = 0, hi = bound;
  while (hi > lo + 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (reaches(mid) ? hi : lo) = mid;
  }
  return hi;
}

}  // namespace

Result<Ref<SystemPayload>> distribution_payload(const std::optional<Item>& left, const Item& name,
                                                const CallContext& ctx) {
  const std::optional<Text> text = value_as_text(name);
  if (!text) return call_error(ctx, ErrorCode::Domain, "a distribution name must be a string");
  const Row* row = nullptr;
  for (const Row& r : DISTRIBUTIONS)
    if (r.name == (*text)->text) {
      row = &r;
      break;
    }
  if (!row) return call_error(ctx, ErrorCode::Domain, "unknown distribution");
  Item value;
  if (left) value = *left;
  else {
    if (!row->standard)
      return call_error(ctx, ErrorCode::Domain, "the " + std::string(row->name) + " distribution has no standard parameters");
    // Both values go in and the surplus is cut off: exponential keeps only its 1. The result is an
    // ordinary array, so standard parameters pass the same checks as given ones.
    Buf<double> v{row->standard_values[0], row->standard_values[1]};
    v.truncate(row->standard);
    std::optional<Item> made = array_from_f64s(Dims{row->standard}, std::move(v));
    if (!made) return call_error(ctx, ErrorCode::Limit, "invalid standard parameters");
    value = std::move(*made);
  }
  const Parameters p = TRY(read_parameters(value, row->count, ctx));
  const DistributionParameters d = TRY(row->make(p, value, ctx));
  Ref<SystemPayload> payload = make_ref<SystemPayload>();
  payload->apply = &apply_distribution;
  // The kind comes from the constructor, not the row, since bernoulli and a poisson of rate 0 are
  // stored as binomial.
  payload->variety = uint8_t(d.kind);
  payload->numbers = {d.a, d.b, d.c};
  return payload;
}

Result<Item> distribution_evaluate(const DistributionParameters& d, DistributionOp op, const Item& item,
                                   const CallContext& ctx) {
  const double x = TRY(item_as_real(item, ctx.span));
  if (op == DistributionOp::Quantile && !(x >= 0 && x <= 1))
    return call_error(ctx, ErrorCode::Domain, "probability must be in [0,1]");
  if (!is_discrete(d.kind) || op != DistributionOp::Quantile) return Item::real(distribution_function(d, op, x));
  if (d.kind == Kind::Binomial) {
    const double p = d.a;
    const uint64_t n = uint64_t(d.b);
    // This comes before the test for x == 1, so 10 trials of probability 0 have quantile 0 at 1,
    // not 10.
    if (p == 0) return Item::integer(0);
    if (p == 1) return item_from_u64(n);
    // The search would test for an upper tail of 0 here, which rounding can reach below n, so the
    // top of the support is given directly.
    if (x == 1) return item_from_u64(n);
  } else if (x == 1) {
    // No finite count holds all of a Poisson's mass, so the answer is a float infinity where other
    // discrete quantiles are integers.
    return Item::real(INFINITY);
  }
  return item_from_u64(discrete_quantile(d, x));
}

}  // namespace kavrel
