#include "array/elements.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <gmp.h>
#include <limits>

#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "number/float_text.hpp"
#include "number/convert.hpp"

namespace kavrel {

std::optional<Text> value_as_text(const Item& value) {
  std::string s;
  if (value.is(Tag::Char)) {
    append_utf8(s, value.as_char());
    return make_text(s);
  }
  if (!value.is(Tag::Array) || value.as_array().rank() != 1) return std::nullopt;
  const Storage& st = value.as_array().store();
  if (st.variant() == StoreVariant::Character) {
    // Mostly ASCII: one byte per character until the first that is not.
    const auto cs = st.elems<char32_t>();
    s.resize(cs.size());
    size_t i = 0;
    for (; i < cs.size() && cs[i] < 0x80; ++i) s[i] = char(cs[i]);
    s.resize(i);
    for (; i < cs.size(); ++i) append_utf8(s, cs[i]);
    return make_ref<SharedText>(std::move(s));
  }
  if (!st.is_mixed()) return std::nullopt;
  if (st.size() == 0 && !fill_item(value).is(Tag::Char)) return std::nullopt;
  for (const Item& it : st.items()) {
    if (!it.is(Tag::Char)) return std::nullopt;
    append_utf8(s, it.as_char());
  }
  return make_text(s);
}

Result<std::vector<Item>> elements_numbers(const Item& value, const SourceSpan& span, const char* message) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Item> {
    if (!e.is_number()) return fail(span, ErrorCode::Domain, message);
    return e;
  });
}

Result<std::string> elements_characters_text(const Item& value, const SourceSpan& span) {
  std::string out;
  ValueElements it = value_elements(value);
  while (std::optional<Item> e = it.step()) {
    if (!e->is(Tag::Char)) return fail(span, ErrorCode::Domain, "expected characters");
    append_utf8(out, e->as_char());
  }
  return out;
}

std::vector<char32_t> elements_code_points(const Item& value) {
  std::vector<char32_t> out;
  out.reserve(value_count(value));
  ValueElements it = value_elements(value);
  while (std::optional<Item> e = it.step()) out.push_back(e->as_char());
  return out;
}

Result<std::vector<int64_t>> elements_cell_ranks(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<int64_t> {
    if (!e.is_number()) return fail(span, ErrorCode::Domain, "cell ranks must be numeric");
    if (e.is(Tag::Float) && std::isinf(e.as_f64()))
      return e.as_f64() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    KindResult<int64_t> r = item_to_integer(e);
    if (!r) return fail(span, r.error(), "cell ranks must be integers");
    return *r;
  });
}

Result<std::vector<int64_t>> elements_format_spec(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<int64_t> {
    if (!e.is_number()) return fail(span, ErrorCode::Domain, "expected numeric elements");
    KindResult<int64_t> r = item_to_integer(e);
    if (!r) return fail(span, r.error(), "format specification must be integral");
    return *r;
  });
}

Result<std::vector<uint64_t>> elements_where_counts(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<uint64_t> {
    if (!e.is_number()) return fail(span, ErrorCode::Domain, "expected numeric elements");
    KindResult<uint64_t> r = item_to_count(e);
    if (!r) return fail(span, r.error(), "invalid position");
    return *r;
  });
}

KindResult<std::vector<Text>> elements_selector_texts(const Item& value) {
  ValueElements it = value_elements(value);
  return collect(it, [](Item e) -> KindResult<Text> {
    std::optional<Text> t = value_as_text(e);
    if (!t) return kind_error(ErrorCode::Domain);
    return std::move(*t);
  });
}

std::optional<std::vector<Text>> value_as_texts(const Item& value) {
  ValueElements it = value_elements(value);
  return collect(it, [](Item e) { return value_as_text(e); });
}

std::optional<std::vector<std::string>> elements_owned_texts(const Item& value) {
  ValueElements it = value_elements(value);
  return collect(it, [](Item e) -> std::optional<std::string> {
    std::optional<Text> t = value_as_text(e);
    if (!t) return std::nullopt;
    return (*t)->text;
  });
}

Result<std::vector<Text>> elements_expected_texts(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Text> {
    std::optional<Text> t = value_as_text(e);
    if (!t) return fail(span, ErrorCode::Domain, "expected text");
    return std::move(*t);
  });
}

Result<std::vector<double>> elements_plot_values(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<double> {
    double x = TRY(item_as_real(e, span));
    if (!std::isfinite(x)) return fail(span, ErrorCode::Domain, "•plot values must be finite");
    return x;
  });
}

static Result<std::string> xml_number_text(const Item& element, const SourceSpan& span) {
  const Item* e = &element;
  Item inner;
  if (e->is(Tag::Array) && e->as_array().rank() == 0) {
    inner = item_at(e->as_array().store(), 0);
    e = &inner;
  }
  if (!e->is_number()) return fail(span, ErrorCode::Domain, "XML attributes must be text or numbers");
  double x;
  switch (e->tag()) {
    case Tag::Boolean: return std::string(e->as_bool() ? "1" : "0");
    case Tag::Integer: return std::to_string(e->as_int());
    case Tag::Rational: {
      const Rational& q = e->as_rational();
      if (mpz_cmp_ui(q.den(), 1) == 0) return q.numerator().to_decimal();
      x = rational_to_f64(q);
      if (std::isinf(x)) return fail(span, ErrorCode::Domain, "value is outside floating-point range");
      break;
    }
    case Tag::Complex: return fail(span, ErrorCode::Domain, "expected a real number");
    default: x = e->as_f64(); break;
  }
  if (!std::isfinite(x)) return fail(span, ErrorCode::Domain, "XML numeric attributes must be finite");
  return xml_float_text(x);
}

Result<std::vector<std::string>> elements_xml_numbers(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return xml_number_text(e, span); });
}

Result<std::vector<Item>> elements_axis_references(const Item& value, const Item& argument, const SourceSpan& span) {
  const AxisInfo* info = argument.is(Tag::Array) ? argument.as_array().axis_info() : nullptr;
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Item> {
    std::optional<Text> name = value_as_text(e);
    if (!name) return e;
    if (info)
      for (size_t a = 0; a < info->names.size(); a++)
        if (info->names[a] && info->names[a]->text == (*name)->text) return Item::integer(int64_t(a));
    return fail(span, ErrorCode::Index, "unknown axis: " + (*name)->text);
  });
}

Result<UtcDateParts> date_parts_from_seconds(double x, const SourceSpan& span) {
  using namespace std::chrono;
  // The ordinal of 1970-01-01 when 0001-01-01 is day 1, and the calendar's first and last day.
  constexpr int64_t kEpochDay = 719'163;
  constexpr int64_t kFirst = sys_days(year(-32767) / January / 1).time_since_epoch().count();
  constexpr int64_t kLast = sys_days(year(32767) / December / 31).time_since_epoch().count();
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(x)) return fail(span, ErrorCode::Domain, "invalid date");
  double whole = std::floor(x);
  if (!(whole >= -kTwo63 && whole < kTwo63)) return fail(span, ErrorCode::Domain, "invalid date");
  int64_t s = int64_t(whole);
  int64_t day = s / 86'400 - (s % 86'400 < 0 ? 1 : 0);
  int64_t second = s - day * 86'400;
  if (day < kFirst || day > kLast) return fail(span, ErrorCode::Domain, "invalid date");
  int64_t from_year1 = day + kEpochDay;
  if (from_year1 < INT32_MIN || from_year1 > INT32_MAX) return fail(span, ErrorCode::Domain, "invalid date");
  double ns = std::round((x - whole) * 1e9);
  return UtcDateParts{int32_t(from_year1), uint32_t(second), ns >= 999'999'999.0 ? 999'999'999u : uint32_t(ns)};
}

Result<std::vector<UtcDateParts>> elements_dates(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<UtcDateParts> { return date_parts_from_seconds(TRY(item_as_real(e, span)), span); });
}

EvalError csv_cell_error(EvalError cell_error, uint64_t row, uint64_t column, const SourceSpan& span) {
  std::string message = "CSV row " + std::to_string(row) + ", column " + std::to_string(column) + ": " + cell_error.message;
  return make_error(span, cell_error.kind, message);
}

KindResult<std::vector<Text>> elements_key_texts(const Item& value) {
  ValueElements it = value_elements(value);
  uint64_t pos = 0;
  return collect(it, [&](Item e) -> KindResult<Text> {
    uint64_t p = pos++;
    if (e.is(Tag::Array) && e.as_array().rank() == 0) e = item_at(e.as_array().store(), 0);
    if (std::optional<Text> t = value_as_text(e)) return std::move(*t);
    if (!e.is_number()) return kind_error(ErrorCode::Domain);
    KindResult<uint64_t> c = item_to_count(e);
    if (!c || *c != p) return kind_error(ErrorCode::Domain);
    return Text();
  });
}

std::vector<Item> elements_for_targets(const Item& value, size_t names) {
  std::vector<Item> out;
  out.reserve(names);
  bool single = !value.is(Tag::Array) || value.as_array().count() == 1;
  for (size_t i = 0; i < names; i++) out.push_back(value_ravel_item(value, single ? 0 : i));
  return out;
}

// ---- Rows with a caller's service ----

static Result<std::vector<Item>> name_walk(const Item& value, const SourceSpan& span,
                                           const std::function<Result<Item>(const Text&)>& each) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Item> {
    std::optional<Text> name = value_as_text(e);
    if (!name) return fail(span, ErrorCode::Domain, "expected a name string");
    return each(*name);
  });
}

Result<std::vector<Item>> elements_name_sources(const Item& value, const SourceSpan& span,
                                                const std::function<KindResult<std::string>(std::string_view)>& inspect) {
  return name_walk(value, span, [&](const Text& name) -> Result<Item> {
    KindResult<std::string> source = inspect(name->text);
    if (!source) return fail(span, source.error(), "cannot inspect name: " + name->text);
    return char_vector_of_text(*source);
  });
}

Result<std::vector<Item>> elements_erased_names(const Item& value, const SourceSpan& span,
                                                const std::function<int64_t(std::string_view)>& erase) {
  return name_walk(value, span, [&](const Text& name) -> Result<Item> { return Item::integer(erase(name->text)); });
}

Result<std::vector<Item>> elements_name_classes(const Item& value, const SourceSpan& span,
                                                const std::function<int64_t(std::string_view)>& name_class) {
  return name_walk(value, span, [&](const Text& name) -> Result<Item> { return Item::integer(name_class(name->text)); });
}

Result<std::vector<Ref<FunctionValue>>> elements_function_operands(const Item& value, const DeriveFunction& derive) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<Ref<FunctionValue>> {
    if (e.is(Tag::Function)) return e.function_ref();
    return derive(FunctionOperand{std::move(e)});
  });
}

Result<std::vector<Item>> elements_reduction_identities(const Item& value,
                                                        const std::function<Result<Item>(const Item&)>& identity) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return identity(e); });
}

Result<std::vector<std::string>> elements_plot_labels(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<std::string> {
    if (std::optional<Text> t = value_as_text(e)) return (*t)->text;
    return format_float_trimmed(TRY(item_as_real(e, span)));
  });
}

KindResult<std::vector<Item>> elements_label_selections(
    const Item& value, const std::function<KindResult<std::optional<Item>>(const Item&)>& label_selector) {
  std::vector<Item> out;
  ValueElements it = value_elements(value);
  while (std::optional<Item> e = it.step()) {
    std::optional<Item> selected = TRY(label_selector(*e));
    if (selected) out.push_back(std::move(*selected));
  }
  return out;
}

Result<std::vector<Item>> elements_case_mapped(const Item& value,
                                               const std::function<Result<Item>(const Item&)>& case_map) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return case_map(e); });
}

Result<std::vector<Item>> elements_nested_results(const Item& value,
                                                  const std::function<Result<Item>(const Item&)>& build) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return build(e); });
}

Result<std::vector<std::string>> elements_formatted_numbers(const Item& value, std::span<ColumnFormat> columns,
                                                            const SourceSpan& span, const FormatNumber& format) {
  KV_CHECK(!columns.empty(), "format without column formats");
  uint64_t pos = 0;
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<std::string> {
    ColumnFormat& column = columns[size_t(pos++ % columns.size())];
    if (!e.is_number()) return fail(span, ErrorCode::Domain, "expected numeric elements");
    std::string text = TRY(format(e, column));
    column.width = std::max(column.width, int64_t(utf8_count(text)) + 1);
    return text;
  });
}

Result<std::vector<IndexedCount>> elements_prime_indices(
    const Item& value, const SourceSpan& span,
    const std::function<Result<Item>(const Item&, const SourceSpan&)>& number_theory_argument) {
  uint64_t pos = 0;
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<IndexedCount> {
    uint64_t position = pos++;
    Item n = TRY(number_theory_argument(e, span));
    KindResult<uint64_t> count = item_to_count(n);
    if (!count) return fail(span, count.error(), "prime indices must be nonnegative integers");
    return IndexedCount{*count, position};
  });
}

Result<std::vector<std::string>> csv_row_texts(
    std::span<const Item> columns, uint64_t row, const SourceSpan& span,
    const std::function<Result<std::string>(const Item& column, uint64_t row)>& cell_text) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (size_t c = 0; c < columns.size(); c++) {
    Result<std::string> text = cell_text(columns[c], row);
    if (!text) return std::unexpected(csv_cell_error(std::move(text.error()), row + 1, c + 1, span));
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace kavrel
