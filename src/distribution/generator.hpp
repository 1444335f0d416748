// Seeded generators: the shared state behind the roll and deal functions of a
// •rand record, and their application under the state's lock.
#pragma once

#include "array/function_value.hpp"
#include "call/context.hpp"
#include "distribution/stream.hpp"

namespace kavrel {

// The operation byte of a generator function.
enum class GeneratorOp : uint8_t { Roll = 0, Deal = 1 };

// The payload of •rand seed: SplitMix64's four words from the seed, with
// the seed's errors.
Result<Ref<SystemPayload>> generator_from_seed(const Item& seed, const CallContext& ctx);
Ref<SystemPayload> generator_payload(uint64_t seed);

// The state of a generator function (roll or deal of a •rand record, or a
// copy of one); null for anything else.
GeneratorState* generator_state_of(const Item& f);

}  // namespace kavrel
