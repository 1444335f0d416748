// The element rules of the sentinel-integer class: 64-bit elements in which
// −2^63 is −∞, 2^63−1 is +∞, 2^63−2 and −2^63+1 are NaN, and every other
// value is the exact integer. The eighteen dyadic functions, each under its
// policy for the special values:
//   inf (+ - × ÷): an item with a special operand is computed in double
//     precision and kept only when the double is infinite or NaN (a NaN is
//     always written 2^63−2);
//   skipnan (⌊ ⌈): a NaN gives way to the other operand, the infinities
//     order as the extreme integers;
//   strict (| * ∨ ∧): a special operand fails the item.
// The six comparisons take NaN as unequal to everything and unordered; ⍲ and
// ⍱ take 0 and 1 only. A finite exact result that lands on a code fails, so
// that the item road computes it exactly, never a silent ∞ or NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "array/storage.hpp"
#include "number/integer_rules.hpp"
#include "number/ops.hpp"
#include "pervasive/kernel.hpp"

namespace kavrel::sentinel {

inline bool nan_code(int64_t x) noexcept { return (x == SENTINEL_NAN_HIGH) | (x == SENTINEL_NAN_LOW); }

// An element as the double it stands for.
inline double as_double(int64_t x) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (!sentinel_code(x)) return double(x);
  if (nan_code(x)) return std::numeric_limits<double>::quiet_NaN();
  return x > 0 ? inf : -inf;
}

// An exact result, or 0 and a failure where the operation failed or the
// value is a code.
inline int64_t finite_result(int64_t r, unsigned bad, Fail& f) noexcept {
  bad |= unsigned(sentinel_code(r));
  f |= bad;
  return bad ? 0 : r;
}

// An exact operation on two finite operands, failed where it fails or lands
// on a code.
template <class Op>
int64_t exact_or_fail(int64_t x, int64_t y, Fail& f) noexcept {
  unsigned bad = 0;
  const int64_t r = Op::exact(x, y, bad);
  return finite_result(r, bad, f);
}

// The exact operations on two finite operands, with their double forms.
struct Plus {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_add(x, y, bad); }
  static double real(double a, double b) noexcept { return a + b; }
};
struct Subtract {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_sub(x, y, bad); }
  static double real(double a, double b) noexcept { return a - b; }
};
struct Times {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_mul(x, y, bad); }
  static double real(double a, double b) noexcept { return a * b; }
};
struct Divide {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_div_exact(x, y, bad); }
  static double real(double a, double b) noexcept { return a / b; }
};
struct Residue {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_residue(x, y, bad); }
};
struct Power {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_power(x, y, bad); }
};
struct Gcd {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_gcd(x, y, bad); }
};
struct Lcm {
  static int64_t exact(int64_t x, int64_t y, unsigned& bad) noexcept { return i64_lcm(x, y, bad); }
};
struct Max {
  static int64_t exact(int64_t x, int64_t y, unsigned&) noexcept { return x < y ? y : x; }
};
struct Min {
  static int64_t exact(int64_t x, int64_t y, unsigned&) noexcept { return y < x ? y : x; }
};

template <class Op>
struct Inf {
  static constexpr bool fallible = true, sentinel = true;
  static int64_t exact(int64_t x, int64_t y, Fail& f) noexcept { return exact_or_fail<Op>(x, y, f); }
  static int64_t apply(int64_t x, int64_t y, Fail& f) noexcept {
    if (!(sentinel_code(x) | sentinel_code(y))) return exact(x, y, f);
    const double r = Op::real(as_double(x), as_double(y));
    const bool finite = std::isfinite(r);
    f |= unsigned(finite);
    return finite ? 0 : sentinel_of_f64(r);
  }
};

template <class Op>
struct SkipNan {
  static constexpr bool fallible = false, sentinel = true;
  static int64_t exact(int64_t x, int64_t y, Fail&) noexcept {
    unsigned none = 0;
    return Op::exact(x, y, none);
  }
  static int64_t apply(int64_t x, int64_t y, Fail& f) noexcept {
    return nan_code(x) ? y : nan_code(y) ? x : exact(x, y, f);
  }
};

template <class Op>
struct Strict {
  static constexpr bool fallible = true, sentinel = true;
  static int64_t exact(int64_t x, int64_t y, Fail& f) noexcept { return exact_or_fail<Op>(x, y, f); }
  static int64_t apply(int64_t x, int64_t y, Fail& f) noexcept {
    if (sentinel_code(x) | sentinel_code(y)) {
      f |= 1;
      return 0;
    }
    return exact(x, y, f);
  }
};

// x < y as the sign of x − y corrected for overflow: the wide loops turn it
// into one shift and one narrowing per lane, where a compare needs its mask
// packed down to bytes.
inline uint8_t less_bit(int64_t x, int64_t y) noexcept {
  const int64_t d = int64_t(uint64_t(x) - uint64_t(y));
  return uint8_t(uint64_t(d ^ ((x ^ y) & (d ^ x))) >> 63);
}

// The infinities compare as the extreme integers they are coded as.
template <CompareOp C>
struct Compare {
  static constexpr bool fallible = false, sentinel = true;
  static uint8_t exact(int64_t x, int64_t y, Fail&) noexcept {
    if constexpr (C == CompareOp::Equal) return uint8_t(x == y);
    else if constexpr (C == CompareOp::NotEqual) return uint8_t(x != y);
    else if constexpr (C == CompareOp::Less) return less_bit(x, y);
    else if constexpr (C == CompareOp::LessEqual) return less_bit(y, x) ^ 1;
    else if constexpr (C == CompareOp::Greater) return less_bit(y, x);
    else return less_bit(x, y) ^ 1;
  }
  static uint8_t apply(int64_t x, int64_t y, Fail& f) noexcept {
    constexpr uint8_t unordered = C == CompareOp::NotEqual;
    return (nan_code(x) | nan_code(y)) ? unordered : exact(x, y, f);
  }
};

// ⍲ and ⍱ of 0 and 1; any other operand, a code included, fails.
template <bool Nand>
struct Logic {
  static constexpr bool fallible = true;
  static uint8_t apply(int64_t x, int64_t y, Fail& f) noexcept {
    const bool bad = (uint64_t(x) | uint64_t(y)) > 1;
    f |= unsigned(bad);
    const uint8_t r = Nand ? uint8_t((x & y) ^ 1) : uint8_t((x | y) ^ 1);
    return bad ? 0 : r;
  }
};

using PlusRule = Inf<Plus>;
using SubtractRule = Inf<Subtract>;
using TimesRule = Inf<Times>;
using DivideRule = Inf<Divide>;
using ResidueRule = Strict<Residue>;
using MinRule = SkipNan<Min>;
using MaxRule = SkipNan<Max>;
using PowerRule = Strict<Power>;
using GcdRule = Strict<Gcd>;
using LcmRule = Strict<Lcm>;
using NandRule = Logic<true>;
using NorRule = Logic<false>;
using EqualRule = Compare<CompareOp::Equal>;
using NotEqualRule = Compare<CompareOp::NotEqual>;
using LessRule = Compare<CompareOp::Less>;
using LessEqualRule = Compare<CompareOp::LessEqual>;
using GreaterRule = Compare<CompareOp::Greater>;
using GreaterEqualRule = Compare<CompareOp::GreaterEqual>;

}  // namespace kavrel::sentinel
