#include "pervasive/families.hpp"

namespace kavrel {

KernelResult float_monadic_kernel(PrimitiveCode, std::span<const double>, const FrameAgreement&) {
  return KernelResult::not_handled();
}

}  // namespace kavrel
