#include "csv/csv.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "base/utf8.hpp"
#include "keyed/field_columns.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"
#include "number/float_bounds.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr std::string_view READ_OPTIONS[] = {"separator", "quotechar",    "escapechar",      "doublequote",
                                             "decimal",   "thousands",    "trim",            "header",
                                             "fill",      "text_columns", "numeric_columns", "missing"};
constexpr std::string_view WRITE_OPTIONS[] = {"separator", "quotechar", "escapechar", "doublequote", "decimal",
                                              "thousands", "trim",      "header",     "fill",        "forcequotes",
                                              "lineending"};
constexpr std::string_view NOT_ASCII = "CSV separator, quote and escape must be non-newline ASCII characters";
constexpr std::string_view UNKNOWN_COLUMN = "unknown CSV column";

// An absent option gives the default, the empty text none, one character itself.
Result<std::optional<char32_t>> csv_char_option(const OptionRecord& r, std::string_view name,
                                                std::optional<char32_t> fallback, const CallContext& ctx) {
  const Item* v = r.find(name);
  if (!v) return fallback;
  const Text t = TRY(expect_text(*v, ctx));
  if (t->text.empty()) return std::optional<char32_t>();
  if (utf8_count(t->text) != 1)
    return call_error(ctx, ErrorCode::Length, fmt::format("CSV {} needs one character or ''", name));
  return std::optional<char32_t>(utf8_first(t->text));
}

Result<std::optional<char>> check_csv_ascii(std::optional<char32_t> c, const CallContext& ctx) {
  if (!c) return std::optional<char>();
  if (*c >= 128 || *c == 0 || *c == '\n' || *c == '\r') return call_error(ctx, ErrorCode::Domain, NOT_ASCII);
  return std::optional<char>(char(*c));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

size_t sign_run(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return i;
}

bool ascii_iequal_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

// Under thousands T: the integer part in groups of three, T nowhere after it,
// and the text without T; none when the groups are wrong.
std::optional<std::string> without_thousands(std::string_view s, std::string_view t, std::string_view decimal) {
  size_t end = s.size();
  for (std::string_view stop : {decimal, std::string_view("E"), std::string_view("e")})
    end = std::min(end, s.find(stop));
  const std::string_view whole = s.substr(0, end);
  const std::string_view digits = whole.substr(sign_run(whole));
  size_t group = 0, at = 0;
  for (;;) {
    const size_t next = digits.find(t, at);
    const std::string_view g = digits.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (!all_digits(g) || g.size() > 3 || (group > 0 && g.size() != 3)) return std::nullopt;
    ++group;
    if (next == std::string_view::npos) break;
    at = next + t.size();
  }
  if (s.substr(end).find(t) != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, t.size(), t) == 0) {
      i += t.size();
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::optional<Item> parse_float(std::string_view s, size_t signs) {
  if (signs > 1) return std::nullopt;
  const std::string_view rest = s.substr(signs);
  // Only "nan(...)" could hold a parenthesis and still read whole.
  if (rest.empty() || ((rest[0] | 0x20) == 'n' && rest.find('(') != std::string_view::npos)) return std::nullopt;
  const std::optional<double> read = float_from_decimal(rest);
  if (!read) return std::nullopt;
  const double x = *read;
  if (std::isinf(x) && !ascii_iequal_text(rest, "inf") && !ascii_iequal_text(rest, "infinity")) return std::nullopt;
  return Item::real(signs == 1 && s[0] == '-' ? -x : x);
}

std::optional<Item> parse_integer(std::string_view s, size_t signs) {
  if (signs > 1) return std::nullopt;
  const std::string_view digits = s.substr(signs);
  const bool negative = signs == 1 && s[0] == '-';
  uint64_t magnitude;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
    if (!negative && magnitude <= uint64_t(INT64_MAX)) return Item::integer(int64_t(magnitude));
    if (negative && magnitude <= uint64_t(INT64_MAX) + 1) return Item::integer(int64_t(0 - magnitude));
  }
  std::optional<BigInt> big = BigInt::from_decimal(s);
  if (!big) return std::nullopt;
  return item_from_rational(Rational(*big));
}

// The cell text in double quotes, with " \ and control characters escaped.
std::string quoted_cell(std::string_view cell) {
  std::string out = "\"";
  utf8_for_each(cell, [&](char32_t c) {
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case 0: out += "\\0"; return;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) out += fmt::format("\\u{{{:x}}}", uint32_t(c));
        else append_utf8(out, c);
    }
  });
  out += '"';
  return out;
}

Result<std::vector<std::string>> missing_texts(const OptionRecord& r, const CallContext& ctx) {
  std::vector<std::string> out{""};
  const Item* v = r.find("missing");
  if (!v) return out;
  if (std::optional<Text> t = value_as_text(*v)) {
    out.push_back((*t)->text);
    return out;
  }
  if (!v->is(Tag::Array)) {
    TRY(expect_text(*v, ctx));  // refuses it
    return out;
  }
  const size_t n = value_count(*v);
  for (size_t i = 0; i < n; ++i) out.push_back(TRY(expect_text(value_ravel_item(*v, i), ctx))->text);
  return out;
}

}  // namespace

std::optional<double> float_from_decimal(std::string_view text) {
  double x;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::general);
  if (r.ptr != text.data() + text.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars gives no value there; the C reading tells an underflow from an overflow.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
  }
  if (r.ec != std::errc()) return std::nullopt;
  return x;
}

Result<CsvSettings> read_csv_options(const std::optional<Item>& options, bool reading, const CallContext& ctx) {
  const std::string_view function = reading ? "•csv" : "•csv⁻¹";
  const std::span<const std::string_view> known = reading ? std::span<const std::string_view>(READ_OPTIONS)
                                                          : std::span<const std::string_view>(WRITE_OPTIONS);
  CsvSettings s;
  s.options = TRY(parse_keyed_options(function, options, std::nullopt, known, ctx));
  const OptionRecord& r = s.options;
  const std::optional<char32_t> separator = TRY(csv_char_option(r, "separator", U',', ctx));
  if (!separator) return call_error(ctx, ErrorCode::Domain, "CSV needs a separator");
  s.dialect.separator = *TRY(check_csv_ascii(separator, ctx));
  s.dialect.quote = TRY(check_csv_ascii(TRY(csv_char_option(r, "quotechar", U'"', ctx)), ctx));
  s.dialect.escape = TRY(check_csv_ascii(TRY(csv_char_option(r, "escapechar", std::nullopt, ctx)), ctx));
  s.dialect.doublequote = TRY(option_boolean(r, "doublequote", true, ctx));
  s.dialect.trim = TRY(option_boolean(r, "trim", false, ctx));
  const std::optional<char32_t> decimal = TRY(csv_char_option(r, "decimal", U'.', ctx));
  if (!decimal || (*decimal != '.' && *decimal != ','))
    return call_error(ctx, ErrorCode::Domain, "CSV decimal must be '.' or ','");
  s.decimal = *decimal;
  s.thousands = TRY(csv_char_option(r, "thousands", std::nullopt, ctx));
  const CsvDialect& d = s.dialect;
  if (d.quote == d.separator || d.escape == d.separator || (d.quote && d.quote == d.escape))
    return call_error(ctx, ErrorCode::Domain, "CSV separator, quote and escape must differ");
  if (const std::optional<char32_t> t = s.thousands;
      t && ((*t >= '0' && *t <= '9') || *t == s.decimal || *t == '\n' || *t == '\r' || *t == '+' || *t == '-' ||
            *t == 'E' || *t == 'e'))
    return call_error(ctx, ErrorCode::Domain, "invalid CSV thousands separator");
  return s;
}

std::optional<Item> parse_csv_number(const CsvSettings& settings, std::string_view cell) {
  std::string_view s = cell;
  std::string owned;
  if (settings.thousands) {
    std::string t, decimal;
    append_utf8(t, *settings.thousands);
    append_utf8(decimal, settings.decimal);
    if (s.find(t) != std::string_view::npos) {
      std::optional<std::string> plain = without_thousands(s, t, decimal);
      if (!plain) return std::nullopt;
      owned = std::move(*plain);
      s = owned;
    }
  }
  if (settings.decimal != '.') {
    if (s.find('.') != std::string_view::npos) return std::nullopt;
    if (s.find(',') != std::string_view::npos) {
      if (owned.data() != s.data()) owned = std::string(s);
      for (char& c : owned)
        if (c == ',') c = '.';
      s = owned;
    }
  }
  const size_t signs = sign_run(s);
  if (all_digits(s.substr(signs))) return parse_integer(s, signs);
  return parse_float(s, signs);
}

Result<std::vector<bool>> csv_column_selection(const CsvSettings& settings, std::string_view option, size_t columns,
                                               const std::vector<Text>* headers, const CallContext& ctx) {
  std::vector<bool> flags(columns, false);
  const Item* v = settings.options.find(option);
  if (!v) return flags;
  if (value_rank(*v) > 1) return call_error(ctx, ErrorCode::Rank, "CSV column selectors must be a vector");
  std::vector<Item> selectors;
  if (value_as_text(*v) || !v->is(Tag::Array)) selectors.push_back(*v);
  else selectors = value_ravel_items(*v);
  for (Item& selector : selectors) {
    if (std::optional<Text> name = value_as_text(selector)) {
      size_t found = columns;
      if (headers)
        for (size_t j = 0; j < headers->size() && found == columns; ++j)
          if ((*headers)[j]->text == (*name)->text) found = j;
      if (found == columns) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
      flags[found] = true;
      continue;
    }
    if (selector.is(Tag::Array)) {
      if (selector.as_array().rank() != 0) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
      selector = value_ravel_item(selector, 0);
    }
    if (!selector.is_number()) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
    KindResult<int64_t> index = item_to_integer(selector);
    if (!index) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
    int64_t j = *index;
    if (j < 0) j += int64_t(columns);
    if (j < 0 || j >= int64_t(columns)) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
    flags[size_t(j)] = true;
  }
  return flags;
}

KindResult<Item> numeric_vector_from_items(Dims dims, std::vector<Item> items, const std::vector<bool>* flags,
                                           const Item& prototype) {
  if (items.empty()) return array_mixed_from_items(std::move(dims), {}, prototype);
  bool finite_float = false;
  for (size_t i = 0; i < items.size() && !finite_float; ++i)
    finite_float = items[i].is(Tag::Float) && std::isfinite(items[i].as_f64()) && !(flags && (*flags)[i]);
  if (finite_float) {
    Buf<double> values(items.size());
    bool exact = true;
    for (size_t i = 0; i < items.size() && exact; ++i) {
      const Item& e = items[i];
      switch (e.tag()) {
        case Tag::Boolean: values.push_back(e.as_bool() ? 1.0 : 0.0); break;
        case Tag::Float: values.push_back(e.as_f64()); break;
        case Tag::Integer: {
          const double x = double(e.as_int());
          exact = x < TWO_63 && int64_t(x) == e.as_int();
          values.push_back(x);
          break;
        }
        case Tag::Rational: {
          const Rational& q = e.as_rational();
          exact = mpz_cmp_ui(q.den(), 1) == 0 && mpz_sizeinbase(q.num(), 2) <= 1024;
          if (exact) {
            const double x = mpz_get_d(q.num());
            exact = std::isfinite(x) && mpz_cmp_d(q.num(), x) == 0;
            values.push_back(x);
          }
          break;
        }
        default: exact = false;
      }
    }
    if (exact) {
      std::optional<Item> built = array_from_f64s(dims, std::move(values));
      if (!built) return kind_error(ErrorCode::Limit);
      return std::move(*built);
    }
  }
  return array_from_items(std::move(dims), std::move(items));
}

namespace {

struct CsvTable {
  std::vector<Text> headers;
  bool has_header = false;
  std::vector<std::vector<std::string_view>> columns;
  size_t rows = 0;
};

Result<void> read_records(CsvReader& reader, bool header, CsvTable& table, const CallContext& ctx) {
  for (bool first = true;; first = false) {
    TRY(call_poll(ctx));
    const CsvReader::Step step = reader.next();
    if (step == CsvReader::Step::End) return {};
    if (step == CsvReader::Step::WidthMismatch)
      return call_error(ctx, ErrorCode::Length, "CSV " + reader.width_message());
    std::span<const std::string_view> fields = reader.fields();
    if (first) {
      table.columns.resize(fields.size());
      if (header) {
        table.has_header = true;
        for (std::string_view f : fields) table.headers.push_back(make_text(f));
        continue;
      }
    }
    const size_t width = fields.size();
    if (width > 0 && (table.rows + 1) > MAX_ITEMS / width)
      return call_error(ctx, ErrorCode::Limit, "CSV table is too large");
    for (size_t j = 0; j < width; ++j) table.columns[j].push_back(fields[j]);
    ++table.rows;
  }
}

// Texts of a column shared while half of them repeat, judged from this many
// rows on; at most this many kept at once.
constexpr size_t SHARE_PROBE = 1024;
constexpr size_t SHARED_TEXTS = 4096;

bool is_missing(std::string_view cell, const std::vector<std::string>& missing) {
  for (const std::string& m : missing)
    if (cell == m) return true;
  return false;
}

Result<Item> type_column(const CsvSettings& settings, const std::vector<std::string_view>& cells, size_t column,
                         bool forced_text, bool forced_numeric, const std::vector<std::string>& missing,
                         const Item& fill, bool has_header, const CallContext& ctx) {
  const size_t rows = cells.size();
  const Dims dims{rows};
  std::vector<bool> absent(rows);
  std::vector<Item> items;
  std::optional<size_t> first_bad;  // the first cell that is neither a number nor missing
  bool any_number = false;
  if (!forced_text) {
    // A column of floats (the usual measured column) goes straight into its
    // store; at the first other cell the floats so far become items and the
    // items road goes on from there.
    size_t i = 0;
    if (rows > 0) {
      Buf<double> values(rows);
      bool finite = false;
      for (; i < rows; ++i) {
        if (is_missing(cells[i], missing)) break;
        const std::optional<Item> number = parse_csv_number(settings, cells[i]);
        if (!number || !number->is(Tag::Float)) break;
        finite = finite || std::isfinite(number->as_f64());
        values.push_back(number->as_f64());
      }
      if (i == rows && finite) {
        std::optional<Item> built = array_from_f64s(dims, std::move(values));
        return call_result(built ? KindResult<Item>(std::move(*built)) : kind_error(ErrorCode::Limit), ctx,
                           "invalid CSV column");
      }
      items.reserve(rows);
      for (double x : values) items.push_back(Item::real(x));
      any_number = i > 0;
    }
    for (; i < rows; ++i) {
      absent[i] = is_missing(cells[i], missing);
      std::optional<Item> number = absent[i] ? std::nullopt : parse_csv_number(settings, cells[i]);
      if (number) {
        any_number = true;
        items.push_back(std::move(*number));
      } else {
        if (!absent[i] && !first_bad) first_bad = i;
        items.push_back(fill);
      }
    }
  }
  if (forced_numeric || (!forced_text && any_number && !first_bad)) {
    if (first_bad)
      return call_error(ctx, ErrorCode::Domain,
                        fmt::format("CSV row {}, column {}: invalid number {}", *first_bad + 1 + (has_header ? 1 : 0),
                                    column + 1, quoted_cell(cells[*first_bad])));
    return call_result(numeric_vector_from_items(dims, std::move(items), &absent, Item::integer(0)), ctx,
                       "invalid CSV column");
  }
  items.clear();
  items.reserve(rows);
  // A column of few distinct texts (a category, a place) holds one vector of
  // each, shared; one whose texts hardly repeat stops looking after a while.
  std::unordered_map<std::string_view, Item> seen;
  size_t repeats = 0;
  for (size_t i = 0; i < rows; ++i) {
    const std::string_view cell = is_missing(cells[i], missing) ? std::string_view() : cells[i];
    if (i < SHARE_PROBE || repeats * 2 >= i) {
      auto [it, fresh] = seen.try_emplace(cell);
      if (fresh) it->second = text_to_char_vector(cell);
      else ++repeats;
      items.push_back(it->second);
      if (seen.size() > SHARED_TEXTS) seen.clear();
      continue;
    }
    items.push_back(text_to_char_vector(cell));
  }
  return call_result(array_with_text_fill(dims, std::move(items)), ctx, "invalid CSV column");
}

}  // namespace

Result<Item> system_csv(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Text text = TRY(expect_text(right, ctx));
  const CsvSettings settings = TRY(read_csv_options(left, true, ctx));
  const bool header = TRY(option_boolean(settings.options, "header", true, ctx));
  const Item fill = TRY(option_fill(settings.options, ctx));
  const std::vector<std::string> missing = TRY(missing_texts(settings.options, ctx));
  CsvReader reader(text->text, settings.dialect);
  CsvTable table;
  TRY(read_records(reader, header, table, ctx));
  const size_t count = table.columns.size();
  const std::vector<Text>* headers = table.has_header ? &table.headers : nullptr;
  const std::vector<bool> text_flags = TRY(csv_column_selection(settings, "text_columns", count, headers, ctx));
  const std::vector<bool> numeric_flags = TRY(csv_column_selection(settings, "numeric_columns", count, headers, ctx));
  std::vector<Item> columns;
  columns.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    TRY(call_poll(ctx));
    if (text_flags[j] && numeric_flags[j])
      return call_error(ctx, ErrorCode::Domain, "CSV column selected as both text and numeric");
    columns.push_back(TRY(type_column(settings, table.columns[j], j, text_flags[j], numeric_flags[j], missing, fill,
                                      table.has_header, ctx)));
    table.columns[j] = {};
  }
  if (!table.has_header)
    return call_result(array_from_items_or_empty(Dims{count}, std::move(columns), text_to_char_vector("")), ctx,
                       "invalid CSV column");
  return call_result(keyed_vector_from_iter(std::move(table.headers), std::move(columns)), ctx,
                     "CSV headers must be unique");
}

}  // namespace kavrel
