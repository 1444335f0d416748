// Element iteration over values and the per-element conversions built on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"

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
  using Elem = T;
  using Out = Result<std::vector<T>>;
};
template <class T>
struct CollectShape<KindResult<T>> {
  using Elem = T;
  using Out = KindResult<std::vector<T>>;
};
template <class T>
struct CollectShape<std::optional<T>> {
  using Elem = T;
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
  std::vector<typename Shape::Elem> out;
  out.reserve(size_t(it.remaining()));
  while (std::optional<Item> e = it.step()) {
    R r = f(std::move(*e));
    if constexpr (std::is_same_v<R, std::optional<typename Shape::Elem>>) {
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

}  // namespace kavrel
