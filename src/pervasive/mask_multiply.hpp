// × between a Boolean operand and an integer operand: the integer where the
// Boolean is 1, else 0. It cannot overflow, so it never needs a wider store
// than the integer side's.
#pragma once

#include "array/item.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// By the pair's joint integer class (8-bit unsigned, 16, 32, 64 bits): the
// product array, or failed at once unless one side is Boolean and the other
// an integer store or scalar. W is uint8_t, int16_t, int32_t or int64_t, each
// made in mask_multiply.cpp.
template <class W>
KernelResult mask_multiply(const Item& left, const Item& right, const FrameAgreement& agreement);

}  // namespace kavrel
