// The targets, the forcing of one, and the loops' build for each: no block
// is compiled here.
#include "simd/simd.hpp"

#include <string_view>

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

LoopTarget loop_target_here() {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  return LoopTarget::Avx3;
#elif HWY_ARCH_X86 && HWY_TARGET == HWY_AVX2
  return LoopTarget::Avx2;
#else
  return LoopTarget::Baseline;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

#ifdef KV_SIMD_AVX2_ISA
// A loop built for more than its target checks would fault on a processor
// Highway gives that target to.
static_assert(std::string_view(KV_SIMD_AVX2_ISA) == HWY_TARGET_STR_AVX2);
static_assert(std::string_view(KV_SIMD_AVX3_ISA) == HWY_TARGET_STR_AVX3);
#endif

namespace {
// The mask a live ForcedTarget set, 0 for none.
int64_t forced = 0;
}  // namespace

HWY_EXPORT(loop_target_here);

LoopTarget loop_target() noexcept { return HWY_DYNAMIC_DISPATCH(loop_target_here)(); }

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
#endif  // HWY_ONCE
