// The same-width integer kernel's instances at 64 bits, with two narrower operands of one type.
#include "pervasive/integer_kernel.hpp"

namespace kavrel {

KV_INTEGER_I64_RETRY(KV_INTEGER_INSTANCE)

}  // namespace kavrel
