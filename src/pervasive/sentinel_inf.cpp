// The sentinel-integer kernel's instances of + - × ÷ (policy inf).
#include "pervasive/sentinel_kernel.hpp"

namespace kavrel {

#define KV_SENTINEL_INSTANCE(kind, op, rule) template KernelResult sentinel_run<sentinel::rule>(const SentinelCall&);
KV_SENTINEL_INF(KV_SENTINEL_INSTANCE)
#undef KV_SENTINEL_INSTANCE

}  // namespace kavrel
