// The float family's dyadic dispatcher, one instance per pair of element
// types with a float side: f64 with f64, and f64 against 8-, 16-, 32- and
// 64-bit integers on either side. Boolean stores take the 8-bit instances,
// whose conversion of 0 and 1 is the same. Not handled: any function outside
// the family's table, and empty results.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/pervasive.hpp"

namespace kavrel {

template <class L, class R>
KernelResult float_dispatch(PrimitiveCode code, std::span<const L> left, std::span<const R> right,
                            const FrameAgreement& agreement);

// The instances, by left type, each in its translation unit.
#define KV_FLOAT_PAIRS(X)                                                                            \
  X(double, double) X(double, uint8_t) X(double, int16_t) X(double, int32_t) X(double, int64_t)      \
  X(uint8_t, double) X(int16_t, double) X(int32_t, double) X(int64_t, double)

#define KV_FLOAT_EXTERN(L, R)                                                                        \
  extern template KernelResult float_dispatch<L, R>(PrimitiveCode, std::span<const L>, std::span<const R>, \
                                                    const FrameAgreement&);
KV_FLOAT_PAIRS(KV_FLOAT_EXTERN)
#undef KV_FLOAT_EXTERN

}  // namespace kavrel
