#include <gtest/gtest.h>

#include "array/cells.hpp"
#include "array/keys.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {
namespace {

using test::I;
using test::KindCase;
using test::kinded;

TEST(Where, KindsAndMessages) {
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

TEST(Where, KeyedAxesGiveTheirKeys) {
  auto s = session_new();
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
