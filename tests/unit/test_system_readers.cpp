// Walks of the system names, mathematics and plots.
#include <gtest/gtest.h>

#include <date/date.h>

#include "array/cells.hpp"
#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "data/text.hpp"
#include "date/fields.hpp"
#include "files/file_system.hpp"
#include "files/paths.hpp"
#include "items.hpp"
#include "matrix/matrix_items.hpp"
#include "number/rational.hpp"
#include "plot/placement.hpp"
#include "number/convert.hpp"
#include "polynomial/polynomial.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

// Checks small library helpers for dates, paths, text, matrices, polynomials and plots, each test
// on its own. Many of the helpers take a callback for the part that would read, parse, measure or
// differentiate, so the tests pass lambdas that succeed, fail or record their arguments and then
// look at how the walk treats the answers. Expected instants come from the date library through
// unix_seconds, apart from the conversions being tested. The empty span goes wherever an error may
// have to be made. Only the TZ test changes process state, and it puts the old value back at its
// end.
const SourceSpan span{};

int64_t unix_seconds(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace date;
  // The day count is widened before the multiplication: year 1 lies 719162 days before the epoch,
  // and -719162 * 86400 = -62135596800 does not fit in 32 bits.
  return int64_t(sys_days(year(y) / month(mo) / day(d)).time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + s;
}

// Central European rules for 2024: +1h, +2h from 03-31 01:00Z to 10-27 01:00Z.
DateZone central_europe() {
  int64_t on = unix_seconds(2024, 3, 31, 1), off = unix_seconds(2024, 10, 27, 1);
  // The switches are captured by value because the zone outlives this call. The summer interval is
  // half open, so 01:00Z on 03-31 already has +2h and 01:00Z on 10-27 is back to +1h.
  return DateZone{std::nullopt, [=](int64_t utc) { return utc >= on && utc < off ? 7200 : 3600; }};
}

// The defaults give midnight on 1 January, so a case names only the fields up to the one it tests.
DateFields fields(int64_t y, int64_t mo = 1, int64_t d = 1, int64_t h = 0, int64_t mi = 0, int64_t s = 0,
                  int64_t ns = 0) {
  return {y, mo, d, h, mi, s, ns};
}

// Keeps a refusal as nullopt and drops the nanosecond, so tests that care about fractions must
// look at date_from_fields itself.
std::optional<int64_t> utc_of(const DateFields& f, const DateZone& z) {
  std::optional<UtcDateParts> p = date_from_fields(f, z);
  if (!p) return std::nullopt;
  return utc_parts_to_unix_seconds(*p);
}

std::string text_of(const Item& chars) {
  std::string out;
  for (uint64_t i = 0; i < value_count(chars); i++) append_utf8(out, value_ravel_item(chars, size_t(i)).as_char());
  return out;
}

}  // namespace

TEST(DateRowFields, DefaultsAndFieldErrors) {
  Item years = vec({I(2024), I(1999)});
  Item months = vec({I(3), F(1.5)});
  DateColumns only_year;
  // The columns are pointers to items owned by the test, indexed in the same order as DateFields;
  // a column left unset takes its default.
  only_year.columns[0] = &years;
  EXPECT_EQ(date_row_fields(only_year, 1, span).value(), fields(1999));
  DateColumns with_month = only_year;
  with_month.columns[1] = &months;
  EXPECT_EQ(date_row_fields(with_month, 0, span).value(), fields(2024, 3));
  // The same columns gave a good row 0 above, so the 1.5 is refused only when its own row is read.
  expect_error(date_row_fields(with_month, 1, span), ErrorCode::Domain, "date field month must be an integer");
  // A scalar column serves every row.
  Item hour = I(7);
  with_month.columns[3] = &hour;
  EXPECT_EQ(date_row_fields(with_month, 0, span).value()[3], 7);
}

// A leap second is written as second 59 with a nanosecond from 1'000'000'000 up to but not
// including 2'000'000'000. Second 60 is refused, and so is the long nanosecond after any other
// second, as the case with 58 shows.
TEST(DateFromFields, RangesAndLeapSeconds) {
  DateZone utc = DateZone::offset(0);
  struct Case {
    DateFields f;
    bool valid;
  } cases[] = {
      {fields(2024), true},
      {fields(2024, 13), false},
      {fields(2024, 2, 29), true},
      {fields(2023, 2, 29), false},
      {fields(2024, 0), false},
      {fields(2024, -1), false},
      {fields(2024, 1, 1, 24), false},
      {fields(2024, 1, 1, 23, 60), false},
      {fields(2024, 1, 1, 23, 59, 60), false},
      {fields(2024, 1, 1, 0, 0, 59, 1'500'000'000), true},
      {fields(2024, 1, 1, 0, 0, 58, 1'500'000'000), false},
      {fields(2024, 1, 1, 0, 0, 59, 2'000'000'000), false},
      {fields(2024, 1, 1, 0, 0, 0, -1), false},
      {fields(int64_t(1) << 31), false},
      {fields(40000), false},
      {fields(2024, int64_t(1) << 32 | 1), false},  // no wrap into month 1
  };
  // A failure prints only year and month, so the cases that share 2024 1 must be told apart by
  // their expected value.
  for (const Case& c : cases) EXPECT_EQ(date_from_fields(c.f, utc).has_value(), c.valid) << c.f[0] << " " << c.f[1];
  EXPECT_EQ(utc_of(fields(2024), utc), unix_seconds(2024, 1, 1));
  // The excess stays in the nanosecond and is not carried into the next second.
  EXPECT_EQ(date_from_fields(fields(2024, 1, 1, 0, 0, 59, 1'500'000'000), utc)->nanosecond, 1'500'000'000u);
  // A fixed offset east of UTC gives an earlier instant.
  EXPECT_EQ(utc_of(fields(2024, 1, 1, 2), DateZone::offset(7200)), unix_seconds(2024, 1, 1));
  EXPECT_EQ(utc_of(fields(1, 1, 1), utc), unix_seconds(1, 1, 1));
}

TEST(DateFromFields, LocalZoneGapsAndRepeats) {
  // The zone answers only for UTC, so a local time is good when some offset leads to an instant
  // that has that same offset. For 02:30 on 03-31, +1h gives 01:30Z, where +2h holds, and +2h
  // gives 00:30Z, where +1h holds, so neither fits.
  DateZone z = central_europe();
  EXPECT_EQ(utc_of(fields(2024, 1, 15, 12), z), unix_seconds(2024, 1, 15, 11));
  EXPECT_EQ(utc_of(fields(2024, 7, 1, 12), z), unix_seconds(2024, 7, 1, 10));
  // 02:30 on 03-31 is skipped.
  EXPECT_EQ(utc_of(fields(2024, 3, 31, 2, 30), z), std::nullopt);
  // The first local time after the gap: 03:00 less 2h is 01:00Z, the switch itself.
  EXPECT_EQ(utc_of(fields(2024, 3, 31, 3, 0), z), unix_seconds(2024, 3, 31, 1));
  // 02:30 on 10-27 happens twice; the earlier is 00:30Z.
  EXPECT_EQ(utc_of(fields(2024, 10, 27, 2, 30), z), unix_seconds(2024, 10, 27, 0, 30));
}

TEST(DateFromText, PatternOrder) {
  std::vector<std::string> tried;
  DateTextParser parse = [&](std::string_view text, std::string_view pattern,
                             const DateZone&) -> std::optional<UtcDateParts> {
    // Recorded before the answer is chosen, so patterns that fail are listed too.
    tried.emplace_back(pattern);
    if (text == "full" && pattern == "%+") return utc_parts_from_unix_seconds(1, 0);
    if (text == "day" && pattern == "%Y-%m-%d") return utc_parts_from_unix_seconds(2, 0);
    return std::nullopt;
  };
  DateZone z = DateZone::offset(0);
  EXPECT_TRUE(date_from_text("full", std::nullopt, z, parse));
  // A match ends the search, so the later default patterns are not tried.
  EXPECT_EQ(tried, (std::vector<std::string>{"%+"}));
  tried.clear();
  // The parser gives second 2 only for the plain date pattern, so the value shows which pattern
  // matched; it is the third one tried.
  EXPECT_EQ(utc_parts_to_unix_seconds(*date_from_text("day", std::nullopt, z, parse)), 2);
  EXPECT_EQ(tried.size(), 3u);
  tried.clear();
  EXPECT_FALSE(date_from_text("none", std::nullopt, z, parse));
  // A given pattern replaces the default list: "day" was read by default above but fails here.
  EXPECT_FALSE(date_from_text("day", std::string_view("%+"), z, parse));
  EXPECT_EQ(tried.back(), "%+");
}

TEST(DateFieldsAt, WeekdayOrdinalAndIsoWeek) {
  struct Case {
    int64_t utc;
    int32_t offset;
    // After the seven fields come the weekday from Monday 1 to Sunday 7, the day of the year and
    // the ISO week. That week may belong to a neighbouring year: 2024-12-31 is in week 1, and
    // 2021-01-03 is still in week 53.
    std::array<int64_t, 10> want;
  } cases[] = {
      {unix_seconds(2024, 1, 1), 0, {2024, 1, 1, 0, 0, 0, 0, 1, 1, 1}},
      {unix_seconds(2024, 12, 31, 13, 5, 9), 0, {2024, 12, 31, 13, 5, 9, 0, 2, 366, 1}},
      {unix_seconds(2021, 1, 3), 0, {2021, 1, 3, 0, 0, 0, 0, 7, 3, 53}},
      // The offset moves the local date back over midnight.
      {unix_seconds(2024, 1, 1, 0, 30), -3600, {2023, 12, 31, 23, 30, 0, 0, 7, 365, 52}},
      {unix_seconds(1, 1, 1), 0, {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(date_fields_at(utc_parts_from_unix_seconds(c.utc, 0), c.offset), c.want) << c.utc;
}

TEST(DateTexts, WriterFailureIsAnError) {
  std::vector<UtcDateParts> dates = {utc_parts_from_unix_seconds(0, 0), utc_parts_from_unix_seconds(86400, 0)};
  std::vector<int32_t> offsets = {0, 0};
  DatePatternWriter ok = [](const UtcDateParts& p, int32_t) -> std::optional<std::string> {
    // Writing the raw day shows its numbering: 0001-01-01 is day 1, which makes 1970-01-01 day
    // 719163.
    return std::to_string(p.day);
  };
  std::vector<Item> got = date_texts(dates, offsets, ok, span).value();
  EXPECT_EQ(text_of(got[0]), "719163");
  EXPECT_EQ(text_of(got[1]), "719164");
  DatePatternWriter bad = [](const UtcDateParts& p, int32_t) -> std::optional<std::string> {
    // Accepts the first date and fails on the second, so one failure must turn the whole result
    // into an error.
    if (p.day > 719163) return std::nullopt;
    return "x";
  };
  expect_error(date_texts(dates, offsets, bad, span), ErrorCode::Domain, "invalid •date⁻¹ pattern");
}

TEST(PathFromParts, JoinsParentStemAndExtension) {
  struct Case {
    const char *parent, *stem, *ext, *want;
  } cases[] = {
      {"a/b", "c", "txt", "a/b/c.txt"}, {"a/b/", "c", "txt", "a/b/c.txt"}, {"a/b", "c", "", "a/b/c"},
      {"a/b", "/etc/x", "txt", "/etc/x.txt"}, {"", "c", "txt", "c.txt"},
  };
  // An absolute stem discards the parent, a trailing slash is not doubled, and an empty extension
  // adds no dot.
  for (const Case& c : cases) EXPECT_EQ(path_from_parts(c.parent, c.stem, c.ext), c.want) << c.want;
  std::function<Result<PathRowParts>(uint64_t)> read = [](uint64_t r) -> Result<PathRowParts> {
    if (r == 1) return std::unexpected(make_error(span, ErrorCode::Domain, "expected text"));
    return PathRowParts{"d", "f", "kv"};
  };
  // One row asks only for row 0, so the failure waiting in row 1 is not met; with three rows it
  // ends the walk.
  EXPECT_EQ(text_of(path_texts_from_rows(1, read).value()[0]), "d/f.kv");
  expect_error(path_texts_from_rows(3, read), ErrorCode::Domain, "expected text");
}

TEST(DirectoryPrototypes, TextColumnsAndOthers) {
  const std::string_view cols[] = {"name", "size", "target"};
  std::vector<Item> got = directory_column_prototypes(cols);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(items_equal(got[0], char_vector_of_text("")));
  EXPECT_TRUE(same_item(got[1], I(0)));
  EXPECT_TRUE(got[2].is(Tag::Array));
}

TEST(SystemWalks, MetadataAfterResolvingAndNormalizedTexts) {
  const std::vector<std::string> texts{"Ab", "", "\xc3\xa9"};
  std::vector<Item> norm = normalized_texts(texts, [](std::string_view t) { return std::string(t) + "!"; });
  ASSERT_EQ(norm.size(), 3u);
  EXPECT_EQ(text_of(norm[0]), "Ab!");
  EXPECT_EQ(text_of(norm[1]), "!");
  EXPECT_TRUE(items_equal(norm[2], char_vector_of_text("\xc3\xa9!")));
  EXPECT_EQ(value_dims(norm[2])[0], 2u);  // one character, not two bytes, then "!"
}

TEST(ExactLeastSquares, OperandsRowByRow) {
  Item third = Item::rational_box(Rational::from_i64_pair(1, 3));
  // A = [[1 1/3] [true 2] [3 0]]
  RationalMatrix a = rational_matrix(std::vector<Item>{I(1), third, B(true), I(2), I(3), I(0)}, 3, 2);
  // Items are taken row by row, so the second item lands at (0, 1).
  EXPECT_EQ(a.at(0, 1), Rational::from_i64_pair(1, 3));
  EXPECT_EQ(a.at(1, 0), Rational(1));
  EXPECT_EQ(a.at(2, 0), Rational(3));
  // Even a whole float is refused, and by an exception instead of an error result, so callers must
  // keep floats out beforehand.
  EXPECT_THROW(rational_matrix(std::vector<Item>{F(1.0)}, 1, 1), InternalFault);
}

TEST(MatrixOperands, ComplexPairs) {
  BigInt big(1);
  // 10^400 is beyond the largest double, about 1.8e308, so its conversion must give infinity.
  for (int i = 0; i < 400; i++) big = big * BigInt(10);
  Item huge = Item::rational_box(Rational(big));
  struct Case {
    Item item;
    Complex want;
  } cases[] = {{B(true), {1, 0}}, {I(-2), {-2, 0}}, {F(0.5), {0.5, 0}},
               {Item::rational_box(Rational::from_i64_pair(1, 4)), {0.25, 0}}, {Z(1, -2), {1, -2}}, {huge, {INF, 0}}};
  for (const Case& c : cases) {
    Complex z = number_as_complex(c.item);
    EXPECT_TRUE(same_double(z.re, c.want.re) && same_double(z.im, c.want.im)) << item_debug(c.item);
  }
}

TEST(CompanionRow, NegatedQuotients) {
  std::vector<Item> coeffs = {I(6), I(4), I(1), Z(2, 4)};
  std::vector<Complex> row = companion_row(coeffs, I(2), span).value();
  ASSERT_EQ(row.size(), 4u);
  // Each coefficient is divided by the leading 2 and the whole quotient is negated: 6 / 2 gives 3
  // + 0i and then -3 - 0i, hence the negative zeros.
  const Complex want[] = {{-3, -0.0}, {-2, -0.0}, {-0.5, -0.0}, {-1, -2}};
  for (size_t i = 0; i < 4; i++)
    EXPECT_TRUE(same_double(row[i].re, want[i].re) && same_double(row[i].im, want[i].im)) << i;
  // An exact quotient that is not whole comes as its nearest float.
  std::vector<Item> one = {I(1)};
  Complex third = companion_row(one, I(3), span).value()[0];
  EXPECT_TRUE(same_double(third.re, -(1.0 / 3)) && same_double(third.im, -0.0));
}

TEST(TermExponents, CountsAndTheirKinds) {
  std::vector<Item> t1 = {I(2), I(5)}, t2 = {B(false)}, neg = {I(-1)}, frac = {F(1.5)};
  std::span<const Item> ok[] = {t1, t2};
  // Only the first exponent of each term counts: 2 from {2, 5}, and false reads as 0.
  EXPECT_EQ(term_first_exponents(ok, span).value(), (std::vector<uint64_t>{2, 0}));
  for (const std::vector<Item>* bad : {&neg, &frac}) {
    std::span<const Item> terms[] = {t1, *bad};
    expect_error(term_first_exponents(terms, span), ErrorCode::Domain,
                 "coefficient conversion needs nonnegative integral exponents");
  }
}

TEST(PolynomialCells, CellsOrTheFillCell) {
  Item m = array_from_items(Dims{2, 2}, {I(1), I(2), I(3), I(4)}).value();
  CellView rows = value_frame_count(m, 1).value();
  auto count_of = [](const Item& cell) -> Result<uint64_t> { return value_count(cell); };
  EXPECT_EQ(polynomial_cells<uint64_t>(rows, span, count_of).value(), (std::vector<uint64_t>{2, 2}));
  // With no rows, the function is still called once on a fill cell of the row's length, so the
  // result is a single 3 and not an empty vector.
  Item none = array_empty(Dims{0, 3}, I(0), false).value();
  CellView empty_rows = value_frame_count(none, 1).value();
  EXPECT_EQ(polynomial_cells<uint64_t>(empty_rows, span, count_of).value(), (std::vector<uint64_t>{3}));
  auto refuse = [](const Item&) -> Result<uint64_t> {
    return std::unexpected(make_error(span, ErrorCode::Domain, "factored polynomial needs multiplier and roots"));
  };
  expect_error(polynomial_cells<uint64_t>(rows, span, refuse), ErrorCode::Domain,
               "factored polynomial needs multiplier and roots");
  // Built by hand so that it does not match the 2 by 2 matrix. count_of cannot fail, so the error
  // has to come from the walk itself.
  CellView skewed{&m, 1, 2, 3};
  Result<std::vector<uint64_t>> r = polynomial_cells<uint64_t>(skewed, span, count_of);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid polynomial cell");
}

TEST(PlotWalks, AxisValuesLabelsAndNames) {
  const double v[] = {1, 100, 0.1};
  EXPECT_EQ(plot_axis_values(v, true, span).value(), (std::vector<double>{0, 2, -1}));
  EXPECT_EQ(plot_axis_values(v, false, span).value(), (std::vector<double>{1, 100, 0.1}));
  // NaN is among the refused values, so a check for "zero or less" alone would not do, since
  // comparisons with NaN are false.
  for (double bad : {0.0, -1.0, NaN}) {
    const double w[] = {1, bad};
    expect_error(plot_axis_values(w, true, span), ErrorCode::Domain, "log scales need positive values");
  }
  const double zero[] = {0.0, NaN};
  // Only the size is compared, because NaN does not equal itself.
  EXPECT_EQ(plot_axis_values(zero, false, span).value().size(), 2u);
  std::vector<std::string> labels = {"ab", "?", "abcd"};
  auto measure = [](std::string_view s) -> std::optional<double> {
    if (s == "?") return std::nullopt;
    return 7.0 * double(s.size());
  };
  // The longest label measures 7 * 4 = 28, above the minimum of 10; the label that cannot be
  // measured is passed over. With a minimum of 40 the minimum wins.
  EXPECT_EQ(widest_label(labels, 10, measure), 28);
  EXPECT_EQ(widest_label(labels, 40, measure), 40);
  std::vector<std::optional<std::string>> names = {"a", "b"};
  EXPECT_EQ(plot_series_names(names), (std::vector<std::string>{"a", "b"}));
  names.push_back(std::nullopt);
  // One missing name withdraws all the names.
  EXPECT_EQ(plot_series_names(names), std::nullopt);
  EXPECT_EQ(PLOT_OPTION_NAMES.size(), 17u);
}

TEST(LocalDateZone, FollowsTz) {
  const char* old = getenv("TZ");
  // Copied at once, because setenv may invalidate the string that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", "Europe/Berlin", 1);
  DateZone z = local_date_zone();
  EXPECT_EQ(utc_of(fields(2024, 7, 1, 12), z), unix_seconds(2024, 7, 1, 10));
  EXPECT_EQ(utc_of(fields(2024, 3, 31, 2, 30), z), std::nullopt);
  EXPECT_EQ(utc_of(fields(2024, 10, 27, 2, 30), z), unix_seconds(2024, 10, 27, 0, 30));
  setenv("TZ", "UTC0", 1);
  // The zone is asked for again after TZ changes, and noon is then noon UTC.
  EXPECT_EQ(utc_of(fields(2024, 7, 1, 12), local_date_zone()), unix_seconds(2024, 7, 1, 12));
  if (saved) setenv("TZ", saved->c_str(), 1);
  else unsetenv("TZ");
  // Makes the C library take up the restored TZ. The checks above are EXPECTs, so a failed one
  // still lets the test reach this point.
  tzset();
}

TEST(PolynomialWalks, GradientAndCoefficientVectors) {
  auto derive = [](const int& p, size_t v, uint64_t order) -> Result<int> {
    if (v == 2) return std::unexpected(make_error(span, ErrorCode::Domain, "derivative failed"));
    // Packs the arguments into the digits: polynomial 5, variable 1 and order 1 give 50 + 1 + 100
    // = 151.
    return p * 10 + int(v) + int(order) * 100;
  };
  EXPECT_EQ(polynomial_gradient(5, 2, 1, derive).value(), (std::vector<int>{150, 151}));
  // A third variable reaches the failing index 2, and the two derivatives already found are given
  // up for the error.
  expect_error(polynomial_gradient(5, 3, 1, derive), ErrorCode::Domain, "derivative failed");
}
