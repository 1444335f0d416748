// The complex kernel's instances of complex with 32- and 64-bit integers.
#include "pervasive/complex_kernel.hpp"

namespace kavrel {

#define KV_COMPLEX_INSTANCE(L, R) KV_FAMILY_INSTANCE(ComplexFamily, L, R)
KV_COMPLEX_INSTANCE(Complex, int32_t)
KV_COMPLEX_INSTANCE(int32_t, Complex)
KV_COMPLEX_INSTANCE(Complex, int64_t)
KV_COMPLEX_INSTANCE(int64_t, Complex)
#undef KV_COMPLEX_INSTANCE

}  // namespace kavrel
