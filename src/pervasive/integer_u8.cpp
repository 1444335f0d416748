// The same-width integer kernel's instances at 8 bits.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_U8(KV_INTEGER_INSTANCE)

}  // namespace kavrel
