// The complex kernel's instances of complex with 8- and 16-bit integers (Boolean stores too).
#include "pervasive/complex_kernel.hpp"

namespace kavrel {

#define KV_COMPLEX_INSTANCE(L, R) KV_FAMILY_INSTANCE(ComplexFamily, L, R)
KV_COMPLEX_INSTANCE(Complex, uint8_t)
KV_COMPLEX_INSTANCE(uint8_t, Complex)
KV_COMPLEX_INSTANCE(Complex, int16_t)
KV_COMPLEX_INSTANCE(int16_t, Complex)
#undef KV_COMPLEX_INSTANCE

}  // namespace kavrel
