// Element iteration over values and the per-element conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "array/elements.hpp"
#include "array/match.hpp"
#include "items.hpp"
#include "number/convert.hpp"

using namespace kavrel;
using kavrel::test::expect_error;
using kavrel::test::ints;

namespace {

Item I(int64_t v) { return Item::integer(v); }
Item F(double x) { return Item::real(x); }
Item C(char32_t c) { return Item::character(c); }

Item mixed(Dims dims, std::vector<Item> xs) { return array_item_new(std::move(dims), Storage::mixed(std::move(xs))); }
Item vec(std::vector<Item> xs) {
  Dims d{xs.size()};
  return mixed(std::move(d), std::move(xs));
}
Item chars(std::u32string_view s) {
  Buf<char32_t> b;
  for (char32_t c : s) b.push_back(c);
  return array_item_new(Dims{s.size()}, Storage::characters(std::move(b)));
}
Item i64s(std::initializer_list<int64_t> xs, bool sentinels = false) {
  Buf<int64_t> b(xs);
  return array_item_new(Dims{xs.size()}, Storage::integers(std::move(b), sentinels));
}
Item empty_floats() { return array_empty(Dims{0}, F(0), false).value(); }

std::vector<Item> drain(const Item& v) {
  std::vector<Item> out;
  ValueElements it = value_elements(v);
  while (std::optional<Item> e = it.step()) out.push_back(std::move(*e));
  EXPECT_EQ(it.remaining(), 0u);
  return out;
}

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
  Item sent = i64s({MAX, MIN, MAX - 1, MIN + 1, 7}, true);
  std::vector<Item> s = drain(sent);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].as_f64(), INFINITY);
  EXPECT_EQ(s[1].as_f64(), -INFINITY);
  EXPECT_TRUE(std::isnan(s[2].as_f64()));
  EXPECT_TRUE(std::isnan(s[3].as_f64()));
  EXPECT_EQ(s[4].as_int(), 7);
  Buf<Complex> cb{{1, 0}, {2, -0.0}, {3, 4}};
  expect_items(drain(array_item_new(Dims{3}, Storage::complexes(std::move(cb)))), {F(1), F(2), Item::complex(3, 4)});
  Item nested = chars(U"xy");
  std::vector<Item> n = drain(vec({I(1), nested}));
  ASSERT_EQ(n.size(), 2u);
  EXPECT_TRUE(n[1].is(Tag::Array));
  EXPECT_EQ(&n[1].as_array(), &nested.as_array());
}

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
  EXPECT_TRUE(collect(it4, [](Item) -> std::optional<int> { return std::nullopt; })->empty());
}

TEST(Conversions, NumbersCountsAndRanks) {
  expect_error(elements_numbers(vec({I(1), C(U'a')}), span, "expected numeric elements"), ErrorCode::Domain,
               "expected numeric elements");
  EXPECT_EQ(elements_numbers(vec({I(1), F(2.5)}), span, "polynomials require numeric values")->size(), 2u);

  std::vector<double> rk_in = {INFINITY, -INFINITY, 2.0, -1.0};
  Buf<double> rb;
  for (double x : rk_in) rb.push_back(x);
  EXPECT_EQ(*elements_cell_ranks(array_item_new(Dims{4}, Storage::floats(std::move(rb))), span),
            (std::vector<int64_t>{INT64_MAX, INT64_MIN, 2, -1}));
  expect_error(elements_cell_ranks(F(1.5), span), ErrorCode::Domain, "cell ranks must be integers");
  expect_error(elements_cell_ranks(chars(U"a"), span), ErrorCode::Domain, "cell ranks must be numeric");

  EXPECT_EQ(*elements_format_spec(vec({I(3), F(-2)}), span), (std::vector<int64_t>{3, -2}));
  expect_error(elements_format_spec(F(0.5), span), ErrorCode::Domain, "format specification must be integral");
  expect_error(elements_format_spec(C(U'a'), span), ErrorCode::Domain, "expected numeric elements");

  EXPECT_EQ(*elements_where_counts(i64s({0, 3}), span), (std::vector<uint64_t>{0, 3}));
  Result<std::vector<uint64_t>> neg = elements_where_counts(I(-1), span);
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().message, "invalid position");
  expect_error(elements_where_counts(C(U'a'), span), ErrorCode::Domain, "expected numeric elements");
}

TEST(Conversions, TextsAndCharacters) {
  Result<std::string> t = elements_characters_text(chars(U"é€"), span);
  EXPECT_EQ(t->size(), 5u);
  expect_error(elements_characters_text(vec({C(U'a'), I(1)}), span), ErrorCode::Domain, "expected characters");
  EXPECT_EQ(elements_code_points(chars(U"a€")), (std::vector<char32_t>{U'a', U'€'}));

  EXPECT_EQ((*value_as_text(chars(U"ab")))->text, "ab");
  EXPECT_EQ((*value_as_text(C(U'z')))->text, "z");
  EXPECT_EQ((*value_as_text(vec({C(U'a'), C(U'b')})))->text, "ab");
  EXPECT_FALSE(value_as_text(vec({C(U'a'), I(1)})));
  EXPECT_FALSE(value_as_text(I(1)));
  EXPECT_FALSE(value_as_text(mixed({}, {C(U'a')})));

  Item names = vec({chars(U"ab"), C(U'c')});
  std::optional<std::vector<Text>> ts = value_as_texts(names);
  ASSERT_TRUE(ts);
  EXPECT_EQ((*ts)[1]->text, "c");
  EXPECT_FALSE(value_as_texts(vec({chars(U"ab"), I(1)})));
  EXPECT_EQ((*elements_owned_texts(names))[0], "ab");
  EXPECT_FALSE(elements_owned_texts(vec({I(1)})));
  EXPECT_EQ(elements_selector_texts(vec({I(1)})).error(), ErrorCode::Domain);
  expect_error(elements_expected_texts(vec({chars(U"ab"), F(1)}), span), ErrorCode::Domain, "expected text");
}

TEST(Conversions, PlotValues) {
  EXPECT_EQ(*elements_plot_values(vec({I(1), F(2.5), Item::boolean(true)}), span), (std::vector<double>{1, 2.5, 1}));
  expect_error(elements_plot_values(F(NAN), span), ErrorCode::Domain, "•plot values must be finite");
  EXPECT_FALSE(elements_plot_values(C(U'a'), span));
}

TEST(Conversions, XmlNumbers) {
  BigInt big = *BigInt::from_decimal("123456789012345678901234567890");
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
  expect_error(elements_xml_numbers(vec({I(1), vec({I(2), I(3)})}), span), ErrorCode::Domain,
               "XML attributes must be text or numbers");
  BigInt huge = *BigInt::from_decimal("1" + std::string(400, '0'));
  expect_error(elements_xml_numbers(Item::rational_box(Rational::from_parts(huge, BigInt(3))), span), ErrorCode::Domain,
               "value is outside floating-point range");
}

TEST(Conversions, AxisReferences) {
  Item arg = array_item_with_shape(shape_set_axis_names(Shape(Dims{1, 2}), {Text(), make_text("col")}),
                                   make_ref<Storage>(Storage::floats(Buf<double>{1, 2})));
  Result<std::vector<Item>> r = elements_axis_references(vec({chars(U"col"), I(0)}), arg, span);
  ASSERT_TRUE(r);
  expect_items(*r, {I(1), I(0)});
  expect_error(elements_axis_references(vec({chars(U"row")}), arg, span), ErrorCode::Index, "unknown axis: row");
  expect_error(elements_axis_references(vec({chars(U"col")}), F(1), span), ErrorCode::Index, "unknown axis: col");
}

TEST(Conversions, KeyTextsAndTargets) {
  KindResult<std::vector<Text>> k = elements_key_texts(vec({chars(U"a"), I(1), mixed({}, {chars(U"c")}), F(3)}));
  ASSERT_TRUE(k);
  ASSERT_EQ(k->size(), 4u);
  EXPECT_EQ((*k)[0]->text, "a");
  EXPECT_FALSE((*k)[1]);
  EXPECT_EQ((*k)[2]->text, "c");
  EXPECT_FALSE((*k)[3]);
  for (Item bad : {vec({I(1)}), vec({chars(U"a"), I(-1)}), vec({vec({I(0), I(1)})}), vec({F(0.5)})})
    EXPECT_EQ(elements_key_texts(bad).error(), ErrorCode::Domain);

  expect_items(elements_for_targets(i64s({4, 5}), 2), {I(4), I(5)});
  expect_items(elements_for_targets(F(1.5), 3), {F(1.5), F(1.5), F(1.5)});
  expect_items(elements_for_targets(i64s({9}), 2), {I(9), I(9)});
}

namespace {

Item ints2x3() {
  Buf<int64_t> b{1, 2, 3, 4, 5, 6};
  return array_item_new(Dims{2, 3}, Storage::integers(std::move(b)));
}

// Left minus accumulator, which shows the order of the fold.
Result<Item> minus(Item a, Item w) { return Item::integer(a.as_int() - w.as_int()); }

}  // namespace

TEST(Reduce, FoldsFromTheRightAlongAnAxis) {
  expect_items(*reduce_along_axis(ints2x3(), 1, nullptr, minus), {I(2), I(5)});
  expect_items(*reduce_along_axis(ints2x3(), 0, nullptr, minus), {I(-3), I(-3), I(-3)});
  Item ten = I(10);
  expect_items(*reduce_along_axis(ints2x3(), 1, &ten, minus), {I(-8), I(-5)});
  expect_items(*reduce_along_axis(I(7), 0, nullptr, minus), {I(7)});

  Item empty = array_empty(Dims{2, 0}, I(0), false).value();
  expect_items(*reduce_along_axis(empty, 1, &ten, minus), {I(10), I(10)});
  // An empty axis without an initial value is the caller's to refuse.
  EXPECT_THROW((void)reduce_along_axis(empty, 1, nullptr, minus), InternalFault);

  int calls = 0;
  Result<std::vector<Item>> r = reduce_along_axis(ints2x3(), 1, nullptr, [&](Item a, Item w) -> Result<Item> {
    if (++calls == 2) return std::unexpected(make_error(span, ErrorCode::Domain, "stop"));
    return minus(std::move(a), std::move(w));
  });
  expect_error(r, ErrorCode::Domain, "stop");
  EXPECT_EQ(calls, 2);
}

TEST(Conversions, DatesFromSeconds) {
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
  for (double bad : {double(NAN), double(INFINITY), 1e300, -1e19, 1e15})
    expect_error(date_parts_from_seconds(bad, span), ErrorCode::Domain, "invalid date");
  expect_error(elements_dates(vec({F(0), Item::complex(1, 1)}), span), ErrorCode::Domain,
               item_as_real(Item::complex(1, 1), span).error().message);
  EXPECT_EQ(elements_dates(vec({I(0), F(60)}), span)->at(1).second, 60u);
}

TEST(Conversions, CsvCellErrors) {
  EvalError inner = make_error(span, ErrorCode::Rank, "cell must be a scalar");
  inner.calls.push_back(CallSite{});
  EvalError e = csv_cell_error(std::move(inner), 3, 2, span);
  EXPECT_EQ(e.kind, ErrorCode::Rank);
  EXPECT_EQ(e.message, "CSV row 3, column 2: cell must be a scalar");
  EXPECT_TRUE(e.calls.empty());
}

TEST(ServiceRows, NameFunctionsReadTextsInOrder) {
  Item names = vec({chars(U"a"), C(U'b'), I(7), chars(U"c")});
  std::vector<std::string> erased;
  auto erase = [&](std::string_view n) -> int64_t {
    erased.emplace_back(n);
    return n == "a" ? 1 : 0;
  };
  expect_error(elements_erased_names(names, span, erase), ErrorCode::Domain, "expected a name string");
  EXPECT_EQ(erased, (std::vector<std::string>{"a", "b"}));  // "c" after the failure is left alone
  expect_items(elements_erased_names(vec({chars(U"a"), chars(U"zz")}), span, erase).value(), {I(1), I(0)});
  expect_items(elements_name_classes(C(U'x'), span, [](std::string_view n) { return int64_t(n.size()) + 2; }).value(),
               {I(3)});
  EXPECT_TRUE(elements_name_classes(vec({}), span, [](std::string_view) { return int64_t(0); }).value().empty());

  auto inspect = [](std::string_view n) -> KindResult<std::string> {
    if (n == "undefined") return std::unexpected(ErrorKind(ErrorCode::Value));
    return "f←" + std::string(n);
  };
  expect_items(elements_name_sources(chars(U"g"), span, inspect).value(), {chars(U"f←g")});
  expect_error(elements_name_sources(vec({chars(U"g"), chars(U"undefined")}), span, inspect), ErrorCode::Value,
               "cannot inspect name: undefined");
  expect_error(elements_name_sources(F(1), span, inspect), ErrorCode::Domain, "expected a name string");
}

TEST(ServiceRows, TimingsAndFunctionOperands) {
  Ref<FunctionValue> f = make_ref<FunctionValue>();
  auto time = [](const FunctionValue&) -> Result<double> { return 0.25; };
  EXPECT_EQ(elements_timings(vec({Item::function(f), Item::function(f)}), span, time).value(),
            (std::vector<double>{0.25, 0.25}));
  expect_error(elements_timings(vec({Item::function(f), I(1)}), span, time), ErrorCode::Domain,
               "•time needs functions on its left");

  Ref<FunctionValue> derived = make_ref<FunctionValue>();
  std::vector<FunctionOperand> handed;
  DeriveFunction derive = [&](const FunctionOperand& op) -> Result<Ref<FunctionValue>> {
    handed.push_back(op);
    if (op.value.is(Tag::Char)) return std::unexpected(make_error(span, ErrorCode::Syntax, "not a function"));
    return derived;
  };
  auto got = elements_function_operands(vec({Item::function(f), I(3)}), derive).value();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].get(), f.get());  // shared, not derived
  EXPECT_EQ(got[1].get(), derived.get());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(items_equal(handed[0].value, I(3)));
  EXPECT_EQ(handed[0].codes[0], 10);
  EXPECT_EQ(handed[0].codes[1], 4);
  expect_error(elements_function_operands(vec({C(U'x')}), derive), ErrorCode::Syntax, "not a function");
}

TEST(ServiceRows, PowerByAnArrayOfCounts) {
  std::vector<Item> table{F(1.5), F(2.5)};  // results for the counts 0 and 1
  auto count_of = [](const Item& c, const SourceSpan& s) -> Result<int64_t> {
    if (!c.is_number()) return std::unexpected(make_error(s, ErrorCode::Domain, "power counts must be numeric"));
    return c.as_int();
  };
  auto lookup = [&](int64_t c) -> const Item* { return c >= 0 && size_t(c) < table.size() ? &table[c] : nullptr; };
  int nested_calls = 0;
  auto nested = [&](const Item& counts) -> Result<Item> {
    nested_calls++;
    return counts;
  };
  auto got = elements_power_results(vec({I(1), I(0), i64s({0, 1})}), span, count_of, lookup, nested).value();
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(got[0].is(Tag::Array));
  EXPECT_EQ(got[0].as_array().rank(), 0u);
  expect_items({value_ravel_item(got[0], 0), value_ravel_item(got[1], 0)}, {F(2.5), F(1.5)});
  EXPECT_EQ(nested_calls, 1);
  EXPECT_TRUE(items_equal(got[2], i64s({0, 1})));
  expect_error(elements_power_results(vec({I(0), C(U'x')}), span, count_of, lookup, nested), ErrorCode::Domain,
               "power counts must be numeric");
}

TEST(ServiceRows, CallerServicesPassTheirResultsAndErrors) {
  auto identity = [](const Item& e) -> Result<Item> {
    if (e.is(Tag::Char)) return std::unexpected(make_error(span, ErrorCode::Domain, "this function has no reduction identity"));
    return I(0);
  };
  expect_items(elements_reduction_identities(vec({I(5), F(1)}), identity).value(), {I(0), I(0)});
  expect_error(elements_reduction_identities(vec({I(5), C(U'a')}), identity), ErrorCode::Domain,
               "this function has no reduction identity");

  auto colour = [](const Item& e, const SourceSpan& s) -> Result<uint32_t> {
    std::optional<Text> t = value_as_text(e);
    if (!t) return std::unexpected(make_error(s, ErrorCode::Domain, "•plot colours must be text"));
    if ((*t)->text != "red") return std::unexpected(make_error(s, ErrorCode::Domain, "unknown colour: " + (*t)->text));
    return 0xff0000u;
  };
  EXPECT_EQ(elements_plot_colours(vec({chars(U"red")}), span, colour).value(), (std::vector<uint32_t>{0xff0000u}));
  expect_error(elements_plot_colours(vec({chars(U"red"), chars(U"mauve")}), span, colour), ErrorCode::Domain,
               "unknown colour: mauve");

  auto upper = [](const Item& e) -> Result<Item> {
    if (!e.is(Tag::Char)) return std::unexpected(make_error(span, ErrorCode::Domain, "expected text"));
    return C(e.as_char() - 32);
  };
  expect_items(elements_case_mapped(chars(U"ab"), upper).value(), {C(U'A'), C(U'B')});
  expect_error(elements_case_mapped(vec({C(U'a'), I(1)}), upper), ErrorCode::Domain, "expected text");
  expect_items(elements_nested_results(vec({I(1), chars(U"x")}), [](const Item& e) -> Result<Item> { return e; }).value(),
               {I(1), chars(U"x")});

  auto protocol = [](const Item& e) -> std::optional<int64_t> {
    if (!e.is(Tag::Integer)) return std::nullopt;
    return e.as_int() * 2;
  };
  EXPECT_EQ(elements_protocol(i64s({1, 2}), protocol), (std::optional<std::vector<int64_t>>{{2, 4}}));
  EXPECT_FALSE(elements_protocol(vec({I(1), F(2)}), protocol));

  auto selector = [](const Item& e) -> KindResult<std::optional<Item>> {
    if (e.is(Tag::Float)) return std::unexpected(ErrorKind(ErrorCode::Index));
    if (e.is(Tag::Char)) return std::optional<Item>{};
    return std::optional<Item>{I(e.as_int() + 1)};
  };
  expect_items(elements_label_selections(vec({I(1), C(U'x'), I(3)}), selector).value(), {I(2), I(4)});
  KindResult<std::vector<Item>> bad = elements_label_selections(vec({I(1), F(2)}), selector);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), ErrorKind(ErrorCode::Index));
}

TEST(ServiceRows, PlotLabels) {
  auto got = elements_plot_labels(vec({chars(U"north"), I(3), F(0.5), F(-0.0)}), span).value();
  EXPECT_EQ(got, (std::vector<std::string>{"north", "3", "0.5", "0"}));
  Result<std::vector<std::string>> bad = elements_plot_labels(vec({chars(U"a"), Item::complex(1, 2)}), span);
  EXPECT_FALSE(bad);
}

TEST(ServiceRows, FormattedNumbersGrowTheirColumns) {
  std::vector<ColumnFormat> cols{{0, 1}, {4, 0}};
  FormatNumber format = [](const Item& n, const ColumnFormat& c) -> Result<std::string> {
    if (n.is(Tag::Complex)) return std::unexpected(make_error(span, ErrorCode::Domain, "cannot format complex"));
    return std::string(size_t(n.as_int()), 'x') + std::to_string(c.precision);
  };
  auto got = elements_formatted_numbers(i64s({2, 1, 6}), cols, span, format).value();
  EXPECT_EQ(got, (std::vector<std::string>{"xx1", "x0", "xxxxxx1"}));
  EXPECT_EQ(cols[0].width, 8);  // "xxxxxx1" and one more
  EXPECT_EQ(cols[1].width, 4);  // "x0" and one stays under 4
  expect_error(elements_formatted_numbers(vec({I(1), C(U'a')}), cols, span, format), ErrorCode::Domain,
               "expected numeric elements");
  expect_error(elements_formatted_numbers(vec({Item::complex(1, 1)}), cols, span, format), ErrorCode::Domain,
               "cannot format complex");
}

TEST(ServiceRows, PrimeIndicesAndCsvRows) {
  auto argument = [](const Item& e, const SourceSpan& s) -> Result<Item> {
    if (!e.is_number()) return std::unexpected(make_error(s, ErrorCode::Domain, "number theory requires numeric arguments"));
    return e;
  };
  auto got = elements_prime_indices(vec({I(4), F(2)}), span, argument).value();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].count, 2u);
  EXPECT_EQ(got[1].position, 1u);
  expect_error(elements_prime_indices(vec({C(U'a')}), span, argument), ErrorCode::Domain,
               "number theory requires numeric arguments");
  expect_error(elements_prime_indices(vec({I(1), I(-3)}), span, argument), ErrorCode::Domain,
               "prime indices must be nonnegative integers");

  std::vector<Item> columns{I(1), C(U'x')};
  auto cell = [](const Item& column, uint64_t row) -> Result<std::string> {
    if (column.is(Tag::Char) && row == 2) {
      EvalError e = make_error(span, ErrorCode::Rank, "cell must be a scalar");
      e.calls.push_back(CallSite{});
      return std::unexpected(std::move(e));
    }
    return std::to_string(row);
  };
  EXPECT_EQ(csv_row_texts(columns, 0, span, cell).value(), (std::vector<std::string>{"0", "0"}));
  Result<std::vector<std::string>> bad = csv_row_texts(columns, 2, span, cell);
  expect_error(bad, ErrorCode::Rank, "CSV row 3, column 2: cell must be a scalar");
  EXPECT_TRUE(bad.error().calls.empty());
}
