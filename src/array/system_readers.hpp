// Element walks of the system names (dates, paths, directory tables, JSON
// cells), of the mathematics (exact least squares, polynomials, matrix
// division) and of plots, the value protocol and the reference-case runner.
// Services of modules not built yet come in as callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "number/rational.hpp"

namespace kavrel {

// ---- Dates ----

inline constexpr std::array<std::string_view, 10> DATE_FIELD_NAMES = {
    "year", "month", "day", "hour", "minute", "second", "nanosecond", "weekday", "ordinal", "iso_week"};

// The columns of the seven time fields of a date record, in field order; null
// where the record lacks the field (the year is required).
struct DateColumns {
  std::array<const Item*, 7> columns{};
};
using DateFields = std::array<int64_t, 7>;
// The fields of one row, missing ones at their defaults; DOMAIN "date field
// NAME must be an integer" for the first that is not.
Result<DateFields> date_row_fields(const DateColumns& record, uint64_t row, const SourceSpan& span);

// The zone a local date and time is read in: a fixed offset in seconds east of
// UTC, or the local zone given by its offset at each UTC second.
struct DateZone {
  std::optional<int32_t> fixed;
  std::function<int32_t(int64_t utc_seconds)> local_offset;
  static DateZone offset(int32_t seconds) { return {seconds, {}}; }
};
// The machine's zone: from TZ, else /etc/localtime, else UTC (the C library's rule).
DateZone local_date_zone();

// The instant in seconds since 1970-01-01T00:00:00 UTC, and back.
int64_t utc_parts_to_unix_seconds(const UtcDateParts& p);
UtcDateParts utc_parts_from_unix_seconds(int64_t seconds, uint32_t nanosecond);

// The UTC instant the fields name in the zone; none when they do not form a
// date and time, or name a local time that the zone skips. A repeated local
// time gives the earlier instant.
std::optional<UtcDateParts> date_from_fields(const DateFields& f, const DateZone& zone);
// Every row of the record; the first field error ends the walk.
Result<std::vector<std::optional<UtcDateParts>>> dates_from_record(const DateColumns& record, uint64_t rows,
                                                                   const DateZone& zone, const SourceSpan& span);

// The text readers in order of trial when no pattern is given.
inline constexpr std::array<std::string_view, 3> DATE_TEXT_PATTERNS = {"%+", "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d"};
using DateTextParser =
    std::function<std::optional<UtcDateParts>(std::string_view text, std::string_view pattern, const DateZone& zone)>;
// The first pattern that reads the text wins; with a caller's pattern only that one is tried.
std::optional<UtcDateParts> date_from_text(std::string_view text, std::optional<std::string_view> pattern,
                                           const DateZone& zone, const DateTextParser& parse);

// The ten fields of the local date and time at the instant plus its offset.
std::array<int64_t, 10> date_fields_at(const UtcDateParts& instant, int32_t offset);
std::vector<Item> date_field_items(const UtcDateParts& instant, int32_t offset);

// The text a parsed pattern writes for one date, or none when it cannot.
using DatePatternWriter = std::function<std::optional<std::string>(const UtcDateParts& instant, int32_t offset)>;
// Each date's text as a character vector; "invalid •date⁻¹ pattern".
Result<std::vector<Item>> date_texts(std::span<const UtcDateParts> instants, std::span<const int32_t> offsets,
                                     const DatePatternWriter& write, const SourceSpan& span);

// ---- Paths and directory tables ----

// Parent P, stem S and extension E joined into one path.
std::string path_from_parts(std::string_view parent, std::string_view stem, std::string_view extension);
struct PathRowParts {
  std::string parent, stem, extension;
};
// The path of each row as a character vector; the reader's error stops the walk.
Result<std::vector<Item>> path_texts_from_rows(uint64_t rows,
                                               const std::function<Result<PathRowParts>(uint64_t row)>& read);
// The prototype of each directory-table column: "" for the text columns, 0 else.
std::vector<Item> directory_column_prototypes(std::span<const std::string_view> columns);

// The metadata entry of each path, read after resolving it against the running
// source; each entry is whatever the reader gives.
template <class Entry, class Resolve, class Read>
std::vector<Entry> metadata_entries(std::span<const std::string> paths, Resolve resolve, Read read) {
  std::vector<Entry> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(read(resolve(p)));
  return out;
}

// Each text under the caller's normalisation form, as a character vector.
std::vector<Item> normalized_texts(std::span<const std::string> texts,
                                   const std::function<std::string(std::string_view)>& normalize);

// ---- JSON and the value protocol ----

// The JSON value of each cell of the view, as item_in_array_at takes it; a cell
// that cannot be taken gives its kind with "invalid JSON cell".
template <class J, class ToJson>
Result<std::vector<J>> json_cells(const CellView& view, const SourceSpan& span, ToJson to_json) {
  std::vector<J> out;
  out.reserve(size_t(view.frame_count));
  for (uint64_t p = 0; p < view.frame_count; p++) {
    KindResult<Item> cell = item_in_array_at(view, p);
    if (!cell) return std::unexpected(make_error(span, cell.error(), "invalid JSON cell"));
    Result<J> j = to_json(*cell);
    if (!j) return std::unexpected(std::move(j.error()));
    out.push_back(std::move(*j));
  }
  return out;
}

// Each JSON element decoded; the decoder's message text is the failure.
template <class J, class Decode>
std::expected<std::vector<Item>, std::string> decode_json_elements(std::span<const J> elements, Decode decode) {
  std::vector<Item> out;
  out.reserve(elements.size());
  for (const J& e : elements) {
    std::expected<Item, std::string> r = decode(e);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Each name as a new shared text, for a key list.
std::vector<Text> names_as_texts(std::span<const std::string_view> names);

// The remaining expected-output lines, each followed by a line feed.
std::string expected_output_text(std::span<const std::string> lines, std::string start = {});

// ---- Mathematics ----

// A Boolean, integer or rational as a rational.
Rational exact_operand(const Item& item);
struct RationalMatrix {
  size_t rows = 0, columns = 0;
  std::vector<Rational> entries;  // row-major
  const Rational& at(size_t i, size_t j) const { return entries[i * columns + j]; }
};
RationalMatrix rational_matrix(std::span<const Item> items, size_t rows, size_t columns);
// start + the sum over rows first .. end−1 of a[i, r] × b[i, s], exactly.
Rational normal_equation_entry(const RationalMatrix& a, const RationalMatrix& b, size_t r, size_t s, size_t first,
                               size_t end, Rational start);

// A number as a pair of floats; a rational beyond the float range is infinite.
Complex complex_operand(const Item& number);
// −(c ÷ leading) for each coefficient; a failed division is DOMAIN with its message.
Result<std::vector<Complex>> companion_row(std::span<const Item> coefficients, const Item& leading,
                                           const SourceSpan& span);
// The first exponent of each term as a count; "coefficient conversion needs
// nonnegative integral exponents" with the conversion's kind.
Result<std::vector<uint64_t>> term_first_exponents(std::span<const std::span<const Item>> terms,
                                                   const SourceSpan& span);

// The polynomial of each cell, or of the fill cell when the frame holds none;
// a cell that cannot be made gives its kind with "invalid polynomial cell".
template <class P, class FromParts>
Result<std::vector<P>> polynomial_cells(const CellView& view, const SourceSpan& span, FromParts from_parts) {
  std::vector<P> out;
  auto add = [&](KindResult<Item> cell) -> Result<void> {
    if (!cell) return std::unexpected(make_error(span, cell.error(), "invalid polynomial cell"));
    Result<P> p = from_parts(*cell);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
    return {};
  };
  if (view.frame_count == 0) {
    TRY(add(value_fill_cell(view)));
    return out;
  }
  out.reserve(size_t(view.frame_count));
  for (uint64_t pos = 0; pos < view.frame_count; pos++) TRY(add(item_in_array_at(view, pos)));
  return out;
}

// The derivative of the given order along each variable, in variable order.
template <class P, class Derive>
Result<std::vector<P>> polynomial_gradient(const P& poly, size_t variables, uint64_t order, Derive derive) {
  std::vector<P> out;
  out.reserve(variables);
  for (size_t v = 0; v < variables; v++) {
    Result<P> d = derive(poly, v, order);
    if (!d) return std::unexpected(std::move(d.error()));
    out.push_back(std::move(*d));
  }
  return out;
}

// Each cell's coefficient vector as an item; their errors stop the walk.
template <class Coefficients, class ToVector>
Result<std::vector<Item>> coefficient_vector_items(std::span<const Item> cells, Coefficients coefficients,
                                                   ToVector to_item) {
  std::vector<Item> out;
  out.reserve(cells.size());
  for (const Item& c : cells) {
    auto v = coefficients(c);
    if (!v) return std::unexpected(std::move(v.error()));
    Result<Item> it = to_item(std::move(*v));
    if (!it) return std::unexpected(std::move(it.error()));
    out.push_back(std::move(*it));
  }
  return out;
}

// ---- Plots ----

inline constexpr std::array<std::string_view, 17> PLOT_OPTION_NAMES = {
    "data", "mark", "title", "width", "height", "x", "y", "legend", "grid",
    "axes", "flip", "color", "palette", "colorbar", "size", "labels", "series"};

// Base-10 logarithms on a logarithmic axis; "log scales need positive values".
Result<std::vector<double>> plot_axis_values(std::span<const double> values, bool logarithmic, const SourceSpan& span);
// The widest measured label, from `start`; a label that cannot be measured counts 0.
double widest_label(std::span<const std::string> labels, double start,
                    const std::function<std::optional<double>(std::string_view)>& measure);
// The names of all series, or none when one has no name.
std::optional<std::vector<std::string>> plot_series_names(std::span<const std::optional<std::string>> names);

}  // namespace kavrel
