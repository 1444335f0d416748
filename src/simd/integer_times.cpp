// The checked 32-bit products (integer_times.hpp). Each even and odd lane
// pair is multiplied to 64 bits; a product fits where its high half is its
// low half's sign. The low halves are the wrapped products the rule keeps.
#include "simd/integer_times.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/integer_times.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if KV_SIMD_BLOCKS

template <class L, class R>
size_t times32(int32_t* HWY_RESTRICT out, const L* HWY_RESTRICT x, const R* HWY_RESTRICT y, size_t m) noexcept {
  const hn::ScalableTag<int32_t> d;
  const hn::Repartition<uint64_t, decltype(d)> du;
  const size_t n = hn::Lanes(d);
  auto bad = hn::Zero(d);
  size_t i = 0;
  for (; i + n <= m; i += n) {
    const auto a = load_widened(d, x + i), b = load_widened(d, y + i);
    const auto even = hn::MulEven(a, b);
    const auto odd = hn::MulEven(hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du, a))),
                                 hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du, b))));
    // Lane 2k of each half from the even product, 2k + 1 from the odd one.
    const auto lo = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<32>(hn::BitCast(du, odd))), hn::BitCast(d, even));
    const auto hi = hn::OddEven(hn::BitCast(d, odd), hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du, even))));
    bad = hn::Or(bad, hn::Xor(hi, hn::ShiftRight<31>(lo)));
    hn::StoreU(lo, d, out + i);
  }
  return hn::AllTrue(d, hn::Eq(bad, hn::Zero(d))) ? i : 0;
}

#define KV_TIMES(L, R, name) \
  Times32Block<L, R> name() { return &times32<L, R>; }
#else
#define KV_TIMES(L, R, name) \
  Times32Block<L, R> name() { return nullptr; }
#endif  // KV_SIMD_BLOCKS

KV_TIMES(int32_t, int32_t, times_i32_i32)
KV_TIMES(int32_t, uint8_t, times_i32_u8)
KV_TIMES(int32_t, int16_t, times_i32_i16)
KV_TIMES(uint8_t, int32_t, times_u8_i32)
KV_TIMES(int16_t, int32_t, times_i16_i32)
#undef KV_TIMES

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(times_i32_i32);
HWY_EXPORT(times_i32_u8);
HWY_EXPORT(times_i32_i16);
HWY_EXPORT(times_u8_i32);
HWY_EXPORT(times_i16_i32);

template <class L, class R>
  requires Times32Pair<L, R>
Times32Block<L, R> times32_block() noexcept {
  if constexpr (std::is_same_v<L, int32_t> && std::is_same_v<R, int32_t>) return HWY_DYNAMIC_DISPATCH(times_i32_i32)();
  else if constexpr (std::is_same_v<R, uint8_t>) return HWY_DYNAMIC_DISPATCH(times_i32_u8)();
  else if constexpr (std::is_same_v<R, int16_t>) return HWY_DYNAMIC_DISPATCH(times_i32_i16)();
  else if constexpr (std::is_same_v<L, uint8_t>) return HWY_DYNAMIC_DISPATCH(times_u8_i32)();
  else return HWY_DYNAMIC_DISPATCH(times_i16_i32)();
}
template Times32Block<int32_t, int32_t> times32_block<int32_t, int32_t>() noexcept;
template Times32Block<int32_t, uint8_t> times32_block<int32_t, uint8_t>() noexcept;
template Times32Block<int32_t, int16_t> times32_block<int32_t, int16_t>() noexcept;
template Times32Block<uint8_t, int32_t> times32_block<uint8_t, int32_t>() noexcept;
template Times32Block<int16_t, int32_t> times32_block<int16_t, int32_t>() noexcept;

}  // namespace kavrel::simd
#endif  // HWY_ONCE
