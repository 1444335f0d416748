// The float family's dyadic instances, one per pair of element types with a
// float side: f64 with f64, and f64 against 8-, 16-, 32- and 64-bit integers
// on either side. Boolean stores take the 8-bit instances, whose conversion
// of 0 and 1 is the same. Not handled: any function outside the family's
// rows, and empty results.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/family_dispatch.hpp"

namespace kavrel {

struct FloatFamily;  // float_kernel.hpp

// The instances, by left type, each in its translation unit.
#define KV_FLOAT_PAIRS(X)                                                                            \
  X(double, double) X(double, uint8_t) X(double, int16_t) X(double, int32_t) X(double, int64_t)      \
  X(uint8_t, double) X(int16_t, double) X(int32_t, double) X(int64_t, double)

#define KV_FLOAT_EXTERN(L, R) KV_FAMILY_EXTERN(FloatFamily, L, R)
KV_FLOAT_PAIRS(KV_FLOAT_EXTERN)
#undef KV_FLOAT_EXTERN

}  // namespace kavrel
