// Logic, minimum, maximum and the six comparisons between Boolean operands,
// byte by byte, and the parity rules of the Boolean = and ≠ reductions.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/pervasive.hpp"

namespace kavrel {

enum class BoolOp : uint8_t { And, Or, Nand, Nor, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// The operation of a code between Booleans; none for every other code.
std::optional<BoolOp> bool_op_of(PrimitiveCode code) noexcept;

// Both runs hold bytes 0 or 1, paired by the agreement (a keyed hole reads
// as 0). A Boolean array of the agreement's dimensions; not handled for a
// code outside the ten operations; failed when construction is refused.
KernelResult boolean_dispatch(PrimitiveCode code, std::span<const uint8_t> left, std::span<const uint8_t> right,
                              const FrameAgreement& agreement);

// A row of length ones with count ones, reduced by ≠ and by =.
inline uint8_t boolean_parity_not_equal(uint64_t count, uint64_t) noexcept { return uint8_t(count & 1); }
inline uint8_t boolean_parity_equal(uint64_t count, uint64_t length) noexcept {
  return uint8_t(((length - count) & 1) ^ 1);
}

}  // namespace kavrel
