// The float family's dyadic dispatchers, one per pair of element types with
// at least one float side. None has kernels yet: each answers not handled.
#pragma once

#include <cstdint>
#include <span>

#include "pervasive/pervasive.hpp"

namespace kavrel {

KernelResult float_dispatch_f64_f64(PrimitiveCode code, std::span<const double> left, std::span<const double> right,
                                    const FrameAgreement& agreement);
KernelResult float_dispatch_f64_bool(PrimitiveCode code, std::span<const double> left,
                                     std::span<const uint8_t> right, const FrameAgreement& agreement);
KernelResult float_dispatch_f64_u8(PrimitiveCode code, std::span<const double> left, std::span<const uint8_t> right,
                                   const FrameAgreement& agreement);
KernelResult float_dispatch_f64_i16(PrimitiveCode code, std::span<const double> left, std::span<const int16_t> right,
                                    const FrameAgreement& agreement);
KernelResult float_dispatch_f64_i32(PrimitiveCode code, std::span<const double> left, std::span<const int32_t> right,
                                    const FrameAgreement& agreement);
KernelResult float_dispatch_f64_i64(PrimitiveCode code, std::span<const double> left, std::span<const int64_t> right,
                                    const FrameAgreement& agreement);
KernelResult float_dispatch_bool_f64(PrimitiveCode code, std::span<const uint8_t> left,
                                     std::span<const double> right, const FrameAgreement& agreement);
KernelResult float_dispatch_u8_f64(PrimitiveCode code, std::span<const uint8_t> left, std::span<const double> right,
                                   const FrameAgreement& agreement);
KernelResult float_dispatch_i16_f64(PrimitiveCode code, std::span<const int16_t> left, std::span<const double> right,
                                    const FrameAgreement& agreement);
KernelResult float_dispatch_i32_f64(PrimitiveCode code, std::span<const int32_t> left, std::span<const double> right,
                                    const FrameAgreement& agreement);
KernelResult float_dispatch_i64_f64(PrimitiveCode code, std::span<const int64_t> left, std::span<const double> right,
                                    const FrameAgreement& agreement);

}  // namespace kavrel
