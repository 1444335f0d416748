// The float kernel's instance with an 8-bit left operand (Boolean stores too) and a float
// right one.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

KV_FAMILY_INSTANCE(FloatFamily, uint8_t, double)

}  // namespace kavrel
