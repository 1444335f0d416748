// The float kernel's instances with a float left operand and an 8- or 16-bit
// integer right one.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

#define KV_FLOAT_INSTANCE(R) KV_FAMILY_INSTANCE(FloatFamily, double, R)
KV_FLOAT_INSTANCE(uint8_t)
KV_FLOAT_INSTANCE(int16_t)
#undef KV_FLOAT_INSTANCE

}  // namespace kavrel
