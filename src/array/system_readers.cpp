/*
 * Walks rows, spans and items to turn them into dates, path texts, exact or complex numbers and
 * plot data. Dates pass through one middle form: fields or text become UtcDateParts (a day number,
 * the second of that day and a nanosecond), and date_fields_at and date_texts read those parts
 * back at an offset. Faults of the input come back as a Result error or an empty optional, while a
 * broken precondition raises an internal fault. The walks keep input order and give up their
 * partial output at the first error.
 */
#include "array/system_readers.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <date/date.h>
#include <date/iso_week.h>

#include "array/list_walks.hpp"
#include "number/convert.hpp"
#include "number/ops.hpp"

namespace kavrel {

// ---- Dates ----

static constexpr int64_t EPOCH_DAY = 719'163;  // 1970-01-01 counted from 0001-01-01 as day 1
static constexpr int64_t DAY = 86'400;
// Indexed in the order of DATE_FIELD_NAMES. The year's 0 is not reached, because date_row_fields
// insists on a year column; a record with only a year means 1 January at midnight.
static constexpr int64_t FIELD_DEFAULTS[7] = {0, 1, 1, 0, 0, 0, 0};

// Division rounding towards minus infinity, where C++ rounds towards zero. Second -1 must fall on
// day -1: -1 / 86'400 is 0, the remainder is nonzero and the signs differ, so 1 is taken off.
// Plain division would leave a negative second of the day for times before 1970.
static int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Result<DateFields> date_row_fields(const DateColumns& record, uint64_t row, const SourceSpan& span) {
  KV_CHECK(record.columns[0], "a date record without a year");
  DateFields out{};
  for (size_t f = 0; f < 7; f++) {
    const Item* col = record.columns[f];
    if (!col) {
      out[f] = FIELD_DEFAULTS[f];
      continue;
    }
    // A column that is not an array holds one value, which then serves whichever row is asked for.
    Item cell = col->is(Tag::Array) ? value_ravel_item(*col, size_t(row)) : *col;
    KindResult<int64_t> v = item_to_integer(cell);
    if (!v)
      return std::unexpected(
          make_error(span, ErrorCode::Domain, "date field " + std::string(DATE_FIELD_NAMES[f]) + " must be an integer"));
    out[f] = *v;
  }
  return out;
}

// The nanosecond is left out, so a caller that needs it must carry it separately. Day 719'164 with
// second 5 gives 1 * 86'400 + 5 = 86'405.
int64_t utc_parts_to_unix_seconds(const UtcDateParts& p) { return (int64_t(p.day) - EPOCH_DAY) * DAY + p.second; }

// The inverse of utc_parts_to_unix_seconds, with the nanosecond passed through unchanged. For -1
// the floored day is -1, giving day number 719'162 and second 86'399. The day number must fit in
// 32 bits, which holds for the years date_from_fields accepts.
UtcDateParts utc_parts_from_unix_seconds(int64_t seconds, uint32_t nanosecond) {
  int64_t day = floor_div(seconds, DAY);
  return UtcDateParts{int32_t(day + EPOCH_DAY), uint32_t(seconds - day * DAY), nanosecond};
}

// The UTC seconds of a local time in a zone known only by its offsets: each
// offset near the local time that maps back onto itself names an instant.
static std::optional<int64_t> local_to_utc(int64_t local, const DateZone& zone) {
  if (zone.fixed) return local - *zone.fixed;
  KV_CHECK(bool(zone.local_offset), "a date zone without offsets");
  std::optional<int64_t> best;
  // The offsets a day before and a day after cover both sides of a zone change near the local
  // time. If the offset rises from 3600 to 7200, a skipped time fails the check below with both
  // offsets and no instant remains. If it falls from 7200 to 3600, a repeated time passes with
  // both, and the smaller UTC value, from 7200, is kept.
  for (int64_t probe : {local - DAY, local + DAY}) {
    int64_t off = zone.local_offset(probe);
    int64_t utc = local - off;
    if (zone.local_offset(utc) != off) continue;
    if (!best || utc < *best) best = utc;
  }
  return best;
}

DateZone local_date_zone() {
  // localtime_r is not required to read TZ itself, so the zone is loaded here, before the
  // callback's first lookup.
  tzset();
  return DateZone{std::nullopt, [](int64_t utc) {
                    std::time_t t = std::time_t(utc);
                    std::tm tm{};
                    // A time the C library cannot break down counts as UTC.
                    if (!localtime_r(&t, &tm)) return int32_t(0);
                    return int32_t(tm.tm_gmtoff);
                  }};
}

std::optional<UtcDateParts> date_from_fields(const DateFields& f, const DateZone& zone) {
  using namespace date;
  const auto [y, mo, d, h, mi, s, ns] = f;
  if (y < INT32_MIN || y > INT32_MAX || mo < 0 || mo > UINT32_MAX || d < 0 || d > UINT32_MAX) return std::nullopt;
  // The ranges are tested on the 64-bit values before the narrowing casts below. Without this,
  // month 4'294'967'297 would narrow to 1 and pass as January.
  if (y < int64_t(int(year::min())) || y > int64_t(int(year::max())) || mo < 1 || mo > 12 || d < 1 || d > 31)
    return std::nullopt;
  year_month_day ymd{year(int(y)), month(unsigned(mo)), day(unsigned(d))};
  // Catches days that are in 1 to 31 but not in their month, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ns < 0) return std::nullopt;
  // Second 59 may carry up to two seconds' worth of nanoseconds, which is how a leap second is
  // held: 59 with 1'500'000'000 means 60.5. The check looks only at the second, so this is
  // accepted in any minute.
  if (ns > (s == 59 ? 1'999'999'999 : 999'999'999)) return std::nullopt;
  int64_t local = int64_t(sys_days(ymd).time_since_epoch().count()) * DAY + h * 3600 + mi * 60 + s;
  std::optional<int64_t> utc = local_to_utc(local, zone);
  if (!utc) return std::nullopt;
  // Offsets are whole seconds, so the nanosecond needs no adjustment.
  return utc_parts_from_unix_seconds(*utc, uint32_t(ns));
}

Result<std::vector<std::optional<UtcDateParts>>> dates_from_record(const DateColumns& record, uint64_t rows,
                                                                   const DateZone& zone, const SourceSpan& span) {
  std::vector<std::optional<UtcDateParts>> out;
  out.reserve(size_t(rows));
  for (uint64_t r = 0; r < rows; r++) {
    DateFields f = TRY(date_row_fields(record, r, span));
    // Integer fields that form no date leave an empty entry in their row and the walk goes on;
    // only a field that is not an integer fails the whole record.
    out.push_back(date_from_fields(f, zone));
  }
  return out;
}

std::optional<UtcDateParts> date_from_text(std::string_view text, std::optional<std::string_view> pattern,
                                           const DateZone& zone, const DateTextParser& parse) {
  if (pattern) return parse(text, *pattern, zone);
  for (std::string_view p : DATE_TEXT_PATTERNS)
    if (std::optional<UtcDateParts> r = parse(text, p, zone)) return r;
  return std::nullopt;
}

// The results stand in the order of DATE_FIELD_NAMES, so the return list and that array must
// change together. Weekdays run from 1 for Monday to 7 for Sunday.
std::array<int64_t, 10> date_fields_at(const UtcDateParts& instant, int32_t offset) {
  using namespace date;
  int64_t local = utc_parts_to_unix_seconds(instant) + offset;
  // Flooring keeps sec within 0 to 86'399 before 1970 too: local second -1 is day -1 with sec
  // 86'399, which reads as 23:59:59.
  int64_t days = floor_div(local, DAY);
  int64_t sec = local - days * DAY;
  sys_days sd{date::days(days)};
  year_month_day ymd{sd};
  // 1 January is day 1, so 31 December is 365, or 366 in a leap year.
  int64_t ordinal = (sd - sys_days(ymd.year() / January / 1)).count() + 1;
  // The ISO week can belong to the neighbouring year, while the year field stays the calendar
  // year: 1 January 2021 gives year 2021 and week 53.
  iso_week::year_weeknum_weekday iso{sd};
  return {int64_t(int(ymd.year())),
          int64_t(unsigned(ymd.month())),
          int64_t(unsigned(ymd.day())),
          sec / 3600,
          sec / 60 % 60,
          sec % 60,
          int64_t(instant.nanosecond),
          int64_t(weekday(sd).iso_encoding()),
          ordinal,
          int64_t(unsigned(iso.weeknum()))};
}

std::vector<Item> date_field_items(const UtcDateParts& instant, int32_t offset) {
  std::array<int64_t, 10> f = date_fields_at(instant, offset);
  std::vector<Item> out;
  out.reserve(f.size());
  for (int64_t v : f) out.push_back(Item::integer(v));
  return out;
}

Result<std::vector<Item>> date_texts(std::span<const UtcDateParts> instants, std::span<const int32_t> offsets,
                                     const DatePatternWriter& write, const SourceSpan& span) {
  KV_CHECK(instants.size() == offsets.size(), "a date without its offset");
  std::vector<Item> out;
  out.reserve(instants.size());
  for (size_t i = 0; i < instants.size(); i++) {
    std::optional<std::string> t = write(instants[i], offsets[i]);
    if (!t) return std::unexpected(make_error(span, ErrorCode::Domain, "invalid •date⁻¹ pattern"));
    out.push_back(char_vector_of_text(*t));
  }
  return out;
}

// ---- Paths and directory tables ----

std::string path_from_parts(std::string_view parent, std::string_view stem, std::string_view extension) {
  std::string name(stem);
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  // A name that starts with a slash is already absolute and replaces the parent. Otherwise parent
  // "/d", stem "a" and extension "txt" give "/d/a.txt", and a parent ending in a slash gets no
  // second one.
  if (name.starts_with('/') || parent.empty()) return name;
  std::string out(parent);
  if (!out.ends_with('/')) out += '/';
  return out + name;
}

Result<std::vector<Item>> path_texts_from_rows(uint64_t rows,
                                               const std::function<Result<PathRowParts>(uint64_t row)>& read) {
  std::vector<Item> out;
  out.reserve(size_t(rows));
  for (uint64_t r = 0; r < rows; r++) {
    PathRowParts p = TRY(read(r));
    out.push_back(char_vector_of_text(path_from_parts(p.parent, p.stem, p.extension)));
  }
  return out;
}

std::vector<Item> directory_column_prototypes(std::span<const std::string_view> columns) {
  static constexpr std::string_view TEXT_COLUMNS[] = {"path", "name", "kind", "owner", "target"};
  std::vector<Item> out;
  out.reserve(columns.size());
  for (std::string_view c : columns) {
    // Names are compared exactly, so a new text column must be added to TEXT_COLUMNS or its
    // prototype will be the number 0.
    bool text = std::find(std::begin(TEXT_COLUMNS), std::end(TEXT_COLUMNS), c) != std::end(TEXT_COLUMNS);
    out.push_back(text ? char_vector_of_text("") : Item::integer(0));
  }
  return out;
}

std::vector<Item> normalized_texts(std::span<const std::string> texts,
                                   const std::function<std::string(std::string_view)>& normalize) {
  std::vector<Item> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(char_vector_of_text(normalize(t)));
  return out;
}

// ---- JSON and the value protocol ----

std::vector<Text> names_as_texts(std::span<const std::string_view> names) {
  std::vector<Text> out;
  out.reserve(names.size());
  for (std::string_view n : names) out.push_back(make_text(n));
  return out;
}

// Text passed in start comes first and is kept as it is, with no line feed added after it.
std::string expected_output_text(std::span<const std::string> lines, std::string start) {
  for (const std::string& l : lines) {
    start += l;
    start += '\n';
  }
  return start;
}

// ---- Mathematics ----

Rational exact_operand(const Item& item) {
  // A float or complex item is an internal fault here, not a language error, so callers must sort
  // those out beforehand.
  switch (item.tag()) {
    case Tag::Boolean: return Rational(int64_t(item.as_bool()));
    case Tag::Integer: return Rational(item.as_int());
    case Tag::Rational: return item.as_rational();
    default: internal_fault("an exact operand was expected");
  }
}

RationalMatrix rational_matrix(std::span<const Item> items, size_t rows, size_t columns) {
  // RationalMatrix::at does no bounds check and relies on this agreement between the shape and the
  // entries.
  KV_CHECK(items.size() == rows * columns, "matrix items disagree with its shape");
  RationalMatrix m;
  m.rows = rows;
  m.columns = columns;
  m.entries.reserve(items.size());
  for (const Item& it : items) m.entries.push_back(exact_operand(it));
  return m;
}

Rational normal_equation_entry(const RationalMatrix& a, const RationalMatrix& b, size_t r, size_t s, size_t first,
                               size_t end, Rational start) {
  KV_CHECK(end <= a.rows && end <= b.rows && r < a.columns && s < b.columns, "normal equation entry outside the matrix");
  // Because the sums are exact, rows can be added in several calls by passing each result on as
  // the next start. Columns (1, 2) and (3, 4) from 0 give 1 * 3 + 2 * 4 = 11; an empty range
  // returns start.
  for (size_t i = first; i < end; i++) start = start + a.at(i, r) * b.at(i, s);
  return start;
}

Complex complex_operand(const Item& number) {
  switch (number.tag()) {
    case Tag::Boolean: return {number.as_bool() ? 1.0 : 0.0, 0.0};
    // Integers beyond 2^53 in magnitude may be rounded.
    case Tag::Integer: return {double(number.as_int()), 0.0};
    case Tag::Float: return {number.as_f64(), 0.0};
    case Tag::Rational: return {rational_to_f64(number.as_rational()), 0.0};
    case Tag::Complex: return number.as_complex();
    default: internal_fault("a number was expected");
  }
}

Result<std::vector<Complex>> companion_row(std::span<const Item> coefficients, const Item& leading,
                                           const SourceSpan& span) {
  std::vector<Complex> out;
  out.reserve(coefficients.size());
  for (const Item& c : coefficients) {
    // The items are divided first and only the quotient becomes a pair of floats. Coefficient 6
    // with leading 2 gives -3.
    MsgResult<Item> q = number_arith(DyadicOp::Divide, c, leading);
    if (!q) return std::unexpected(make_error(span, ErrorCode::Domain, q.error()));
    if (q->is(Tag::Complex)) {
      Complex z = q->as_complex();
      out.push_back({-z.re, -z.im});
    } else {
      // Negating an imaginary part of 0.0 gives -0.0, so a real quotient gets the same signed zero
      // as a complex one would.
      out.push_back({-complex_operand(*q).re, -0.0});
    }
  }
  return out;
}

Result<std::vector<uint64_t>> term_first_exponents(std::span<const std::span<const Item>> terms,
                                                   const SourceSpan& span) {
  std::vector<uint64_t> out;
  out.reserve(terms.size());
  for (std::span<const Item> t : terms) {
    KV_CHECK(!t.empty(), "a polynomial term without exponents");
    KindResult<uint64_t> n = item_to_count(t[0]);
    if (!n) return std::unexpected(make_error(span, n.error(), "coefficient conversion needs nonnegative integral exponents"));
    out.push_back(*n);
  }
  return out;
}

// ---- Plots ----

Result<std::vector<double>> plot_axis_values(std::span<const double> values, bool logarithmic,
                                             const SourceSpan& span) {
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) {
    if (!logarithmic) {
      out.push_back(v);
      continue;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(v > 0)) return std::unexpected(make_error(span, ErrorCode::Domain, "log scales need positive values"));
    out.push_back(std::log10(v));
  }
  return out;
}

double widest_label(std::span<const std::string> labels, double start,
                    const std::function<std::optional<double>(std::string_view)>& measure) {
  // The result is at least start, which is also the answer when there are no labels.
  for (const std::string& l : labels) start = std::max(start, measure(l).value_or(0.0));
  return start;
}

std::optional<std::vector<std::string>> plot_series_names(std::span<const std::optional<std::string>> names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::optional<std::string>& n : names) {
    // One missing name discards those already gathered, so a caller gets a full list or nothing.
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

}  // namespace kavrel
