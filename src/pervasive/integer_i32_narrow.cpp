// The same-width integer kernel's instances at 32 bits, with a narrower left operand.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I32_NARROW(KV_INTEGER_INSTANCE)

}  // namespace kavrel
