// The same-width integer kernel's instances at 64 bits, with a 64-bit left
// operand and a 16- or 32-bit right one.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I64_WIDER_RIGHT(KV_INTEGER_INSTANCE)

}  // namespace kavrel
