// The kernel families that the scalar-function entry hands whole calls to.
// Each answers a result, the failed mark, or not handled where it has no
// kernel for the code; the entry turns not handled into failed.
#pragma once

#include <cstdint>
#include <span>

#include "array/array.hpp"
#include "array/item.hpp"
#include "array/storage.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// Monadic functions of a sentinel-integer store; `specials` is set when the
// result holds special codes (the entry then marks it).
KernelResult sentinel_integer_monadic_kernel(PrimitiveCode code, std::span<const int64_t> right,
                                             const FrameAgreement& agreement, bool& specials);

// Monadic functions of a float store.
KernelResult float_monadic_kernel(PrimitiveCode code, std::span<const double> right, const FrameAgreement& agreement);

// Monadic functions of a complex store.
KernelResult complex_select_monadic(PrimitiveCode code, std::span<const Complex> right,
                                    const FrameAgreement& agreement);

// Dyadic functions on two 64-bit runs of the sentinel class.
KernelResult run_sentinel_integer_kernel(PrimitiveCode code, std::span<const int64_t> left,
                                         std::span<const int64_t> right, const FrameAgreement& agreement);

// Dyadic functions of the complex class: the pair selector of the two views'
// element types (at least one complex).
KernelResult complex_select_pair(PrimitiveCode code, const TypedView& left, const TypedView& right,
                                 const FrameAgreement& agreement);

}  // namespace kavrel
