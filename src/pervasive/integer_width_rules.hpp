// The rules of the integer family at one element width W (uint8_t, int16_t,
// int32_t, int64_t): the eighteen dyadic functions, the or/and of 0/1 data
// and the monadic ones, each exact at W or failed. Operands of a narrower
// store are converted inside the rule (bytes zero-extended, the rest
// sign-extended), so that a mixed pair or a retry one width wider reads its
// operands as they lie. The 64-bit rules are number/integer_rules.hpp's.
//
// Width rules: 8-bit is unsigned throughout (compares, ⌊ ⌈) and multiplies
// through a 16-bit product; 16- and 32-bit × go through the doubled width;
// ÷ | below 64 bits take their quotient in floating point; ∨ ∧ * below 64
// bits compute on magnitudes or 64-bit values and then test the width.
// Residue fails only at 64 bits.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "number/integer_rules.hpp"
#include "number/ops.hpp"
#include "pervasive/gcd_lanes.hpp"
#include "pervasive/kernel.hpp"
#include "simd/compare_narrow.hpp"
#include "simd/integer_times.hpp"
#include "simd/simd.hpp"

namespace kavrel::int_rules {

template <class W>
inline constexpr bool is_u8 = std::is_same_v<W, uint8_t>;
template <class W>
inline constexpr bool is_i64 = std::is_same_v<W, int64_t>;
template <class W>
using Unsigned = std::make_unsigned_t<W>;

// Whether a 64-bit value is an element of W.
template <class W>
inline bool fits(int64_t v) noexcept {
  if constexpr (is_u8<W>) return uint64_t(v) <= 255;
  else return int64_t(W(v)) == v;
}

// The largest magnitude of an element of T, and whether every result of
// a + b, a − b (with a, b of L and R) or a × b fits W, so that a mixed pair
// or a retry one width up needs no test.
template <class T>
inline constexpr __int128 max_magnitude =
    std::is_signed_v<T> ? -__int128(std::numeric_limits<T>::min()) : __int128(std::numeric_limits<T>::max());
template <class W, class L, class R>
inline constexpr bool sum_fits = max_magnitude<L> + max_magnitude<R> <= __int128(std::numeric_limits<W>::max()) &&
                                 !is_u8<W>;
template <class W, class L, class R>
inline constexpr bool product_fits = max_magnitude<L> * max_magnitude<R> <= __int128(std::numeric_limits<W>::max()) &&
                                     !is_u8<W>;

template <class W>
inline uint32_t magnitude32(W x) noexcept {
  if constexpr (is_u8<W>) return x;
  else return x < 0 ? uint32_t(0) - uint32_t(x) : uint32_t(x);
}

// The lanes of the gcd at W and an element's magnitude in them.
template <class W>
using GcdLane = std::conditional_t<is_i64<W>, uint64_t, uint32_t>;
template <class W>
inline GcdLane<W> lane_magnitude(W x) noexcept {
  if constexpr (is_i64<W>) return x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x);
  else return magnitude32(x);
}

// The failure flags of a block gathered at the lanes' own width below 32
// bits: OR-ed into a 32-bit Fail, each byte or 16-bit flag would be widened
// first, several instructions per vector that a streaming loop feels.
template <class W>
inline constexpr bool narrow_lanes = sizeof(W) < sizeof(Fail);
template <class W>
using Lanes = std::conditional_t<narrow_lanes<W>, Unsigned<W>, Fail>;

// ---- The element rules at W ----

template <class W>
struct Plus {
  static constexpr bool fallible = true;
  template <class F = Fail>
  static W apply(W x, W y, F& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_add(x, y, f);
    } else if constexpr (is_u8<W>) {
      const uint8_t s = uint8_t(x + y);
      f |= unsigned(s < x);
      return s;
    } else {
      const W r = W(Unsigned<W>(x) + Unsigned<W>(y));
      f |= unsigned(W((x ^ r) & (y ^ r)) < 0);
      return r;
    }
  }
  template <class L, class R, class F = Fail>
  static W apply_from(L x, R y, F& f) noexcept {
    if constexpr (sum_fits<W, L, R>) return W(W(x) + W(y));
    else return apply(W(x), W(y), f);
  }
};

template <class W>
struct Minus {
  static constexpr bool fallible = true;
  template <class F = Fail>
  static W apply(W x, W y, F& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_sub(x, y, f);
    } else if constexpr (is_u8<W>) {
      f |= unsigned(y > x);
      return uint8_t(x - y);
    } else {
      const W r = W(Unsigned<W>(x) - Unsigned<W>(y));
      f |= unsigned(W((x ^ y) & (x ^ r)) < 0);
      return r;
    }
  }
  template <class L, class R, class F = Fail>
  static W apply_from(L x, R y, F& f) noexcept {
    if constexpr (sum_fits<W, L, R>) return W(W(x) - W(y));
    else return apply(W(x), W(y), f);
  }
};

template <class W>
struct Times {
  static constexpr bool fallible = true;
  template <class F = Fail>
  static W apply(W x, W y, F& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_mul(x, y, f);
    } else if constexpr (is_u8<W>) {
      const uint16_t p = uint16_t(uint16_t(x) * uint16_t(y));
      f |= unsigned(p > 255);
      return uint8_t(p);
    } else if constexpr (std::is_same_v<W, int16_t>) {
      // The product's two halves, as the lanes multiply 16 bits without
      // widening to 32: it fits where the high half is the low one's sign.
      const int32_t p = int32_t(x) * int32_t(y);
      const int16_t lo = int16_t(p), hi = int16_t(p >> 16);
      f |= unsigned(hi != int16_t(lo >> 15));
      return lo;
    } else {
      using D = std::conditional_t<std::is_same_v<W, int16_t>, int32_t, int64_t>;
      const D p = D(x) * D(y);
      f |= unsigned(p != D(W(p)));
      return W(p);
    }
  }
  template <class L, class R, class F = Fail>
  static W apply_from(L x, R y, F& f) noexcept {
    if constexpr (product_fits<W, L, R>) return W(W(x) * W(y));
    else return apply(W(x), W(y), f);
  }

  // One factor s against a run: the product fits exactly when the other
  // factor lies between two quotients found once, so each element is a
  // multiply at W and two compares (at 64 bits too, where it vectorises and
  // the checked product does not).
  struct Scaled {
    W s, lo, hi;
    template <class T, class F = Fail>
    W apply(T v, F& f) const noexcept {
      const W y = W(v);
      f |= unsigned((y < lo) | (y > hi));
      return W(Unsigned<W>(s) * Unsigned<W>(y));
    }
    // A run whose every value lies between the quotients (a narrower type
    // beside a small scalar: u8 beside 7 or 100000) has no product to test.
    template <class T>
    bool covers() const noexcept {
      if constexpr (sizeof(T) < sizeof(W))
        return lo <= W(std::numeric_limits<T>::min()) && hi >= W(std::numeric_limits<T>::max());
      else return false;
    }
    template <class T>
      requires(narrow_lanes<W> || sizeof(T) < sizeof(W))
    KV_LOOP Fail block(W* __restrict out, const T* __restrict v, size_t m) const noexcept {
      if (covers<T>()) {
        const W k = s;  // every product fits W, so none overflows
        for (size_t i = 0; i < m; ++i) out[i] = W(k * W(v[i]));
        return 0;
      }
      Lanes<W> bad = 0;
      for (size_t i = 0; i < m; ++i) out[i] = apply(v[i], bad);
      return bad;
    }
  };
  static Scaled scaled(W s) noexcept {
    using I = std::conditional_t<(sizeof(W) >= 4), W, int>;
    const I mn = std::numeric_limits<W>::min(), mx = std::numeric_limits<W>::max(), k = s;
    if (k == 0) return {s, W(mn), W(mx)};
    if (k > 0) return {s, W(mn / k), W(mx / k)};
    return {s, W(mx / k), W(k == -1 ? mx : mn / k)};  // truncation is the floor or ceiling each bound needs
  }
  static Scaled bind_left(W s) noexcept { return scaled(s); }
  static Scaled bind_right(W s) noexcept { return scaled(s); }
};

// Below 64 bits a quotient is computed in floating point (float for 8 and
// 16 bits, double for 32), which vectorises where an integer division does
// not: for |dividend| below 2^24 (2^53) the rounding error of the quotient
// is smaller than its distance to any other whole number, so its conversion
// to an integer is the truncated quotient. The divisors that would give a
// quotient outside W (0, and −1 of MIN) are replaced by 1 first; the
// selects are masks, so that nothing branches around the division.
template <class W>
using Quotient = std::conditional_t<std::is_same_v<W, int32_t>, double, float>;

template <class W>
inline W mask(bool b) noexcept {
  return W(W(0) - W(b));
}

// x, or 1 where one is set.
template <class W>
inline W or_one(W x, bool one) noexcept {
  return W(x ^ ((x ^ W(1)) & mask<W>(one)));
}

// The exact quotient: a zero divisor, a remainder or MIN ÷ −1 fails.
template <class W>
struct Divide {
  static constexpr bool fallible = true;
  template <class F = Fail>
  static W apply(W x, W y, F& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_div_exact(x, y, f);
    } else {
      bool bad = y == 0;
      if constexpr (!is_u8<W>) bad |= (x == std::numeric_limits<W>::min()) & (y == W(-1));
      const W d = or_one(y, bad);
      const W q = W(Quotient<W>(x) / Quotient<W>(d));
      f |= unsigned(bad | (W(Unsigned<W>(x) - Unsigned<W>(Unsigned<W>(d) * Unsigned<W>(q))) != 0));
      return q;
    }
  }
};

// y modulo the divisor x, floored; y itself for x = 0. Only −1|−2^63 fails.
template <class W>
struct Residue {
  static constexpr bool fallible = is_i64<W>;
  static W apply(W x, W y, Fail& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_residue(x, y, f);
    } else {
      // A divisor of −1 leaves no residue, as 1 does.
      bool unit = x == 0;
      if constexpr (!is_u8<W>) unit |= x == W(-1);
      const W d = or_one(x, unit);
      const W q = W(Quotient<W>(y) / Quotient<W>(d));
      W t = W(Unsigned<W>(y) - Unsigned<W>(Unsigned<W>(d) * Unsigned<W>(q)));
      // The truncated remainder takes the dividend's sign; the floored one
      // the divisor's.
      if constexpr (!is_u8<W>) t = W(t + (d & mask<W>((t != 0) & ((t ^ d) < 0))));
      return W(t + (y & mask<W>(x == 0)));
    }
  }
};

template <class W>
struct Min {
  static constexpr bool fallible = false;
  static W apply(W x, W y, Fail&) noexcept { return x < y ? x : y; }
};
template <class W>
struct Max {
  static constexpr bool fallible = false;
  static W apply(W x, W y, Fail&) noexcept { return x > y ? x : y; }
};

// x to the power y on 64-bit values, then the width's test: a negative
// exponent reads as a huge unsigned one and fails the exponent limit.
//
// The quick form squares and multiplies over the exponent's Bits low bits
// (six, or as many as a bound exponent has) without a branch, in wrapping
// 64-bit products beside the same products of doubles: where the exponent
// is below 2^Bits and the doubles' power stays under 2^62 (their rounding
// errs by far less than a factor 2), the true power fits 64 bits, so no
// product that counts wrapped. A square that wrapped is only multiplied in
// for a power the doubles see as too large. Any other element is redone by
// the rule. A bound exponent of 2 is the checked product x × x.
template <class W>
struct Power {
  static constexpr bool fallible = true;
  static constexpr bool rechecked = true;
  template <int Bits = 6>
  static W quick(W x, W y, Fail& redo) noexcept {
    const uint64_t e = uint64_t(int64_t(y));
    uint64_t r = 1, b = uint64_t(int64_t(x));
    double rd = 1.0, bd = double(x);
    for (int k = 0; k < Bits; ++k) {
      const bool bit = ((e >> k) & 1) != 0;
      r = bit ? r * b : r;
      rd = bit ? rd * bd : rd;
      if (k + 1 < Bits) b *= b, bd *= bd;
    }
    redo |= unsigned((e >> Bits != 0) | !(__builtin_fabs(rd) < 0x1p62) | !fits<W>(int64_t(r)));
    return W(int64_t(r));
  }
  static W apply(W x, W y, Fail& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_power(x, y, f);
    } else {
      unsigned bad = 0;
      const int64_t p = i64_power(int64_t(x), int64_t(y), bad);
      f |= bad | unsigned(!bad && !fits<W>(p));
      return W(p);
    }
  }

  // A bound exponent: its bits are known once.
  struct Exponent {
    W e;
    template <class T, class F = Fail>
    W apply(T v, F& f) const noexcept {
      return Power::apply(W(v), e, f);
    }
    template <class T>
    W quick(T v, Fail& redo) const noexcept {
      return Power::quick(W(v), e, redo);
    }
    template <class T>
    KV_LOOP Fail block(W* __restrict out, const T* __restrict v, size_t m) const noexcept {
      const uint64_t u = uint64_t(int64_t(e));
      if (u == 0) {
        for (size_t i = 0; i < m; ++i) out[i] = 1;
        return 0;
      }
      if (u == 1) {
        for (size_t i = 0; i < m; ++i) out[i] = W(v[i]);
        return 0;
      }
      if (u == 2) {
        Lanes<W> bad = 0;
        for (size_t i = 0; i < m; ++i) out[i] = Times<W>::template apply_from<T, T>(v[i], v[i], bad);
        return bad;
      }
      switch (std::bit_width(u)) {
        case 2: return by_bits<2>(out, v, m);
        case 3: return by_bits<3>(out, v, m);
        case 4: return by_bits<4>(out, v, m);
        case 5: return by_bits<5>(out, v, m);
        case 6: return by_bits<6>(out, v, m);
        default: {
          Fail f = 0;
          for (size_t i = 0; i < m; ++i) out[i] = apply(v[i], f);
          return f;
        }
      }
    }
    template <int Bits, class T>
    KV_LOOP Fail by_bits(W* __restrict out, const T* __restrict v, size_t m) const noexcept {
      Fail redo = 0;
      for (size_t i = 0; i < m; ++i) out[i] = Power::quick<Bits>(W(v[i]), e, redo);
      if (!redo) return 0;
      Fail f = 0;
      for (size_t i = 0; i < m; ++i) out[i] = apply(v[i], f);
      return f;
    }
  };
  static Exponent bind_right(W e) noexcept { return {e}; }
};

// The gcd: on magnitudes, failing where it leaves the width (2^15, 2^31);
// at 64 bits as Euclid on floored remainders, the item road's rule, which
// also fails for some pairs with −2^63 (those are its own). The lcm is
// (x ÷ gcd) × y, with the sign of x × y; below 64 bits the product cannot
// leave 64 bits, only the width. A block takes its gcds in lanes, x(i) and
// y(i) giving its operands.
//
// Without AVX-512 a 64-bit lane has neither conversions nor minimums, so
// there the pairs below 2^52 take the narrowing lanes, and their lcm is
// computed in doubles, exact below 2^52.
template <bool Lcm, class X, class Y>
KV_LOOP inline bool narrowed_i64_chunk(int64_t* __restrict out, X x, Y y, size_t k, size_t c, uint64_t* __restrict g,
                                       uint64_t* __restrict a, Fail& bad) noexcept {
  if (!gcd_lanes_narrowing(g, a, c)) return false;
  if constexpr (!Lcm) {
    for (size_t i = 0; i < c; ++i) out[k + i] = int64_t(g[i]);
  } else {
    uint64_t past = 0;
    for (size_t i = 0; i < c; ++i) {
      const int64_t u = x(k + i), v = y(k + i);
      const double d = lane_double(g[i] | uint64_t(g[i] == 0));  // both 0: an lcm of 0
      const double l = lane_double(lane_magnitude(u)) / d * lane_double(a[i]);
      const bool fits = l < 0x1p52;
      past |= uint64_t(!fits);
      const int64_t q = int64_t(lane_whole(fits ? l : 0.0));
      out[k + i] = (u ^ v) < 0 ? -q : q;
    }
    if (past) {
      for (size_t i = 0; i < c; ++i) {
        const int64_t d = int64_t(g[i]);
        out[k + i] = d == 0 ? 0 : i64_mul(x(k + i) / d, int64_t(y(k + i)), bad);
      }
    }
  }
  return true;
}

template <class W, bool Lcm, class X, class Y>
KV_LOOP inline Fail gcd_block(W* __restrict out, X x, Y y, size_t m) noexcept {
  using U = GcdLane<W>;
  Lanes<W> bad = 0;
  [[maybe_unused]] bool narrowing = false;
  if constexpr (is_i64<W>) narrowing = simd::loop_target() != simd::LoopTarget::Avx3;
  for (size_t k = 0; k < m; k += GCD_LANES) {
    const size_t c = std::min(GCD_LANES, m - k);
    U g[GCD_LANES], a[GCD_LANES];
    unsigned least = 0;  // whether an operand is −2^63 (a bool keeps the loop from vectorising)
    for (size_t i = 0; i < c; ++i) {
      const W u = W(x(k + i)), v = W(y(k + i));
      g[i] = lane_magnitude(u), a[i] = lane_magnitude(v);
      if constexpr (is_i64<W>) least |= unsigned((u == INT64_MIN) | (v == INT64_MIN));
    }
    if constexpr (is_i64<W>)
      if (narrowing && narrowed_i64_chunk<Lcm>(out, x, y, k, c, g, a, bad)) continue;
    gcd_lanes(g, a, c);
    for (size_t i = 0; i < c; ++i) {
      if constexpr (is_i64<W>) {
        const int64_t u = x(k + i), d = int64_t(g[i]);
        if constexpr (Lcm) out[k + i] = d == 0 ? 0 : i64_mul(u / d, int64_t(y(k + i)), bad);
        else out[k + i] = d;
      } else if constexpr (Lcm) {
        // The quotient is exact in a float below 2^24 and in a double below 2^53.
        using Q = Quotient<W>;
        using P = std::conditional_t<std::is_same_v<W, int32_t>, int64_t, int32_t>;
        const uint32_t d = g[i] | uint32_t(g[i] == 0);  // both 0: an lcm of 0
        const W q = W(Q(W(x(k + i))) / Q(d));
        const P l = P(q) * P(W(y(k + i)));
        bad |= Lanes<W>(!fits<W>(int64_t(l)));
        out[k + i] = W(l);
      } else {
        if constexpr (!is_u8<W>) bad |= Lanes<W>(g[i] > uint32_t(std::numeric_limits<W>::max()));
        out[k + i] = W(g[i]);
      }
    }
    if constexpr (is_i64<W>) {
      if (least) {
        for (size_t i = 0; i < c; ++i) {
          const int64_t u = x(k + i), v = y(k + i);
          if ((u == INT64_MIN) | (v == INT64_MIN)) out[k + i] = Lcm ? i64_lcm(u, v, bad) : i64_gcd(u, v, bad);
        }
      }
    }
  }
  return bad;
}

template <class W>
struct Gcd {
  static constexpr bool fallible = !is_u8<W>;
  static constexpr bool lane_blocks = true;
  static W apply(W x, W y, Fail& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_gcd(x, y, f);
    } else {
      W g;
      f |= lanes(&g, [x](size_t) { return x; }, [y](size_t) { return y; }, 1);
      return g;
    }
  }
  template <class X, class Y>
  KV_LOOP static Fail lanes(W* __restrict out, X x, Y y, size_t m) noexcept {
    return gcd_block<W, false>(out, x, y, m);
  }
};

template <class W>
struct Lcm {
  static constexpr bool fallible = true;
  static constexpr bool lane_blocks = true;
  static W apply(W x, W y, Fail& f) noexcept {
    if constexpr (is_i64<W>) {
      return i64_lcm(x, y, f);
    } else {
      W l;
      f |= lanes(&l, [x](size_t) { return x; }, [y](size_t) { return y; }, 1);
      return l;
    }
  }
  template <class X, class Y>
  KV_LOOP static Fail lanes(W* __restrict out, X x, Y y, size_t m) noexcept {
    return gcd_block<W, true>(out, x, y, m);
  }
};

// The logic functions: both operands, read unsigned, must be 0 or 1; an
// invalid pair gives 0.
template <class W>
inline bool bits(W x, W y) noexcept {
  return Unsigned<W>(Unsigned<W>(x) | Unsigned<W>(y)) < 2;
}

template <class W>
struct Nand {
  static constexpr bool fallible = true;
  template <class F = Fail>
  static uint8_t apply(W x, W y, F& f) noexcept {
    const bool ok = bits(x, y);
    f |= unsigned(!ok);
    return uint8_t(ok & ((x & y) == 0));
  }
};
template <class W>
struct Nor {
  static constexpr bool fallible = true;
  template <class F = Fail>
  static uint8_t apply(W x, W y, F& f) noexcept {
    const bool ok = bits(x, y);
    f |= unsigned(!ok);
    return uint8_t(ok & ((x | y) == 0));
  }
};

// ∨ and ∧ first tried as or and and: integers of W, never Boolean.
template <class W, bool Or>
struct OrAnd {
  static constexpr bool fallible = true;
  template <class F = Fail>
  static W apply(W x, W y, F& f) noexcept {
    const bool ok = bits(x, y);
    f |= unsigned(!ok);
    const W v = Or ? W(x | y) : W(x & y);
    return ok ? v : W(0);
  }
};

template <class W>
struct Equal {
  static constexpr bool fallible = false;
  static constexpr CompareOp compare = CompareOp::Equal;
  static uint8_t apply(W x, W y, Fail&) noexcept { return uint8_t(x == y); }
};
template <class W>
struct NotEqual {
  static constexpr bool fallible = false;
  static constexpr CompareOp compare = CompareOp::NotEqual;
  static uint8_t apply(W x, W y, Fail&) noexcept { return uint8_t(x != y); }
};
template <class W>
struct Less {
  static constexpr bool fallible = false;
  static constexpr CompareOp compare = CompareOp::Less;
  static uint8_t apply(W x, W y, Fail&) noexcept { return uint8_t(x < y); }
};
template <class W>
struct LessEqual {
  static constexpr bool fallible = false;
  static constexpr CompareOp compare = CompareOp::LessEqual;
  static uint8_t apply(W x, W y, Fail&) noexcept { return uint8_t(x <= y); }
};
template <class W>
struct Greater {
  static constexpr bool fallible = false;
  static constexpr CompareOp compare = CompareOp::Greater;
  static uint8_t apply(W x, W y, Fail&) noexcept { return uint8_t(x > y); }
};
template <class W>
struct GreaterEqual {
  static constexpr bool fallible = false;
  static constexpr CompareOp compare = CompareOp::GreaterEqual;
  static uint8_t apply(W x, W y, Fail&) noexcept { return uint8_t(x >= y); }
};

// A rule of W over operands of any width up to W: each converted first,
// or the rule's own form for the pair where it has one.
template <class Rule, class W>
struct At {
  static constexpr bool fallible = Rule::fallible;
  template <class L, class R, class F = Fail>
  static auto apply(L x, R y, F& f) noexcept {
    if constexpr (requires { Rule::template apply_from<L, R>(x, y, f); }) return Rule::template apply_from<L, R>(x, y, f);
    else return Rule::apply(W(x), W(y), f);
  }

  // A rule with a quick form runs it first, converted to W like apply.
  static constexpr bool rechecked = requires { requires Rule::rechecked; };
  template <class L, class R>
    requires(rechecked)
  static auto quick(L x, R y, Fail& redo) noexcept {
    return Rule::quick(W(x), W(y), redo);
  }

  // A fallible rule below 32 bits without a quick form runs its blocks in
  // its own loop, with the failure flags at the lanes' width (for a rule
  // whose element form takes them).
  // A rule that takes its blocks in lanes (the gcd and lcm) reads its
  // operands through x(i) and y(i).
  static constexpr bool lane_blocks = requires { requires Rule::lane_blocks; };
  static constexpr bool own_blocks = Rule::fallible && narrow_lanes<W> && !rechecked && !lane_blocks &&
                                     requires(W w, Lanes<W>& f) { Rule::apply(w, w, f); };
  static constexpr bool bound_blocks = own_blocks || lane_blocks;

  template <class Res, class L, class R>
    requires(own_blocks)
  static Fail block(Res* __restrict out, const L* __restrict x, const R* __restrict y, size_t m) noexcept {
    Lanes<W> bad = 0;
    for (size_t i = 0; i < m; ++i) out[i] = apply(x[i], y[i], bad);
    return bad;
  }
  template <class L, class R>
    requires(lane_blocks)
  KV_LOOP static Fail block(W* __restrict out, const L* __restrict x, const R* __restrict y, size_t m) noexcept {
    return Rule::lanes(out, [x](size_t i) { return x[i]; }, [y](size_t i) { return y[i]; }, m);
  }

  // Checked 32-bit products with a run of 32 bits on a side: in the lanes,
  // by the product's two halves.
  template <class L, class R>
    requires(std::is_same_v<Rule, Times<int32_t>> && simd::Times32Pair<L, R>)
  static size_t vector_block(int32_t* out, const L* x, const R* y, size_t m) noexcept {
    const simd::Times32Block<L, R> b = simd::times32_block<L, R>();
    return b ? b(out, x, y, m) : 0;
  }

  // The same with one operand a scalar, on the left or on the right.
  template <class S, bool Left>
  struct Bound {
    S s;
    template <class T, class F = Fail>
    auto apply(T v, F& f) const noexcept {
      if constexpr (Left) return At::apply(s, v, f);
      else return At::apply(v, s, f);
    }
    template <class Res, class T>
      requires(own_blocks)
    Fail block(Res* __restrict out, const T* __restrict v, size_t m) const noexcept {
      Lanes<W> bad = 0;
      for (size_t i = 0; i < m; ++i) out[i] = apply(v[i], bad);
      return bad;
    }
    template <class T>
      requires(lane_blocks)
    KV_LOOP Fail block(W* __restrict out, const T* __restrict v, size_t m) const noexcept {
      const S c = s;
      auto one = [c](size_t) { return c; };
      auto run = [v](size_t i) { return v[i]; };
      if constexpr (Left) return Rule::lanes(out, one, run, m);
      else return Rule::lanes(out, run, one, m);
    }
  };

  // The 16-, 32- and 64-bit comparisons of operands of W take the vector
  // blocks where the processor has them, the rule itself for the rest.
  static constexpr bool simd_compare = simd::CompareWidth<W> && requires { Rule::compare; };

  template <class L, class R>
    requires(simd_compare && std::is_same_v<L, W> && std::is_same_v<R, W>)
  static size_t vector_block(uint8_t* out, const L* x, const R* y, size_t m) noexcept {
    const simd::IntegerCompareBlocks<W>* b = simd::integer_compare_blocks<W>();
    return b ? b->pair[size_t(Rule::compare)](out, x, y, m) : 0;
  }
  // A narrower run beside a run of W: a small-valued vector is stored narrow.
  template <class L, class R>
    requires(simd_compare && std::is_same_v<L, W> && simd::NarrowPair<W, R>)
  static size_t vector_block(uint8_t* out, const L* x, const R* y, size_t m) noexcept {
    const simd::NarrowPairBlocks<W, R>* b = simd::narrow_pair_blocks<W, R>();
    return b ? b->wide_left[size_t(Rule::compare)](out, x, y, m) : 0;
  }
  template <class L, class R>
    requires(simd_compare && simd::NarrowPair<W, L> && std::is_same_v<R, W>)
  static size_t vector_block(uint8_t* out, const L* x, const R* y, size_t m) noexcept {
    const simd::NarrowPairBlocks<W, L>* b = simd::narrow_pair_blocks<W, L>();
    return b ? b->wide_right[size_t(Rule::compare)](out, x, y, m) : 0;
  }

  // The scalar converted to W, as apply converts it: a small one is stored
  // narrower than the run it meets.
  template <class S, bool Left>
  struct CompareBound : Bound<S, Left> {
    template <class T>
      requires(std::is_same_v<T, W>)
    size_t vector_block(uint8_t* out, const T* v, size_t m) const noexcept {
      const simd::IntegerCompareBlocks<W>* b = simd::integer_compare_blocks<W>();
      if (!b) return 0;
      const size_t op = size_t(Rule::compare);
      const W s = W(this->s);
      return Left ? b->left[op](out, v, s, m) : b->right[op](out, v, s, m);
    }
  };
  template <class L>
    requires(simd_compare)
  static CompareBound<L, true> bind_left(L x) noexcept {
    return {{x}};
  }
  template <class R>
    requires(simd_compare)
  static CompareBound<R, false> bind_right(R y) noexcept {
    return {{y}};
  }

  template <class L>
    requires requires(W w) { Rule::bind_left(w); }
  static auto bind_left(L x) noexcept {
    return Rule::bind_left(W(x));
  }
  template <class R>
    requires requires(W w) { Rule::bind_right(w); }
  static auto bind_right(R y) noexcept {
    return Rule::bind_right(W(y));
  }
  template <class L>
    requires(bound_blocks && !requires(W w) { Rule::bind_left(w); })
  static Bound<L, true> bind_left(L x) noexcept {
    return {x};
  }
  template <class R>
    requires(bound_blocks && !requires(W w) { Rule::bind_right(w); })
  static Bound<R, false> bind_right(R y) noexcept {
    return {y};
  }
};

// ---- Monadic rules at W, over an argument of any width up to W ----

template <class W>
struct Same {
  static constexpr bool fallible = false;
  template <class Y>
  static W apply(Y y, Fail&) noexcept { return W(y); }
};

// The failure flags of a monadic block below 32 bits, and at 64 bits, at
// the lanes' width: 64-bit flags narrowed to a 32-bit Fail take shuffles
// that cost a negation half its speed.
template <class Rule, class W>
struct NarrowMonadic {
  using Flags = std::conditional_t<sizeof(W) == 8, uint64_t, Lanes<W>>;
  template <class Y>
    requires(narrow_lanes<W> || sizeof(W) == 8)
  static Fail block(W* __restrict out, const Y* __restrict y, size_t m) noexcept {
    Flags bad = 0;
    for (size_t i = 0; i < m; ++i) out[i] = Rule::apply(y[i], bad);
    return Fail(bad != 0);
  }
};

template <class W>
struct Negate : NarrowMonadic<Negate<W>, W> {
  static constexpr bool fallible = true;
  template <class Y, class F = Fail>
  static W apply(Y y, F& f) noexcept {
    const W x = W(y);
    if constexpr (is_u8<W>) {
      f |= unsigned(x != 0);
      return 0;
    } else {
      f |= unsigned(x == std::numeric_limits<W>::min());
      return W(Unsigned<W>(0) - Unsigned<W>(x));
    }
  }
};

template <class W>
struct Direction {
  static constexpr bool fallible = false;
  template <class Y>
  static W apply(Y y, Fail&) noexcept {
    const W x = W(y);
    if constexpr (is_u8<W>) return W(x != 0);
    else return W(W(x > 0) - W(x < 0));
  }
};

// Only the units have an integer reciprocal.
template <class W>
struct Reciprocal {
  static constexpr bool fallible = true;
  template <class Y>
  static W apply(Y y, Fail& f) noexcept {
    const W x = W(y);
    bool ok;
    if constexpr (is_u8<W>) ok = x == 1;
    else ok = (x == 1) | (x == -1);
    f |= unsigned(!ok);
    return ok ? x : W(0);
  }
};

template <class W>
struct Magnitude : NarrowMonadic<Magnitude<W>, W> {
  static constexpr bool fallible = !is_u8<W>;
  template <class Y, class F = Fail>
  static W apply(Y y, F& f) noexcept {
    const W x = W(y);
    if constexpr (is_u8<W>) {
      return x;
    } else {
      f |= unsigned(x == std::numeric_limits<W>::min());
      return x < 0 ? W(Unsigned<W>(0) - Unsigned<W>(x)) : x;
    }
  }
};

template <class W>
struct Not {
  static constexpr bool fallible = true;
  template <class Y>
  static uint8_t apply(Y y, Fail& f) noexcept {
    const Unsigned<W> x = Unsigned<W>(W(y));
    f |= unsigned(x > 1);
    return uint8_t((x ^ 1) & 1) & uint8_t(x <= 1);
  }
};

}  // namespace kavrel::int_rules
