// Fast cases: the Boolean kernels (boolean.cpp) for two Boolean operands.
// Declined (not handled): every integer class, which waits for its kernels.
#include "pervasive/integer_family.hpp"

#include "pervasive/boolean.hpp"

namespace kavrel {

KernelResult integer_family_dispatch(PrimitiveCode code, const Item* left, const Item& right, NumericClass cls,
                                     const FrameAgreement& ag) {
  if (!left || cls != NumericClass::Boolean) return KernelResult::not_handled();
  const SliceOf l = value_as_bool_slice(*left), r = value_as_bool_slice(right);
  if (!l.data || !r.data) return KernelResult::not_handled();
  return boolean_dispatch(code, {static_cast<const uint8_t*>(l.data), l.count},
                          {static_cast<const uint8_t*>(r.data), r.count}, ag);
}

}  // namespace kavrel
