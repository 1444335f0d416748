/*
 * Runs dyadic format through sessions and checks its error messages, then the longest precisions
 * it accepts. A negative precision asks for exponent form.
 */
#include <gtest/gtest.h>

#include "kinds_text.hpp"

namespace kavrel {
namespace {

using test::KindCase;

TEST(FormatSpec, EveryMessageInItsOrder) {
  // Some cases break two rules at once to fix which is reported: three numbers against 'a' give
  // the length message, not the one about numeric elements. The last value is a valid exact
  // integer but exceeds the range of a double.
  const KindCase cases[] = {
      {"(2 2⍴1)⍕'a'", "RANK format specification must be a unit or vector"},
      {"'a'⍕1", "DOMAIN expected numeric elements"},
      {"2.5⍕1", "DOMAIN format specification must be integral"},
      {"1e30⍕1", "LIMIT format specification must be integral"},
      {"1 2 3⍕1", "LENGTH format needs precision, a width/precision pair, or pairs per column"},
      {"⍬⍕1 2", "LENGTH format needs precision, a width/precision pair, or pairs per column"},
      {"1 2 3⍕'a'", "LENGTH format needs precision, a width/precision pair, or pairs per column"},
      {"2⍕\"ab\"", "DOMAIN expected numeric elements"},
      {"2⍕1 'a'", "DOMAIN expected numeric elements"},
      {"¯1 2⍕5", "DOMAIN format width must be nonnegative"},
      {"65536⍕1", "LIMIT format precision is too large"},
      {"¯65537⍕1", "LIMIT format precision is too large"},
      {"1000000000 2⍕1 2", "LIMIT format exceeds array limits"},
      {"2⍕1j2", "DOMAIN specified format requires real numbers"},
      {"¯2⍕2ₓ*2000ₓ", "DOMAIN value is outside floating-point range"},
  };
  test::run_kind_cases(cases);
}

TEST(FormatSpec, LimitsOfThePrecisionAreReachable) {
  auto s = session_new();
  RunResult fixed = run_source(*s, "≢65535⍕1", RunOptions{});
  ASSERT_TRUE(fixed.value);
  EXPECT_EQ(test::kinded(*fixed.value), "65538ₓ");  // blank, "1.", 65535 zeros
  // Exponent form counts the digit before the point, so 65536 digits leave 65535 after it, and the
  // limit is one higher than in fixed form.
  RunResult exponent = run_source(*s, "≢¯65536⍕1", RunOptions{});
  ASSERT_TRUE(exponent.value);
  EXPECT_EQ(test::kinded(*exponent.value), "65540ₓ");  // blank, "1.", 65535 zeros, "ₑ0"
}

}  // namespace
}  // namespace kavrel
