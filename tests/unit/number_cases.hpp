// Numbers written as short texts, for tables of scalar-function cases.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "number/convert.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"

namespace kavrel::cases {

inline double parse_f64(std::string_view s) {
  if (s == "inf") return HUGE_VAL;
  if (s == "-inf") return -HUGE_VAL;
  if (s == "nan") return std::nan("");
  double x = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
  if (ec != std::errc() || p != s.data() + s.size()) ADD_FAILURE() << "bad float in a case: " << s;
  return x;
}

// "$t" "$f" Booleans; "5" an integer (beyond 64 bits an exact big integer);
// "7/2" an exact rational in canonical form; "5.0" "-0.0" "1e300" "inf" "nan"
// floats; "1j2" a complex item, kept complex even with a zero imaginary part.
inline Item N(std::string_view s) {
  if (s == "$t") return Item::boolean(true);
  if (s == "$f") return Item::boolean(false);
  if (auto j = s.find('j'); j != std::string_view::npos)
    return Item::complex(parse_f64(s.substr(0, j)), parse_f64(s.substr(j + 1)));
  if (auto r = s.find('/'); r != std::string_view::npos)
    return item_from_rational(
        Rational::from_parts(*BigInt::from_decimal(s.substr(0, r)), *BigInt::from_decimal(s.substr(r + 1))));
  if (auto n = BigInt::from_decimal(s)) return item_from_rational(Rational(*n));
  return Item::real(parse_f64(s));
}

inline std::string f64_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, p);
}

// "b:1", "i:5", "q:7/2" (any boxed rational, big integers included),
// "f:-0", "c:1,-2"; a failure as "!" and its message.
inline std::string show(const Item& it) {
  switch (it.tag()) {
    case Tag::Boolean:
      return it.as_bool() ? "b:1" : "b:0";
    case Tag::Integer:
      return "i:" + std::to_string(it.as_int());
    case Tag::Rational:
      return "q:" + it.as_rational().to_text();
    case Tag::Float:
      return "f:" + f64_text(it.as_f64());
    case Tag::Complex:
      return "c:" + f64_text(it.as_complex().re) + "," + f64_text(it.as_complex().im);
    default:
      return "?";
  }
}

inline std::string show(const MsgResult<Item>& r) { return r ? show(*r) : std::string("!") + r.error(); }
inline std::string show(Complex c) { return f64_text(c.re) + "," + f64_text(c.im); }

struct MonadicCase {
  MonadicOp op;
  const char* y;
  const char* want;
};

struct DyadicCase {
  const char* x;
  DyadicOp op;
  const char* y;
  const char* want;
};

inline void check_cases(std::initializer_list<MonadicCase> table) {
  for (const auto& c : table)
    EXPECT_EQ(show(number_monadic(c.op, N(c.y))), c.want) << "op " << int(c.op) << " of " << c.y;
}

inline void check_cases(std::initializer_list<DyadicCase> table) {
  for (const auto& c : table)
    EXPECT_EQ(show(number_dyadic(c.op, N(c.x), N(c.y))), c.want) << c.x << " op " << int(c.op) << " " << c.y;
}

}  // namespace kavrel::cases
