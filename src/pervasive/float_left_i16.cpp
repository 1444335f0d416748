// The float kernel's instance with a 16-bit integer left operand and a float
// right one.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

template KernelResult float_dispatch<int16_t, double>(PrimitiveCode, std::span<const int16_t>, std::span<const double>,
                                                 const FrameAgreement&);

}  // namespace kavrel
