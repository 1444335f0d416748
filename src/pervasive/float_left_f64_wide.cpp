// The float kernel's instances with a float left operand and a 32- or 64-bit
// integer right one.
#include "pervasive/float_kernel.hpp"

namespace kavrel {

#define KV_FLOAT_INSTANCE(R) KV_FAMILY_INSTANCE(FloatFamily, double, R)
KV_FLOAT_INSTANCE(int32_t)
KV_FLOAT_INSTANCE(int64_t)
#undef KV_FLOAT_INSTANCE

}  // namespace kavrel
