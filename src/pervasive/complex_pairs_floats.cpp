// The complex kernel's instances of complex with complex and with floats.
#include "pervasive/complex_kernel.hpp"

namespace kavrel {

#define KV_COMPLEX_INSTANCE(L, R) KV_FAMILY_INSTANCE(ComplexFamily, L, R)
KV_COMPLEX_INSTANCE(Complex, Complex)
KV_COMPLEX_INSTANCE(Complex, double)
KV_COMPLEX_INSTANCE(double, Complex)
#undef KV_COMPLEX_INSTANCE

}  // namespace kavrel
