// The rules of the float family, one per function, over a pair of element
// types of which at least one is double. The other side is converted inside
// the rule: bytes, 16- and 32-bit integers exactly, 64-bit integers to the
// nearest double. The item road calls the same number functions
// (tolerantly_equal_f64, float_min, float_max), so both give the same bits.
#pragma once

#include <cstdint>
#include <type_traits>

#include "number/compare.hpp"
#include "number/ops.hpp"
#include "pervasive/kernel.hpp"

namespace kavrel::float_rules {

template <class T>
inline double real(T v) noexcept {
  static_assert(std::is_arithmetic_v<T>);
  return double(v);
}

struct Plus {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return real(x) + real(y); }
};
struct Minus {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return real(x) - real(y); }
};
struct Times {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return real(x) * real(y); }
};
// A correctly rounded quotient at every position: never a reciprocal.
struct Divide {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return real(x) / real(y); }
};
// −0 orders below +0; a NaN gives way to a number. A mixed pair meets no
// NaN or infinity: the entry declines those first.
struct Min {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return float_min(real(x), real(y)); }
};
struct Max {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return float_max(real(x), real(y)); }
};

// The tolerant comparisons: NaN is unequal and unordered to everything.
struct Equal {
  static constexpr bool fallible = false;
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept { return uint8_t(tolerantly_equal_f64(real(x), real(y))); }
};
struct NotEqual {
  static constexpr bool fallible = false;
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept { return uint8_t(!tolerantly_equal_f64(real(x), real(y))); }
};
struct Less {
  static constexpr bool fallible = false;
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t((a < b) & !tolerantly_equal_f64(a, b));
  }
};
struct LessEqual {
  static constexpr bool fallible = false;
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t((a <= b) | tolerantly_equal_f64(a, b));
  }
};
struct Greater {
  static constexpr bool fallible = false;
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t((a > b) & !tolerantly_equal_f64(a, b));
  }
};
struct GreaterEqual {
  static constexpr bool fallible = false;
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t((a >= b) | tolerantly_equal_f64(a, b));
  }
};

}  // namespace kavrel::float_rules
