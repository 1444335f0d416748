#include "number/float_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace kavrel {

std::string format_float_trimmed(double v) {
  // From 2^53 on every float is whole and has no decimals to keep: its
  // shortest digits then zeros, never the binary value's expansion.
  if (std::isfinite(v) && std::fabs(v) >= 0x1p53) return positional_float_text(v);
  char buf[400];  // the largest double in %f form needs 309 digits and the decimals
  int n = std::snprintf(buf, sizeof buf, "%.10f", v);
  std::string s(buf, n > 0 ? size_t(n) : 0);
  // Only a fraction has zeros to trim: "inf", "nan" and integers without a point stay.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

namespace {

// The shortest digits that read back as x (finite), without the point, and
// the power of ten of the first: x = ±d1.d2…dn × 10^exp.
struct ShortestDigits {
  bool negative = false;
  char digits[JSON_FLOAT_TEXT_MAX];
  size_t count = 0;
  int exp = 0;
};

ShortestDigits shortest_digits(double x) {
  // The shortest round-trip digits come from the scientific form.
  char sci[JSON_FLOAT_TEXT_MAX];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  ShortestDigits d;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  const char* e = std::find(p, end, 'e');
  d.digits[d.count++] = *p;
  for (const char* q = p + 2; q < e; ++q) d.digits[d.count++] = *q;
  std::from_chars(e + 1 + (e[1] == '+'), end, d.exp);
  return d;
}

// The digits laid out without an exponent: zeros fill the places between
// the last digit and the point, and between the point and the first.
template <class Out>
Out positional_digits(const ShortestDigits& d, Out o, bool point) {
  if (d.exp >= 0) {
    const size_t whole = size_t(d.exp) + 1;
    for (size_t i = 0; i < whole; ++i) *o++ = i < d.count ? d.digits[i] : '0';
    if (d.count > whole) {
      *o++ = '.';
      o = std::copy(d.digits + whole, d.digits + d.count, o);
    } else if (point) {
      *o++ = '.';
      *o++ = '0';
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -d.exp - 1, '0');
    o = std::copy(d.digits, d.digits + d.count, o);
  }
  return o;
}

}  // namespace

size_t json_float_chars(double x, char (&out)[JSON_FLOAT_TEXT_MAX]) {
  const ShortestDigits d = shortest_digits(x);
  char* o = out;
  if (d.negative) *o++ = '-';
  const double mag = std::fabs(x);
  if (mag == 0 || (mag >= 1e-5 && mag < 1e16)) {
    o = positional_digits(d, o, true);
  } else {
    *o++ = d.digits[0];
    if (d.count > 1) {
      *o++ = '.';
      o = std::copy(d.digits + 1, d.digits + d.count, o);
    }
    *o++ = 'e';
    o = std::to_chars(o, out + JSON_FLOAT_TEXT_MAX, d.exp).ptr;
  }
  return size_t(o - out);
}

std::string positional_float_text(double x) {
  // Never the binary value's full expansion: 1e23 is a 1 and 23 zeros.
  const ShortestDigits d = shortest_digits(x);
  std::string s;
  if (d.negative) s += '-';
  positional_digits(d, std::back_inserter(s), false);
  return s;
}

std::string csv_float_text(double x) {
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string s = positional_float_text(x);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace kavrel
