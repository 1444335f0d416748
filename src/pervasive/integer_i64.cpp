// The same-width integer kernel's instances at 64 bits, with a 64-bit left
// operand and a 64- or 8-bit right one.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I64(KV_INTEGER_INSTANCE)

}  // namespace kavrel
