#include "number/float_text.hpp"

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

}  // namespace kavrel
