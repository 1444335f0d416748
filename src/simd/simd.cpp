// The targets and the forcing of one: no block is compiled here.
#include "simd/simd.hpp"

#include "simd/highway.hpp"
// after the configuration above
#include "hwy/targets.h"

namespace kavrel::simd {

namespace {
// The mask a live ForcedTarget set, 0 for none.
int64_t forced = 0;
}  // namespace

std::vector<Target> targets_here() {
  std::vector<Target> out;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) out.push_back({t, hwy::TargetName(t)});
  return out;
}

ForcedTarget::ForcedTarget(const Target& target) : before_(forced) {
  forced = target.bits;
  hwy::SetSupportedTargetsForTest(forced);
}

ForcedTarget::~ForcedTarget() {
  forced = before_;
  hwy::SetSupportedTargetsForTest(forced);
}

}  // namespace kavrel::simd
