// Residue X|Y by one nonzero whole divisor X over an integer store Y. The
// divisor becomes a reciprocal multiplier once per call, so no element pays
// for a division: two multiply-highs and a multiply-subtract, or a mask when
// |X| is a power of two.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/pervasive.hpp"

namespace kavrel {

struct ReducedDivisor {
  uint64_t multiplier_lo = 0;  // ⌈2^128 / |X|⌉ in two words; 0 for a power of two
  uint64_t multiplier_hi = 0;
  uint64_t magnitude = 0;  // |X|, so −2^63 gives 2^63
  int64_t divisor = 0;     // X
};

// Needs x ≠ 0.
ReducedDivisor reduced_divisor(int64_t x) noexcept;

// The whole call over Y's elements, paired by the agreement (the left map is
// single); a keyed hole reads 0. Failed when an element fails or the array
// is refused. T is uint8_t, int16_t, int32_t or int64_t, each made in
// residue.cpp.
template <class T>
KernelResult residue_by_scalar(const ReducedDivisor& d, int64_t x, std::span<const T> y,
                               const FrameAgreement& agreement);

}  // namespace kavrel
