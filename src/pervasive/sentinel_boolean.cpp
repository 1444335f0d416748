// The sentinel-integer kernel's instances of ⍲ ⍱ and the six comparisons.
#include "pervasive/sentinel_kernel.hpp"

namespace kavrel {

KV_SENTINEL_BOOLEAN_ROWS(KV_SENTINEL_INSTANCE)

}  // namespace kavrel
