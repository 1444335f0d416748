// The SIMD layer's targets: forcing one chooses its tables and the build of
// the compiler's own loops, its end restores the processor's best, and only
// the targets that carry blocks give tables (the baseline leaves every
// element to the rules).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "simd/simd.hpp"

namespace kavrel {
namespace {

bool carries_blocks(const std::string& name) { return name == "AVX2" || name == "AVX3"; }

// The build of the compiler's own loops that a target runs.
simd::LoopTarget loops_of(const std::string& name) {
  if (name == "AVX3" || name == "AVX3_DL") return simd::LoopTarget::Avx3;
  if (name == "AVX2") return simd::LoopTarget::Avx2;
  return simd::LoopTarget::Baseline;
}

TEST(Simd, AForcedTargetChoosesItsTablesForItsLifetime) {
  const std::vector<simd::Target> targets = simd::targets_here();
  ASSERT_FALSE(targets.empty());
  // A processor with AVX2 runs its blocks.
  if (__builtin_cpu_supports("avx2"))
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [](const simd::Target& t) { return t.name == "AVX2"; }));
  const std::string best = simd::chosen_target();
  EXPECT_EQ(best, targets.front().name);
  for (const simd::Target& t : targets) {
    {
      const simd::ForcedTarget forced(t);
      EXPECT_EQ(simd::chosen_target(), t.name);
      const bool blocks = carries_blocks(t.name);
      EXPECT_EQ(simd::float_compare_blocks() != nullptr, blocks) << t.name;
      EXPECT_EQ((simd::mixed_pair_blocks<int16_t, double>() != nullptr), blocks) << t.name;
      EXPECT_EQ(simd::integer_compare_blocks<int32_t>() != nullptr, t.name == "AVX3") << t.name;
      EXPECT_EQ(simd::complex_equal_block() != nullptr, blocks) << t.name;
      EXPECT_EQ(simd::fold_blocks() != nullptr, blocks) << t.name;
      EXPECT_EQ(simd::loop_target(), loops_of(t.name)) << t.name;
      // Nested, the inner one holds and the outer one comes back.
      {
        const simd::ForcedTarget inner(targets.back());
        EXPECT_EQ(simd::chosen_target(), targets.back().name);
      }
      EXPECT_EQ(simd::chosen_target(), t.name);
    }
    EXPECT_EQ(simd::chosen_target(), best);
    EXPECT_EQ(simd::loop_target(), loops_of(best));
  }
}

}  // namespace
}  // namespace kavrel
