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

// The tables and the loops in use are those of the named target.
void expect_runs(const std::string& name) {
  const bool blocks = carries_blocks(name);
  EXPECT_EQ(simd::float_compare_blocks() != nullptr, blocks) << name;
  EXPECT_EQ((simd::mixed_pair_blocks<int16_t, double>() != nullptr), blocks) << name;
  EXPECT_EQ(simd::integer_compare_blocks<int16_t>() != nullptr, name == "AVX3") << name;
  EXPECT_EQ(simd::integer_compare_blocks<int32_t>() != nullptr, blocks) << name;
  EXPECT_EQ(simd::integer_compare_blocks<int64_t>() != nullptr, name == "AVX2") << name;
  EXPECT_EQ(simd::complex_equal_block() != nullptr, blocks) << name;
  EXPECT_EQ(simd::fold_blocks() != nullptr, blocks) << name;
  EXPECT_EQ(simd::range_bits_blocks<int16_t>() != nullptr, blocks) << name;
  EXPECT_EQ(simd::direct_answer_blocks<int32_t>() != nullptr, blocks) << name;
  EXPECT_EQ(simd::loop_target(), loops_of(name)) << name;
}

TEST(Simd, AForcedTargetChoosesItsTablesForItsLifetime) {
  const std::vector<simd::Target> targets = simd::targets_here();
  ASSERT_FALSE(targets.empty());
  // A processor with AVX2 runs its blocks.
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [](const simd::Target& t) { return t.name == "AVX2"; }));
  }
  // Unforced, the processor's best.
  expect_runs(targets.front().name);
  const simd::FloatCompareBlocks* const best = simd::float_compare_blocks();
  for (const simd::Target& t : targets) {
    {
      const simd::ForcedTarget forced(t);
      expect_runs(t.name);
      const simd::FloatCompareBlocks* const own = simd::float_compare_blocks();
      // Nested, the inner one holds and the outer one comes back.
      {
        const simd::ForcedTarget inner(targets.back());
        expect_runs(targets.back().name);
      }
      expect_runs(t.name);
      EXPECT_EQ(simd::float_compare_blocks(), own) << t.name;
    }
    expect_runs(targets.front().name);
    EXPECT_EQ(simd::float_compare_blocks(), best);
  }
}

}  // namespace
}  // namespace kavrel
