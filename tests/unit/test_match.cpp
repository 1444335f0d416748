// Match and exact equality of values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "items.hpp"
#include "array/keys.hpp"
#include "array/match.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

Item bools(std::vector<uint8_t> xs) {
  Buf<uint8_t> b;
  for (uint8_t x : xs) b.push_back(x);
  Dims d{b.size()};
  return array_item_new(d, Storage::booleans(std::move(b)));
}

// A vector with keys ("-" absent) over the given items.
Item keyed(std::initializer_list<const char*> ks, std::vector<Item> xs) {
  std::vector<Text> texts;
  for (const char* k : ks) texts.push_back(std::string_view(k) == "-" ? Text() : make_text(k));
  Shape s(Dims{xs.size()});
  s = shape_set_axis_keys(std::move(s), {axis_keys_new(std::move(texts)).value()}).value();
  return array_item_with_shape(std::move(s), make_ref<Storage>(storage_from_items(std::move(xs))));
}

Item named(Item v, const char* name) {
  Array& a = v.as_array();
  return array_item_with_shape(shape_set_axis_names(array_shape_clone(a.shape), {make_text(name)}), a.storage);
}

SourceSpan no_span;

bool match(const Item& a, const Item& b) {
  MatchContext ctx{no_span};
  return values_match(a, b, ctx).value();
}

}  // namespace

TEST(Match, ScalarsAcrossKinds) {
  struct Case {
    Item a, b;
    bool match, equal;
  } cases[] = {
      {I(3), F(3.0), true, false},
      {B(true), I(1), true, false},
      {F(1.0), F(1.0 + 4e-15), true, false},
      {F(1.0), F(1.0 + 4e-14), false, false},
      {F(NaN), F(NaN), true, false},
      {F(NaN), I(0), false, false},
      {F(0.0), F(-0.0), true, true},
      {F(INF), F(INF), true, true},
      {F(INF), F(-INF), false, false},
      {F(INF), I(INT64_MAX), false, false},
      {I(5), I(5), true, true},
      {Item::rational_box(Rational::from_i64_pair(1, 3)), Item::rational_box(Rational::from_i64_pair(1, 3)), true, true},
      {Item::complex(1, 2), Item::complex(1, 2), true, true},
      {C(U'a'), C(U'a'), true, true},
      {C(U'a'), I(97), false, false},
      {I(1), typed<uint8_t>({1}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.a, c.b), c.match) << kind_name(c.a) << " " << kind_name(c.b);
    EXPECT_EQ(items_equal(c.a, c.b), c.equal) << kind_name(c.a) << " " << kind_name(c.b);
  }
}

TEST(Match, HugeRationalAgainstFloatIsUnequal) {
  // 10^400 + 1/2: a rational far beyond every float.
  Item big = Item::rational_box(Rational::from_parts(*BigInt::from_decimal("2" + std::string(400, '0') + "1"), BigInt(2)));
  EXPECT_FALSE(match(big, F(1.5)));
  EXPECT_FALSE(match(big, F(INF)));
}

TEST(Match, ArraysAcrossStores) {
  struct Case {
    const char* what;
    Item a, b;
    bool match, equal;
  } cases[] = {
      {"narrow and wide integers", typed<uint8_t>({1, 2, 3}), typed<int64_t>({1, 2, 3}), true, true},
      {"16 and 32 bits", typed<int16_t>({-1, 300}), typed<int32_t>({-1, 300}), true, true},
      {"floats and integers", typed<double>({1, 2, 3}), typed<uint8_t>({1, 2, 3}), true, false},
      {"tolerant floats", typed<double>({1, NaN}), typed<double>({1 + 4e-15, NaN}), true, false},
      {"floats differ", typed<double>({1, 2}), typed<double>({1, 2.5}), false, false},
      {"booleans and integers", bools({1, 0}), typed<uint8_t>({1, 0}), true, false},
      {"characters", typed<char32_t>({'a', 'b'}), typed<char32_t>({'a', 'b'}), true, true},
      {"characters differ", typed<char32_t>({'a', 'b'}), typed<char32_t>({'a', 'c'}), false, false},
      {"mixed and typed", mixed({I(1), C('x')}), mixed({F(1.0), C('x')}), true, false},
      {"empty boolean and integer", bools({}), typed<uint8_t>({}), true, false},
      {"empty character and integer", typed<char32_t>({}), typed<uint8_t>({}), false, false},
      {"empty boolean and character", bools({}), typed<char32_t>({}), false, false},
      {"lengths differ", typed<uint8_t>({1, 2}), typed<uint8_t>({1, 2, 3}), false, false},
      {"sentinel infinity and the integer of its bits", typed<int64_t>({1, INT64_MAX}, true),
       typed<int64_t>({1, INT64_MAX}), false, false},
      {"sentinel NaNs of both signs", typed<int64_t>({INT64_MAX - 1}, true), typed<int64_t>({INT64_MIN + 1}, true), true,
       false},
      {"sentinel infinity and float infinity", typed<int64_t>({7, INT64_MIN}, true), typed<double>({7, -INF}), true,
       false},
      {"names differ", named(typed<uint8_t>({1, 2}), "x"), named(typed<uint8_t>({1, 2}), "y"), true, false},
      {"named and plain", named(typed<uint8_t>({1, 2}), "x"), typed<uint8_t>({1, 2}), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.a, c.b), c.match) << c.what;
    EXPECT_EQ(match(c.b, c.a), c.match) << c.what << " (swapped)";
    EXPECT_EQ(items_equal(c.a, c.b), c.equal) << c.what;
  }
  Item v = typed<double>({NaN});
  EXPECT_TRUE(items_equal(v, v));  // the same shared array
}

TEST(Match, NestedAndShaped) {
  Item inner = typed<uint8_t>({1, 2});
  Item a = mixed({inner, I(3)});
  Item b = mixed({typed<double>({1, 2}), F(3)});
  EXPECT_TRUE(match(a, b));
  EXPECT_FALSE(items_equal(a, b));
  EXPECT_TRUE(items_equal(a, mixed({typed<int64_t>({1, 2}), I(3)})));
  Item m = value_reshaped(typed<uint8_t>({1, 2, 3, 4}), {2, 2}).value();
  Item n = value_reshaped(typed<uint8_t>({1, 2, 3, 4}), {4, 1}).value();
  EXPECT_FALSE(match(m, n));
  EXPECT_FALSE(match(I(1), item_to_rank0_array(I(1)).value()));
}

TEST(Match, KeyedVectorsPairByKey) {
  Item ab = keyed({"a", "b"}, {I(1), I(2)});
  Item ba = keyed({"b", "a"}, {I(2), I(1)});
  EXPECT_TRUE(match(ab, ba));
  EXPECT_FALSE(items_equal(ab, ba));
  EXPECT_FALSE(match(ab, keyed({"b", "a"}, {I(1), I(2)})));
  EXPECT_FALSE(match(ab, keyed({"a", "c"}, {I(1), I(2)})));
  EXPECT_FALSE(match(ab, typed<uint8_t>({1, 2})));
  EXPECT_FALSE(match(typed<uint8_t>({1, 2}), ab));
  // Absent keys pair in order.
  EXPECT_TRUE(match(keyed({"-", "k", "-"}, {I(1), I(2), I(3)}), keyed({"k", "-", "-"}, {I(2), I(1), I(3)})));
  EXPECT_FALSE(match(keyed({"-", "k", "-"}, {I(1), I(2), I(3)}), keyed({"k", "-", "-"}, {I(2), I(3), I(1)})));
  EXPECT_FALSE(match(keyed({"-", "k"}, {I(1), I(2)}), keyed({"j", "k"}, {I(1), I(2)})));
  EXPECT_TRUE(items_equal(ab, keyed({"a", "b"}, {I(1), I(2)})));
}

TEST(Match, KeyedMatrixMapsEveryAxis) {
  // Rows keyed r, s against s, r; columns unkeyed.
  auto make = [](std::initializer_list<const char*> rows, std::vector<Item> xs) {
    std::vector<Text> texts;
    for (const char* k : rows) texts.push_back(make_text(k));
    Shape s(Dims{2, 2});
    s = shape_set_axis_keys(std::move(s), {axis_keys_new(std::move(texts)).value(), Ref<AxisKeys>()}).value();
    return array_item_with_shape(std::move(s), make_ref<Storage>(storage_from_items(std::move(xs))));
  };
  Item a = make({"r", "s"}, {I(1), I(2), I(3), I(4)});
  EXPECT_TRUE(match(a, make({"s", "r"}, {I(3), I(4), I(1), I(2)})));
  EXPECT_FALSE(match(a, make({"s", "r"}, {I(4), I(3), I(1), I(2)})));
}

TEST(Match, PollsOnTheGeneralPathAndStopsAtItsError) {
  struct Counter {
    int calls = 0;
    int fail_at = -1;
  };
  auto poll = [](void* state, const SourceSpan& span) -> Result<void> {
    auto* c = static_cast<Counter*>(state);
    if (c->calls++ == c->fail_at) return std::unexpected(make_error(span, ErrorCode::Interrupt, "evaluation interrupted"));
    return {};
  };
  Counter counter;
  MatchContext ctx{no_span, poll, &counter};
  // The fast path polls once, on entry.
  EXPECT_TRUE(values_match(typed<uint8_t>({1, 2, 3}), typed<int64_t>({1, 2, 3}), ctx).value());
  EXPECT_EQ(counter.calls, 1);
  counter.calls = 0;
  Item a = mixed({I(1), C('x'), I(3)});
  EXPECT_TRUE(values_match(a, a, ctx).value());
  EXPECT_EQ(counter.calls, 4);
  counter = Counter{0, 2};
  auto r = values_match(a, a, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorCode::Interrupt);
  EXPECT_EQ(counter.calls, 3);
}

TEST(Match, FunctionsAndOperatorsByIdentity) {
  Item f = Item::function(make_ref<FunctionValue>());
  Item g = Item::function(make_ref<FunctionValue>());
  Item o = Item::op(make_ref<OperatorValue>());
  EXPECT_TRUE(match(f, f));
  EXPECT_TRUE(items_equal(f, f));
  EXPECT_FALSE(items_equal(f, g));
  EXPECT_TRUE(match(o, o));
  EXPECT_FALSE(match(f, o));
  EXPECT_TRUE(match(mixed({f, I(1)}), mixed({f, F(1)})));
}

TEST(IntegerViews, WidthsAndCounts) {
  uint8_t u8[] = {1, 2, 255};
  int16_t i16[] = {1, 2, 255};
  int64_t i64[] = {1, 2, 255};
  int32_t i32[] = {1, 2, -1};
  TypedView a{StorageKind::U8, u8, 3}, b{StorageKind::I16, i16, 3}, c{StorageKind::I64, i64, 3},
      d{StorageKind::I32, i32, 3};
  EXPECT_TRUE(integer_views_equal(a, b));
  EXPECT_TRUE(integer_views_equal(c, a));
  EXPECT_FALSE(integer_views_equal(a, d));
  EXPECT_FALSE(integer_views_equal(a, TypedView{StorageKind::U8, u8, 2}));
  EXPECT_TRUE(integer_views_equal(TypedView{StorageKind::I64Sentinel, i64, 3}, c));
}
