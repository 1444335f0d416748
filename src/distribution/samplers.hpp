// The drawing method of each distribution kind, on either stream; the order
// in which a method takes words is fixed, so a seed repeats its samples.
#pragma once

#include <array>
#include <cstdint>

#include "array/array.hpp"
#include "call/context.hpp"
#include "distribution/stream.hpp"

namespace kavrel {

// The kinds of a distribution payload; the payload's numbers by kind are in
// distribution/distribution.hpp.
enum class DistributionKind : uint8_t {
  Normal = 0,
  Uniform = 1,
  Beta = 2,
  Cauchy = 3,
  Chisquared = 4,
  Exponential = 5,
  Fisher = 6,
  Gamma = 7,
  Inversegamma = 8,
  Laplace = 9,
  Lognormal = 10,
  Student = 11,
  Weibull = 12,
  Binomial = 13,
  Poisson = 14,
  Logistic = 15,
};

struct DistributionParameters {
  DistributionKind kind;
  double a = 0, b = 0, c = 0;
};

// The ziggurat tables of 256 layers (257 entries), built once from the tail
// starts by the Marsaglia–Tsang rule; x decreases and f increases from 1 on.
struct ZigguratTable {
  std::array<double, 257> x, f;
};
inline constexpr double ZIGGURAT_NORMAL_R = 3.654152885361009;
inline constexpr double ZIGGURAT_EXPONENTIAL_R = 7.69711747013105;
const ZigguratTable& ziggurat_normal_table();
const ZigguratTable& ziggurat_exponential_table();

// count values in ravel order into an array of dims: floats for the
// continuous kinds, exact integers for binomial and poisson.
Result<Item> distribution_sample(const DistributionParameters& d, uint64_t count, Dims dims, SessionStream& s,
                                 const CallContext& ctx);
Result<Item> distribution_sample(const DistributionParameters& d, uint64_t count, Dims dims, Xoshiro& s,
                                 const CallContext& ctx);

// The same values drawn one at a time straight on the stream, without a
// hold, by the methods as written (no shortcut that reaches their
// decisions sooner): the road the long loops above are held to.
Result<Item> distribution_sample_direct(const DistributionParameters& d, uint64_t count, Dims dims,
                                        SessionStream& s, const CallContext& ctx);
Result<Item> distribution_sample_direct(const DistributionParameters& d, uint64_t count, Dims dims, Xoshiro& s,
                                        const CallContext& ctx);
// Both roads on chosen words, where the shortcuts meet their edges.
Result<Item> distribution_sample(const DistributionParameters& d, uint64_t count, Dims dims, ListedWords& s,
                                 const CallContext& ctx);
Result<Item> distribution_sample_direct(const DistributionParameters& d, uint64_t count, Dims dims, ListedWords& s,
                                        const CallContext& ctx);

// ln n!: the float product for n ≤ 170, log-gamma above.
double log_factorial(uint64_t n) noexcept;

}  // namespace kavrel
