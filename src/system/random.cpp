/*
 * Builds records of system functions for seeded generators and for distributions. The payload is
 * made once from the arguments, and the entries of a record hold references to that same payload,
 * differing in name, valence and operation code. If the payload cannot be made, the error returns
 * before any function exists.
 */
#include "system/random.hpp"

#include "distribution/distribution.hpp"
#include "distribution/generator.hpp"
#include "eval/system_names.hpp"
#include "handler/options.hpp"

namespace kavrel {

namespace {

// The operation travels as a plain byte, so callers cast their own enum; its meaning depends on
// the kind passed with it.
Item payload_function(SystemCallable::Kind kind, std::string_view name, uint8_t valence, uint8_t op,
                      const Ref<SystemPayload>& p) {
  return Item::function(payload_system_function(kind, name, valence, op, p));
}

}  // namespace

// The left argument is ignored; the right one is the seed.
Result<Item> system_rand(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  const Ref<SystemPayload> p = TRY(generator_from_seed(right, ctx));
  using K = SystemCallable::Kind;
  return record_from_entries({
      {"roll", payload_function(K::Generator, "roll", 0, uint8_t(GeneratorOp::Roll), p)},
      {"deal", payload_function(K::Generator, "deal", 1, uint8_t(GeneratorOp::Deal), p)},
  });
}

Result<Item> system_distribution(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Ref<SystemPayload> p = TRY(distribution_payload(left, right, ctx));
  using K = SystemCallable::Kind;
  using Op = DistributionOp;
  return record_from_entries({
      {"sample", payload_function(K::Distribution, "sample", 2, uint8_t(Op::Sample), p)},
      {"density", payload_function(K::Distribution, "density", 0, uint8_t(Op::Density), p)},
      {"cdf", payload_function(K::Distribution, "cdf", 0, uint8_t(Op::Cdf), p)},
      {"quantile", payload_function(K::Distribution, "quantile", 0, uint8_t(Op::Quantile), p)},
  });
}

}  // namespace kavrel
