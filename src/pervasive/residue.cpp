// Fast cases: X|Y for one nonzero 64-bit integer X over an integer store Y
// of 8 to 64 bits, at Y's width where X fits it, else at 64: bytes by a
// byte in 32-bit lanes, 16 and 32 bits by the integer family's rule, 64 bits
// by a reciprocal multiplier or a mask. Declined: a zero or non-integer X,
// an array of divisors, other stores of Y, and Y = −2^63 with |X| = 1.
#include "pervasive/residue.hpp"

#include <algorithm>
#include <limits>

#include "pervasive/integer_width_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

using u128 = unsigned __int128;

ReducedDivisor reduced_divisor(int64_t x) noexcept {
  ReducedDivisor d;
  d.divisor = x;
  d.magnitude = x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x);
  const uint64_t m = d.magnitude;
  if ((m & (m - 1)) != 0) {
    // m ≥ 3 and not dividing 2^128, so ⌊(2^128 − 1) / m⌋ + 1 = ⌈2^128 / m⌉.
    const u128 q = ~u128(0) / m + 1;
    d.multiplier_lo = uint64_t(q);
    d.multiplier_hi = uint64_t(q >> 64);
  }
  return d;
}

namespace {

inline uint64_t mulhi(uint64_t a, uint64_t b) noexcept { return uint64_t((u128(a) * b) >> 64); }

// ⌊n × multiplier / 2^128⌋, exact ⌊n / m⌋ for every 64-bit n.
inline uint64_t quotient(const ReducedDivisor& d, uint64_t n) noexcept {
  const u128 high = u128(d.multiplier_hi) * n;
  const uint64_t carry_in = mulhi(d.multiplier_lo, n);
  const u128 sum = u128(uint64_t(high)) + carry_in;
  return uint64_t(high >> 64) + uint64_t(sum >> 64);
}

// The truncated remainder r of |y| turned into the floored residue.
inline int64_t floored(const ReducedDivisor& d, int64_t y, uint64_t r) noexcept {
  const int64_t s = y < 0 ? int64_t(uint64_t(0) - r) : int64_t(r);
  const bool fix = (r != 0) & ((s ^ d.divisor) < 0);
  return s + (fix ? d.divisor : 0);
}

inline uint64_t magnitude_of(int64_t y) noexcept { return y < 0 ? uint64_t(0) - uint64_t(y) : uint64_t(y); }

struct ByMultiplier {
  static int64_t residue(const ReducedDivisor& d, int64_t y, bool&) noexcept {
    const uint64_t n = magnitude_of(y);
    return floored(d, y, n - d.magnitude * quotient(d, n));
  }
};

struct ByMask {
  static int64_t residue(const ReducedDivisor& d, int64_t y, bool& ok) noexcept {
    const uint64_t n = magnitude_of(y);
    // Only −2^63 by ±1 has a quotient beyond 64 bits.
    ok &= !((n >> 63) & (d.magnitude == 1));
    return floored(d, y, n & (d.magnitude - 1));
  }
};

// One divisor against the run's elements, at the result width W: every
// residue lies between 0 and the divisor, so it fits the class of the pair.
// The divisor is the left operand's one element; the general road (a right
// map other than the identity) pairs it with each position.
template <class Way, class W, class T>
struct ResidueBy {
  static constexpr bool fallible = std::is_same_v<T, int64_t>;  // −2^63 by ±1
  static W apply(const ReducedDivisor& d, T y, Fail& f) noexcept {
    bool ok = true;
    const W r = W(Way::residue(d, int64_t(y), ok));
    f |= unsigned(!ok);
    return r;
  }
};

// A byte divisor of bytes: ⌈2^16 / x⌉ times the byte, shifted down 16, is
// the exact quotient (the error times a byte stays below 2^16), in 32-bit
// lanes.
struct ByteDivisor {
  uint32_t multiplier;
  uint32_t divisor;
};
struct ResidueOfBytes {
  static constexpr bool fallible = false;
  static uint8_t apply(ByteDivisor d, uint8_t y, Fail&) noexcept {
    const uint32_t q = (uint32_t(y) * d.multiplier) >> 16;
    return uint8_t(uint32_t(y) - q * d.divisor);
  }
};

template <class Rule, class W, class D, class T>
KernelResult run(const D& d, std::span<const T> y, const FrameAgreement& ag) {
  auto v = run_route<Rule>(agreement_route(ag), ag, std::span<const D>(&d, 1), y);
  if (!v) return KernelResult::failed();
  return array_from_integer_results<W>(ag.dims, std::move(*v));
}

template <class W, class T>
KernelResult run_width(const ReducedDivisor& d, std::span<const T> y, const FrameAgreement& ag) {
  if constexpr (std::is_same_v<W, uint8_t>) {
    // W is 8 bits only for a divisor of 1 to 255 over bytes.
    const ByteDivisor b{uint32_t((65536 + d.magnitude - 1) / d.magnitude), uint32_t(d.magnitude)};
    return run<ResidueOfBytes, W>(b, y, ag);
  } else if constexpr (!std::is_same_v<W, int64_t>) {
    // At 16 and 32 bits the family's own rule, whose quotient in floating
    // point runs in vector lanes.
    const W x = W(d.divisor);
    return run<int_rules::At<int_rules::Residue<W>, W>, W>(x, y, ag);
  } else {
    if (d.multiplier_lo == 0 && d.multiplier_hi == 0) return run<ResidueBy<ByMask, W, T>, W>(d, y, ag);
    return run<ResidueBy<ByMultiplier, W, T>, W>(d, y, ag);
  }
}

// At the elements' width when the divisor fits it (bytes only by 1 to 255,
// since a negative divisor gives negative residues), else at 64 bits; the
// result keeps that width, never narrowed.
template <class T>
KernelResult dispatch(const ReducedDivisor& d, int64_t x, std::span<const T> y, const FrameAgreement& ag) {
  KV_CHECK(x != 0 && x == d.divisor, "residue by a divisor it was not prepared for");
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (x >= 1 && x <= 255) return run_width<uint8_t>(d, y, ag);
  } else if constexpr (!std::is_same_v<T, int64_t>) {
    if (x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max()) return run_width<T>(d, y, ag);
  }
  return run_width<int64_t>(d, y, ag);
}

}  // namespace

template <class T>
KernelResult residue_by_scalar(const ReducedDivisor& d, int64_t x, std::span<const T> y, const FrameAgreement& ag) {
  return dispatch(d, x, y, ag);
}

#define KV_RESIDUE_INSTANCE(T) \
  template KernelResult residue_by_scalar<T>(const ReducedDivisor&, int64_t, std::span<const T>, const FrameAgreement&);
KV_RESIDUE_INSTANCE(uint8_t)
KV_RESIDUE_INSTANCE(int16_t)
KV_RESIDUE_INSTANCE(int32_t)
KV_RESIDUE_INSTANCE(int64_t)
#undef KV_RESIDUE_INSTANCE

}  // namespace kavrel
