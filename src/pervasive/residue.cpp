// Fast cases: X|Y for one nonzero 64-bit integer X over an integer store Y
// of 8 to 64 bits, by a reciprocal multiplier or a mask. Declined: a zero
// or non-integer X, an array of divisors, other stores of Y, and
// Y = −2^63 with |X| = 1.
#include "pervasive/residue.hpp"

#include <limits>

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

// W is the result element: every residue fits it by the width rule.
template <class Way, class W, class T>
KernelResult run(const ReducedDivisor& d, std::span<const T> y, const FrameAgreement& ag) {
  const size_t n = ag.n;
  Buf<W> out(n);
  W* dst = out.grow(n);
  bool ok = true;
  const bool identity = map_is_identity(ag.right);
  if (identity) KV_CHECK(y.size() >= n, FILL_COUNT_FAULT);
  KernelBlocks looks;
  const bool done = for_blocks(n, looks, [&](size_t first, size_t end) {
    if (identity) {
      const T* src = y.data();
      for (size_t i = first; i < end; ++i) dst[i] = W(Way::residue(d, int64_t(src[i]), ok));
    } else {
      for (size_t i = first; i < end; ++i) {
        auto p = positional_map_get(ag.right, i);
        const int64_t e = p ? int64_t(y[checked_source(p, y.size())]) : 0;
        dst[i] = W(Way::residue(d, e, ok));
      }
    }
  });
  if (!ok || !done) return KernelResult::failed();
  // The item road stores integers at the narrowest width of their values,
  // and the result must not differ from it.
  if constexpr (std::is_same_v<W, uint8_t>) return array_from_u8_results_narrowed(ag.dims, std::move(out));
  else if constexpr (std::is_same_v<W, int16_t>) return array_from_i16_results_narrowed(ag.dims, std::move(out));
  else if constexpr (std::is_same_v<W, int32_t>) return array_from_i32_results_narrowed(ag.dims, std::move(out));
  else return array_from_i64_results_narrowed(ag.dims, std::move(out));
}

template <class W, class T>
KernelResult run_width(const ReducedDivisor& d, std::span<const T> y, const FrameAgreement& ag) {
  if (d.multiplier_lo == 0 && d.multiplier_hi == 0) return run<ByMask, W>(d, y, ag);
  return run<ByMultiplier, W>(d, y, ag);
}

// The element's own width when X fits it (8-bit only for a positive X),
// 64 bits otherwise.
template <class T>
KernelResult dispatch(const ReducedDivisor& d, int64_t x, std::span<const T> y, const FrameAgreement& ag) {
  KV_CHECK(x != 0 && x == d.divisor, "residue by a divisor it was not prepared for");
  constexpr int64_t lo = std::is_same_v<T, uint8_t> ? 1 : int64_t(std::numeric_limits<T>::min());
  constexpr int64_t hi = int64_t(std::numeric_limits<T>::max());
  if (x >= lo && x <= hi) return run_width<T>(d, y, ag);
  return run_width<int64_t>(d, y, ag);
}

}  // namespace

int64_t residue_reduced(const ReducedDivisor& d, int64_t y, bool& ok) noexcept {
  if (d.multiplier_lo == 0 && d.multiplier_hi == 0) return ByMask::residue(d, y, ok);
  return ByMultiplier::residue(d, y, ok);
}

KernelResult residue_by_scalar_u8(const ReducedDivisor& d, int64_t x, std::span<const uint8_t> y,
                                  const FrameAgreement& ag) {
  return dispatch(d, x, y, ag);
}
KernelResult residue_by_scalar_i16(const ReducedDivisor& d, int64_t x, std::span<const int16_t> y,
                                   const FrameAgreement& ag) {
  return dispatch(d, x, y, ag);
}
KernelResult residue_by_scalar_i32(const ReducedDivisor& d, int64_t x, std::span<const int32_t> y,
                                   const FrameAgreement& ag) {
  return dispatch(d, x, y, ag);
}
KernelResult residue_by_scalar_i64(const ReducedDivisor& d, int64_t x, std::span<const int64_t> y,
                                   const FrameAgreement& ag) {
  return dispatch(d, x, y, ag);
}

}  // namespace kavrel
