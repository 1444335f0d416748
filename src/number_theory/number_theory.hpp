// ⍭ (prime) and ⨸ (factor) in both valences, cell by cell under frame
// agreement, and the two inverses the primitive inverse calls.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "call/context.hpp"
#include "number/rational.hpp"

namespace kavrel {

// factor: ⨸ rather than ⍭.
Result<Item> number_theory_apply(bool factor, const std::optional<Item>& left, const Item& right,
                                 const CallContext& ctx);
// ⍭⁻¹N: the number of primes below N.
Result<Item> prime_count_below(const Item& right, const CallContext& ctx);
// ⨸⁻¹Y: the product along the last axis.
Result<Item> factor_product(const Item& right, const CallContext& ctx);

// Each prime (a positive integer) repeated by its multiplicity; primes
// beyond 64 bits stay exact items.
std::vector<Item> factor_items(std::span<const std::pair<BigInt, uint64_t>> factors);

}  // namespace kavrel
