// The float kernel's instance with a 32-bit integer left operand and a float
// right one.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

template KernelResult float_dispatch<int32_t, double>(PrimitiveCode, std::span<const int32_t>, std::span<const double>,
                                                 const FrameAgreement&);

}  // namespace kavrel
