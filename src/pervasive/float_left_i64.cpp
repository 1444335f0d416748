// The float kernel's instance with a 64-bit integer left operand and a float
// right one.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

KV_FAMILY_INSTANCE(FloatFamily, int64_t, double)

}  // namespace kavrel
