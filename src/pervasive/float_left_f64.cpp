// The float kernel's instances with a float left operand, against every
// right element type.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

#define KV_FLOAT_INSTANCE(R) KV_FAMILY_INSTANCE(FloatFamily, double, R)
KV_FLOAT_INSTANCE(double)
KV_FLOAT_INSTANCE(uint8_t)
KV_FLOAT_INSTANCE(int16_t)
KV_FLOAT_INSTANCE(int32_t)
KV_FLOAT_INSTANCE(int64_t)
#undef KV_FLOAT_INSTANCE

}  // namespace kavrel
