// ⍭ (prime) and ⨸ (factor) in both valences, cell by cell under frame
// agreement, and the two inverses the primitive inverse calls.
#pragma once

#include <optional>

#include "primitive/primitives.hpp"

namespace kavrel {

// factor: ⨸ rather than ⍭.
Result<Item> number_theory_apply(bool factor, const std::optional<Item>& left, const Item& right,
                                 const CallContext& ctx);
// ⍭⁻¹N: the number of primes below N.
Result<Item> prime_count_below(const Item& right, const CallContext& ctx);
// ⨸⁻¹Y: the product along the last axis.
Result<Item> factor_product(const Item& right, const CallContext& ctx);

}  // namespace kavrel
