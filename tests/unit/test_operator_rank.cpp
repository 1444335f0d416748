#include <gtest/gtest.h>

#include <string>

#include "operator/operators.hpp"
#include "operator_cases.hpp"
#include "syntax/source.hpp"
#include "system_function.hpp"

namespace kavrel {
namespace {

using operator_tests::check_alone;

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
  check_alone(cases);
}

TEST(OperatorRank, EmptyFrameMakesOnePrototypeCall) {
  const Case cases[] = {
      {"⍴{⍵ ⍵}⍤0 (0⍴0)", "<0ₓ 2ₓ>"},
      {"⍴{⎕←⍵ ⋄ ⍵,⍵}⍤1 (0 3⍴0)", "<0ₓ 6ₓ>|0 0 0"},
  };
  check_alone(cases);
}

TEST(OperatorRank, RankOperandErrors) {
  const Case cases[] = {
      {"+/⍤1 2 3 4 (1 2)", "LENGTH rank operand needs one to three items"},
      {"+/⍤(2 2⍴1) (1 2)", "RANK rank operand must be a unit or vector"},
      {"+/⍤1.5 (1 2)", "DOMAIN cell ranks must be integers"},
      {"+/⍤'a' (1 2)", "DOMAIN cell ranks must be numeric"},
  };
  check_alone(cases);
}

bool seen_flag = false;
Result<SystemReply> record_flag(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  // The session's own services: the test's handler runs in a session.
  Session& s = static_cast<Session&>(ctx.session);
  const SourceSpan& span = ctx.span;
  seen_flag = s.cell_loop_flag;
  if (right.is(Tag::Array) && value_count(right) == 0)
    return std::unexpected(make_error(span, ErrorCode::Domain, "refused"));
  return SystemReply{right, false};
}

TEST(OperatorRank, PrototypeModeIsRaisedForThePrototypeCallOnly) {
  auto s = session_new();
  Ref<FunctionValue> f = test_system_function("•flag", record_flag);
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
