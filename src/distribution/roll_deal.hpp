// Roll (¿Y) and deal (M¿N): on the thread's stream for the primitive, on a
// seeded generator's locked state for the functions of a •rand record. The
// algorithms and their order of draws are fixed, so a seed repeats its draws.
#pragma once

#include <cstdint>

#include "base/core.hpp"
#include "call/context.hpp"
#include "distribution/stream.hpp"

namespace kavrel {

PrimitiveResult primitive_roll(const Item& right, const CallContext& ctx);
PrimitiveResult primitive_deal(const Item& left, const Item& right, const CallContext& ctx);
// The caller holds the generator's lock.
PrimitiveResult generator_roll(const Item& right, Xoshiro& words, const CallContext& ctx);
PrimitiveResult generator_deal(const Item& left, const Item& right, Xoshiro& words, const CallContext& ctx);

// amount distinct indices of [0, length), amount ≤ length, in the order the
// method chosen by the two counts draws them.
Buf<uint64_t> sample_indices(SessionStream& s, uint64_t length, uint64_t amount);
Buf<uint64_t> sample_indices(Xoshiro& s, uint64_t length, uint64_t amount);

}  // namespace kavrel
