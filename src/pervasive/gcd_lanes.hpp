// The gcd of many pairs of magnitudes at once, the lanes of the integer
// and float families' gcd and lcm blocks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "number/float_bounds.hpp"
#include "simd/simd.hpp"

namespace kavrel {

// The gcds of up to GCD_LANES pairs of magnitudes (U, 32 or 64 bits) side
// by side: Stein's steps taken in every lane until every lane is done, so
// that the lanes vectorise. g holds one side on entry and the gcds on
// return, a the other. A lane's trailing zeros are the exponent of its
// lowest set bit read as a float.
inline constexpr size_t GCD_LANES = 64;

template <class U>
KV_LOOP inline U trailing_zeros(U v) noexcept {
  // 2^31 (2^63) reads as its negative, of the same exponent; 0 gives a
  // shift that moves nothing.
  if constexpr (sizeof(U) == 4) {
    const float low = float(int32_t(v & (0u - v)));
    return ((std::bit_cast<uint32_t>(low) >> 23) - 127) & 31;
  } else {
    const double low = double(int64_t(v & (uint64_t(0) - v)));
    return ((std::bit_cast<uint64_t>(low) >> 52) - 1023) & 63;
  }
}

template <class U>
KV_LOOP inline void gcd_lanes(U* __restrict g, U* __restrict a, size_t m) noexcept {
  U shift[GCD_LANES];
  for (size_t i = 0; i < m; ++i) {
    const U u = a[i], v = g[i];
    shift[i] = trailing_zeros(U(u | v));
    const U b = v != 0 ? v : u;  // an odd side, or 0 when both are
    a[i] = v != 0 ? u : 0;
    g[i] = b >> trailing_zeros(b);
  }
  for (U any = 1; any != 0;) {
    any = 0;
    for (size_t i = 0; i < m; ++i) {
      const U u = a[i] >> trailing_zeros(a[i]), v = g[i];
      const U lo = U(std::min(U(u - 1), U(v - 1)) + 1);  // v itself for a lane done (u = 0)
      const U d = U(std::max(u, v) - lo);
      a[i] = d;
      g[i] = lo;
      any |= d;
    }
  }
  for (size_t i = 0; i < m; ++i) g[i] <<= shift[i];
}

// Whole magnitudes below 2^52 as doubles and back through the bits of
// 2^52 beside them: AVX2 converts neither 64-bit integers nor doubles
// to the other in its lanes.
inline constexpr uint64_t TWO_52_BITS = 0x4330000000000000;
inline constexpr uint64_t LANE_DOUBLE_BOUND = uint64_t(1) << 52;
KV_LOOP inline double lane_double(uint64_t v) noexcept {
  return std::bit_cast<double>(v | TWO_52_BITS) - 0x1p52;
}
KV_LOOP inline uint64_t lane_whole(double d) noexcept { return std::bit_cast<uint64_t>(d + 0x1p52) ^ TWO_52_BITS; }
// A whole double in [0, 2^32) at 32 bits: its conversion is signed.
KV_LOOP inline uint32_t lane_u32(double d) noexcept { return uint32_t(int32_t(d - 0x1p31)) ^ 0x80000000u; }

// Four doubles and their masks. GCC's vectoriser leaves a loop whole
// where it selects between floating-point values that it computed, while
// traps are honoured; the narrowing steps are written on these instead.
using Doubles4 = double __attribute__((vector_size(32)));
using Masks4 = int64_t __attribute__((vector_size(32)));

// gcd_lanes of 64-bit magnitudes where the lanes have 32-bit conversions
// and minimums only (AVX2): Euclid's steps in doubles, each exact, bring
// every pair whose smaller side is not 0 below 2^32, and Stein's steps
// at 32 bits end them. g holds whole magnitudes below 2^52 as doubles on
// entry and the gcds on return, a the other sides.
KV_LOOP inline void gcd_lanes_narrowing(double* __restrict g, const double* __restrict a, size_t m) noexcept {
  constexpr double TWO_32 = 0x1p32, TWO_52 = 0x1p52;
  constexpr Doubles4 ONE = {1.0, 1.0, 1.0, 1.0};
  static_assert(GCD_LANES % 4 == 0);
  alignas(32) double big[GCD_LANES], small[GCD_LANES];
  const size_t n = (m + 3) & ~size_t(3);
  for (size_t i = 0; i < m; ++i) big[i] = std::max(g[i], a[i]), small[i] = std::min(g[i], a[i]);
  for (size_t i = m; i < n; ++i) big[i] = 0.0, small[i] = 0.0;
  for (bool any = true; any;) {
    Masks4 more = {};
    for (size_t i = 0; i < n; i += 4) {
      Doubles4 b, s;
      std::memcpy(&b, big + i, sizeof b);
      std::memcpy(&s, small + i, sizeof s);
      const Masks4 live = (b >= TWO_32) & (s != 0.0);
      // The quotient rounded to the nearest whole number (below 2^52) and
      // its product with d are exact, so is the remainder, within d of 0;
      // its magnitude serves Euclid as well.
      const Doubles4 d = live ? s : ONE, q = (b / d + TWO_52) - TWO_52, r = b - q * d;
      s = live ? (r < 0.0 ? -r : r) : s;
      b = live ? d : b;
      std::memcpy(big + i, &b, sizeof b);
      std::memcpy(small + i, &s, sizeof s);
      more |= (b >= TWO_32) & (s != 0.0);
    }
    any = (more[0] | more[1] | more[2] | more[3]) != 0;
  }
  // A lane whose smaller side is 0 has its gcd in big, perhaps past 32 bits.
  uint32_t p[GCD_LANES], q[GCD_LANES];
  for (size_t i = 0; i < n; i += 4) {
    Doubles4 b, s;
    std::memcpy(&b, big + i, sizeof b);
    std::memcpy(&s, small + i, sizeof s);
    const Doubles4 z = {};
    b = s == 0.0 ? z : b;
    for (size_t j = 0; j < 4; ++j) p[i + j] = lane_u32(b[j]), q[i + j] = lane_u32(s[j]);
  }
  gcd_lanes(p, q, m);
  for (size_t i = 0; i < n; i += 4) {
    Doubles4 b, s, d;
    std::memcpy(&b, big + i, sizeof b);
    std::memcpy(&s, small + i, sizeof s);
    for (size_t j = 0; j < 4; ++j) d[j] = lane_double(p[i + j]);
    d = s == 0.0 ? b : d;
    std::memcpy(g + i, &d, std::min(sizeof d, (m - i) * sizeof(double)));
  }
}

// gcd_lanes of 64-bit magnitudes by the road above, false (nothing
// changed) where one of them is 2^52 or more.
KV_LOOP inline bool gcd_lanes_narrowing(uint64_t* __restrict g, uint64_t* __restrict a, size_t m) noexcept {
  uint64_t wide = 0;
  for (size_t i = 0; i < m; ++i) wide |= g[i] | a[i];
  if (wide >= LANE_DOUBLE_BOUND) return false;
  if (wide >> 32 == 0) {
    uint32_t p[GCD_LANES], q[GCD_LANES];
    for (size_t i = 0; i < m; ++i) p[i] = uint32_t(g[i]), q[i] = uint32_t(a[i]);
    gcd_lanes(p, q, m);
    for (size_t i = 0; i < m; ++i) g[i] = p[i];
    return true;
  }
  double p[GCD_LANES], q[GCD_LANES];
  for (size_t i = 0; i < m; ++i) p[i] = lane_double(g[i]), q[i] = lane_double(a[i]);
  gcd_lanes_narrowing(p, q, m);
  for (size_t i = 0; i < m; ++i) g[i] = lane_whole(p[i]);
  return true;
}

// The float gcd's continued fraction (whole_float_gcd) of up to GCD_LANES
// pairs side by side in doubles: big and small hold the whole magnitudes
// below 2^53 (small 0: no step), g receives big ÷ h. Every step is exact
// in a double: the quotient rounded to a whole number is the floor or one
// above it, which the remainder's sign shows, and the remainder, h and k
// are whole below 2^53. The tolerance's product is rounded, so a lane
// whose remainder lies within that rounding of it stops and is marked in
// redo for the exact rule; the result says whether one was. Each candidate
// is computed before its selection, so that the loop vectorises where
// floating-point traps are honoured.
KV_LOOP inline bool float_gcd_lanes(double* __restrict g, const double* __restrict big,
                                    const double* __restrict small, uint8_t* __restrict redo, size_t m) noexcept {
  constexpr double TWO_52 = 0x1p52, NEAR = 0x1p-50;  // NEAR: well above the product's two roundings
  double p[GCD_LANES], q[GCD_LANES], h1[GCD_LANES], h2[GCD_LANES], k1[GCD_LANES], k2[GCD_LANES], marked[GCD_LANES];
  for (size_t i = 0; i < m; ++i) {
    p[i] = big[i], q[i] = small[i], h1[i] = 1.0, h2[i] = 0.0, k1[i] = 0.0, k2[i] = 1.0, marked[i] = 0.0;
  }
  for (uint64_t any = 1; any != 0;) {
    any = 0;
    for (size_t i = 0; i < m; ++i) {
      const bool live = q[i] != 0.0;
      const double d = live ? q[i] : 1.0, x = p[i] / d;
      const double n0 = (x + TWO_52) - TWO_52;
      const double n = x < TWO_52 ? n0 : x;
      const double r0 = __builtin_fma(-n, d, p[i]), n1 = n - 1.0, r1 = r0 + d;
      const double a = r0 < 0.0 ? n1 : n, r = r0 < 0.0 ? r1 : r0;
      const double h = __builtin_fma(a, h1[i], h2[i]), k = __builtin_fma(a, k1[i], k2[i]);
      const double c = k * big[i] * COMPARISON_TOLERANCE, slack = c * NEAR, gap = __builtin_fabs(r - c);
      const bool near = gap <= slack;
      const bool go = live & (r > c) & !near;
      h2[i] = live ? h1[i] : h2[i];
      h1[i] = live ? h : h1[i];
      k2[i] = live ? k1[i] : k2[i];
      k1[i] = live ? k : k1[i];
      p[i] = d;
      q[i] = go ? r : 0.0;
      marked[i] = live & near ? 1.0 : marked[i];
      any |= uint64_t(go);
    }
  }
  uint64_t unsure = 0;
  for (size_t i = 0; i < m; ++i) {
    g[i] = big[i] / h1[i];
    redo[i] = uint8_t(marked[i] != 0.0);
    unsure |= redo[i];
  }
  return unsure != 0;
}

}  // namespace kavrel
