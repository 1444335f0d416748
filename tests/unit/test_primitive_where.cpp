/*
 * Checks where (⍸), which lists the positions of nonzero counts, and its inverse, which counts
 * positions back into an array. Where is run from source text, over tables of kinds and errors,
 * over random Booleans compared with a plain scalar loop on every SIMD target, and over keyed
 * axes. The inverse is called directly on items that are evaluated first. Expected texts carry the
 * store width, so a right value in a wrong width fails too.
 */
#include <gtest/gtest.h>

#include <random>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/primitives.hpp"
#include "simd_targets.hpp"

namespace kavrel {
namespace {

using test::I;
using test::KindCase;
using test::kinded;

TEST(Where, KindsAndMessages) {
  // The first case has length 300, so it takes i16 though its one position is 0; the third is also
  // 300 long, but holds counts whose largest position is 2, so u8 is enough. In the last two cases
  // each count is accepted by itself, and their sum of 1000000001 is refused.
  const KindCase cases[] = {
      // Booleans: the width of the positions of the whole length.
      {"⍸(1,299⍴0)=1", "i16 <0ₓ>"},
      {"⍸1 0 1=1", "u8 <0ₓ 2ₓ>"},
      // Counts: the width of the largest position.
      {"⍸(⍳3ₓ),(297⍴0ₓ)", "u8 <1ₓ 2ₓ 2ₓ>"},
      {"⍸(300⍴0ₓ),1ₓ", "i16 <300ₓ>"},
      {"⍸2 2⍴1 0 0 1", "mixed <u8 <0ₓ 0ₓ> u8 <1ₓ 1ₓ>>"},
      {"⍸1 ¯1ₓ", "DOMAIN where needs nonnegative integer counts"},
      {"⍸0.5", "DOMAIN where needs nonnegative integer counts"},
      {"⍸'a'", "DOMAIN where needs nonnegative integer counts"},
      {"⍸1e20", "LIMIT where needs nonnegative integer counts"},
      {"⍸1e9 1", "LIMIT where exceeds array limits"},
      {"⍸1000000000ₓ 1ₓ", "LIMIT where exceeds array limits"},
  };
  test::run_kind_cases(cases);
}

// Every length around the blocks' steps, every width of positions, runs of
// zeros and of ones and random bits of several densities, on every target.
TEST(Where, BooleanPositionsAreTheOnesInOrder) {
  // The seed is fixed, but the generator runs on from one target to the next, so targets see
  // different bits.
  std::mt19937_64 rng(3);
  auto s = session_new();
  const size_t lengths[] = {0, 1, 7, 8, 63, 64, 65, 255, 256, 257, 1000, 32768, 32769, 40000, 70001};
  for_each_target([&](const simd::Target&) {
    for (size_t n : lengths)
      for (unsigned density : {0u, 1u, 50u, 97u, 100u}) {
        Buf<uint8_t> bits;
        std::vector<int64_t> want;
        for (size_t i = 0; i < n; i++) {
          // Stretches of zeros between the random bits, so that whole words pass over.
          const bool one = (i / 512) % 3 != 1 && rng() % 100 < density;
          bits.push_back(one);
          if (one) want.push_back(int64_t(i));
        }
        ASSERT_TRUE(session_assign_name(*s, "b", array_item_new(Dims{n}, Storage::booleans(std::move(bits)))));
        RunResult r = run_source(*s, "⍸b", RunOptions{});
        ASSERT_TRUE(r.value) << n;
        const Item& got = *r.value;
        // The last position is n - 1: 255 still fits u8 at n = 256, and 32767 still fits i16 at n
        // = 32768. The width holds even when no bit is set.
        const char* width = n <= 256 ? "u8" : n <= 32768 ? "i16" : "i32";
        EXPECT_EQ(test::store_kind_name(got.as_array()), width) << n;
        ASSERT_EQ(value_count(got), want.size()) << n << " at density " << density;
        for (size_t j = 0; j < want.size(); j++)
          ASSERT_EQ(value_ravel_item(got, j).as_int(), want[j]) << n << " at density " << density << ", " << j;
      }
  });
}

TEST(Where, KeyedAxesGiveTheirKeys) {
  auto s = session_new();
  // The nonzero counts are 1 at row 0, column 1 and 2 at row 1, column 0, so the second position
  // is listed twice.
  Item m = run_source(*s, "2 2⍴0 1 2 0", RunOptions{}).value.value();
  m = value_set_axis_keys(std::move(m), {axis_keys_new({make_text("x"), Text()}).value(), Ref<AxisKeys>()}).value();
  ASSERT_TRUE(session_assign_name(*s, "m", m));
  // Row 0 has the key x, row 1 none; columns are unkeyed.
  EXPECT_EQ(kinded(run_source(*s, "⍸m", RunOptions{})),
            "mixed <mixed <char <'x'> 1ₓ> u8 <1ₓ 0ₓ> u8 <1ₓ 0ₓ>>");
}

struct InverseCase {
  Item y;
  const char* expected;
};

TEST(InverseWhere, CountsThePositions) {
  auto s = session_new();
  auto v = [&](const char* src) { return run_source(*s, src, RunOptions{}).value.value(); };
  // Scalar positions give a vector one longer than the largest: 1 1 3 gives 0 2 0 1. Coordinate
  // pairs give a matrix, and the three empty coordinates of ⍸3 give a rank 0 count of 3. The last
  // case has just two positions but would need 100001 × 100001 cells.
  const InverseCase cases[] = {
      {v("1 1 3"), "u8 <0ₓ 2ₓ 0ₓ 1ₓ>"},
      {v("⍬"), "u8 <>"},
      {v("(0 0)(1 1)"), "u8 2,2,:<1ₓ 0ₓ 0ₓ 1ₓ>"},
      {v("⍸0 2 0 1"), "u8 <0ₓ 2ₓ 0ₓ 1ₓ>"},
      {v("⍸3"), "u8 :<3ₓ>"},
      {I(2), "u8 <0ₓ 0ₓ 1ₓ>"},
      {v("2 2⍴1"), "RANK inverse where needs a vector"},
      {v("(1 1)(2 2⍴1)"), "RANK inverse where coordinates must be vectors"},
      {v("1 'a'"), "DOMAIN expected numeric elements"},
      {v("1 ¯1"), "DOMAIN invalid position"},
      {v("1 2.5"), "DOMAIN invalid position"},
      {v("(0 0)(,1)"), "LENGTH coordinate lengths differ"},
      {v("1e9 1"), "LIMIT inverse where is too large"},
      {v("(100000 0)(0 100000)"), "LIMIT inverse where is too large"},
  };
  for (const InverseCase& c : cases) {
    Result<Item> r = primitive_inverse_where(c.y, CallContext{*s, SourceSpan{0, 0}});
    EXPECT_EQ(kinded(r), c.expected) << kinded(c.y);
  }
}

}  // namespace
}  // namespace kavrel
