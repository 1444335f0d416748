// The same-width integer kernel's instances at 16 bits with operands of one width.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I16(KV_INTEGER_INSTANCE)

}  // namespace kavrel
