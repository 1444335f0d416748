// The float kernel's instance with float operands on both sides.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

KV_FAMILY_INSTANCE(FloatFamily, double, double)

}  // namespace kavrel
