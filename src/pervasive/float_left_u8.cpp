// The float kernel's instance with an 8-bit left operand (Boolean stores too) and a float
// right one.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

template KernelResult float_dispatch<uint8_t, double>(PrimitiveCode, std::span<const uint8_t>, std::span<const double>,
                                                 const FrameAgreement&);

}  // namespace kavrel
