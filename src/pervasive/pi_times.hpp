// Monadic π (times pi) over an integer store: floats, one rounding of the
// product of the element (as the nearest double) and π.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/pervasive.hpp"

namespace kavrel {

// A float array of the agreement's dimensions over the right map; a keyed
// hole reads 0. Failed only when the array is refused. T is uint8_t (Boolean
// bytes too), int16_t, int32_t or int64_t, each made in pi_times.cpp.
template <class T>
KernelResult pi_times(std::span<const T> y, const FrameAgreement& agreement);

}  // namespace kavrel
