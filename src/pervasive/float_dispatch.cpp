// Fast cases: none yet. Every dyadic pair with a float side is declined
// (not handled) until the float kernels exist.
#include "pervasive/float_dispatch.hpp"

namespace kavrel {

// Answers every pairing here of a double run with a double, Boolean or integer run, on either
// side, with the same not-handled result, whatever the function code, operands or frame agreement.
// The parameters are unnamed because none is read, so empty runs and NaN elements take the same
// path as any others. The functions share no state and can be called in any order.
KernelResult float_dispatch_f64_f64(PrimitiveCode, std::span<const double>, std::span<const double>,
                                    const FrameAgreement&) {
  return KernelResult::not_handled();
}
// Boolean elements arrive as uint8_t, which makes this parameter list identical to that of
// float_dispatch_f64_u8; only the name tells the two apart, so they could not be overloads.
KernelResult float_dispatch_f64_bool(PrimitiveCode, std::span<const double>, std::span<const uint8_t>,
                                     const FrameAgreement&) {
  return KernelResult::not_handled();
}
KernelResult float_dispatch_f64_u8(PrimitiveCode, std::span<const double>, std::span<const uint8_t>,
                                   const FrameAgreement&) {
  return KernelResult::not_handled();
}
KernelResult float_dispatch_f64_i16(PrimitiveCode, std::span<const double>, std::span<const int16_t>,
                                    const FrameAgreement&) {
  return KernelResult::not_handled();
}
KernelResult float_dispatch_f64_i32(PrimitiveCode, std::span<const double>, std::span<const int32_t>,
                                    const FrameAgreement&) {
  return KernelResult::not_handled();
}
// No element is converted here, so no integer is rounded: a double cannot hold 2^53 + 1, for
// example, which would become 2^53.
KernelResult float_dispatch_f64_i64(PrimitiveCode, std::span<const double>, std::span<const int64_t>,
                                    const FrameAgreement&) {
  return KernelResult::not_handled();
}
KernelResult float_dispatch_bool_f64(PrimitiveCode, std::span<const uint8_t>, std::span<const double>,
                                     const FrameAgreement&) {
  return KernelResult::not_handled();
}
KernelResult float_dispatch_u8_f64(PrimitiveCode, std::span<const uint8_t>, std::span<const double>,
                                   const FrameAgreement&) {
  return KernelResult::not_handled();
}
KernelResult float_dispatch_i16_f64(PrimitiveCode, std::span<const int16_t>, std::span<const double>,
                                    const FrameAgreement&) {
  return KernelResult::not_handled();
}
KernelResult float_dispatch_i32_f64(PrimitiveCode, std::span<const int32_t>, std::span<const double>,
                                    const FrameAgreement&) {
  return KernelResult::not_handled();
}
// Separate from float_dispatch_f64_i64 because the spans stay in operand order, which matters to a
// function such as minus: 3 − 0.5 is 2.5, but 0.5 − 3 is −2.5.
KernelResult float_dispatch_i64_f64(PrimitiveCode, std::span<const int64_t>, std::span<const double>,
                                    const FrameAgreement&) {
  return KernelResult::not_handled();
}

}  // namespace kavrel
