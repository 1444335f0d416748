// The written form of numbers, and number literals read back into items.
#include "number/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "number/convert.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr std::string_view HIGH_MINUS = "\u00AF";
constexpr std::string_view INFINITY_SIGN = "\u221E";
constexpr std::string_view EXACT_MARK = "\u2093";     // ₓ
constexpr std::string_view RATIONAL_MARK = "\u1D63";  // ᵣ
constexpr std::string_view COMPLEX_MARK = "\u2C7C";   // ⱼ
constexpr std::string_view EXPONENT_MARK = "\u2091";  // ₑ

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// to_chars writes "1e+17" and "1e-07"; the language writes "1e17" and "1e-7".
std::string tidy_exponent(std::string_view s) {
  size_t e = s.find('e');
  KV_CHECK(e != std::string_view::npos, "exponent notation");
  std::string out(s.substr(0, e + 1));
  size_t i = e + 1;
  // A minus is kept and a plus dropped. The zeros after it are then skipped only while another
  // digit follows, so an exponent of "00" still leaves "0".
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    i++;
  }
  while (i + 1 < s.size() && s[i] == '0') i++;
  out.append(s.substr(i));
  return out;
}

// An optional single sign then at least one decimal digit.
bool is_signed_digits(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
  if (i == s.size()) return false;
  for (; i < s.size(); i++)
    if (!is_digit(s[i])) return false;
  return true;
}

// Checks the whole text before converting, so from_decimal sees only digits with an optional '-'.
// The check also refuses empty text, which makes reading s[0] valid.
std::optional<BigInt> read_big_integer(std::string_view s) {
  if (!is_signed_digits(s)) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  return BigInt::from_decimal(s);
}

// Folds only the ASCII letters of s; the second argument must already be in lower case.
bool equals_ignoring_case(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// from_chars leaves the value alone when the nearest float is out of range;
// the nearest float is then an infinity or a zero of the text's sign.
double out_of_range_value(bool negative, bool overflow) {
  double v = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  // Negating also keeps the sign of an underflow, giving a negative zero.
  return negative ? -v : v;
}

// A decimal float: sign, digits with an optional point (one side may be
// empty), an optional exponent; or inf, infinity, nan in any letter case.
std::optional<double> read_float(std::string_view s) {
  // The text is walked once by hand to check its grammar and to find its order of magnitude. Only
  // then does from_chars produce the value, and the magnitude is needed only if it reports a
  // result out of range.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    negative = s[i] == '-';
    i++;
  }
  std::string_view body = s.substr(i);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // The sign of a NaN is accepted and dropped.
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Decimal position of the leading nonzero digit, to tell overflow from underflow.
  int64_t lead = 0;
  bool nonzero = false;
  size_t int_digits = 0, frac_digits = 0;
  // Digits after the first nonzero one raise the position, so "1200" ends with lead 3, as in
  // 1.2e3. Leading zeros leave it at 0.
  for (; i < s.size() && is_digit(s[i]); i++, int_digits++) {
    if (nonzero) {
      lead++;
    } else if (s[i] != '0') {
      nonzero = true;
      lead = 0;
    }
  }
  if (i < s.size() && s[i] == '.') {
    for (i++; i < s.size() && is_digit(s[i]); i++, frac_digits++) {
      if (!nonzero && s[i] != '0') {
        nonzero = true;
        // For "0.005" two fraction digits come before the 5, giving −3, as in 5e-3.
        lead = -int64_t(frac_digits) - 1;
      }
    }
  }
  // One side of the point may be empty but not both, so "." and "e5" are refused.
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) exp_negative = s[i++] == '-';
    size_t first = i;
    // The exponent stops growing once it reaches 10^9, so it stays below 10^10 and cannot overflow
    // however many digits follow. The remaining digits are still consumed, so the end check below
    // holds.
    for (; i < s.size() && is_digit(s[i]); i++)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    if (i == first) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  // from_chars accepts a leading '-' but not a '+', so a plus is stepped over. s is not empty
  // here, as at least one digit was found.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  const char* last = s.data() + s.size();
  double v = 0;
  auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
  // The power of ten of the leading digit decides the direction: "0.001e400" has −3 + 400 = 397
  // and becomes infinity, "1e-400" has −400 and becomes zero.
  if (ec == std::errc::result_out_of_range) return out_of_range_value(negative, nonzero && lead + exponent >= 0);
  if (ec != std::errc() || end != last) return std::nullopt;
  return v;
}

}  // namespace

void negative_sign_text(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '-') out += HIGH_MINUS;
    else out += c;
  }
}

std::string float_to_text(std::string_view exponent_text) {
  size_t e = exponent_text.find_first_of("eE");
  KV_CHECK(e != std::string_view::npos, "exponent notation");
  std::string out(exponent_text.substr(0, e));
  out += EXPONENT_MARK;
  out.append(exponent_text.substr(e + 1));
  return out;
}

// Appends the text to out without clearing it. NaN and the infinities have their own signs and
// must be handled first, since the range test below is meant for finite values.
void write_float_text(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "$n";
    return;
  }
  if (std::isinf(x)) {
    if (x < 0) out += HIGH_MINUS;
    out += INFINITY_SIGN;
    return;
  }
  // Positional texts stay short inside this range: at most 17 significant
  // digits and six leading zeros.
  char buf[64];
  double a = std::fabs(x);
  // Zero is named apart because it lies under the lower bound. A negative zero keeps its sign and
  // is written as ¯0.
  if (x == 0 || (a >= 1e-6 && a < 1e17)) {
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    KV_CHECK(r.ec == std::errc(), "float text");
    negative_sign_text(out, std::string_view(buf, size_t(r.ptr - buf)));
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  KV_CHECK(r.ec == std::errc(), "float text");
  // The exponent is tidied first, then marked, and the minus signs are replaced last, so those of
  // the mantissa and the exponent are both covered: "-1.5e-07" becomes "-1.5e-7", "-1.5ₑ-7" and
  // finally "¯1.5ₑ¯7".
  negative_sign_text(out, float_to_text(tidy_exponent(std::string_view(buf, size_t(r.ptr - buf)))));
}

// Appends to the sink's string. The alternate flag changes only whole exact numbers, which then go
// without their ₓ; rationals, floats and complex numbers read the same either way.
bool write_number_text(const Item& number, NumberSink sink) {
  std::string& out = sink.out;
  switch (number.tag()) {
    case Tag::Boolean:
      out += number.as_bool() ? "$t" : "$f";
      return true;
    case Tag::Integer: {
      // An int64_t needs at most 20 characters with its sign, so the conversion cannot run out of
      // room and its error code is not looked at.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, number.as_int());
      negative_sign_text(out, std::string_view(buf, size_t(r.ptr - buf)));
      if (!sink.alternate) out += EXACT_MARK;
      return true;
    }
    case Tag::Rational: {
      const Rational& q = number.as_rational();
      negative_sign_text(out, q.numerator().to_decimal());
      // A rational with denominator 1 is written just like an integer. Otherwise the sign stands
      // on the numerator, and the denominator is written as it is.
      if (q.is_integer()) {
        if (!sink.alternate) out += EXACT_MARK;
      } else {
        out += RATIONAL_MARK;
        out += q.denominator().to_decimal();
      }
      return true;
    }
    case Tag::Float:
      write_float_text(out, number.as_f64());
      return true;
    case Tag::Complex: {
      Complex c = number.as_complex();
      write_float_text(out, c.re);
      out += COMPLEX_MARK;
      write_float_text(out, c.im);
      return true;
    }
    default:
      internal_fault("text of a non-number");
  }
}

// Rounds by printing n significant digits and reading them back, so the decimal text decides the
// result: 1234.5 with n = 3 prints as 1.23e+03 and gives 1230.
double float_round_digits(unsigned n, double x) {
  // From 17 digits on, the text identifies every double exactly, so rounding would change nothing.
  // Non-finite values have no digits to round. A zero n gets past this only for finite x, where
  // the check below stops it.
  if (n > 16 || !std::isfinite(x)) return x;
  KV_CHECK(n >= 1, "no significant digits");
  char buf[64];
  // The precision counts the digits after the point, one fewer than the significant digits.
  auto w = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, int(n - 1));
  KV_CHECK(w.ec == std::errc(), "float text");
  double v = 0;
  auto r = std::from_chars(buf, w.ptr, v, std::chars_format::scientific);
  // Rounding up near the top of the range leaves it ("2e308").
  if (r.ec == std::errc::result_out_of_range) return std::copysign(std::numeric_limits<double>::infinity(), x);
  KV_CHECK(r.ec == std::errc() && r.ptr == w.ptr, "float text read back");
  return v;
}

// Exact kinds have no digits to lose and come back as they are. The two parts of a complex number
// are rounded separately, each to n digits.
Item number_round_digits(const Item& number, unsigned n) {
  switch (number.tag()) {
    case Tag::Boolean:
    case Tag::Integer:
    case Tag::Rational:
      return number;
    case Tag::Float:
      return Item::real(float_round_digits(n, number.as_f64()));
    case Tag::Complex: {
      Complex c = number.as_complex();
      return Item::complex(float_round_digits(n, c.re), float_round_digits(n, c.im));
    }
    default:
      internal_fault("rounding a non-number");
  }
}

// Turns ¯ and ∞ into ASCII first, so that "¯∞" becomes "-inf" and the readers above need to know
// only one spelling. The text is then tried as complex, exact integer, rational and float, in that
// order, and the first mark found settles the kind: a later failure gives nullopt, not another
// attempt.
std::optional<Item> number_from_text(std::string_view s) {
  std::string t;
  t.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    std::string_view rest = s.substr(i);
    if (rest.starts_with(HIGH_MINUS)) {
      t += '-';
      i += HIGH_MINUS.size();
    } else if (rest.starts_with(INFINITY_SIGN)) {
      t += "inf";
      i += INFINITY_SIGN.size();
    } else {
      t += s[i++];
    }
  }
  std::string_view v = t;

  if (size_t j = v.find_first_of("jJ"); j != std::string_view::npos) {
    auto re = read_float(v.substr(0, j));
    auto im = read_float(v.substr(j + 1));
    if (!re || !im) return std::nullopt;
    // A zero imaginary part gives a real item, so "3j0" reads as the float 3.
    if (*im == 0) return Item::real(*re);
    return Item::complex(*re, *im);
  }

  std::optional<std::string_view> exact;
  if (v.ends_with('x')) exact = v.substr(0, v.size() - 1);
  else if (v.ends_with(EXACT_MARK)) exact = v.substr(0, v.size() - EXACT_MARK.size());
  // The mark commits the text to an exact integer, so "12x" is 12 while "1.5x" is refused and not
  // read as a float.
  if (exact) {
    auto n = read_big_integer(*exact);
    if (!n) return std::nullopt;
    return item_from_rational(Rational(*n));
  }

  // Both sides must be whole, as in "3r4", and either may carry a sign. A pair that
  // rational_item_from_pair turns down makes the whole text invalid.
  if (size_t r = v.find('r'); r != std::string_view::npos) {
    auto num = read_big_integer(v.substr(0, r));
    auto den = read_big_integer(v.substr(r + 1));
    if (!num || !den) return std::nullopt;
    auto q = rational_item_from_pair(*num, *den);
    if (!q) return std::nullopt;
    return std::move(*q);
  }

  auto x = read_float(v);
  if (!x) return std::nullopt;
  return Item::real(*x);
}

}  // namespace kavrel
