// The least size of a display or source form, known before its text is made.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "display/display_value.hpp"
#include "display/measure.hpp"
#include "display/source_form.hpp"
#include "eval/session.hpp"

namespace kavrel {
namespace {

Item value_of(std::string_view code) {
  static std::unique_ptr<Session> s = session_new();
  RunResult r = run_source(*s, code, RunOptions{});
  EXPECT_TRUE(r.value) << code;
  return r.value ? *r.value : Item();
}

constexpr uint64_t CAP = 1'000'000'000;

uint64_t least(const Item& v, const DisplaySettings& s) {
  return shown_characters_at_least(v, ShownSettings{s.limit, s.edges, s.column_budget, s.prec}, CAP);
}

// No text the least size is taken for is shorter: the unboxed and the boxed
// display under each of the settings, and the source form.
TEST(DisplayMeasure, NoTextIsShorter) {
  const char* codes[] = {
      "⍳10",           "1.5 2.25 ¯3",      "2 3⍴⍳6",          "1e3⍴⊂⍳3",      "(⍳3)(2 2⍴⍳4)",  "'a' 'b' 1",
      "2 3⍴⊂\"ab\"",   "5⍴⊂⍬",             "1ᵣ3 2ₓ 5",        "1j2 3",        "[\"a\":1 \"b\":2]", "⊂⊂⍳3",
      "3⍴⊂3⍴⊂3⍴⊂1 2", "\"text\"",         "2 2 2⍴⊂0.125 2",  "0=⍳5",         "12345678901234567890ₓ 1",
      "(0.1+⍳40)(⍳40)", "2 50⍴⊂⍳2",       "1 (+ᵘ) 2", "2 2⍴+ᵘ",
  };
  DisplaySettings plain;
  DisplaySettings few = plain;
  few.limit = 5;
  few.edges = 1;
  DisplaySettings narrow = plain;
  narrow.column_budget = 2;
  DisplaySettings digits = plain;
  digits.prec = 3;
  const DisplaySettings unlimited = DisplaySettings::unlimited();
  for (const char* code : codes) {
    const Item v = value_of(code);
    for (const DisplaySettings& s : {plain, few, narrow, digits, unlimited}) {
      const uint64_t n = least(v, s);
      EXPECT_LE(n, utf8_count(unboxed_display_text(s, v))) << code << " limit " << s.limit;
      EXPECT_LE(n, utf8_count(boxed_display_text(s, v))) << code << " limit " << s.limit;
      EXPECT_LE(n, utf8_count(value_to_source(v, s.source_context()))) << code << " limit " << s.limit;
    }
  }
}

TEST(DisplayMeasure, SharedPartsShowManyTimes) {
  // 100000 rows of the one vector 0 to 9999, each written in full.
  const Item rows = value_of("1e5⍴⊂⍳1e4");
  const DisplaySettings unlimited = DisplaySettings::unlimited();
  EXPECT_GT(least(rows, unlimited), CAP);
  EXPECT_EQ(value_to_source_within(rows, unlimited.source_context(), CAP), std::nullopt);
  // Hidden positions are not counted: the default limit shows three rows of
  // three numbers at each end.
  EXPECT_LT(least(rows, DisplaySettings{}), 100u);
  // The number texts count where one character each leaves the answer open.
  const Item long_numbers = value_of("1e5⍴⊂0.123456789+⍳1e3");
  EXPECT_GT(least(long_numbers, unlimited), CAP);
  const Item short_numbers = value_of("2e4⍴⊂⍳1e3");
  EXPECT_LE(least(short_numbers, unlimited), CAP);
  EXPECT_EQ(value_to_source_within(value_of("(⍳3)(⍳2)"), unlimited.source_context(), CAP), "(0 1 2 ⋄ 0 1)");
  // A text written past the limit stops there.
  EXPECT_EQ(value_to_source_within(value_of("(⍳3)(⍳2)"), unlimited.source_context(), 10), std::nullopt);
}

}  // namespace
}  // namespace kavrel
