// The same-width integer kernel's instances at 64 bits over a 32-bit and a narrower operand: the retry of a mixed 32-bit pair.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I64_MIXED(KV_INTEGER_INSTANCE)

}  // namespace kavrel
