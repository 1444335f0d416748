#include "number/float_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kavrel {

std::string format_float_trimmed(double v) {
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

size_t json_float_chars(double x, char (&out)[JSON_FLOAT_TEXT_MAX]) {
  // The shortest round-trip digits come from the scientific form.
  char sci[JSON_FLOAT_TEXT_MAX];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  const char* e = std::find(p, end, 'e');
  char digits[JSON_FLOAT_TEXT_MAX];  // without the point
  size_t nd = 0;
  digits[nd++] = *p;
  for (const char* d = p + 2; d < e; ++d) digits[nd++] = *d;
  int exp = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exp);
  const double mag = std::fabs(x);
  if (mag == 0 || (mag >= 1e-5 && mag < 1e16)) {
    if (exp >= 0) {
      const size_t whole = size_t(exp) + 1;
      for (size_t i = 0; i < whole; ++i) *o++ = i < nd ? digits[i] : '0';
      *o++ = '.';
      if (nd > whole) o = std::copy(digits + whole, digits + nd, o);
      else *o++ = '0';
    } else {
      *o++ = '0';
      *o++ = '.';
      o = std::fill_n(o, -exp - 1, '0');
      o = std::copy(digits, digits + nd, o);
    }
  } else {
    *o++ = digits[0];
    if (nd > 1) {
      *o++ = '.';
      o = std::copy(digits + 1, digits + nd, o);
    }
    *o++ = 'e';
    o = std::to_chars(o, out + JSON_FLOAT_TEXT_MAX, exp).ptr;
  }
  return size_t(o - out);
}

std::string xml_float_text(double x) {
  char buf[400];  // the largest double positionally needs 309 digits
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string csv_float_text(double x) {
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string s = xml_float_text(x);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace kavrel
