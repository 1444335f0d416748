// The same-width integer kernel's instances at 16 bits with one 8-bit operand.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I16_MIXED(KV_INTEGER_INSTANCE)

}  // namespace kavrel
