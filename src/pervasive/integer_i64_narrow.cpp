// The same-width integer kernel's instances at 64 bits, with a narrower left and a 64-bit right operand.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I64_NARROW(KV_INTEGER_INSTANCE)

}  // namespace kavrel
