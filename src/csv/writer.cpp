// •csv⁻¹: columns as CSV text, each record ended by the terminator. Fields
// are quoted as needed (the separator, the quote, CR, LF, or with doublequote
// off the escape byte, a backslash when none is set), all of them under
// forcequotes 2 or with an escape byte, never without a quote byte.
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "array/elements.hpp"
#include "base/utf8.hpp"
#include "csv/csv.hpp"
#include "keyed/keyed.hpp"
#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr std::string_view NOT_A_CELL = "CSV cells must be real floats, integers or strings";
constexpr std::string_view TOO_LARGE = "CSV table is too large";

enum class QuoteStyle : uint8_t { Never, Always, Needed };

struct CsvWriter {
  const CsvSettings& settings;
  std::optional<Item> fill;  // only when given
  QuoteStyle style;
  std::string_view terminator;
  std::string out;
};

std::string trimmed_text(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b) {
    DecodedChar d = utf8_decode_valid(text, a);
    if (!u_isUWhiteSpace(UChar32(d.c))) break;
    a += d.length;
  }
  while (b > a) {
    const size_t p = utf8_previous(text, b);
    if (!u_isUWhiteSpace(UChar32(utf8_decode_valid(text, p).c))) break;
    b = p;
  }
  return std::string(text.substr(a, b - a));
}

// The thousands mark before every digit of the integer part that has a
// multiple of three digits after it, never before the first.
std::string with_thousands(const std::string& s, std::string_view mark, std::string_view decimal) {
  size_t end = s.size();
  for (std::string_view stop : {decimal, std::string_view("E"), std::string_view("e")}) end = std::min(end, s.find(stop));
  const size_t first = s.starts_with('-') ? 1 : 0;
  for (size_t i = first; i < end; ++i)
    if (s[i] < '0' || s[i] > '9') return s;
  std::string out(s.substr(0, first));
  for (size_t i = first; i < end; ++i) {
    if (i > first && (end - i) % 3 == 0) out += mark;
    out += s[i];
  }
  out += s.substr(end);
  return out;
}

Result<std::string> format_csv_cell(const Item& x, const CsvWriter& w, const CallContext& ctx) {
  if (std::optional<Text> text = value_as_text(x)) {
    if (w.settings.dialect.trim) return trimmed_text((*text)->text);
    return (*text)->text;
  }
  if (!x.is_number()) return call_error(ctx, ErrorCode::Domain, NOT_A_CELL);
  if ((x.is(Tag::Float) && std::isnan(x.as_f64())) || (w.fill && number_total_compare(x, *w.fill) == Ordering::Equal))
    return std::string();
  std::string s;
  switch (x.tag()) {
    case Tag::Boolean: s = x.as_bool() ? '1' : '0'; break;
    case Tag::Integer: s = std::to_string(x.as_int()); break;
    case Tag::Float: s = csv_float_text(x.as_f64()); break;
    case Tag::Rational:
      if (mpz_cmp_ui(x.as_rational().den(), 1) != 0) return call_error(ctx, ErrorCode::Domain, NOT_A_CELL);
      s = x.as_rational().numerator().to_decimal();
      break;
    default: return call_error(ctx, ErrorCode::Domain, NOT_A_CELL);
  }
  std::string decimal = ".";
  if (w.settings.decimal != '.') {
    decimal.clear();
    append_utf8(decimal, w.settings.decimal);
    std::string replaced;
    for (char c : s) {
      if (c == '.') replaced += decimal;
      else replaced += c;
    }
    s = std::move(replaced);
  }
  if (w.settings.thousands) {
    std::string mark;
    append_utf8(mark, *w.settings.thousands);
    s = with_thousands(s, mark, decimal);
  }
  return s;
}

bool needs_quotes(std::string_view field, const CsvWriter& w) {
  const CsvDialect& d = w.settings.dialect;
  for (char c : field)
    if (c == d.separator || c == *d.quote || c == '\n' || c == '\r' || (!d.doublequote && c == d.escape.value_or('\\')))
      return true;
  return false;
}

Result<void> write_csv_record(CsvWriter& w, const std::vector<std::string>& fields, const CallContext& ctx) {
  const CsvDialect& d = w.settings.dialect;
  for (const std::string& f : fields) {
    if (!d.quote) {
      if (f.find_first_of(std::string{d.separator, '\n', '\r'}) != std::string::npos || (fields.size() == 1 && f.empty()))
        return call_error(ctx, ErrorCode::Domain, "CSV field requires quoting");
    } else if (!d.doublequote && !d.escape && f.find(*d.quote) != std::string::npos) {
      return call_error(ctx, ErrorCode::Domain, "CSV quote requires doublequote or escapechar");
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) w.out += d.separator;
    const std::string& f = fields[i];
    const bool lone_empty = fields.size() == 1 && f.empty();
    const bool quoted = d.quote && (w.style == QuoteStyle::Always || needs_quotes(f, w) || lone_empty);
    if (!quoted) {
      w.out += f;
      continue;
    }
    const char quote = *d.quote;
    w.out += quote;
    for (char c : f) {
      if (d.escape && c == *d.escape) w.out += c;  // an escape byte is doubled before quoting
      if (c == quote) w.out += d.doublequote ? quote : d.escape.value_or('\\');
      w.out += c;
    }
    w.out += quote;
  }
  w.out += w.terminator;
  return {};
}

// The text's length at least, counted before any of it is made: its
// separators and line ends, the header's keys, and the characters of every
// text cell but under trim, which may take them all. Columns share their
// texts, so a short value may stand for a text past the limits.
Result<double> csv_text_low(const std::vector<Item>& columns, size_t rows, const AxisKeys* header,
                            const CsvWriter& w, const CallContext& ctx) {
  const double per_row = double(columns.empty() ? 0 : columns.size() - 1) + double(w.terminator.size());
  double low = double(rows) * per_row;
  if (header) {
    low += per_row;
    for (const Text& key : header->keys) low += key ? double(utf8_count(key->text)) : 0;
  }
  if (w.settings.dialect.trim) return low;
  for (const Item& column : columns) {
    const Storage& s = column.as_array().store();
    if (s.variant() == StoreVariant::Character) {
      low += double(s.size());
      continue;
    }
    // A read column's texts are as long as the text they were read from.
    if (!s.is_mixed() || s.packed_texts()) continue;
    const std::span<const Item> cells = s.items();
    for (size_t r = 0; r < cells.size(); ++r) {
      if (r % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1) TRY(call_poll(ctx));
      const Item& c = cells[r];
      if (c.is(Tag::Char)) low += 1;
      else if (c.is(Tag::Array) && c.as_array().store().variant() == StoreVariant::Character)
        low += double(c.as_array().store().size());
    }
  }
  return low;
}

Result<QuoteStyle> quote_style(const CsvSettings& s, const CallContext& ctx) {
  bool all = false;
  if (const Item* v = s.options.find("forcequotes")) {
    std::optional<Item> n = item_as_scalar_number(*v);
    KindResult<int64_t> code = n ? item_to_integer(*n) : kind_error(ErrorCode::Domain);
    if (!code || (*code != 0 && *code != 2))
      return call_error(ctx, ErrorCode::Domain, "CSV forcequotes is 0 (as needed) or 2 (all fields)");
    all = *code == 2;
    if (all && !s.dialect.quote) return call_error(ctx, ErrorCode::Domain, "CSV forcequotes needs quotechar");
  }
  if (!s.dialect.quote) return QuoteStyle::Never;
  return all || s.dialect.escape ? QuoteStyle::Always : QuoteStyle::Needed;
}

}  // namespace

Result<Item> system_csv_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const CsvSettings settings = TRY(read_csv_options(left, false, ctx));
  if (value_rank(right) != 1) return call_error(ctx, ErrorCode::Rank, "CSV export expects a vector of column vectors");
  const std::vector<Item> columns = value_ravel_items(right);
  for (const Item& c : columns)
    if (!c.is(Tag::Array) || c.as_array().rank() != 1)
      return call_error(ctx, ErrorCode::Rank, "CSV columns must be vectors");
  const size_t rows = columns.empty() ? 0 : columns[0].as_array().count();
  for (const Item& c : columns)
    if (c.as_array().count() != rows) return call_error(ctx, ErrorCode::Length, "CSV columns must have equal lengths");
  const AxisInfo* info = right.as_array().axis_info();
  const AxisKeys* keys = info && !info->keys.empty() ? info->keys[0].get() : nullptr;
  const bool header = TRY(option_boolean(settings.options, "header", keys != nullptr, ctx));
  const Item fill = TRY(option_fill(settings.options, ctx));
  CsvWriter w{settings, str_key_present(settings.options, "fill") ? std::optional<Item>(fill) : std::nullopt,
              QuoteStyle::Needed, "\n", {}};
  w.style = TRY(quote_style(settings, ctx));
  // Not through TRY: GCC warns, wrongly, that its string may be read unset.
  Result<std::string> ending = option_text(settings.options, "lineending", "\n", ctx);
  if (!ending) return std::unexpected(std::move(ending.error()));
  if (*ending != "\n" && *ending != "\r\n")
    return call_error(ctx, ErrorCode::Domain, "CSV lineending must be LF or CRLF");
  w.terminator = std::move(*ending);
  if (TRY(csv_text_low(columns, rows, header ? keys : nullptr, w, ctx)) > double(MAX_ITEMS))
    return call_error(ctx, ErrorCode::Limit, TOO_LARGE);
  if (header) {
    std::vector<std::string> names;
    for (size_t j = 0; j < columns.size(); ++j) {
      if (!keys || j >= keys->keys.size() || !keys->keys[j])
        return call_error(ctx, ErrorCode::Domain, "CSV headers require a key for every column");
      names.push_back(keys->keys[j]->text);
    }
    TRY(write_csv_record(w, names, ctx));
  }
  for (size_t r = 0; r < rows; ++r) {
    TRY(call_poll(ctx));
    // A cell's error is the cell's own message, without its row and column.
    std::vector<std::string> fields;
    fields.reserve(columns.size());
    for (const Item& column : columns) fields.push_back(TRY(format_csv_cell(value_ravel_item(column, r), w, ctx)));
    TRY(write_csv_record(w, fields, ctx));
  }
  if (utf8_count(w.out) > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, TOO_LARGE);
  return text_to_char_vector(w.out);
}

}  // namespace kavrel
