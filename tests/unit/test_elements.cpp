// Element iteration over values and the per-element conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "array/elements.hpp"
#include "array/match.hpp"
#include "date/fields.hpp"
#include "items.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"
#include "operator/operators.hpp"
#include "xml/elements.hpp"

using namespace kavrel;
using kavrel::test::expect_error;
using kavrel::test::ints;

namespace {

Item I(int64_t v) { return Item::integer(v); }
Item F(double x) { return Item::real(x); }
Item C(char32_t c) { return Item::character(c); }

// Empty dims with one item give a rank-0 array around that item, which the tests below keep apart
// from the bare item: value_as_text takes the character 'z' but refuses a boxed 'a'.
Item mixed(Dims dims, std::vector<Item> xs) { return array_item_new(std::move(dims), Storage::mixed(std::move(xs))); }
Item vec(std::vector<Item> xs) {
  // The length is read in its own statement because the next one moves xs away; in a single call
  // the order of the two arguments would not be fixed.
  Dims d{xs.size()};
  return mixed(std::move(d), std::move(xs));
}
Item chars(std::u32string_view s) {
  Buf<char32_t> b;
  for (char32_t c : s) b.push_back(c);
  return array_item_new(Dims{s.size()}, Storage::characters(std::move(b)));
}
// With sentinels set, the values at both ends of the int64 range stand for infinities and NaN
// instead of integers; left false, the list is stored as plain numbers.
Item i64s(std::initializer_list<int64_t> xs, bool sentinels = false) {
  Buf<int64_t> b(xs);
  return array_item_new(Dims{xs.size()}, Storage::integers(std::move(b), sentinels));
}
Item empty_floats() { return array_empty(Dims{0}, F(0), false).value(); }

// Steps until the iterator returns nothing, then checks that its own count of remaining elements
// has also reached zero.
std::vector<Item> drain(const Item& v) {
  std::vector<Item> out;
  ValueElements it = value_elements(v);
  while (std::optional<Item> e = it.step()) out.push_back(std::move(*e));
  EXPECT_EQ(it.remaining(), 0u);
  return out;
}

// ASSERT_EQ leaves this helper only, not the test that called it. A length mismatch therefore
// skips the loop, which would index past the shorter vector, while the caller runs on.
void expect_items(const std::vector<Item>& got, const std::vector<Item>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(items_equal(got[i], want[i])) << i;
}

const SourceSpan span{};

}  // namespace

TEST(ValueElements, YieldsElementsInRavelOrder) {
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max(), MIN = std::numeric_limits<int64_t>::min();
  expect_items(drain(F(2.5)), {F(2.5)});
  expect_items(drain(mixed({}, {C(U'a')})), {C(U'a')});
  expect_items(drain(empty_floats()), {});
  // Under the flag MAX reads as infinity, MIN as minus infinity and their inner neighbours as NaN,
  // while 7 stays an integer. NaN is unequal to itself, so the elements are checked one by one,
  // not through expect_items.
  Item sent = i64s({MAX, MIN, MAX - 1, MIN + 1, 7}, true);
  std::vector<Item> s = drain(sent);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].as_f64(), INFINITY);
  EXPECT_EQ(s[1].as_f64(), -INFINITY);
  EXPECT_TRUE(std::isnan(s[2].as_f64()));
  EXPECT_TRUE(std::isnan(s[3].as_f64()));
  EXPECT_EQ(s[4].as_int(), 7);
  // A zero imaginary part, even a negative zero, makes the element equal to a plain real, so 1+0i
  // and 2-0i come out as 1 and 2 while 3+4i stays complex.
  Buf<Complex> cb{{1, 0}, {2, -0.0}, {3, 4}};
  expect_items(drain(array_item_new(Dims{3}, Storage::complexes(std::move(cb)))), {F(1), F(2), Item::complex(3, 4)});
  Item nested = chars(U"xy");
  std::vector<Item> n = drain(vec({I(1), nested}));
  ASSERT_EQ(n.size(), 2u);
  EXPECT_TRUE(n[1].is(Tag::Array));
  // Equal addresses show that stepping hands out the nested array itself and not a copy of its
  // contents.
  EXPECT_EQ(&n[1].as_array(), &nested.as_array());
}

// The wrapper the callback returns decides the wrapper collect returns: KindResult, optional and
// Result are tried in turn, each coming back around a vector.
TEST(Collect, StopsAtTheFirstFailureAndKeepsItsShape) {
  Item v = vec({I(1), I(2), C(U'x'), I(4)});
  ValueElements it = value_elements(v);
  int calls = 0;
  KindResult<std::vector<int64_t>> k = collect(it, [&](Item e) -> KindResult<int64_t> {
    calls++;
    if (!e.is(Tag::Integer)) return kind_error(ErrorCode::Rank);
    return e.as_int();
  });
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), ErrorCode::Rank);
  // The integers 1 and 2 pass, the character fails as the third call, and the final 4 is not
  // handed to the callback.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(it.next, 3u);  // past the element that failed, the rest unread

  ValueElements it2 = value_elements(v);
  std::optional<std::vector<int64_t>> o = collect(it2, [](Item e) -> std::optional<int64_t> {
    if (!e.is(Tag::Integer)) return std::nullopt;
    return e.as_int();
  });
  EXPECT_FALSE(o);

  Item all = vec({I(1), I(2)});
  ValueElements it3 = value_elements(all);
  Result<std::vector<int64_t>> full = collect(it3, [](Item e) -> Result<int64_t> { return e.as_int() * 10; });
  EXPECT_EQ(*full, (std::vector<int64_t>{10, 20}));

  Item none = empty_floats();
  ValueElements it4 = value_elements(none);
  // This callback would fail on any element, so an empty but successful result means that it was
  // not called.
  EXPECT_TRUE(collect(it4, [](Item) -> std::optional<int> { return std::nullopt; })->empty());
}

TEST(Conversions, TextsAndCharacters) {
  EXPECT_EQ((*value_as_text(chars(U"ab")))->text, "ab");
  EXPECT_EQ((*value_as_text(C(U'z')))->text, "z");
  EXPECT_EQ((*value_as_text(vec({C(U'a'), C(U'b')})))->text, "ab");
  EXPECT_FALSE(value_as_text(vec({C(U'a'), I(1)})));
  EXPECT_FALSE(value_as_text(I(1)));
  EXPECT_FALSE(value_as_text(mixed({}, {C(U'a')})));

  // An element may be a character vector or a single character; one number among them makes the
  // whole conversion give nothing.
  Item names = vec({chars(U"ab"), C(U'c')});
  std::optional<std::vector<Text>> ts = value_as_texts(names);
  ASSERT_TRUE(ts);
  EXPECT_EQ((*ts)[1]->text, "c");
  EXPECT_FALSE(value_as_texts(vec({chars(U"ab"), I(1)})));
}

TEST(Conversions, XmlNumbers) {
  BigInt big = *BigInt::from_decimal("123456789012345678901234567890");
  // Whole values print without a decimal point or exponent, so -1e20 is written out in full, and a
  // big integer keeps all its digits instead of passing through a double.
  struct Case {
    Item value;
    const char* text;
  } ok[] = {
      {F(2.5), "2.5"},
      {I(3), "3"},
      {F(3), "3"},
      {F(-1e20), "-100000000000000000000"},
      {Item::boolean(true), "1"},
      {I(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Item::rational_box(Rational(big)), "123456789012345678901234567890"},
      {Item::rational_box(Rational::from_i64_pair(1, 4)), "0.25"},
      {mixed({}, {I(7)}), "7"},
  };
  for (const Case& c : ok) {
    Result<std::vector<std::string>> r = elements_xml_numbers(c.value, span);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ((*r)[0], c.text);
  }
  expect_error(elements_xml_numbers(F(INFINITY), span), ErrorCode::Domain, "XML numeric attributes must be finite");
  expect_error(elements_xml_numbers(Item::complex(1, 2), span), ErrorCode::Domain, "expected a real number");
  expect_error(elements_xml_numbers(C(U'a'), span), ErrorCode::Domain, "XML attributes must be text or numbers");
  // A nested vector is refused even though its elements are numbers; the conversion does not
  // flatten it.
  expect_error(elements_xml_numbers(vec({I(1), vec({I(2), I(3)})}), span), ErrorCode::Domain,
               "XML attributes must be text or numbers");
  // 10^400 divided by 3 leaves a remainder, so this value is a true fraction and not a big
  // integer. At about 3.3e399 it lies far above the largest double, roughly 1.8e308.
  BigInt huge = *BigInt::from_decimal("1" + std::string(400, '0'));
  expect_error(elements_xml_numbers(Item::rational_box(Rational::from_parts(huge, BigInt(3))), span), ErrorCode::Domain,
               "value is outside floating-point range");
}

namespace {
}
TEST(Conversions, DatesFromSeconds) {
  // Days count from 1 at 0001-01-01, which puts 1970-01-01 at 719163. Negative input rounds down
  // to the day before: -0.25 becomes day 719162, second 86399 and 750,000,000 nanoseconds, so the
  // two time fields stay non-negative.
  struct Case {
    double x;
    int32_t day;
    uint32_t second, nanosecond;
  } ok[] = {
      {0, 719'163, 0, 0},
      {86'400 + 1.5, 719'164, 1, 500'000'000},
      {-0.25, 719'162, 86'399, 750'000'000},
      {1.9999999999, 719'163, 1, 999'999'999},  // rounds to 10^9, kept in its second
      {-62'135'596'800.0, 1, 0, 0},              // 0001-01-01
  };
  for (const Case& c : ok) {
    Result<UtcDateParts> r = date_parts_from_seconds(c.x, span);
    ASSERT_TRUE(r) << c.x;
    EXPECT_EQ(r->day, c.day) << c.x;
    EXPECT_EQ(r->second, c.second) << c.x;
    EXPECT_EQ(r->nanosecond, c.nanosecond) << c.x;
  }
  // 1e15 is finite and fits a 64-bit count of seconds, yet it is about 1.16e10 days, more than an
  // int32 day number can hold.
  for (double bad : {double(NAN), double(INFINITY), 1e300, -1e19, 1e15})
    expect_error(date_parts_from_seconds(bad, span), ErrorCode::Domain, "invalid date");
  // The expected message is taken from item_as_real itself, so the test checks that its error
  // passes through unchanged, whatever the wording.
  expect_error(elements_dates(vec({F(0), Item::complex(1, 1)}), span), ErrorCode::Domain,
               item_as_real(Item::complex(1, 1), span).error().message);
  EXPECT_EQ(elements_dates(vec({I(0), F(60)}), span)->at(1).second, 60u);
}

TEST(ServiceRows, PowerByAnArrayOfCounts) {
  std::vector<Item> table{F(1.5), F(2.5)};  // results for the counts 0 and 1
  auto count_of = [](const Item& c, const SourceSpan& s) -> Result<int64_t> {
    if (!c.is_number()) return std::unexpected(make_error(s, ErrorCode::Domain, "power counts must be numeric"));
    return c.as_int();
  };
  // Returns a pointer into table, or null for a count outside it. The pointers stay good because
  // table is not resized after this.
  auto lookup = [&](int64_t c) -> const Item* { return c >= 0 && size_t(c) < table.size() ? &table[c] : nullptr; };
  int nested_calls = 0;
  auto nested = [&](const Item& counts) -> Result<Item> {
    nested_calls++;
    return counts;
  };
  // Count 1 finds 2.5 and count 0 finds 1.5, each returned inside a rank-0 array. The array
  // element goes to nested, which hands it back as it came, so got[2] equals the input.
  auto got = elements_power_results(vec({I(1), I(0), i64s({0, 1})}), span, count_of, lookup, nested).value();
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0].is(Tag::Array));
  EXPECT_EQ(got[0].as_array().rank(), 0u);
  expect_items({value_ravel_item(got[0], 0), value_ravel_item(got[1], 0)}, {F(2.5), F(1.5)});
  EXPECT_EQ(nested_calls, 1);
  EXPECT_TRUE(items_equal(got[2], i64s({0, 1})));
  // The first count is good and the second is not, so the error from count_of must end the whole
  // call despite the earlier result.
  expect_error(elements_power_results(vec({I(0), C(U'x')}), span, count_of, lookup, nested), ErrorCode::Domain,
               "power counts must be numeric");
}

