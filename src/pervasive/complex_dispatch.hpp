// The complex family's dyadic instances, one per pair of element types with
// a complex side: complex with complex, and complex against floats and 8-,
// 16-, 32- and 64-bit integers on either side. Boolean stores take the
// 8-bit instances, whose reading of 0 and 1 is the same. Not handled: any
// function outside + - × ÷ = ≠.
#pragma once

#include <cstdint>
#include <span>

#include "array/item.hpp"
#include "pervasive/family_dispatch.hpp"

namespace kavrel {

struct ComplexFamily;  // complex_kernel.hpp

// The instances, each pair in one of the translation units complex_pairs_*.cpp.
#define KV_COMPLEX_PAIRS(X)                                                                              \
  X(Complex, Complex) X(Complex, double) X(double, Complex) X(Complex, uint8_t) X(uint8_t, Complex)      \
  X(Complex, int16_t) X(int16_t, Complex) X(Complex, int32_t) X(int32_t, Complex) X(Complex, int64_t)    \
  X(int64_t, Complex)

#define KV_COMPLEX_EXTERN(L, R) KV_FAMILY_EXTERN(ComplexFamily, L, R)
KV_COMPLEX_PAIRS(KV_COMPLEX_EXTERN)
#undef KV_COMPLEX_EXTERN

}  // namespace kavrel
