// = and ≠ between character operands, on their code points as they lie:
// exact, with no case folding or normalisation.
#pragma once

#include <span>

#include "pervasive/pervasive.hpp"

namespace kavrel {

// A Boolean array of the agreement's dimensions; a keyed hole reads as a
// space. Failed for any code but = and ≠.
KernelResult character_equality_dispatch(PrimitiveCode code, std::span<const char32_t> left,
                                         std::span<const char32_t> right, const FrameAgreement& agreement);

}  // namespace kavrel
