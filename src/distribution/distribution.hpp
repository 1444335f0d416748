// •distribution: the seventeen named distributions, each a payload of its
// kind and at most three numbers shared by the four functions of its record.
// Numbers by kind: normal (μ, σ); uniform (a, b); beta (α, β); cauchy and
// laplace and logistic (location, scale); chisquared (ν/2, ½, ν);
// exponential (λ); fisher (ν₁, ν₂); gamma (k, 1/θ); inversegamma (α, β);
// lognormal (μ, σ); student (0, 1, ν); weibull (k, λ, λ^−k); binomial
// (p, n); poisson (λ).
#pragma once

#include <optional>

#include "array/function_value.hpp"
#include "call/context.hpp"
#include "distribution/samplers.hpp"

namespace kavrel {

enum class DistributionOp : uint8_t { Sample = 0, Density = 1, Cdf = 2, Quantile = 3 };

// The payload of the named distribution with the parameters on the left (the
// standard ones without), or the constructor's error.
Result<Ref<SystemPayload>> distribution_payload(const std::optional<Item>& left, const Item& name,
                                                const CallContext& ctx);

// One element of density, cdf or quantile.
Result<Item> distribution_evaluate(const DistributionParameters& d, DistributionOp op, const Item& x,
                                   const CallContext& ctx);

// The density, distribution function or inverse distribution function at x
// of a continuous kind, and the mass or distribution function of a discrete
// one; x is a float (for quantile a probability in [0, 1]).
double distribution_function(const DistributionParameters& d, DistributionOp op, double x);

// 1 − cdf x of a discrete kind, computed on its own so that it keeps its
// bits where the cdf is near 1.
double discrete_upper_tail(const DistributionParameters& d, double x);

}  // namespace kavrel
