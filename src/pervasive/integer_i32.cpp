// The same-width integer kernel's instances at 32 bits, with a 32-bit left operand.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I32(KV_INTEGER_INSTANCE)

}  // namespace kavrel
