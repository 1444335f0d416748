// The sentinel-integer kernel's instances of + - × ÷ (policy inf).
#include "pervasive/sentinel_kernel.hpp"

namespace kavrel {

KV_SENTINEL_INF_ROWS(KV_SENTINEL_INSTANCE)

}  // namespace kavrel
