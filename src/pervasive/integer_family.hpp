// The integer family's entry: Boolean and integer classes, monadic or
// dyadic, tried at the class width and then one width wider while an
// element does not fit (integer_family.cpp).
#pragma once

#include "array/item.hpp"
#include "array/storage.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// cls is the pair's joint class (monadic: the operand's kind). Two Boolean
// operands go to the Boolean kernel first; integers run at the class width
// and, after a failed element, one width wider up to 64 bits. A result of
// the first width that held every element (never narrowed, never Boolean
// for ∨ ∧), or failed.
KernelResult integer_family_dispatch(PrimitiveCode code, const Item* left, const Item& right, NumericClass cls,
                                     const FrameAgreement& agreement);

}  // namespace kavrel
