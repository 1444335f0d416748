// The same-width integer kernel's instances at 32 bits over a 16-bit and an 8-bit operand: the retry of a mixed 16-bit pair.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I32_MIXED(KV_INTEGER_INSTANCE)

}  // namespace kavrel
