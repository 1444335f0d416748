#include "pervasive/families.hpp"

namespace kavrel {

KernelResult complex_select_monadic(PrimitiveCode, std::span<const Complex>, const FrameAgreement&) {
  return KernelResult::not_handled();
}

KernelResult complex_select_pair(PrimitiveCode, const TypedView&, const TypedView&, const FrameAgreement&) {
  return KernelResult::not_handled();
}

}  // namespace kavrel
