// × between a Boolean operand and an integer operand: the integer where the
// Boolean is 1, else 0. It cannot overflow, so it never needs a wider store
// than the integer side's.
#pragma once

#include "array/item.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// By the pair's joint integer class (8-bit unsigned, 16, 32, 64 bits): the
// product array, or failed at once unless one side is Boolean and the other
// an integer store or scalar.
KernelResult mask_multiply_u8(const Item& left, const Item& right, const FrameAgreement& agreement);
KernelResult mask_multiply_i16(const Item& left, const Item& right, const FrameAgreement& agreement);
KernelResult mask_multiply_i32(const Item& left, const Item& right, const FrameAgreement& agreement);
KernelResult mask_multiply_i64(const Item& left, const Item& right, const FrameAgreement& agreement);

}  // namespace kavrel
