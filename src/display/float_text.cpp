#include "display/float_text.hpp"

#include <cstdio>

namespace kavrel {

// Stand-in for the display's fixed-point format: 6 decimals.
static std::string display_fixed_text(double v) {
  char buf[400];  // the largest double in %f form needs 309 digits and the decimals
  int n = std::snprintf(buf, sizeof buf, "%.6f", v);
  return n > 0 ? std::string(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1) : std::string();
}

std::string format_float_trimmed(double v) {
  std::string s = display_fixed_text(v);
  // Only a fraction has zeros to trim: "inf", "nan" and integers without a point stay.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

}  // namespace kavrel
