// = and ≠ between character operands, on their code points as they lie:
// exact, with no case folding or normalisation.
#pragma once

#include <span>

#include "pervasive/kernel.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// = (or ≠) of two code points; a keyed hole reads as a blank, the fill of
// characters.
template <bool Equal>
struct CharEqualRule {
  static constexpr bool fallible = false;
  static uint8_t apply(char32_t l, char32_t r, Fail&) noexcept { return uint8_t((l == r) == Equal); }
  static char32_t absent_l() noexcept { return U' '; }
  static char32_t absent_r() noexcept { return U' '; }
};

// A Boolean array of the agreement's dimensions; a keyed hole reads as a
// space. Failed for any code but = and ≠.
KernelResult character_equality_dispatch(PrimitiveCode code, std::span<const char32_t> left,
                                         std::span<const char32_t> right, const FrameAgreement& agreement);

}  // namespace kavrel
