#include "pervasive/families.hpp"

namespace kavrel {

KernelResult sentinel_integer_monadic_kernel(PrimitiveCode, std::span<const int64_t>, const FrameAgreement&, bool&) {
  return KernelResult::not_handled();
}

KernelResult run_sentinel_integer_kernel(PrimitiveCode, std::span<const int64_t>, std::span<const int64_t>,
                                         const FrameAgreement&) {
  return KernelResult::not_handled();
}

}  // namespace kavrel
