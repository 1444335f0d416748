// ⍕Y, the display's text of Y, and D⍕Y, numbers in fixed columns: D digits
// after the point, or exponent notation with |D| significant digits for a
// negative D, in widths given or chosen.
#include <charconv>
#include <cmath>

#include "array/elements.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "display/format.hpp"
#include "display/poll.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"
#include "number/text.hpp"
#include "primitive/characters.hpp"
#include "primitive/entries.hpp"

namespace kavrel {

namespace {

// The integers of a format argument (widths and digit counts).
Result<std::vector<int64_t>> elements_format_spec(const Item& value, const SourceSpan& span) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> Result<int64_t> {
    if (!e.is_number()) return fail(span, ErrorCode::Domain, "expected numeric elements");
    KindResult<int64_t> r = item_to_integer(e);
    if (!r) return fail(span, r.error(), "format specification must be integral");
    return *r;
  });
}

constexpr const char* OUTSIDE_FLOATS = "value is outside floating-point range";
// The float formatter's reach: more digits than this are refused.
constexpr int64_t PRECISION_LIMIT = 65536;

// Replaces each '-' byte, so the sign of a number and the sign of its exponent both change. "¯"
// takes two bytes in UTF-8, so afterwards the byte length no longer equals the number of
// characters; format_spec therefore measures fields with utf8_count.
void minus_to_high_minus(std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '-') out += "¯";
    else out += c;
  }
  text = std::move(out);
}

// The exact value times 10^p rounded half away from zero, with the point p
// digits from the right.
std::string exact_decimal(const Rational& q, int64_t p) {
  // p must not be negative. The absolute value is scaled so that adding one half and taking the
  // floor rounds half away from zero on both sides: −5/2 with p = 0 becomes 5/2 + 1/2 = 3 and ends
  // as "-3".
  const Rational scaled = q.abs() * Rational(pow_ui(BigInt(10), (unsigned long)p));
  BigInt r = (scaled + Rational::from_i64_pair(1, 2)).floor();
  std::string digits = r.to_decimal();
  // Zeros are added until one digit stands before the point: 1/20 with p = 2 scales to 5, "5" is
  // padded to "005", and the point makes it "0.05".
  if (digits.size() <= size_t(p)) digits.insert(0, size_t(p) + 1 - digits.size(), '0');
  if (p > 0) digits.insert(digits.size() - size_t(p), ".");
  // The sign also depends on the rounded r, so −1/1000 with p = 2 is written "0.00" without a
  // minus.
  if (q.sign() < 0 && r.sign() != 0) digits.insert(0, "-");
  return digits;
}

// digits must not be negative, since it sizes the buffer. The extra 400 bytes cover the sign, the
// point and the up to 309 integer digits that a double has in fixed form.
std::string chars_of(double w, std::chars_format form, int digits) {
  std::string buf(size_t(digits) + 400, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), w, form, digits);
  KV_CHECK(r.ec == std::errc(), "float text of a specified format");
  // A copy of the text alone: the buffer's room would stay with every field.
  return std::string(buf.data(), r.ptr);
}

// "1.2e+03" → "1.2ₑ3", "1e-05" → "1ₑ-5".
std::string exponent_form(std::string text) {
  const size_t e = text.find('e');
  KV_CHECK(e != std::string::npos, "exponent text without its mark");
  std::string mantissa = text.substr(0, e), exponent = text.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  // Leading zeros go, but an exponent of nothing but zeros, as in "1e+00", must keep one digit and
  // becomes "0".
  const size_t nonzero = exponent.find_first_not_of('0');
  exponent = nonzero == std::string::npos ? "0" : exponent.substr(nonzero);
  return mantissa + "ₑ" + (negative ? "-" : "") + exponent;
}

// Rounds w in decimal before writing it, so that a tie goes away from zero as in exact_decimal:
// 2.5 with p = 0 gives 3, where to_chars alone would give 2. For negative p the scale keeps |p|
// significant digits: 1234 with p = −2 has scale 10^(2−3−1) = 0.01, rounds 12.34 to 12, returns to
// 1200 and is written "1.2ₑ3". Zero has no logarithm, so its exponent is set by hand.
std::string float_field(double w, int64_t p) {
  const double scale =
      p >= 0 ? std::pow(10.0, double(p))
             : std::pow(10.0, double(-p - (w == 0.0 ? -1 : int64_t(std::floor(std::log10(std::fabs(w))))) - 1));
  // The rounding is skipped where it cannot work: the power may have underflowed to zero or
  // overflowed to infinity, and from 1e16 upwards a double has no fraction left to round.
  if (scale > 0 && std::isfinite(scale) && std::fabs(w * scale) < 1e16) w = std::round(w * scale) / scale;
  if (w == 0.0) w = 0.0;  // a negative zero is written as zero
  return p >= 0 ? chars_of(w, std::chars_format::fixed, int(p))
                : exponent_form(chars_of(w, std::chars_format::scientific, int(-p - 1)));
}

// The column of each format pair, with its running width.
struct Column {
  // In characters, at least 1. An automatic column starts at 1 and grows while the fields are
  // made.
  int64_t width;
  // Negative means exponent notation, and also that the field is aligned to the left.
  int64_t precision;
  bool automatic;
};

}  // namespace

// Formats one number. Exact numbers with p ≥ 0 stay in rational arithmetic, so large integers keep
// all their digits; everything else goes through a double, including exact numbers in exponent
// notation. Infinities and NaN ignore p and return the text of number_text as it is.
Result<std::string> format_numbers(const Item& number, int64_t p, const CallContext& ctx) {
  if (number.is(Tag::Complex)) return call_error(ctx, ErrorCode::Domain, "specified format requires real numbers");
  if (number.is(Tag::Float) && !std::isfinite(number.as_f64())) return number_text(number);
  std::string text;
  if (p >= 0 && number.is_exact()) {
    text = exact_decimal(number.is(Tag::Rational) ? number.as_rational()
                                                  : Rational(number.is(Tag::Boolean) ? int64_t(number.as_bool())
                                                                                     : number.as_int()),
                         p);
  } else {
    double w = real_number_f64(number);
    // Float infinities have already returned above, so an infinite w here means a rational too
    // large for a double.
    if (number.is(Tag::Rational) && std::isinf(w)) return call_error(ctx, ErrorCode::Domain, OUTSIDE_FLOATS);
    text = float_field(w, p);
  }
  minus_to_high_minus(text);
  return text;
}

Result<Item> entry::format(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  // TRY takes off only the outer result of polled_display; the inner one still holds the outcome
  // of format_as_text, which call_result turns into this call's error.
  KindResult<Item> text = TRY(polled_display(ctx.session.control, ctx.span, [&] { return format_as_text(y); }));
  return call_result(std::move(text), ctx, "formatted array is too large");
}

// Works in two passes: the first turns every element into text and lets automatic columns find
// their width, the second lays the fields out in a buffer whose size is then known. d is
// dereferenced without a test because the dispatch has checked the valence.
Result<Item> entry::format_spec(const MaybeLeft& d, const Item& y, MaybeAxis, const CallContext& ctx) {
  if (value_rank(*d) >= 2) return call_error(ctx, ErrorCode::Rank, "format specification must be a unit or vector");
  const std::vector<int64_t> spec = TRY(elements_format_spec(*d, ctx.span));
  const auto dims = value_dims(y);
  const uint64_t c = dims.empty() ? 1 : dims.back();
  const size_t n = spec.size();
  // With three columns the accepted lengths are 1, 2 and 6. A y with no columns also accepts an
  // empty specification.
  if (!(n == 1 || n == 2 || n == 2 * c))
    return call_error(ctx, ErrorCode::Length, "format needs precision, a width/precision pair, or pairs per column");
  // The fill is tested because an empty y has no elements for the loop below to reject.
  if (!fill_item(y).is_number()) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
  // At least 1, so that an excessive width is refused even when y is empty.
  const uint64_t count = std::max<uint64_t>(value_count(y), 1);
  std::vector<Column> columns;
  for (const ColumnFormat& f : format_column_pairs(spec, 0, size_t(c))) {
    TRY(call_poll(ctx));
    if (f.width < 0) return call_error(ctx, ErrorCode::Domain, "format width must be nonnegative");
    // Must come before the negation below: once precision is known to lie in −65536 … 65535,
    // −f.precision cannot overflow.
    if (f.precision >= PRECISION_LIMIT || f.precision < -PRECISION_LIMIT)
      return call_error(ctx, ErrorCode::Limit, "format precision is too large");
    const uint64_t widest = uint64_t(std::max({f.width, f.precision < 0 ? -f.precision : f.precision, int64_t(1)}));
    uint64_t total;
    if (__builtin_mul_overflow(count, widest, &total) || total > MAX_ITEMS)
      return call_error(ctx, ErrorCode::Limit, "format exceeds array limits");
    columns.push_back(Column{std::max<int64_t>(f.width, 1), f.precision, f.width == 0});
  }
  std::vector<std::string> fields;
  fields.reserve(value_count(y));
  for (size_t i = 0; i < value_count(y); i++) {
    TRY(call_poll(ctx));
    const Item e = value_ravel_item(y, i);
    if (!e.is_number()) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
    // Elements come in row-major order, so the remainder by c is the column. c is not zero here,
    // because y has an element.
    Column& col = columns[i % c];
    fields.push_back(TRY(format_numbers(e, col.precision, ctx)));
    // The extra one is the blank that separates columns: a longest field of "12.50" gives width 6.
    if (col.automatic) col.width = std::max(col.width, int64_t(utf8_count(fields.back())) + 1);
  }
  // The last axis of y is replaced by the sum of the widths: a 2 × 3 array with columns 6, 6 and 8
  // wide gives 2 × 20. A scalar has no axis to replace and gives a vector.
  uint64_t line = 0;
  for (const Column& col : columns) line += uint64_t(col.width);
  Dims result(dims.begin(), dims.end());
  if (result.empty()) result.push_back(line);
  else result.back() = line;
  // Checked again because automatic widths were not known when the columns were checked above.
  KindResult<uint64_t> size = element_count_checked(result);
  if (!size) return call_error(ctx, size.error(), "formatted result is too large");
  const size_t total = size_t(*size);
  Buf<char32_t> text(total);
  // A width may run to the array limit: the padding is written a block at a time between looks.
  auto repeat = [&](char32_t ch, size_t k) -> Result<void> {
    while (k > 0) {
      const size_t part = std::min<size_t>(k, POLL_BLOCK_ELEMENTS);
      text.fill_n(part, ch);
      k -= part;
      TRY(call_poll(ctx));
    }
    return {};
  };
  for (size_t i = 0; i < fields.size(); i++) {
    TRY(call_poll(ctx));
    const Column& col = columns[i % c];
    const size_t w = size_t(col.width), len = utf8_count(fields[i]);
    // Only a column of given width can be too narrow. The whole field becomes stars rather than a
    // cut number: "12.5" in width 3 gives "***".
    if (len > w) {
      TRY(repeat(U'*', w));
      continue;
    }
    const size_t pad = w - len;
    const bool left_aligned = col.precision < 0;
    // Fixed notation puts all padding in front. Exponent notation puts it behind, except for one
    // leading blank in an automatic column: "1.2ₑ3" gets three trailing blanks in a given width of
    // 8, but one in front and none behind in an automatic width of 6. An automatic width exceeds
    // each of its fields by at least one, so the count of trailing blanks cannot wrap.
    const size_t before = !left_aligned ? pad : col.automatic ? 1 : 0;
    TRY(repeat(U' ', before));
    utf8_for_each(fields[i], [&](char32_t ch) { text.push_back(ch); });
    TRY(repeat(U' ', w - before - len));
  }
  return call_result(array_try_new(std::move(result), Storage::characters(std::move(text))), ctx,
                     "invalid formatted result");
}

// Gives the pairs for columns first up to but not including end. A single number is a precision
// with width 0, which format_spec takes as automatic; two numbers serve every column; otherwise
// column k reads its own pair, so 8 2 10 3 gives column 1 width 10 and precision 3. k counts from
// the start of the array, not from first.
std::vector<ColumnFormat> format_column_pairs(std::span<const int64_t> spec, size_t first, size_t end) {
  std::vector<ColumnFormat> out;
  if (end <= first) return out;
  out.reserve(end - first);
  for (size_t k = first; k < end; k++) {
    if (spec.size() == 1) {
      out.push_back(ColumnFormat{0, spec[0]});
    } else if (spec.size() == 2) {
      out.push_back(ColumnFormat{spec[0], spec[1]});
    } else {
      KV_CHECK(2 * k + 1 < spec.size(), "format pairs fewer than the columns");
      out.push_back(ColumnFormat{spec[2 * k], spec[2 * k + 1]});
    }
  }
  return out;
}

}  // namespace kavrel
