// The same-width integer kernel's instances at 16 bits.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I16(KV_INTEGER_INSTANCE)

}  // namespace kavrel
