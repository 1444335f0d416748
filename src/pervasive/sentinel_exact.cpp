// The sentinel-integer kernel's instances of | ⌊ ⌈ * ∨ ∧ (policies strict and skipnan).
#include "pervasive/sentinel_kernel.hpp"

namespace kavrel {

KV_SENTINEL_EXACT_ROWS(KV_SENTINEL_INSTANCE)

}  // namespace kavrel
