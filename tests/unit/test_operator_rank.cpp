#include <gtest/gtest.h>

#include <string>

#include "array/array.hpp"
#include "eval/session.hpp"
#include "number/text.hpp"
#include "operator/operators.hpp"
#include "syntax/source.hpp"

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

TEST(OperatorRank, CellsOfTheRequestedRank) {
  const Case cases[] = {
      {"+/⍤1 (2 3⍴⍳6)", "<3 12>"},
      {"+/⍤¯1 (2 3⍴⍳6)", "<3 12>"},
      {"+/⍤9 (2 3⍴⍳6)", "<3 12>"},
      {"{⍵ ⍵}⍤0 (1 2)", "2,2,:<1 1 2 2>"},
      // ¯∞ is rank 0 and ∞ the whole argument.
      {"{⎕←⍵ ⋄ ⍵}⍤¯∞ (1 2)", "<1 2>|1|2"},
      {"{+/⍵}⍤∞ (2 3⍴⍳6)", "<3 12>"},
      {"-⍤0(5)", "¯5"},
      // Shorter results are padded with fill to the common shape.
      {"{⍵⍴⍵}⍤0 (1 2 3)", "3,3,:<1 0 0 2 2 0 3 3 3>"},
      {"(2 3⍴⍳6) +⌿∘×⍤1 ∞ (1 2 3)", "<8 26>"},
      {"10 20+\\⍤0 1 (2 3⍴1 2 3 4 5 6)", "2,3,:<11 13 16 24 29 35>"},
      {"1 2 {⍺+⍵}⍤0 1 (2 3⍴⍳6)", "2,3,:<1 2 3 5 6 7>"},
      {"1 2 3 {⍺+⍵}⍤0 (1 2)", "LENGTH frames do not agree"},
      // No frame on either side: one direct call, its outcome unchanged.
      {"{}⍤1 (1 2)", "none"},
      {"{}⍤0 (1 2)", "none"},
  };
  check(cases);
}

TEST(OperatorRank, EmptyFrameMakesOnePrototypeCall) {
  const Case cases[] = {
      {"⍴{⍵ ⍵}⍤0 (0⍴0)", "<0ₓ 2ₓ>"},
      {"⍴{⎕←⍵ ⋄ ⍵,⍵}⍤1 (0 3⍴0)", "<0ₓ 6ₓ>|0 0 0"},
  };
  check(cases);
}

TEST(OperatorRank, RankOperandErrors) {
  const Case cases[] = {
      {"+/⍤1 2 3 4 (1 2)", "LENGTH rank operand needs one to three items"},
      {"+/⍤(2 2⍴1) (1 2)", "RANK rank operand must be a unit or vector"},
      {"+/⍤1.5 (1 2)", "DOMAIN cell ranks must be integers"},
      {"+/⍤'a' (1 2)", "DOMAIN cell ranks must be numeric"},
  };
  check(cases);
}

bool seen_flag = false;
Result<SystemReply> record_flag(Session& s, const std::optional<Item>&, const Item& right, const SourceSpan& span) {
  seen_flag = s.cell_loop_flag;
  if (right.is(Tag::Array) && value_count(right) == 0)
    return std::unexpected(make_error(span, ErrorCode::Domain, "refused"));
  return SystemReply{right, false};
}

TEST(OperatorRank, PrototypeModeIsRaisedForThePrototypeCallOnly) {
  auto s = session_new();
  SystemCallable c;
  c.kind = SystemCallable::Kind::ItemHandler;
  c.handler = record_flag;
  Ref<FunctionValue> f = FunctionValue::make_system(c);
  const SourceSpan span{source_new("<t>", "x"), 0, 1};
  auto empty = array_empty(Dims{0, 3}, Item::integer(0), false);
  ASSERT_TRUE(empty);
  // The prototype cell is a vector of three: the call succeeds.
  ASSERT_TRUE(apply_rank(*s, f, Item::integer(1), std::nullopt, *empty, span));
  EXPECT_TRUE(seen_flag);
  EXPECT_FALSE(s->cell_loop_flag);
  // Restored after a failing prototype call too.
  auto empty2 = array_empty(Dims{2, 0}, Item::integer(0), false);
  ASSERT_TRUE(empty2);
  auto none = array_empty(Dims{0, 0}, Item::integer(0), false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(apply_rank(*s, f, Item::integer(1), std::nullopt, *none, span));
  EXPECT_TRUE(seen_flag);
  EXPECT_FALSE(s->cell_loop_flag);
  // Ordinary cells run outside prototype mode.
  EXPECT_TRUE(apply_rank(*s, f, Item::integer(0), std::nullopt, *array_from_i64s(Dims{2}, [] {
    Buf<int64_t> b;
    int64_t* p = b.grow(2);
    p[0] = 1;
    p[1] = 2;
    return b;
  }()), span));
  EXPECT_FALSE(seen_flag);
}

}  // namespace
}  // namespace kavrel
