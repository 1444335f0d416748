// The gcd of many pairs of magnitudes at once, the lanes of the integer
// and float families' gcd and lcm blocks.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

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

}  // namespace kavrel
