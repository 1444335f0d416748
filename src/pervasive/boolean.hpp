// Logic, minimum, maximum and the six comparisons between Boolean operands,
// byte by byte, and the parity rules of the Boolean = and ≠ reductions.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/kernel.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

enum class BoolOp : uint8_t { And, Or, Nand, Nor, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// The operation of a code between Booleans; none for every other code.
std::optional<BoolOp> bool_op_of(PrimitiveCode code) noexcept;

// One bitwise step per pair of bytes 0/1, x on the left; none can fail.
template <BoolOp K>
struct BoolRule {
  static constexpr bool fallible = false;
  static uint8_t apply(uint8_t l, uint8_t r, Fail&) noexcept {
    if constexpr (K == BoolOp::And) return l & r;
    else if constexpr (K == BoolOp::Or) return l | r;
    else if constexpr (K == BoolOp::Nand) return (l & r) ^ 1;
    else if constexpr (K == BoolOp::Nor) return (l | r) ^ 1;
    else if constexpr (K == BoolOp::Equal) return uint8_t(l == r);
    else if constexpr (K == BoolOp::NotEqual) return l ^ r;
    else if constexpr (K == BoolOp::Less) return (l ^ 1) & r;
    else if constexpr (K == BoolOp::LessEqual) return (l ^ 1) | r;
    else if constexpr (K == BoolOp::Greater) return l & (r ^ 1);
    else return l | (r ^ 1);
  }
};

// Both runs hold bytes 0 or 1, paired by the agreement (a keyed hole reads
// as 0). A Boolean array of the agreement's dimensions; not handled for a
// code outside the ten operations; failed when construction is refused.
KernelResult boolean_dispatch(PrimitiveCode code, std::span<const uint8_t> left, std::span<const uint8_t> right,
                              const FrameAgreement& agreement);

// The ones of n bytes 0/1, counted in vectors on the loop target.
uint64_t boolean_ones(const uint8_t* bits, size_t n) noexcept;

// A row of length ones with count ones, reduced by ≠ and by =.
inline uint8_t boolean_parity_not_equal(uint64_t count, uint64_t) noexcept { return uint8_t(count & 1); }
inline uint8_t boolean_parity_equal(uint64_t count, uint64_t length) noexcept {
  return uint8_t(((length - count) & 1) ^ 1);
}

}  // namespace kavrel
