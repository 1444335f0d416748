#include "csv/csv.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "array/assemble.hpp"
#include "array/elements.hpp"
#include "base/utf8.hpp"
#include "csv/cell_work.hpp"
#include "files/bytes.hpp"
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

// The powers of ten that a float holds exactly.
constexpr std::array<double, 23> POWERS_OF_TEN = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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
  // The common cell, at most 18 digits after one sign or none, is read in
  // the pass that finds it all digits: no 64-bit integer overflows there.
  if (signs <= 1 && s.size() > signs && s.size() - signs <= 18) {
    const bool negative = signs == 1 && s[0] == '-';
    uint64_t v = 0;
    size_t i = signs;
    for (unsigned d; i < s.size() && (d = unsigned(uint8_t(s[i])) - '0') <= 9; ++i) v = v * 10 + d;
    if (i == s.size()) return Item::integer(negative ? -int64_t(v) : int64_t(v));
    if (s[i] == '.' && s.size() > signs + 1) {
      // Digits, a point and digits: below 2^53 the digits and the power of
      // ten are floats as they stand, and one division rounds their
      // quotient as the exact reading does.
      const size_t point = i++;
      for (unsigned d; i < s.size() && (d = unsigned(uint8_t(s[i])) - '0') <= 9; ++i) v = v * 10 + d;
      const size_t decimals = s.size() - point - 1;
      if (i == s.size() && v <= (uint64_t(1) << 53) && decimals < POWERS_OF_TEN.size()) {
        const double x = double(v) / POWERS_OF_TEN[decimals];
        return Item::real(negative ? -x : x);
      }
    }
    return parse_float(s, signs);
  }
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

namespace {

// A number item as the float that holds it exactly: a Boolean, a float, an
// integer that survives the round trip, a whole rational that does; none
// for any other.
std::optional<double> exact_float(const Item& e) {
  switch (e.tag()) {
    case Tag::Boolean: return e.as_bool() ? 1.0 : 0.0;
    case Tag::Float: return e.as_f64();
    case Tag::Integer: {
      const double x = double(e.as_int());
      if (x < TWO_63 && int64_t(x) == e.as_int()) return x;
      return std::nullopt;
    }
    case Tag::Rational: {
      const Rational& q = e.as_rational();
      if (mpz_cmp_ui(q.den(), 1) != 0 || mpz_sizeinbase(q.num(), 2) > 1024) return std::nullopt;
      const double x = mpz_get_d(q.num());
      if (!std::isfinite(x) || mpz_cmp_d(q.num(), x) != 0) return std::nullopt;
      return x;
    }
    default: return std::nullopt;
  }
}

}  // namespace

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

namespace {

// Records read before the rest of the table's rows are guessed from their
// bytes, so that the columns reserve their room once.
constexpr size_t ESTIMATE_AFTER = 1024;

// What every column's cells are read with.
struct CellRules {
  const CsvSettings& settings;
  const std::vector<std::string>& missing;
  const Item& fill;
  // The fill as a float, when a float holds it exactly.
  std::optional<double> fill_float;
  Item empty = text_to_char_vector("");
  bool has_header = false;

  bool is_missing(std::string_view cell) const {
    for (const std::string& m : missing)
      if (cell == m) return true;
    return false;
  }
};

Result<void> poll_every_block(size_t i, const CallContext& ctx) {
  if (i % POLL_BLOCK_ELEMENTS == 0) TRY(call_poll(ctx));
  return {};
}

// The bytes of a cell of at most 8 as one word, read without passing its end
// (a file's last cell can end where its mapping does); a different word for
// each text of one length.
inline uint64_t short_word(const char* p, size_t n) noexcept {
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | uint64_t(b) << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
}

inline uint64_t word_at(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Inline for short cells: a call to memcpy or memcmp per cell was a tenth of
// reading a column of texts.
inline uint32_t text_hash(std::string_view t) noexcept {
  constexpr uint64_t M = 0x9E3779B97F4A7C15;
  const char* p = t.data();
  const size_t n = t.size();
  uint64_t h = M ^ n;
  if (n > 8) {
    size_t i = 0;
    for (; i + 8 < n; i += 8) {
      h = (h ^ word_at(p + i)) * M;
      h ^= h >> 29;
    }
    h = (h ^ word_at(p + n - 8)) * M;
  } else {
    h = (h ^ short_word(p, n)) * M;
  }
  h ^= h >> 32;
  return uint32_t(h * M >> 32);
}

inline bool same_text(std::string_view a, std::string_view b) noexcept {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n <= 8) return short_word(a.data(), n) == short_word(b.data(), n);
  if (n <= 16)
    return word_at(a.data()) == word_at(b.data()) && word_at(a.data() + n - 8) == word_at(b.data() + n - 8);
  return std::memcmp(a.data(), b.data(), n) == 0;
}

// The cells of a text column, kept as their bytes (which outlive the column)
// until the column is read whole; then one character vector for each
// distinct text: a repeated text shares the vector of the first cell that
// held it. A missing cell is held as the empty view (a cell that is not
// missing is never empty). A long column is built in steps whose tasks run
// on helper threads (see build).
class TextColumn {
 public:
  void reserve(size_t rows) { cells_.reserve(rows); }
  void push(std::string_view cell) { cells_.push_back(cell); }
  // Rows before `rows` start missing.
  void assign(size_t rows) { cells_.assign(rows, {}); }
  void set(size_t row, std::string_view cell) { cells_[row] = cell; }
  size_t rows() const { return cells_.size(); }

  Result<Item> build(const Item& empty, const CallContext& ctx);

 private:
  // The steps, each over rows [begin, end) or over one part of the texts.
  void hash(size_t begin, size_t end, CellWork& work);
  void find_firsts(size_t part, CellWork& work);
  void make_firsts(size_t begin, size_t end, CellWork& work);
  void share_repeats(size_t begin, size_t end, const Item& empty, CellWork& work);

  size_t part_of(uint32_t hash) const { return size_t((uint64_t(hash) * parts_) >> 32); }

  std::vector<std::string_view> cells_;
  size_t rows_ = 0;
  // One a row: first each text's hash (never 0), then one more than the row
  // of the first cell of the same text; 0 for a missing cell throughout.
  std::unique_ptr<uint32_t[]> marks_;
  // The texts are split by their hashes into parts, found apart: for each
  // part, the first row of each of its cells' texts (one more than the row),
  // in row order; for each block of rows, how many of its cells fall in
  // each part.
  size_t parts_ = 1;
  std::vector<std::vector<uint32_t>> part_firsts_;
  std::vector<uint32_t> block_counts_;
  size_t distinct_ = 0;
  std::vector<size_t> part_distinct_;
  std::vector<Item> items_;
  static_assert(MAX_ITEMS < UINT32_MAX, "a column's rows are counted in 32 bits");
};

constexpr size_t CELL_BLOCK = POLL_BLOCK_ELEMENTS;
// Rows a task of a row-wise step takes.
constexpr size_t TASK_ROWS = 4 * CELL_BLOCK;

void TextColumn::hash(size_t begin, size_t end, CellWork& work) {
  uint32_t* counts = &block_counts_[begin / TASK_ROWS * parts_];
  for (size_t i = begin; i < end; i += CELL_BLOCK) {
    for (size_t k = i, e = std::min(end, i + CELL_BLOCK); k < e; ++k) {
      if (cells_[k].empty()) {
        marks_[k] = 0;
        continue;
      }
      const uint32_t h = text_hash(cells_[k]) | 1;
      marks_[k] = h;
      ++counts[part_of(h)];
    }
    if (work.block_done()) return;
  }
}

// The rows of one part, in order, through a table of (hash, row) pairs of
// that part alone: a text's first row is then the first of its part. The
// table's slots are asked for some rows ahead, so that a column of many
// texts does not wait on memory at every row.
void TextColumn::find_firsts(size_t part, CellWork& work) {
  struct Slot {
    uint32_t hash = 0;
    uint32_t row = 0;  // one more than the row; 0 for none
  };
  constexpr size_t AHEAD = 16;
  const size_t rows = rows_;
  // With one part, each row's first row takes the place of its hash, which
  // no later row reads: the column needs no list of them beside the marks.
  const bool in_place = parts_ == 1;
  std::vector<uint32_t>& out = part_firsts_[part];
  size_t count = 0;
  for (size_t b = part; b < block_counts_.size(); b += parts_) count += block_counts_[b];
  if (!in_place) out.reserve(count);
  auto put = [&](size_t i, uint32_t first) {
    if (in_place) marks_[i] = first;
    else out.push_back(first);
  };
  auto mine = [&](size_t i) { return marks_[i] != 0 && part_of(marks_[i]) == part; };
  std::vector<Slot> slots(1024);
  size_t used = 0;
  auto grow = [&] {
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(2 * slots.size()));
    const size_t mask = slots.size() - 1;
    for (const Slot& s : old) {
      if (s.row == 0) continue;
      size_t i = s.hash & mask;
      while (slots[i].row != 0) i = (i + 1) & mask;
      slots[i] = s;
    }
  };
  for (size_t i = 0; i < rows; ++i) {
    // A part looks at every row: its share of the blocks is told as it goes.
    if (i % (CELL_BLOCK * parts_) == CELL_BLOCK * parts_ - 1 && work.block_done()) return;
    if (i + AHEAD < rows && mine(i + AHEAD)) __builtin_prefetch(&slots[marks_[i + AHEAD] & (slots.size() - 1)]);
    if (!mine(i)) continue;
    if (2 * (used + 1) > slots.size()) grow();
    const uint32_t h = marks_[i];
    const size_t mask = slots.size() - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
      Slot& s = slots[at];
      if (s.row == 0) {
        s = {h, uint32_t(i + 1)};
        ++used;
        put(i, uint32_t(i + 1));
        break;
      }
      if (s.hash == h && same_text(cells_[s.row - 1], cells_[i])) {
        put(i, s.row);
        break;
      }
    }
  }
  part_distinct_[part] = used;
}

// The first rows of a block, taken from the parts where its cells fell in
// place of their hashes, and a character vector for each row that is its
// text's first.
void TextColumn::make_firsts(size_t begin, size_t end, CellWork& work) {
  const size_t block = begin / TASK_ROWS;
  std::vector<const uint32_t*> from(parts_);
  for (size_t p = 0; p < parts_; ++p) {
    size_t at = 0;
    for (size_t b = 0; b < block; ++b) at += block_counts_[b * parts_ + p];
    from[p] = part_firsts_[p].data() + at;
  }
  for (size_t i = begin; i < end; i += CELL_BLOCK) {
    for (size_t k = i, e = std::min(end, i + CELL_BLOCK); k < e; ++k) {
      const uint32_t h = marks_[k];
      const uint32_t first = h == 0 || parts_ == 1 ? h : *from[part_of(h)]++;
      marks_[k] = first;
      if (first == k + 1) items_[k] = text_to_char_vector(cells_[k]);
    }
    if (work.block_done()) return;
  }
}

void TextColumn::share_repeats(size_t begin, size_t end, const Item& empty, CellWork& work) {
  for (size_t i = begin; i < end; i += CELL_BLOCK) {
    for (size_t k = i, e = std::min(end, i + CELL_BLOCK); k < e; ++k) {
      const uint32_t first = marks_[k];
      if (first == 0) items_[k] = empty;
      else if (first != k + 1) items_[k] = items_[first - 1];
    }
    if (work.block_done()) return;
  }
}

// Four steps: the cells' hashes (by blocks of rows); each text's first row
// (in as many parts of the hashes as there are threads, a part's rows in
// order); a character vector for each first row (by blocks); the other rows
// sharing their first's (by blocks, or in one task when the texts are few,
// as their few vectors would pass between threads at every row).
Result<Item> TextColumn::build(const Item& empty, const CallContext& ctx) {
  rows_ = cells_.size();
  CellWork work(ctx, rows_);
  struct Span {
    size_t begin, end;
  };
  auto by_rows = [&](bool whole_if_few) {
    std::vector<Span> tasks;
    if (whole_if_few && distinct_ < TASK_ROWS) return std::vector<Span>{{0, rows_}};
    for (size_t b = 0; b < rows_; b += TASK_ROWS) tasks.push_back({b, std::min(rows_, b + TASK_ROWS)});
    return tasks;
  };
  auto run = [&](const std::vector<Span>& tasks, auto step) {
    return work.run(tasks.size(), [&](size_t t) { step(tasks[t]); });
  };
  parts_ = rows_ >= TASK_ROWS ? work.threads() : 1;
  marks_.reset(new uint32_t[rows_]);
  block_counts_.assign((rows_ + TASK_ROWS - 1) / TASK_ROWS * parts_, 0);
  part_firsts_.resize(parts_);
  part_distinct_.assign(parts_, 0);
  const std::vector<Span> blocks = by_rows(false);
  TRY(run(blocks, [&](const Span& s) { hash(s.begin, s.end, work); }));
  TRY(work.run(parts_, [&](size_t part) { find_firsts(part, work); }));
  for (size_t n : part_distinct_) distinct_ += n;
  items_.resize(rows_);
  TRY(run(blocks, [&](const Span& s) { make_firsts(s.begin, s.end, work); }));
  cells_ = {};
  part_firsts_ = {};
  TRY(run(by_rows(true), [&](const Span& s) { share_repeats(s.begin, s.end, empty, work); }));
  marks_.reset();
  return call_result(array_with_text_fill(Dims{rows_}, std::exchange(items_, {})), ctx, "invalid CSV column");
}

// A cell of a column read as numbers that is neither a number nor missing;
// the row is the record's number in the text, the header counted.
Result<Item> invalid_number(const CellRules& rules, size_t row, size_t column, std::string_view cell,
                            const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Domain,
                    fmt::format("CSV row {}, column {}: invalid number {}", row + 1 + (rules.has_header ? 1 : 0),
                                column + 1, quoted_cell(cell)));
}

// The cells of one column typed by the general rule: numbers and missing
// cells as items, or texts.
Result<Item> type_column(const CellRules& rules, const std::vector<std::string_view>& cells, size_t column,
                         bool forced_numeric, const CallContext& ctx) {
  const size_t rows = cells.size();
  const Dims dims{rows};
  std::vector<bool> absent(rows);
  std::vector<Item> items;
  items.reserve(rows);
  std::optional<size_t> first_bad;  // the first cell that is neither a number nor missing
  bool any_number = false;
  for (size_t i = 0; i < rows; ++i) {
    TRY(poll_every_block(i, ctx));
    absent[i] = rules.is_missing(cells[i]);
    std::optional<Item> number = absent[i] ? std::nullopt : parse_csv_number(rules.settings, cells[i]);
    if (number) {
      any_number = true;
      items.push_back(std::move(*number));
    } else {
      if (!absent[i] && !first_bad) first_bad = i;
      items.push_back(rules.fill);
    }
  }
  if (forced_numeric || (any_number && !first_bad)) {
    if (first_bad) return invalid_number(rules, *first_bad, column, cells[*first_bad], ctx);
    return call_result(numeric_vector_from_items(dims, std::move(items), &absent, Item::integer(0)), ctx,
                       "invalid CSV column");
  }
  items = {};
  TextColumn texts;
  texts.reserve(rows);
  for (size_t i = 0; i < rows; ++i) texts.push(absent[i] ? std::string_view() : cells[i]);
  return texts.build(rules.empty, ctx);
}

// A column typed as its cells are read. Integers and floats go straight into
// their stores and texts into their vectors; a cell that does not fit the
// column so far changes its kind, and where the cells before it are needed
// again (texts of numbers, or a column for the general rule: an integer
// beyond 64 bits, a float among integers that a float cannot hold) they are
// read again once the table is read.
class ColumnBuilder {
 public:
  enum class State : uint8_t { Undecided, Integers, Floats, Texts, Reread, Invalid };

  ColumnBuilder(bool forced_text, bool forced_numeric)
      : state_(forced_text ? State::Texts : State::Undecided), forced_numeric_(forced_numeric) {}

  State state() const { return state_; }
  // Rows below this held numbers whose texts are to be read again.
  size_t texts_to_reread() const { return reread_texts_; }

  void reserve(size_t rows) {
    expected_ = rows;
    if (state_ == State::Integers) ints_.reserve(rows);
    if (state_ == State::Floats) floats_.reserve(rows);
    if (state_ == State::Texts) texts_.reserve(rows);
    if (state_ == State::Undecided || state_ == State::Integers || state_ == State::Floats) missing_.reserve(rows);
  }

  void add(std::string_view cell, const CellRules& rules) {
    const size_t row = rows_++;
    switch (state_) {
      case State::Texts: return text(cell, rules);
      case State::Reread:
      case State::Invalid: return;
      default: break;
    }
    const bool absent = rules.is_missing(cell);
    missing_.push_back(absent);
    if (absent) {
      ++absent_;
      if (state_ == State::Integers) ints_.push_back(0);
      if (state_ == State::Floats) floats_.push_back(*rules.fill_float);
      return;
    }
    const std::optional<Item> n = parse_csv_number(rules.settings, cell);
    if (!n) {
      if (forced_numeric_) return invalid(row, cell);
      to_texts(row);
      return text(cell, rules);
    }
    if (n->is(Tag::Integer)) {
      if (state_ == State::Floats) {
        if (const std::optional<double> x = exact_float(*n)) return floats_.push_back(*x);
        return reread();
      }
      if (state_ == State::Undecided) {
        state_ = State::Integers;
        ints_.reserve(std::max(expected_, row + 1));
        ints_.fill_n(row, 0);
      }
      return ints_.push_back(n->as_int());
    }
    if (!n->is(Tag::Float)) return reread();  // an integer beyond 64 bits
    const double x = n->as_f64();
    if (state_ != State::Floats && !to_floats(x, rules)) return reread();
    floats_.push_back(x);
  }

  // The cell of a row below texts_to_reread(), read again.
  void reread_text(size_t row, std::string_view cell, const CellRules& rules) {
    if (!rules.is_missing(cell)) texts_.set(row, cell);
  }

  // The column, given the cells of a column read again for the general rule.
  Result<Item> finish(size_t column, const CellRules& rules, const std::vector<std::string_view>& reread,
                      const CallContext& ctx) {
    const Dims dims{rows_};
    switch (state_) {
      case State::Reread: return type_column(rules, reread, column, forced_numeric_, ctx);
      case State::Invalid: return invalid_number(rules, bad_row_, column, bad_text_, ctx);
      case State::Texts: return texts_.build(rules.empty, ctx);
      case State::Undecided: {
        // Missing cells only: texts, or fill values in a column read as numbers.
        std::vector<Item> items(rows_, forced_numeric_ ? rules.fill : rules.empty);
        if (!forced_numeric_) return call_result(array_with_text_fill(dims, std::move(items)), ctx, "invalid CSV column");
        return call_result(numeric_vector_from_items(dims, std::move(items), &missing_, Item::integer(0)), ctx,
                           "invalid CSV column");
      }
      case State::Floats: {
        floats_.shrink_to_fit();
        std::optional<Item> built = array_from_f64s(dims, std::move(floats_));
        return call_result(built ? KindResult<Item>(std::move(*built)) : kind_error(ErrorCode::Limit), ctx,
                           "invalid CSV column");
      }
      case State::Integers: return integers(dims, rules, ctx);
    }
    internal_fault("a CSV column in no state");
  }

 private:
  void text(std::string_view cell, const CellRules& rules) {
    texts_.push(rules.is_missing(cell) ? std::string_view() : cell);
  }

  void invalid(size_t row, std::string_view cell) {
    state_ = State::Invalid;
    bad_row_ = row;
    bad_text_ = cell;
    release();
  }
  void reread() {
    state_ = State::Reread;
    release();
  }
  void release() {
    ints_ = {};
    floats_ = {};
    missing_ = {};
  }

  // Rows before this one that held numbers keep a place for their texts.
  void to_texts(size_t row) {
    reread_texts_ = state_ == State::Undecided ? 0 : row;
    release();
    state_ = State::Texts;
    texts_.reserve(std::max(expected_, row + 1));
    texts_.assign(row);
  }

  // The first float of the column: a finite one makes a float vector of a
  // column whose integers and fill a float holds exactly.
  bool to_floats(double first, const CellRules& rules) {
    if (!std::isfinite(first) || !rules.fill_float) return false;
    Buf<double> floats(std::max(expected_, rows_));
    for (size_t i = 0; i + 1 < rows_; ++i) {
      if (missing_[i]) {
        floats.push_back(*rules.fill_float);
        continue;
      }
      const std::optional<double> x = exact_float(Item::integer(ints_[i]));
      if (!x) return false;
      floats.push_back(*x);
    }
    ints_ = {};
    floats_ = std::move(floats);
    state_ = State::Floats;
    return true;
  }

  // Integers, their missing cells holding the fill: the narrowest integer
  // store under an integer fill, the sentinel store under an infinite or NaN
  // one, else the items road.
  Result<Item> integers(const Dims& dims, const CellRules& rules, const CallContext& ctx) {
    const Item& fill = rules.fill;
    if (absent_ == 0 || fill.is(Tag::Integer)) {
      if (absent_ > 0)
        for (size_t i = 0; i < rows_; ++i)
          if (missing_[i]) ints_[i] = fill.as_int();
      return call_result(array_from_i64s(dims, std::move(ints_)), ctx, "invalid CSV column");
    }
    bool sentinels = fill.is(Tag::Float) && !std::isfinite(fill.as_f64());
    for (size_t i = 0; i < rows_ && sentinels; ++i) sentinels = missing_[i] || !is_sentinel_value(ints_[i]);
    if (sentinels) {
      const int64_t mark = sentinel_of_f64(fill.as_f64());
      for (size_t i = 0; i < rows_; ++i)
        if (missing_[i]) ints_[i] = mark;
      return call_result(array_try_new(dims, Storage::integers(std::move(ints_), true)), ctx, "invalid CSV column");
    }
    std::vector<Item> items;
    items.reserve(rows_);
    for (size_t i = 0; i < rows_; ++i) {
      TRY(poll_every_block(i, ctx));
      items.push_back(missing_[i] ? fill : Item::integer(ints_[i]));
    }
    return call_result(numeric_vector_from_items(dims, std::move(items), &missing_, Item::integer(0)), ctx,
                       "invalid CSV column");
  }

  State state_;
  bool forced_numeric_;
  size_t rows_ = 0, absent_ = 0, expected_ = 0;
  Buf<int64_t> ints_;
  Buf<double> floats_;
  std::vector<bool> missing_;  // one per row, while the column may be numeric
  TextColumn texts_;
  size_t reread_texts_ = 0;
  size_t bad_row_ = 0;
  std::string bad_text_;
};

struct Selection {
  std::vector<bool> text, numeric;
};

Result<Selection> select_columns(const CsvSettings& settings, size_t count, const std::vector<Text>* headers,
                                 const CallContext& ctx) {
  Selection s;
  s.text = TRY(csv_column_selection(settings, "text_columns", count, headers, ctx));
  s.numeric = TRY(csv_column_selection(settings, "numeric_columns", count, headers, ctx));
  return s;
}

}  // namespace

Result<Item> system_csv(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  // A byte vector's bytes are found UTF-8 once; each text cell is then decoded as it stands.
  const TextBytes input = TRY(text_bytes(right, ctx));
  if (std::optional<Utf8Fault> fault = input.from_bytes() ? utf8_fault(input.view()) : std::nullopt)
    return call_error(ctx, ErrorCode::Domain, "CSV " + fault->description());
  const std::string_view bytes = input.view();
  const CsvSettings settings = TRY(read_csv_options(left, true, ctx));
  const bool header = TRY(option_boolean(settings.options, "header", true, ctx));
  const Item fill = TRY(option_fill(settings.options, ctx));
  const std::vector<std::string> missing = TRY(missing_texts(settings.options, ctx));
  CellRules rules{settings, missing, fill, exact_float(fill)};
  CsvReader reader(bytes, settings.dialect);
  std::vector<Text> headers;
  std::vector<ColumnBuilder> columns;
  std::optional<Selection> selection;
  // A selection's failure is told once every record has been read.
  std::optional<EvalError> selection_error;
  size_t width = 0, rows = 0, data_start = 0, max_rows = 0;
  bool has_header = false;
  for (bool first = true;; first = false) {
    TRY(call_poll(ctx));
    const CsvReader::Step step = reader.next();
    if (step == CsvReader::Step::End) break;
    if (step == CsvReader::Step::WidthMismatch)
      return call_error(ctx, ErrorCode::Length, "CSV " + reader.width_message());
    const std::span<const std::string_view> fields = reader.fields();
    if (first) {
      width = fields.size();
      max_rows = width > 0 ? MAX_ITEMS / width : SIZE_MAX;
      has_header = rules.has_header = header;
      if (header)
        for (std::string_view f : fields) headers.push_back(make_text(f));
      Result<Selection> s = select_columns(settings, width, header ? &headers : nullptr, ctx);
      if (!s) {
        selection_error = std::move(s.error());
      } else {
        selection = std::move(*s);
        columns.reserve(width);
        for (size_t j = 0; j < width; ++j) columns.emplace_back(selection->text[j], selection->numeric[j]);
      }
      if (header) {
        data_start = reader.position();
        continue;
      }
    }
    if (rows + 1 > max_rows)
      return call_error(ctx, ErrorCode::Limit, "CSV table is too large");
    if (!selection_error)
      for (size_t j = 0; j < width; ++j) columns[j].add(fields[j], rules);
    if (++rows == ESTIMATE_AFTER && !selection_error) {
      const double per_row = double(reader.position() - data_start) / double(rows);
      const double guess = double(rows) + double(bytes.size() - reader.position()) / per_row * 1.1 + 64;
      const size_t expected = size_t(std::min(guess, double(MAX_ITEMS / std::max<size_t>(width, 1))));
      for (ColumnBuilder& c : columns) c.reserve(expected);
    }
  }
  if (!selection && !selection_error) {
    // No record at all: the selectors still name columns of none.
    Result<Selection> s = select_columns(settings, 0, nullptr, ctx);
    if (!s) return std::unexpected(std::move(s.error()));
  }
  if (selection_error) return std::unexpected(std::move(*selection_error));

  // The cells some columns need again: every cell of those for the general
  // rule, the texts of the numbers of those that became text columns.
  std::vector<std::vector<std::string_view>> reread(width);
  size_t reread_rows = 0;
  for (const ColumnBuilder& c : columns)
    reread_rows = std::max(reread_rows, c.state() == ColumnBuilder::State::Reread ? rows : c.texts_to_reread());
  CsvReader again(bytes, settings.dialect);
  if (reread_rows > 0) {
    for (size_t j = 0; j < width; ++j)
      if (columns[j].state() == ColumnBuilder::State::Reread) reread[j].reserve(rows);
    if (has_header) again.next();
    for (size_t row = 0; row < reread_rows; ++row) {
      TRY(call_poll(ctx));
      again.next();
      const std::span<const std::string_view> fields = again.fields();
      for (size_t j = 0; j < width; ++j) {
        ColumnBuilder& c = columns[j];
        if (c.state() == ColumnBuilder::State::Reread) reread[j].push_back(fields[j]);
        else if (row < c.texts_to_reread()) c.reread_text(row, fields[j], rules);
      }
    }
  }

  std::vector<Item> results;
  results.reserve(width);
  for (size_t j = 0; j < width; ++j) {
    TRY(call_poll(ctx));
    if (selection->text[j] && selection->numeric[j])
      return call_error(ctx, ErrorCode::Domain, "CSV column selected as both text and numeric");
    results.push_back(TRY(columns[j].finish(j, rules, reread[j], ctx)));
    columns[j] = ColumnBuilder(false, false);
    reread[j] = {};
  }
  if (!has_header)
    return call_result(array_from_items_or_empty(Dims{width}, std::move(results), rules.empty), ctx,
                       "invalid CSV column");
  return call_result(keyed_vector_from_iter(std::move(headers), std::move(results)), ctx,
                     "CSV headers must be unique");
}

}  // namespace kavrel
