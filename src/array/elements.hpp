// Element iteration over values and the per-element conversions built on it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"
#include "array/indexlist.hpp"

namespace kavrel {

// An array's elements in ravel order, any other item once. The value is
// borrowed and must outlive the iterator.
struct ValueElements {
  const Item* value;
  uint64_t next;
  uint64_t end;

  uint64_t remaining() const noexcept { return end - next; }
  // The next element, owned; none at the end. Advances before reading, so an
  // early stop leaves the iterator past the element it stopped at.
  std::optional<Item> step() {
    if (next >= end) return std::nullopt;
    uint64_t p = next++;
    return value_ravel_item(*value, size_t(p));
  }
};

inline ValueElements value_elements(const Item& value) {
  return ValueElements{&value, 0, value_count(value)};
}

namespace detail {
template <class R>
struct CollectShape;
template <class T>
struct CollectShape<Result<T>> {
  using Element = T;
  using Out = Result<std::vector<T>>;
};
template <class T>
struct CollectShape<KindResult<T>> {
  using Element = T;
  using Out = KindResult<std::vector<T>>;
};
template <class T>
struct CollectShape<std::optional<T>> {
  using Element = T;
  using Out = std::optional<std::vector<T>>;
};
}  // namespace detail

// Converts the elements in order and stops at the first that fails. The shape
// of the result follows the conversion's: Result (full error), KindResult
// (kind only) or optional (none, no error made).
template <class F>
auto collect(ValueElements& it, F f) -> typename detail::CollectShape<std::invoke_result_t<F&, Item>>::Out {
  using R = std::invoke_result_t<F&, Item>;
  using Shape = detail::CollectShape<R>;
  std::vector<typename Shape::Element> out;
  out.reserve(size_t(it.remaining()));
  while (std::optional<Item> e = it.step()) {
    R r = f(std::move(*e));
    if constexpr (std::is_same_v<R, std::optional<typename Shape::Element>>) {
      if (!r) return std::nullopt;
    } else {
      if (!r) return std::unexpected(std::move(r.error()));
    }
    out.push_back(std::move(*r));
  }
  return out;
}

// The text held by a character scalar or a character vector.
std::optional<Text> value_as_text(const Item& value);

// Rows over a value's elements; each error is raised at the caller's span.
// Numbers pass unchanged (encode, decode: "expected numeric elements";
// polynomials: "polynomials require numeric values").
Result<std::vector<Item>> elements_numbers(const Item& value, const SourceSpan& span, const char* message);
// Characters appended to one text; "expected characters".
Result<std::string> elements_characters_text(const Item& value, const SourceSpan& span);
// Code points of a collating sequence whose elements the caller has checked.
std::vector<char32_t> elements_code_points(const Item& value);
// Cell ranks of the rank operator; ±∞ are the extreme ranks.
Result<std::vector<int64_t>> elements_cell_ranks(const Item& value, const SourceSpan& span);
// The integers of a format argument (widths and digit counts).
Result<std::vector<int64_t>> elements_format_spec(const Item& value, const SourceSpan& span);
// The counts of inverse where.
Result<std::vector<uint64_t>> elements_where_counts(const Item& value, const SourceSpan& span);
// Texts, shared; a non-text element gives DOMAIN (classifying selectors).
KindResult<std::vector<Text>> elements_selector_texts(const Item& value);
// Texts, shared, all or nothing.
std::optional<std::vector<Text>> value_as_texts(const Item& value);
// Owned texts, all or nothing (plot texts).
std::optional<std::vector<std::string>> elements_owned_texts(const Item& value);
// Texts; "expected text" (names of unique identifiers).
Result<std::vector<Text>> elements_expected_texts(const Item& value, const SourceSpan& span);
// Finite floats of plot data.
Result<std::vector<double>> elements_plot_values(const Item& value, const SourceSpan& span);
// Numeric attribute values written as text.
Result<std::vector<std::string>> elements_xml_numbers(const Item& value, const SourceSpan& span);
// Axis references: a text becomes the position of the axis of `argument`
// that it names; any other element passes unchanged.
Result<std::vector<Item>> elements_axis_references(const Item& value, const Item& argument, const SourceSpan& span);

// An instant in UTC: the day's ordinal (0001-01-01 is day 1), the second of that day and the
// nanosecond of that second. The zone offset is the caller's to add.
struct UtcDateParts {
  int32_t day;
  uint32_t second;
  uint32_t nanosecond;
};
// Real seconds since 1970-01-01T00:00:00 UTC; "invalid date" outside the calendar.
Result<UtcDateParts> date_parts_from_seconds(double x, const SourceSpan& span);
Result<std::vector<UtcDateParts>> elements_dates(const Item& value, const SourceSpan& span);

// A cell's error while writing CSV: same kind, the message led by "CSV row R,
// column C: " (both from 1), no calls, at the caller's span.
EvalError csv_cell_error(EvalError cell_error, uint64_t row, uint64_t column, const SourceSpan& span);

// The keys of one axis given as a vector or rank-0 array: a text is the key at
// its position; a count equal to its position leaves the position without a
// key (a null text); anything else is DOMAIN.
KindResult<std::vector<Text>> elements_key_texts(const Item& value);

// The element that each of `names` target names receives: the element at the
// same position, or the one element of a scalar or one-element array for all.
// The caller has checked that the counts agree.
std::vector<Item> elements_for_targets(const Item& value, size_t names);

// Reduces along `axis` with a function that is not a scalar primitive:
// apply(left element, accumulator) gives the new accumulator. Positions run
// from the last to the first; without an initial value the last element starts
// the accumulator, so an empty axis needs one (the caller gives the identity
// or refuses). Results come groups outer, inner positions inner.
template <class Apply>
Result<std::vector<Item>> reduce_along_axis(const Item& value, size_t axis, const Item* initial, Apply apply) {
  AxisSplit split{1, 1, 1};
  if (value.is(Tag::Array)) {
    KindResult<AxisSplit> s = dims_split_at_axis(value.as_array().dims(), axis);
    KV_CHECK(s.has_value(), "reduction axis outside the rank");
    split = *s;
  }
  const uint64_t L = split.length, K = split.after;
  KV_CHECK(L > 0 || initial, "reduction of an empty axis without an initial value");
  std::vector<Item> out;
  out.reserve(size_t(split.before * K));
  for (uint64_t g = 0; g < split.before; g++) {
    for (uint64_t j = 0; j < K; j++) {
      auto at = [&](uint64_t i) { return value_ravel_item(value, size_t(j + K * (g * L + i))); };
      uint64_t i = L;
      Item acc;
      if (initial) {
        acc = *initial;
      } else {
        acc = at(--i);
      }
      while (i > 0) {
        --i;
        Result<Item> r = apply(at(i), std::move(acc));
        if (!r) return std::unexpected(std::move(r.error()));
        acc = std::move(*r);
      }
      out.push_back(std::move(acc));
    }
  }
  return out;
}

// ---- Rows whose service belongs to a later module: the service comes in as a callback ----

// Names of the evaluator's name functions; each non-text element is DOMAIN "expected a name string".
// •src: each name's source text as a character vector; `inspect` gives the
// text or its kind (DOMAIN or VALUE), which fails with "cannot inspect name: NAME".
Result<std::vector<Item>> elements_name_sources(const Item& value, const SourceSpan& span,
                                                const std::function<KindResult<std::string>(std::string_view)>& inspect);
// •ex: 1 for each plain name erased, 0 for any other text. Names before a
// failing element have been erased; those after it are left alone.
Result<std::vector<Item>> elements_erased_names(const Item& value, const SourceSpan& span,
                                                const std::function<int64_t(std::string_view)>& erase);
// •nc: the class of each name.
Result<std::vector<Item>> elements_name_classes(const Item& value, const SourceSpan& span,
                                                const std::function<int64_t(std::string_view)>& name_class);

// •time: the timing of each function; DOMAIN "•time needs functions on its left".
template <class Time>
auto elements_timings(const Item& value, const SourceSpan& span, Time time_function)
    -> Result<std::vector<typename std::invoke_result_t<Time&, const FunctionValue&>::value_type>> {
  using R = std::invoke_result_t<Time&, const FunctionValue&>;
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> R {
    if (!e.is(Tag::Function))
      return std::unexpected(make_error(span, ErrorCode::Domain, "•time needs functions on its left"));
    return time_function(e.as_function());
  });
}

// The record in which a non-function element goes to the evaluator to become a
// function; the two codes are the evaluator's to read.
struct FunctionOperand {
  Item value;
  uint8_t codes[2] = {10, 4};
};
using DeriveFunction = std::function<Result<Ref<FunctionValue>>(const FunctionOperand&)>;
// Operands that must be functions: a function item gives its function, shared;
// any other element is derived, and its error passes through.
Result<std::vector<Ref<FunctionValue>>> elements_function_operands(const Item& value, const DeriveFunction& derive);

// Power with an array of counts. A scalar count gives the result the caller
// computed for it (`lookup` must know it) as a rank-0 array, failing with the
// kind of that and "power result is too large"; an array of counts gives the
// nested result `nested` builds. `count_of` reports the count's own errors.
template <class CountOf, class Lookup, class Nested>
Result<std::vector<Item>> elements_power_results(const Item& value, const SourceSpan& span, CountOf count_of,
                                                 Lookup lookup, Nested nested) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Item> {
    if (e.is(Tag::Array) && e.as_array().rank() > 0) return nested(e);
    auto count = count_of(e, span);
    if (!count) return std::unexpected(std::move(count.error()));
    const Item* result = lookup(*count);
    KV_CHECK(result, "power count missing from the table of results");
    KindResult<Item> cell = item_to_rank0_array(*result);
    if (!cell) return std::unexpected(make_error(span, cell.error(), "power result is too large"));
    return std::move(*cell);
  });
}

// The identity of each element of a nested operand, by the caller's reduction_identity.
Result<std::vector<Item>> elements_reduction_identities(const Item& value,
                                                        const std::function<Result<Item>(const Item&)>& identity);

// •plot colours, each by the caller's plot_colour and with its errors.
template <class Colour>
auto elements_plot_colours(const Item& value, const SourceSpan& span, Colour plot_colour)
    -> Result<std::vector<typename std::invoke_result_t<Colour&, const Item&, const SourceSpan&>::value_type>> {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return plot_colour(e, span); });
}
// •plot labels: a text copied, any other element the trimmed text of its real value.
Result<std::vector<std::string>> elements_plot_labels(const Item& value, const SourceSpan& span);

// Selection by labels: what `label_selector` gives for each element, leaving
// out those it gives nothing for; its kind is the failure.
KindResult<std::vector<Item>> elements_label_selections(
    const Item& value, const std::function<KindResult<std::optional<Item>>(const Item&)>& label_selector);
// •c: each element case-mapped by the caller's case_map, with its errors.
Result<std::vector<Item>> elements_case_mapped(const Item& value,
                                               const std::function<Result<Item>(const Item&)>& case_map);
// The value protocol: each element converted, or none at all when one has no conversion.
template <class Convert>
auto elements_protocol(const Item& value, Convert protocol_element)
    -> std::optional<std::vector<typename std::invoke_result_t<Convert&, const Item&>::value_type>> {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return protocol_element(e); });
}
// Nested results of structural primitives: each element built by the caller's
// build_nested_result, with its errors.
Result<std::vector<Item>> elements_nested_results(const Item& value,
                                                  const std::function<Result<Item>(const Item&)>& build);

// Format by column formats: each number's text under the column at its position
// modulo the column count; the column's width grows to the text's character
// count plus one. "expected numeric elements"; `format`'s errors pass through.
using FormatNumber = std::function<Result<std::string>(const Item& number, const ColumnFormat& column)>;
Result<std::vector<std::string>> elements_formatted_numbers(const Item& value, std::span<ColumnFormat> columns,
                                                            const SourceSpan& span, const FormatNumber& format);

// Prime indices: each count with its position, after the caller's
// number_theory_argument (its own errors); "prime indices must be nonnegative integers".
struct IndexedCount {
  uint64_t count;
  uint64_t position;
};
Result<std::vector<IndexedCount>> elements_prime_indices(
    const Item& value, const SourceSpan& span,
    const std::function<Result<Item>(const Item&, const SourceSpan&)>& number_theory_argument);

// •csv⁻¹: the text of each column's cell at `row` (from 0) by the caller's
// csv_cell_text; a cell error is rewritten by csv_cell_error.
Result<std::vector<std::string>> csv_row_texts(
    std::span<const Item> columns, uint64_t row, const SourceSpan& span,
    const std::function<Result<std::string>(const Item& column, uint64_t row)>& cell_text);

}  // namespace kavrel
