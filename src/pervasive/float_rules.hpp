// The rules of the float family, one per function, over a pair of element
// types of which at least one is double. The other side is converted inside
// the rule: bytes, 16- and 32-bit integers exactly, 64-bit integers to the
// nearest double. The item road calls the same number functions
// (tolerantly_equal_f64, float_min, float_max and number/real_rules.hpp), so
// both give the same bits. A rule that can fail gives 0 for the element.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/ops.hpp"
#include "number/real_rules.hpp"
#include "pervasive/gcd_lanes.hpp"
#include "pervasive/kernel.hpp"
#include "simd/simd.hpp"

namespace kavrel::float_rules {

template <class T>
inline double real(T v) noexcept {
  static_assert(std::is_arithmetic_v<T>);
  return double(v);
}

// A scalar bound as a double (what apply converts it to) on one side of
// every run element, and the block of a run beside it from a table of
// blocks indexed by operation, with left and right entries; none without
// the table.
template <class Rule, bool Left>
struct DoubleSide {
  double s;
  template <class T>
  auto apply(T v, Fail& f) const noexcept {
    if constexpr (Left) return Rule::apply(s, v, f);
    else return Rule::apply(v, s, f);
  }
  template <class Table, class Res>
  size_t side_block(const Table* b, size_t op, Res* out, const double* v, size_t m) const noexcept {
    if (!b) return 0;
    return Left ? b->left[op](out, v, s, m) : b->right[op](out, v, s, m);
  }
};

// + - × ÷: a run of doubles beside a run of doubles or a scalar writes a
// result of STREAMED_RESULT_BYTES and more past the cache, by the same
// IEEE operation.
template <class Rule, simd::ArithmeticOp Op>
struct Arithmetic {
  static constexpr bool fallible = false;
  static size_t streamed_block(double* out, const double* x, const double* y, size_t m) noexcept {
    const simd::FloatStreamedBlocks* b = simd::float_streamed_blocks();
    return b ? b->pair[size_t(Op)](out, x, y, m) : 0;
  }
  template <bool Left>
  struct Side : DoubleSide<Rule, Left> {
    size_t streamed_block(double* out, const double* v, size_t m) const noexcept {
      return this->side_block(simd::float_streamed_blocks(), size_t(Op), out, v, m);
    }
  };
  template <class L>
  static Side<true> bind_left(L x) noexcept { return {{real(x)}}; }
  template <class R>
  static Side<false> bind_right(R y) noexcept { return {{real(y)}}; }
};

struct Plus : Arithmetic<Plus, simd::ArithmeticOp::Plus> {
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return real(x) + real(y); }
};
struct Minus : Arithmetic<Minus, simd::ArithmeticOp::Minus> {
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return real(x) - real(y); }
};
struct Times : Arithmetic<Times, simd::ArithmeticOp::Times> {
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return real(x) * real(y); }
};
// A correctly rounded quotient at every position: never a reciprocal.
struct Divide : Arithmetic<Divide, simd::ArithmeticOp::Divide> {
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
// The orders test the signed difference against the bound of
// tolerantly_equal_f64 directly: x < y and not tolerantly equal is y − x
// above the bound (never negative, so x < y follows), x ≤ y or tolerantly
// equal is x ≤ y or x − y at most the bound.
//
// Runs of doubles, a run of doubles beside a run of narrower integers, and
// a run of doubles beside a scalar (bound as a double, which is what apply
// converts it to), take the vector blocks of this CPU where it has them;
// the portable rule finishes each block.
template <class Rule, CompareOp Op>
struct TolerantComparison {
  static constexpr bool fallible = false;
  static size_t vector_block(uint8_t* out, const double* x, const double* y, size_t m) noexcept {
    const simd::FloatCompareBlocks* b = simd::float_compare_blocks();
    return b ? b->pair[size_t(Op)](out, x, y, m) : 0;
  }
  // Two runs whose bytes far exceed the cache: a result of one byte follows
  // reads of sixteen, so the call streams by all it moves.
  static constexpr bool streams_by_moves = true;
  static size_t streamed_block(uint8_t* out, const double* x, const double* y, size_t m) noexcept {
    const simd::FloatCompareBlocks* b = simd::float_compare_blocks();
    return b ? b->streamed[size_t(Op)](out, x, y, m) : 0;
  }
  template <class L, class R>
    requires simd::MixedPair<L, R>
  static size_t vector_block(uint8_t* out, const L* x, const R* y, size_t m) noexcept {
    const simd::MixedPairBlocks<L, R>* b = simd::mixed_pair_blocks<L, R>();
    return b ? b->pair[size_t(Op)](out, x, y, m) : 0;
  }
  template <bool Left>
  struct Side : DoubleSide<Rule, Left> {
    size_t vector_block(uint8_t* out, const double* v, size_t m) const noexcept {
      return this->side_block(simd::float_compare_blocks(), size_t(Op), out, v, m);
    }
  };
  template <class L>
  static Side<true> bind_left(L x) noexcept { return {{real(x)}}; }
  template <class R>
  static Side<false> bind_right(R y) noexcept { return {{real(y)}}; }
};

struct Equal : TolerantComparison<Equal, CompareOp::Equal> {
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept { return uint8_t(tolerantly_equal_f64(real(x), real(y))); }
};
struct NotEqual : TolerantComparison<NotEqual, CompareOp::NotEqual> {
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept { return uint8_t(!tolerantly_equal_f64(real(x), real(y))); }
};
struct Less : TolerantComparison<Less, CompareOp::Less> {
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t(b - a > tolerance_bound_f64(a, b));
  }
};
struct LessEqual : TolerantComparison<LessEqual, CompareOp::LessEqual> {
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t((a <= b) | (a - b <= tolerance_bound_f64(a, b)));
  }
};
struct Greater : TolerantComparison<Greater, CompareOp::Greater> {
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t(a - b > tolerance_bound_f64(a, b));
  }
};
struct GreaterEqual : TolerantComparison<GreaterEqual, CompareOp::GreaterEqual> {
  template <class L, class R>
  static uint8_t apply(L x, R y, Fail&) noexcept {
    const double a = real(x), b = real(y);
    return uint8_t((a >= b) | (b - a <= tolerance_bound_f64(a, b)));
  }
};

// The value of a rule that can fail: 0 for a failed element, whose failure
// is OR-ed into f.
inline double checked(bool ok, double v, Fail& f) noexcept {
  f |= unsigned(!ok);
  return ok ? v : 0.0;
}

// y modulo x, tolerantly; never fails.
struct Residue {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return float_residue_f64(real(x), real(y)); }
};

// pow of the C library; a negative base under a finite fractional exponent
// has no real value, which only a float exponent can be.
struct Power {
  static constexpr bool fallible = true;
  template <class L, class R>
  static double apply(L x, R y, Fail& f) noexcept {
    const double a = real(x), b = real(y), v = std::pow(a, b);
    if constexpr (!std::is_floating_point_v<R>) return v;
    return checked(real_power_defined(a, b), v, f);
  }
  // One exponent for a run of bases; a whole one or a half of one takes the
  // vector block for a run of doubles. The domain test of a whole exponent
  // never fails, so a converted integer exponent is tested alike.
  struct Exponent {
    double y;
    bool halves;
    template <class L>
    double apply(L x, Fail& f) const noexcept {
      const double a = real(x);
      return checked(real_power_defined(a, y), std::pow(a, y), f);
    }
    size_t vector_block(double* out, const double* v, size_t m) const noexcept {
      const simd::PowerBlocks* b = halves ? simd::power_blocks() : nullptr;
      return b ? b->by_scalar(out, v, y, m) : 0;
    }
    // A run of integers under a whole exponent below 64: the power of each
    // double by squares and products over the exponent's bits (x × x for 2),
    // exact while it stays below 2^53 (every partial product is a whole
    // number no larger), where pow, erring by less than an ulp, gives that
    // same whole number; pow itself beyond. Under any other exponent the
    // block of doubles, over each stretch converted.
    template <int Bits, bool Square = false, class L>
    KV_LOOP static bool whole_powers(double* __restrict out, const L* __restrict v, size_t m, uint64_t e) noexcept {
      unsigned beyond = 0;  // a bool here keeps the loop from vectorising
      for (size_t i = 0; i < m; ++i) {
        double r = 1.0, b = real(v[i]);
        if constexpr (Square) {
          r = b * b;
        } else {
          for (int k = 0; k < Bits; ++k) {
            r = (e >> k) & 1 ? r * b : r;
            if (k + 1 < Bits) b *= b;
          }
        }
        out[i] = r;
        beyond |= unsigned(!(__builtin_fabs(r) < 0x1p53));
      }
      return beyond != 0;
    }
    template <class L>
      requires std::is_integral_v<L>
    KV_LOOP size_t vector_block(double* out, const L* v, size_t m) const noexcept {
      if (whole) {
        const uint64_t e = uint64_t(y);
        bool beyond;
        switch (std::bit_width(e)) {
          case 0: beyond = whole_powers<0>(out, v, m, e); break;
          case 1: beyond = whole_powers<1>(out, v, m, e); break;
          case 2: beyond = e == 2 ? whole_powers<2, true>(out, v, m, e) : whole_powers<2>(out, v, m, e); break;
          case 3: beyond = whole_powers<3>(out, v, m, e); break;
          case 4: beyond = whole_powers<4>(out, v, m, e); break;
          case 5: beyond = whole_powers<5>(out, v, m, e); break;
          default: beyond = whole_powers<6>(out, v, m, e); break;
        }
        if (beyond)
          for (size_t i = 0; i < m; ++i)
            if (!(__builtin_fabs(out[i]) < 0x1p53)) out[i] = std::pow(real(v[i]), y);
        return m;
      }
      const simd::PowerBlocks* b = halves ? simd::power_blocks() : nullptr;
      if (!b) return 0;
      constexpr size_t STRETCH = 512;
      double bases[STRETCH];
      size_t done = 0;
      while (done < m) {
        const size_t k = std::min(STRETCH, m - done);
        for (size_t i = 0; i < k; ++i) bases[i] = real(v[done + i]);
        const size_t w = b->by_scalar(out + done, bases, y, k);
        done += w;
        if (w < k) break;
      }
      return done;
    }
    bool whole;
  };
  template <class R>
  static Exponent bind_right(R y) noexcept {
    const double e = real(y);
    return {e, simd::halves_exponent(e), e >= 0.0 && e < 64.0 && std::trunc(e) == e};
  }
};

// The logarithm of y to the base x: real where neither is below zero. A
// scalar's logarithm is taken once.
struct Log {
  static constexpr bool fallible = true;
  template <class L, class R>
  static double apply(L x, R y, Fail& f) noexcept {
    const double a = real(x), b = real(y);
    return checked(real_log_defined(a, b), float_log_f64(a, b), f);
  }
  struct Base {
    double x, log_x;
    template <class R>
    double apply(R y, Fail& f) const noexcept {
      const double b = real(y);
      return checked(real_log_defined(x, b), std::log(b) / log_x, f);
    }
  };
  struct Of {
    double y, log_y;
    template <class L>
    double apply(L x, Fail& f) const noexcept {
      const double a = real(x);
      return checked(real_log_defined(a, y), log_y / std::log(a), f);
    }
  };
  template <class L>
  static Base bind_left(L x) noexcept { return {real(x), std::log(real(x))}; }
  template <class R>
  static Of bind_right(R y) noexcept { return {real(y), std::log(real(y))}; }
};

struct PiRatio {
  static constexpr bool fallible = false;
  template <class L, class R>
  static double apply(L x, R y, Fail&) noexcept { return float_pi_ratio_f64(real(x), real(y)); }
};

// x the degree, y the radicand. The odd-degree test is made only for a
// radicand below zero; a scalar degree is looked at once.
struct Root {
  static constexpr bool fallible = true;
  template <class L, class R>
  static double apply(L x, R y, Fail& f) noexcept {
    const double a = real(x), b = real(y);
    const bool ok = root_degree_valid(a) && !(b < 0.0 && !odd_integer_f64(a));
    return checked(ok, real_root_value(a, b), f);
  }
  struct Degree {
    double a, inverse;
    bool valid, odd, negative;
    template <class R>
    double apply(R y, Fail& f) const noexcept {
      const double b = real(y);
      double r;
      if (a == 2.0) r = std::sqrt(b);
      else if (a == 3.0) r = std::cbrt(b);
      else r = std::copysign(std::pow(__builtin_fabs(b), inverse), b);
      return checked(valid & !((b < 0.0) & !odd), negative ? 1.0 / r : r, f);
    }
  };
  template <class L>
  static Degree bind_left(L x) noexcept {
    const double a = real(x), m = __builtin_fabs(a);
    return {m, 1.0 / m, root_degree_valid(a), odd_integer_f64(a), a < 0.0};
  }
};

// k ! n with k whole (within the tolerance) and not below zero, as the
// number function computes it in floats: m factors, each n − i multiplied
// in and then i + 1 divided out, m = min(k, n − k) for a whole n not below
// zero (zero where n < k), else k. Any other pair, and one of more than
// FACTORS factors, fails: the item road has the other cases and the
// longer products.
struct Binomial {
  static constexpr bool fallible = true;
  static constexpr int64_t FACTORS = 1024;
  template <class T>
  static bool whole(T v, int64_t& w) noexcept {
    if constexpr (std::is_integral_v<T>) {
      w = int64_t(v);
      return true;
    } else {
      const std::optional<double> r = float_whole_value(v);
      if (!r || !(*r >= -0x1p63 && *r < 0x1p63)) return false;
      w = int64_t(*r);
      return true;
    }
  }
  // k whole and not below zero: the binomial of n.
  template <class R>
  static double of(int64_t k, R y, Fail& f) noexcept {
    int64_t w, m = k;
    if (whole(y, w) && w >= 0) {
      if (w < k) return 0.0;
      m = std::min(k, w - k);
    }
    if (m > FACTORS) {
      f |= 1u;
      return 0.0;
    }
    const double n = real(y);
    double r = 1.0;
    for (int64_t i = 0; i < m; ++i) {
      r = r * (n - double(i));
      r = r / double(i + 1);
    }
    return r;
  }
  template <class L, class R>
  static double apply(L x, R y, Fail& f) noexcept {
    int64_t k;
    if (!whole(x, k) || k < 0) {
      f |= 1u;
      return 0.0;
    }
    return of(k, y, f);
  }
  // A scalar k is looked at once.
  struct Lower {
    int64_t k;
    bool valid;
    template <class R>
    double apply(R y, Fail& f) const noexcept {
      if (!valid) {
        f |= 1u;
        return 0.0;
      }
      return of(k, y, f);
    }
  };
  template <class L>
  static Lower bind_left(L x) noexcept {
    int64_t k = 0;
    const bool valid = whole(x, k) && k >= 0;
    return {k, valid};
  }
};

// gcd and lcm of whole operands: exact below the exact domain's bound, the
// float gcd's continued fraction on integers past it up to 2^53; any other
// element fails.
template <double (*Value)(double, double, bool), bool GCD>
struct ExactDivisor {
  static constexpr bool fallible = true;
  static double beyond(double a, double b, Fail& f) noexcept {
    const bool whole = whole_gcd_domain(a, b);
    f |= unsigned(!whole);
    if (!whole) return 0.0;
    return GCD ? whole_float_gcd(a, b) : whole_float_lcm(a, b);
  }
  template <class L, class R>
  static double apply(L x, R y, Fail& f) noexcept {
    const double a = real(x), b = real(y);
    const bool ok = exact_gcd_domain(a, b);
    if (!ok) [[unlikely]]
      return beyond(a, b, f);
    return Value(a, b, ok);
  }
  // A block takes its gcds in lanes, x(i) and y(i) giving its operands as
  // doubles; within the exact domain every operand and quotient is exact in
  // a double, so the lcm is (x ÷ gcd) × y there, and Stein's lanes take a
  // chunk that lies wholly in it. A chunk with a pair past it takes the
  // continued fraction's lanes, which give the exact gcd within the domain.
  // Without AVX-512 the lanes convert no doubles to 64-bit integers, and
  // the narrowing lanes take the magnitudes as doubles.
  template <class X, class Y>
  KV_LOOP static Fail lanes(double* __restrict out, X x, Y y, size_t m) noexcept {
    Fail bad = 0;
    const bool narrowing = simd::loop_target() != simd::LoopTarget::Avx3;
    for (size_t k = 0; k < m; k += GCD_LANES) {
      const size_t c = std::min(GCD_LANES, m - k);
      if (narrowing) {
        double g[GCD_LANES], a[GCD_LANES];
        unsigned past = 0;
        for (size_t i = 0; i < c; ++i) {
          const double u = x(k + i), v = y(k + i);
          const bool ok = exact_gcd_domain(u, v);
          past |= unsigned(!ok);
          g[i] = ok ? __builtin_fabs(u) : 0.0, a[i] = ok ? __builtin_fabs(v) : 0.0;
        }
        if (!past) {
          gcd_lanes_narrowing(g, a, c);
          gcd_results(out + k, x, y, k, c, g);
          continue;
        }
      }
      uint64_t g[GCD_LANES], a[GCD_LANES];
      uint8_t exact[GCD_LANES];
      unsigned past = 0;
      for (size_t i = 0; i < c; ++i) {
        const double u = x(k + i), v = y(k + i);
        const bool ok = exact_gcd_domain(u, v);
        exact[i] = ok;
        past |= unsigned(!ok);
        g[i] = uint64_t(int64_t(ok ? __builtin_fabs(u) : 0.0));
        a[i] = uint64_t(int64_t(ok ? __builtin_fabs(v) : 0.0));
      }
      if (past) {
        bad |= beyond_lanes(out + k, x, y, k, c, exact);
        continue;
      }
      gcd_lanes(g, a, c);
      double d[GCD_LANES];
      for (size_t i = 0; i < c; ++i) d[i] = double(int64_t(g[i]));
      gcd_results(out + k, x, y, k, c, d);
    }
    return bad;
  }
  // The results of c pairs from k on within the exact domain, whose gcds
  // are d.
  template <class X, class Y>
  KV_LOOP static void gcd_results(double* __restrict out, X x, Y y, size_t k, size_t c,
                                  const double* __restrict d) noexcept {
    for (size_t i = 0; i < c; ++i) {
      if constexpr (GCD) out[i] = d[i];
      else out[i] = (x(k + i) / (d[i] == 0.0 ? 1.0 : d[i])) * y(k + i) + 0.0;  // both 0: an lcm of +0
    }
  }
  // The c pairs from k on, one of them past the exact domain. The lcm past
  // it is the item road's (x ÷ gcd) × y, whose zero keeps its sign.
  template <class X, class Y>
  KV_LOOP static Fail beyond_lanes(double* __restrict out, X x, Y y, size_t k, size_t c,
                                   const uint8_t* __restrict exact) noexcept {
    double big[GCD_LANES], small[GCD_LANES], g[GCD_LANES];
    uint8_t redo[GCD_LANES];
    Fail bad = 0;
    for (size_t i = 0; i < c; ++i) {
      const double u = x(k + i), v = y(k + i);
      const bool whole = whole_gcd_domain(u, v);
      bad |= unsigned(!whole);
      const double p = whole ? __builtin_fabs(u) : 0.0, q = whole ? __builtin_fabs(v) : 0.0;
      big[i] = std::max(p, q), small[i] = std::min(p, q);
    }
    if (bad) return bad;
    if (float_gcd_lanes(g, big, small, redo, c))
      for (size_t i = 0; i < c; ++i)
        if (redo[i]) g[i] = whole_float_gcd(x(k + i), y(k + i));
    for (size_t i = 0; i < c; ++i) {
      const double d = g[i];
      if constexpr (GCD) {
        out[i] = d;
      } else {
        const double l = (x(k + i) / (d == 0.0 ? 1.0 : d)) * y(k + i);
        out[i] = exact[i] ? l + 0.0 : l;
      }
    }
    return 0;
  }
  template <class L, class R>
  KV_LOOP static Fail block(double* __restrict out, const L* __restrict x, const R* __restrict y, size_t m) noexcept {
    return lanes(out, [x](size_t i) { return real(x[i]); }, [y](size_t i) { return real(y[i]); }, m);
  }
  // A whole scalar of magnitude m up to SMALL: an element's gcd with it is
  // m's with the element's residue, from a table made once, and its lcm
  // the element times m over that; the residue by a multiply, where Euclid
  // would divide at every step. A block with an element past the exact
  // domain takes the lanes.
  static constexpr int64_t SMALL = 64;
  struct Bound {
    double s;
    bool left;  // the scalar's side: past the exact domain the lcm's quotient is the left operand's
    double m = 0, inverse = 0;  // m 0: no table
    uint8_t g[SMALL];
    template <class E>
    double apply(E y, Fail& f) const noexcept {
      const double b = real(y);
      const bool ok = exact_gcd_domain(s, b);
      if (!ok) [[unlikely]]
        return left ? beyond(s, b, f) : beyond(b, s, f);
      if (m == 0) return Value(s, b, ok);
      return from_table(b);
    }
    double from_table(double b) const noexcept {
      const double a = __builtin_fabs(b);
      double r = a - m * std::floor(a * inverse);
      r = r < 0 ? r + m : r >= m ? r - m : r;
      const double d = double(g[size_t(r)]);
      if constexpr (GCD) return d;
      else return (s / d) * b + 0.0;
    }
    template <class E>
    KV_LOOP Fail block(double* __restrict out, const E* __restrict v, size_t n) const noexcept {
      const double c = s;
      if (m != 0) {
        unsigned past = 0;
        for (size_t i = 0; i < n; ++i) {
          const double b = real(v[i]);
          const bool ok = exact_gcd_domain(c, b);
          past |= unsigned(!ok);
          out[i] = from_table(ok ? b : 0.0);
        }
        if (!past) return 0;
      }
      const auto scalar = [c](size_t) { return c; };
      const auto run = [v](size_t i) { return real(v[i]); };
      return left ? lanes(out, scalar, run, n) : lanes(out, run, scalar, n);
    }
  };
  template <class E>
  static Bound bound(E scalar, bool left) noexcept {
    Bound b{real(scalar), left, 0, 0, {}};
    const double m = __builtin_fabs(b.s);
    if (!(m >= 1 && m <= double(SMALL) && m == std::trunc(m))) return b;
    b.m = m, b.inverse = 1.0 / m;
    unsigned never = 0;
    for (int64_t r = 0; r < int64_t(m); ++r) b.g[r] = uint8_t(i64_gcd(int64_t(m), r, never));
    return b;
  }
  template <class L>
  static Bound bind_left(L x) noexcept {
    return bound(x, true);
  }
  template <class R>
  static Bound bind_right(R y) noexcept {
    return bound(y, false);
  }
};
using Gcd = ExactDivisor<exact_gcd_value, true>;
using Lcm = ExactDivisor<exact_lcm_value, false>;

}  // namespace kavrel::float_rules
