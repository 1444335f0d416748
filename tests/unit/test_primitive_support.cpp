/*
 * Checks the rebuilding of a nested value through a leaf function, the reading of an array's
 * elements as numbers, and the making of a count into an item. Arguments come mostly from
 * evaluated source text, and results are compared as kinded text, so that store kind, shape and
 * exactness are checked together with the values.
 */
#include <gtest/gtest.h>

#include "array/rebuild.hpp"
#include "call/support.hpp"
#include "items.hpp"
#include "kinds_text.hpp"
#include "number/ops.hpp"

namespace kavrel {
namespace {

using test::I;
using test::kinded;

TEST(NestedResult, LeavesReplacedStructureKept) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  // Refuses a leaf that is not a number; its message must come back unchanged from the failed
  // build at the end of the test.
  const LeafFunction negate = [](const Item& e) -> Result<Item> {
    if (!e.is_number()) return std::unexpected(make_error(SourceSpan{0, 0}, ErrorCode::Domain, "expected numeric elements"));
    return *number_monadic(MonadicOp::Negate, e);
  };
  Item v = run_source(*s, "1 (2 3) (2 2⍴4)", RunOptions{}).value.value();
  v = value_with_names_and_keys(std::move(v), {make_text("row")}).value();
  Item r = build_nested_result(v, negate, ctx).value();
  EXPECT_EQ(kinded(r), "mixed <¯1 f64 <¯2 ¯3> f64 2,2,:<¯4 ¯4 ¯4 ¯4>>");
  ASSERT_TRUE(r.as_array().axis_info());
  EXPECT_EQ(r.as_array().axis_info()->names[0]->text, "row");
  // An empty array keeps its shape; its prototype's leaves become float zeros.
  Item e = build_nested_result(run_source(*s, "0⍴⊂2⍴5ₓ", RunOptions{}).value.value(), negate, ctx).value();
  EXPECT_EQ(kinded(e), "mixed <>");
  EXPECT_EQ(kinded(fill_item(e)), "f64 <0 0>");
  // A scalar is itself a leaf: exact 4 gives exact ¯4, with no array around it.
  EXPECT_EQ(kinded(build_nested_result(I(4), negate, ctx).value()), "¯4ₓ");
  Result<Item> bad = build_nested_result(run_source(*s, "1 'a'", RunOptions{}).value.value(), negate, ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "expected numeric elements");
}

TEST(Support, Numbers) {
  auto s = session_new();
  const CallContext ctx{*s, SourceSpan{0, 0}};
  Result<std::vector<Item>> bad =
      elements_numbers(run_source(*s, "1 'a'", RunOptions{}).value.value(), "expected numeric elements", ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind(ErrorCode::Domain));
  EXPECT_EQ(bad.error().message, "expected numeric elements");
  const Item numbers = run_source(*s, "1 2.5", RunOptions{}).value.value();
  EXPECT_EQ(elements_numbers(numbers, "polynomials require numeric values", ctx)->size(), 2u);
}

TEST(Support, Counts) {
  EXPECT_EQ(kinded(count_item(5, true)), "5ₓ");
  EXPECT_EQ(kinded(count_item(5, false)), "5");
  // 2^63 is one more than INT64_MAX, so a count passed through a signed 64-bit integer would come
  // out negative.
  EXPECT_EQ(kinded(count_item(uint64_t(1) << 63, true)), "9223372036854775808ₓ");
}

}  // namespace
}  // namespace kavrel
