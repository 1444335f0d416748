// The monadic functions whose results an integer store does not hold, over
// a Boolean or integer store: π * ⍟ ○ of each element as its nearest
// double (floats, complex units for ○), √ exact where the element is a
// square and the float root elsewhere, ! exact from a table.
#pragma once

#include <cstdint>
#include <span>

#include "array/storage.hpp"
#include "number/ops.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// Not handled: any other function. Failed: ⍟ or √ of a negative element
// (a complex result), ! of one beyond 20 or below 0, and an array the
// constructor refuses. T is uint8_t
// (Boolean bytes too), int16_t, int32_t or int64_t, each made in
// integer_reals.cpp.
template <class T>
KernelResult integer_reals(MonadicOp op, std::span<const T> y, const FrameAgreement& agreement);

// The same for a view of a Boolean or integer store; not handled for any
// other.
KernelResult integer_reals_of_view(PrimitiveCode code, const TypedView& y, const FrameAgreement& agreement);

// k ! n of two Boolean or integer operands where every result is exact
// within 64 bits; failed where one is not, or an operand is below zero, or
// either is of another kind.
KernelResult integer_binomials(const Item& left, const Item& right, const FrameAgreement& agreement);

}  // namespace kavrel
