// Monadic π (times pi) over an integer store: floats, one rounding of the
// product of the element (as the nearest double) and π.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/pervasive.hpp"

namespace kavrel {

// A float array of the agreement's dimensions over the right map; a keyed
// hole reads 0. Failed only when the array is refused. pi_times_u8 serves
// Boolean bytes too.
KernelResult pi_times_u8(std::span<const uint8_t> y, const FrameAgreement& agreement);
KernelResult pi_times_i16(std::span<const int16_t> y, const FrameAgreement& agreement);
KernelResult pi_times_i32(std::span<const int32_t> y, const FrameAgreement& agreement);
KernelResult pi_times_i64(std::span<const int64_t> y, const FrameAgreement& agreement);

}  // namespace kavrel
