// The checked 32-bit products (integer_times.hpp). Each even and odd lane
// pair is multiplied to 64 bits; a product fits where its high half is its
// low half's sign. The low halves are the wrapped products the rule keeps.
// The streamed 16- and 32-bit products of narrower runs, widened as they
// are loaded; at 16 bits each fits where its high half is its low half's sign.
#include "simd/integer_times.hpp"

#include <cstdint>
#include <type_traits>

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/integer_times.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/cache_control.h"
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

// How a 16-bit lane's product is known to fit: always (the 32-bit lanes,
// a scalar whose products fit), by its sign (two bytes, whose product is
// below 2^16), or by its high half being its low half's sign.
enum class Check { None, Sign, Halves };

// out[i] = products(d, i, bad) a vector at a time, streamed where out is at
// a vector's boundary, bad gathering the lanes that did not fit; exact(i)
// for the tail, false where that product does not fit.
template <Check C, class W, class Products, class Exact>
HWY_INLINE bool streamed_products(W* HWY_RESTRICT out, size_t m, Products products, Exact exact) {
  const hn::ScalableTag<W> d;
  const size_t n = hn::Lanes(d);
  auto bad = hn::Zero(d);
  size_t i = 0;
  if (reinterpret_cast<uintptr_t>(out) % (n * sizeof(W)) == 0) {
    for (; i + n <= m; i += n) hn::Stream(products(d, i, bad), d, out + i);
    hwy::FlushStream();
  } else {
    for (; i + n <= m; i += n) hn::StoreU(products(d, i, bad), d, out + i);
  }
  if constexpr (C == Check::Sign) {
    if (!hn::AllFalse(d, hn::Lt(bad, hn::Zero(d)))) return false;
  } else if constexpr (C == Check::Halves) {
    if (!hn::AllTrue(d, hn::Eq(bad, hn::Zero(d)))) return false;
  }
  for (; i < m; ++i)
    if (!exact(i)) return false;
  return true;
}

// The product of a and b at W, what says whether it fits OR-ed into bad.
template <Check C, class V>
HWY_INLINE V product_at(V a, V b, V& bad) {
  const V lo = hn::Mul(a, b);
  if constexpr (C == Check::Sign) bad = hn::Or(bad, lo);
  else if constexpr (C == Check::Halves) bad = hn::Or(bad, hn::Xor(hn::MulHigh(a, b), hn::ShiftRight<15>(lo)));
  return lo;
}

template <class W>
HWY_INLINE bool put_exact(W* out, int64_t p) {
  *out = W(p);
  return int64_t(W(p)) == p;
}

template <class W, class L, class R>
bool streamed_pair(W* HWY_RESTRICT out, const L* HWY_RESTRICT x, const R* HWY_RESTRICT y, size_t m) noexcept {
  constexpr Check C = sizeof(W) == 4                                               ? Check::None
                      : std::is_same_v<L, uint8_t> && std::is_same_v<R, uint8_t> ? Check::Sign
                                                                                 : Check::Halves;
  return streamed_products<C>(
      out, m,
      [x, y](auto d, size_t i, auto& bad)
          HWY_ATTR { return product_at<C>(load_widened(d, x + i), load_widened(d, y + i), bad); },
      [out, x, y](size_t i) HWY_ATTR { return put_exact(out + i, int64_t(x[i]) * int64_t(y[i])); });
}

template <Check C, class W, class T>
HWY_INLINE bool scalar_products(W* HWY_RESTRICT out, const T* HWY_RESTRICT v, W s, size_t m) {
  const hn::ScalableTag<W> d;
  const auto k = hn::Set(d, s);
  return streamed_products<C>(
      out, m, [v, k](auto e, size_t i, auto& bad) HWY_ATTR { return product_at<C>(load_widened(e, v + i), k, bad); },
      [out, v, s](size_t i) HWY_ATTR { return put_exact(out + i, int64_t(s) * int64_t(v[i])); });
}

template <class W, class T>
bool streamed_scalar(W* HWY_RESTRICT out, const T* HWY_RESTRICT v, W s, size_t m, bool checked) noexcept {
  if constexpr (sizeof(W) == 2)
    if (checked) return scalar_products<Check::Halves>(out, v, s, m);
  return scalar_products<Check::None>(out, v, s, m);
}

#define KV_TIMES(L, R, name) \
  Times32Block<L, R> name() { return &times32<L, R>; }
#define KV_STREAMED_PAIR(W, L, R, name) \
  StreamedTimesPair<W, L, R> name() { return &streamed_pair<W, L, R>; }
#define KV_STREAMED_SCALAR(W, T, name) \
  StreamedTimesScalar<W, T> name() { return &streamed_scalar<W, T>; }
#else
#define KV_TIMES(L, R, name) \
  Times32Block<L, R> name() { return nullptr; }
#define KV_STREAMED_PAIR(W, L, R, name) \
  StreamedTimesPair<W, L, R> name() { return nullptr; }
#define KV_STREAMED_SCALAR(W, T, name) \
  StreamedTimesScalar<W, T> name() { return nullptr; }
#endif  // KV_SIMD_BLOCKS

// The streamed products' instances: (W, L, R) and (W, T).
#define KV_STREAMED_PAIRS(X)                                                                           \
  X(int16_t, uint8_t, uint8_t, streamed_i16_u8_u8) X(int16_t, uint8_t, int16_t, streamed_i16_u8_i16)    \
  X(int16_t, int16_t, uint8_t, streamed_i16_i16_u8) X(int16_t, int16_t, int16_t, streamed_i16_i16_i16)  \
  X(int32_t, uint8_t, uint8_t, streamed_i32_u8_u8) X(int32_t, uint8_t, int16_t, streamed_i32_u8_i16)    \
  X(int32_t, int16_t, uint8_t, streamed_i32_i16_u8) X(int32_t, int16_t, int16_t, streamed_i32_i16_i16)
#define KV_STREAMED_SCALARS(X)                                                                     \
  X(int16_t, uint8_t, scaled_i16_u8) X(int16_t, int16_t, scaled_i16_i16) X(int32_t, uint8_t, scaled_i32_u8) \
  X(int32_t, int16_t, scaled_i32_i16)
KV_STREAMED_PAIRS(KV_STREAMED_PAIR)
KV_STREAMED_SCALARS(KV_STREAMED_SCALAR)
#undef KV_STREAMED_PAIR
#undef KV_STREAMED_SCALAR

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

#define KV_EXPORT_PAIR(W, L, R, name) HWY_EXPORT(name);
#define KV_EXPORT_SCALAR(W, T, name) HWY_EXPORT(name);
KV_STREAMED_PAIRS(KV_EXPORT_PAIR)
KV_STREAMED_SCALARS(KV_EXPORT_SCALAR)
#undef KV_EXPORT_PAIR
#undef KV_EXPORT_SCALAR

#define KV_PAIR_ENTRY(W, L, R, name)                                           \
  template <>                                                                  \
  StreamedTimesPair<W, L, R> streamed_times_pair<W, L, R>() noexcept {         \
    return HWY_DYNAMIC_DISPATCH(name)();                                       \
  }
#define KV_SCALAR_ENTRY(W, T, name)                                            \
  template <>                                                                  \
  StreamedTimesScalar<W, T> streamed_times_scalar<W, T>() noexcept {           \
    return HWY_DYNAMIC_DISPATCH(name)();                                       \
  }
KV_STREAMED_PAIRS(KV_PAIR_ENTRY)
KV_STREAMED_SCALARS(KV_SCALAR_ENTRY)
#undef KV_PAIR_ENTRY
#undef KV_SCALAR_ENTRY

}  // namespace kavrel::simd
#endif  // HWY_ONCE
