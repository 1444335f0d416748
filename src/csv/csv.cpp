/*
 * Turns an option record into checked CSV settings, cell texts into numbers and column selectors
 * into flags, and starts the reading of a table. read_csv collects the settings, header, fill and
 * missing texts in turn, then hands them with the bytes to read_csv_table. The settings keep the
 * option record itself, so that column selectors can be looked up later, once the number of
 * columns and the headers are known. Two kinds of failure stay apart: an empty optional means that
 * a text is not a number or a value has no exact float, while a bad option gives an error that
 * ends the call.
 */
#include "csv/csv.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "base/utf8.hpp"
#include "csv/table.hpp"
#include "files/bytes.hpp"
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

// An absent character passes through as absent, which is how quoting or escaping is switched off.
// NUL is refused along with newlines and everything from 128 up, so the result fits one byte.
Result<std::optional<char>> check_csv_ascii(std::optional<char32_t> c, const CallContext& ctx) {
  if (!c) return std::optional<char>();
  if (*c >= 128 || *c == 0 || *c == '\n' || *c == '\r') return call_error(ctx, ErrorCode::Domain, NOT_ASCII);
  return std::optional<char>(char(*c));
}

// Empty text is not digits, which makes an empty thousands group such as the one in "1,,234" fail.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Counts all leading signs, not just one, so that callers can refuse "+-5" by its count of 2.
size_t sign_run(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  return i;
}

// Only a is folded to lower case, so b must be given in lower case.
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
  // The integer part ends at the first of these; a stop that is not found gives npos, which min
  // ignores.
  for (std::string_view stop : {decimal, std::string_view("E"), std::string_view("e")})
    end = std::min(end, s.find(stop));
  const std::string_view whole = s.substr(0, end);
  const std::string_view digits = whole.substr(sign_run(whole));
  size_t group = 0, at = 0;
  for (;;) {
    const size_t next = digits.find(t, at);
    const std::string_view g = digits.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    // The first group may have one to three digits, later ones exactly three: "1,234.5" gives
    // groups "1" and "234" and passes, "12,34" fails.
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

// Takes the sign off first because from_chars accepts no leading plus, then puts a minus back on
// the result, so "-0" keeps its negative zero.
std::optional<Item> parse_float(std::string_view s, size_t signs) {
  if (signs > 1) return std::nullopt;
  const std::string_view rest = s.substr(signs);
  // Only "nan(...)" could hold a parenthesis and still read whole.
  if (rest.empty() || ((rest[0] | 0x20) == 'n' && rest.find('(') != std::string_view::npos)) return std::nullopt;
  const std::optional<double> read = float_from_decimal(rest);
  if (!read) return std::nullopt;
  const double x = *read;
  // An infinity counts only when it is spelled out; "1e999" overflows to one and is refused.
  if (std::isinf(x) && !ascii_iequal_text(rest, "inf") && !ascii_iequal_text(rest, "infinity")) return std::nullopt;
  return Item::real(signs == 1 && s[0] == '-' ? -x : x);
}

// Tries 64 bits first and falls back to arbitrary precision, so a long run of digits loses
// nothing.
std::optional<Item> parse_integer(std::string_view s, size_t signs) {
  if (signs > 1) return std::nullopt;
  const std::string_view digits = s.substr(signs);
  const bool negative = signs == 1 && s[0] == '-';
  uint64_t magnitude;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
    if (!negative && magnitude <= uint64_t(INT64_MAX)) return Item::integer(int64_t(magnitude));
    // The negative side reaches one further: for -9223372036854775808 the magnitude is 2^63, and
    // subtracting it as unsigned wraps to the bits of INT64_MIN without signed overflow.
    if (negative && magnitude <= uint64_t(INT64_MAX) + 1) return Item::integer(int64_t(0 - magnitude));
  }
  std::optional<BigInt> big = BigInt::from_decimal(s);
  if (!big) return std::nullopt;
  return item_from_rational(Rational(*big));
}

Result<std::vector<std::string>> missing_texts(const OptionRecord& r, const CallContext& ctx) {
  // The empty text is in the list whatever the option says; the option only adds to it.
  std::vector<std::string> out{""};
  const Item* v = r.find("missing");
  if (!v) return out;
  // Tested before the array case so that a text is one marker rather than a list of its
  // characters.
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

// The whole text must be read, so trailing characters give nothing. Out-of-range input still gives
// a value: "1e400" comes back as infinity, and parse_float then refuses it.
std::optional<double> float_from_decimal(std::string_view text) {
  double x;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::general);
  if (r.ptr != text.data() + text.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars gives no value there; the C reading tells an underflow from an overflow.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // strtod_l needs a terminating NUL, which a view does not promise. The fixed C locale keeps
    // '.' as the decimal point whatever locale the process has set.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
  }
  if (r.ec != std::errc()) return std::nullopt;
  return x;
}

// The flag picks the allowed option names and the function name used in errors. Checks run in a
// fixed order, so the first bad option decides which error is given.
Result<CsvSettings> read_csv_options(const std::optional<Item>& options, bool reading, const CallContext& ctx) {
  const std::string_view function = reading ? "•csv" : "•csv⁻¹";
  const std::span<const std::string_view> known = reading ? std::span<const std::string_view>(READ_OPTIONS)
                                                          : std::span<const std::string_view>(WRITE_OPTIONS);
  CsvSettings s;
  s.options = TRY(parse_keyed_options(function, options, std::nullopt, known, ctx));
  const OptionRecord& r = s.options;
  const std::optional<char32_t> separator = TRY(csv_char_option(r, "separator", U',', ctx));
  if (!separator) return call_error(ctx, ErrorCode::Domain, "CSV needs a separator");
  // The separator is known to be present here, so the check gives either a character or an error
  // and the dereference holds.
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
  // An absent quote or escape never equals the separator, but two absent ones equal each other,
  // hence the extra test of d.quote.
  if (d.quote == d.separator || d.escape == d.separator || (d.quote && d.quote == d.escape))
    return call_error(ctx, ErrorCode::Domain, "CSV separator, quote and escape must differ");
  // A thousands separator must not be mistaken for part of the number, so digits, signs, the
  // exponent letter and the decimal mark are excluded.
  if (const std::optional<char32_t> t = s.thousands;
      t && ((*t >= '0' && *t <= '9') || *t == s.decimal || *t == '\n' || *t == '\r' || *t == '+' || *t == '-' ||
            *t == 'E' || *t == 'e'))
    return call_error(ctx, ErrorCode::Domain, "invalid CSV thousands separator");
  return s;
}

// Rewrites the cell to plain form, then reads it. Thousands go before the decimal mark because the
// order matters: with '.' for thousands and ',' for decimals, "1.234,5" becomes "1234,5" and then
// "1234.5", while the other order would refuse it at the '.'.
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
    // With a decimal comma, a point still left in the text makes the cell no number.
    if (s.find('.') != std::string_view::npos) return std::nullopt;
    if (s.find(',') != std::string_view::npos) {
      // s may already view owned after the thousands step; the copy is made only when it still
      // views the cell.
      if (owned.data() != s.data()) owned = std::string(s);
      for (char& c : owned)
        if (c == ',') c = '.';
      s = owned;
    }
  }
  // The common shapes are settled here; what the quick reading leaves open goes on to the slower
  // readings.
  const QuickNumber quick = quick_csv_number(s);
  if (quick.kind == QuickNumber::Kind::Integer) return Item::integer(quick.integer);
  if (quick.kind == QuickNumber::Kind::Float) return Item::real(quick.real);
  const size_t signs = sign_run(s);
  // One to 18 characters after the sign go to the float reading even when all are digits, so an
  // integer that short must have been taken by the quick reading to stay an integer. Longer runs
  // of digits go to parse_integer, and everything else is tried as a float.
  if (signs <= 1 && s.size() > signs && s.size() - signs <= 18) return parse_float(s, signs);
  if (all_digits(s.substr(signs))) return parse_integer(s, signs);
  return parse_float(s, signs);
}

// Gives one flag per column, all false when the option is absent. Selectors may mix header names
// and indices, and naming a column twice does no harm.
Result<std::vector<bool>> csv_column_selection(const CsvSettings& settings, std::string_view option, size_t columns,
                                               const std::vector<Text>* headers, const CallContext& ctx) {
  std::vector<bool> flags(columns, false);
  const Item* v = settings.options.find(option);
  if (!v) return flags;
  if (value_rank(*v) > 1) return call_error(ctx, ErrorCode::Rank, "CSV column selectors must be a vector");
  std::vector<Item> selectors;
  // A text is one column name, not a vector of characters to be taken apart.
  if (value_as_text(*v) || !v->is(Tag::Array)) selectors.push_back(*v);
  else selectors = value_ravel_items(*v);
  for (Item& selector : selectors) {
    if (std::optional<Text> name = value_as_text(selector)) {
      size_t found = columns;
      // The first of several equal headers wins. Without headers found stays at columns, so every
      // name is refused as unknown.
      if (headers)
        for (size_t j = 0; j < headers->size() && found == columns; ++j)
          if ((*headers)[j]->text == (*name)->text) found = j;
      if (found == columns) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
      flags[found] = true;
      continue;
    }
    if (selector.is(Tag::Array)) {
      if (selector.as_array().rank() != 0) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
      // A rank 0 array is unwrapped to its single element before the number test.
      selector = value_ravel_item(selector, 0);
    }
    if (!selector.is_number()) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
    KindResult<int64_t> index = item_to_integer(selector);
    if (!index) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
    int64_t j = *index;
    // Negative indices count from the end: with 5 columns, -1 selects column 4, while -6 becomes
    // -1 and is refused.
    if (j < 0) j += int64_t(columns);
    if (j < 0 || j >= int64_t(columns)) return call_error(ctx, ErrorCode::Index, UNKNOWN_COLUMN);
    flags[size_t(j)] = true;
  }
  return flags;
}

// Gives a double only when it equals the element exactly, so that converting a column to floats
// changes no value.
std::optional<double> exact_float(const Item& e) {
  switch (e.tag()) {
    case Tag::Boolean: return e.as_bool() ? 1.0 : 0.0;
    case Tag::Float: return e.as_f64();
    case Tag::Integer: {
      const double x = double(e.as_int());
      // The bound comes first because INT64_MAX rounds up to 2^63, and casting that back would be
      // undefined. The round trip then catches lost digits: 2^53 + 1 becomes 2^53 and is refused.
      if (x < TWO_63 && int64_t(x) == e.as_int()) return x;
      return std::nullopt;
    }
    case Tag::Rational: {
      const Rational& q = e.as_rational();
      // Only whole numbers qualify, so even 1/2 is refused. Finite doubles lie below 2^1024, so a
      // longer numerator cannot fit.
      if (mpz_cmp_ui(q.den(), 1) != 0 || mpz_sizeinbase(q.num(), 2) > 1024) return std::nullopt;
      const double x = mpz_get_d(q.num());
      if (!std::isfinite(x) || mpz_cmp_d(q.num(), x) != 0) return std::nullopt;
      return x;
    }
    default: return std::nullopt;
  }
}

// Builds a float array when at least one unflagged item is a finite float and every item converts
// exactly; otherwise the items go unchanged to array_from_items. So 1 and 2.5 become 1.0 and 2.5,
// but 2^53 + 1 beside 2.5 keeps its exact value. When given, flags must cover every item.
KindResult<Item> numeric_vector_from_items(Dims dims, std::vector<Item> items, const std::vector<bool>* flags,
                                           const Item& prototype) {
  // With no items there is nothing to take a type from, so the prototype supplies it.
  if (items.empty()) return array_mixed_from_items(std::move(dims), {}, prototype);
  bool finite_float = false;
  for (size_t i = 0; i < items.size() && !finite_float; ++i)
    finite_float = items[i].is(Tag::Float) && std::isfinite(items[i].as_f64()) && !(flags && (*flags)[i]);
  if (finite_float) {
    Buf<double> values(items.size());
    bool exact = true;
    for (size_t i = 0; i < items.size() && exact; ++i) {
      const std::optional<double> x = exact_float(items[i]);
      exact = x.has_value();
      if (exact) values.push_back(*x);
    }
    if (exact) {
      std::optional<Item> built = array_from_f64s(dims, std::move(values));
      if (!built) return kind_error(ErrorCode::Limit);
      return std::move(*built);
    }
  }
  return array_from_items(std::move(dims), std::move(items));
}
Result<Item> read_csv(const std::optional<Item>& left, const Item& right, const CsvChunking& chunking,
                      const CallContext& ctx) {
  // A byte vector's bytes are found UTF-8 once, before any option is looked at.
  const TextBytes input = TRY(text_bytes(right, ctx));
  const std::string_view bytes = input.view();
  // For byte input a UTF-8 fault outranks any option error: each failure below passes through
  // here, and the bytes are scanned for a fault before the option's own error is given. Input that
  // was already text skips the scan.
  auto refused = [&](EvalError error) -> Result<Item> {
    if (std::optional<Utf8Fault> fault = input.from_bytes() ? utf8_fault(bytes) : std::nullopt)
      return call_error(ctx, ErrorCode::Domain, "CSV " + fault->description());
    return std::unexpected(std::move(error));
  };
  // The results are tested by hand rather than with TRY, which would return the option error
  // without going through refused.
  Result<CsvSettings> settings = read_csv_options(left, true, ctx);
  if (!settings) return refused(std::move(settings.error()));
  Result<bool> header = option_boolean(settings->options, "header", true, ctx);
  if (!header) return refused(std::move(header.error()));
  Result<Item> fill = option_fill(settings->options, ctx);
  if (!fill) return refused(std::move(fill.error()));
  Result<std::vector<std::string>> missing = missing_texts(settings->options, ctx);
  if (!missing) return refused(std::move(missing.error()));
  // With valid options no scan has happened yet; from_bytes tells the table reader that the input
  // came as bytes.
  return read_csv_table(bytes, {*settings, *header, *fill, *missing, input.from_bytes()}, chunking, ctx);
}

Result<Item> system_csv(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  return read_csv(left, right, CsvChunking{}, ctx);
}

}  // namespace kavrel
