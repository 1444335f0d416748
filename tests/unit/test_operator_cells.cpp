#include <gtest/gtest.h>

#include <string>

#include "array/array.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"

namespace kavrel {
namespace {

// A value as text: numbers by their own text (ₓ marks exact ones), arrays
// with their dimensions unless they are vectors.
std::string describe(const Item& it) {
  if (it.is_number()) return number_text(it);
  if (it.is(Tag::Char)) {
    std::string s = "'";
    append_utf8(s, it.as_char());
    return s + "'";
  }
  if (it.is(Tag::Array)) {
    std::string s;
    auto dims = value_dims(it);
    if (dims.size() != 1) {
      for (uint64_t d : dims) s += std::to_string(d) + ",";
      s += ":";
    }
    size_t n = value_count(it);
    s += "<";
    for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + describe(value_ravel_item(it, i));
    return s + ">";
  }
  return "?";
}

// The value, or the error's kind and message; output lines follow "|".
std::string run(std::string_view text) {
  auto s = session_new();
  RunResult r = run_source(*s, text, RunOptions{});
  std::string out;
  if (r.error)
    out = std::string(error_code_name(r.error->kind.code())) + " " + r.error->message;
  else
    out = r.value ? describe(*r.value) : r.function ? "function" : "none";
  for (const OutputEvent& e : r.output)
    if (auto it = e.data.find("text/plain"); it != e.data.end()) out += "|" + it->second.text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Case {
  const char* source;
  const char* expected;
};

void check(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

TEST(OperatorCells, CellsGoToTheEndAndComeBack) {
  const Case cases[] = {
      {"{+/⍵}⍠0 (2 3⍴⍳6)", "<3 5 7>"},
      {"+/⍠¯1 (2 3⍴⍳6)", "<3 12>"},
      // Cells that keep their rank return to their axes.
      {"{⌽⍵}⍠0 (2 3⍴⍳6)", "2,3,:<3 4 5 0 1 2>"},
      {"{⌽⍵}⍠1 0 (2 3⍴⍳6)", "2,3,:<3 4 5 0 1 2>"},
      // A cell of another rank starts where the first selected axis was.
      {"⍴{,⍵}⍠0 1 (2 3 4⍴⍳24)", "<6ₓ 4ₓ>"},
      {"⍴{,⍵}⍠1 2 (2 3 4⍴⍳24)", "<2ₓ 12ₓ>"},
      {"⍴{,⍵}⍠2 1 (2 3 4⍴⍳24)", "<2ₓ 12ₓ>"},
      {"{+/⍵}⍠1 2 (2 3 4⍴⍳24)", "2,3,:<6 22 38 54 70 86>"},
      {"{+/,⍵}⍠0 2 (2 3 4⍴⍳24)", "<60 92 124>"},
      // A left argument without the axis is one whole cell.
      {"1 0 1 {⍺#⍵}⍠1 (2 3⍴⍳6)", "2,2,:<0 2 3 5>"},
      {"10 20 {⍺+⍵}⍠0 (2 3⍴⍳6)", "2,3,:<10 11 12 23 24 25>"},
      {"{+/⍵}⍠\"row\" ([\"row\":2 \"col\":3]⍴⍳6)", "<3 5 7>"},
  };
  check(cases);
}

TEST(OperatorCells, AxisErrors) {
  const Case cases[] = {
      {"{+/⍵}⍠2 (2 3⍴⍳6)", "DOMAIN axes must be distinct and within the array rank"},
      {"{+/⍵}⍠0 0 (2 3⍴⍳6)", "DOMAIN axes must be distinct and within the array rank"},
      {"{+/⍵}⍠(1 1⍴0) (2 3⍴⍳6)", "RANK axes must be a unit or vector"},
      {"{+/⍵}⍠0.5 (2 3⍴⍳6)", "DOMAIN axis must be an integer"},
      {"{+/⍵}⍠\"depth\" ([\"row\":2 \"col\":3]⍴⍳6)", "INDEX unknown axis: depth"},
      {"{}⍠0 (2 3⍴⍳6)", "VALUE expression produced no value"},
  };
  check(cases);
}

TEST(OperatorCells, KeepsTheFrameAxisName) {
  auto s = session_new();
  RunResult r = run_source(*s, "{+/⍵}⍠\"row\" [\"row\":2 \"col\":3]⍴⍳6", RunOptions{});
  ASSERT_TRUE(r.value && r.value->is(Tag::Array));
  const AxisInfo* info = r.value->as_array().axis_info();
  ASSERT_TRUE(info && info->names.size() == 1);
  EXPECT_EQ(info->names[0]->text, "col");
}

}  // namespace
}  // namespace kavrel
