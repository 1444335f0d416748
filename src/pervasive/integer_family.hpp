// The integer family's entry: Boolean and integer classes, monadic or
// dyadic. Only the Boolean kernels exist yet; the rest answers not handled.
#pragma once

#include "array/item.hpp"
#include "array/storage.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// cls is the pair's joint class (monadic: the operand's). Two Boolean
// operands go to the Boolean kernels; everything else is not handled.
KernelResult integer_family_dispatch(PrimitiveCode code, const Item* left, const Item& right, NumericClass cls,
                                     const FrameAgreement& agreement);

}  // namespace kavrel
