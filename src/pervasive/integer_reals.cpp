// Fast cases: monadic π * ⍟ ○ √ ! of a Boolean or integer store of 8 to 64
// bits, and dyadic ! of two such stores within 64 bits. Each element is read as the number functions read an integer item
// (its nearest double, for the float functions), so both roads give the
// same bits. Declined: ⍟ √ of a negative element and ! outside 0 to 20,
// which the item road answers with complex or exact big results.
#include "pervasive/integer_reals.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "array/assemble.hpp"
#include "number/real_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

template <class T>
inline bool below_zero(T y) noexcept {
  if constexpr (std::is_signed_v<T>) return y < 0;
  else return false;
}

struct PiTimes {
  static constexpr bool fallible = false;
  template <class T>
  static double apply(T y, Fail&) noexcept { return double(y) * PI; }
};
struct Exponential {
  static constexpr bool fallible = false;
  template <class T>
  static double apply(T y, Fail&) noexcept { return float_exp(double(y)); }
};
// A negative element has a complex logarithm.
struct Logarithm {
  static constexpr bool fallible = true;
  template <class T>
  static double apply(T y, Fail& f) noexcept {
    f |= unsigned(below_zero(y));
    return std::log(double(y));
  }
};
struct UnitCircle {
  static constexpr bool fallible = false;
  template <class T>
  static Complex apply(T y, Fail&) noexcept { return complex_cis(double(y)); }
};

// 0! to 20!: the factorials that 64 bits hold.
constexpr auto FACTORIALS = [] {
  std::array<int64_t, 21> t{};
  t[0] = 1;
  for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * int64_t(i);
  return t;
}();
struct Factorial {
  static constexpr bool fallible = true;
  template <class T>
  static int64_t apply(T y, Fail& f) noexcept {
    const uint64_t v = uint64_t(int64_t(y));
    const bool in = v < FACTORIALS.size();
    f |= unsigned(!in);
    return FACTORIALS[in ? v : 0];
  }
};

// ---- A table over the values' span ----

// A store whose elements take far fewer values than it has elements: the
// rule once for each value from the least to the greatest, then a look in
// that table for each element. Bytes always span 256 values; a wider store
// is looked at once for its extremes.
constexpr size_t TABLE_LIMIT = size_t(1) << 16;
constexpr size_t ELEMENTS_PER_ENTRY = 4;

struct Span {
  int64_t least = 0;
  size_t count = 0;  // 0: no table
};

template <class T>
KV_LOOP inline void extremes(const T* __restrict y, size_t n, T& lo, T& hi) {
  T a = y[0], b = y[0];
  for (size_t i = 1; i < n; ++i) a = y[i] < a ? y[i] : a, b = y[i] > b ? y[i] : b;
  lo = a, hi = b;
}

template <class T>
Span table_span(std::span<const T> y, size_t n) {
  if (n < ELEMENTS_PER_ENTRY * 256) return {};
  if constexpr (sizeof(T) == 1) {
    return {0, 256};
  } else {
    T lo, hi;
    simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP { extremes(y.data(), n, lo, hi); });
    // Apart modulo 2^64, exact as hi ≥ lo: an i64 store may span the whole range.
    const uint64_t apart = uint64_t(int64_t(hi)) - uint64_t(int64_t(lo));
    if (apart >= TABLE_LIMIT || (apart + 1) * ELEMENTS_PER_ENTRY > n) return {};
    return {int64_t(lo), size_t(apart + 1)};
  }
}

template <class Res, class T>
KV_LOOP inline Fail look_up(Res* __restrict out, const T* __restrict y, size_t m, const Res* __restrict table,
                            const uint8_t* __restrict bad, int64_t least) {
  uint8_t f = 0;
  for (size_t i = 0; i < m; ++i) {
    const size_t k = size_t(int64_t(y[i]) - least);
    out[i] = table[k];
    f |= bad[k];
  }
  return f;
}

// The rule's results through a table where the values' span allows one,
// else element by element.
template <auto values, class Op, class T>
KernelResult monadic_values(std::span<const T> y, const FrameAgreement& ag) {
  using Res = kernel_detail::monadic_result<Op, T>;
  const size_t n = ag.n;
  const Span span = map_is_identity(ag.right) && !ag.general_road_only && y.size() >= n ? table_span(y, n) : Span{};
  if (span.count == 0) return monadic_result<values, Op>(ag, y);
  Buf<Res> table(span.count);
  Buf<uint8_t> bad(span.count);
  Res* t = table.grow(span.count);
  uint8_t* b = bad.grow(span.count);
  for (size_t k = 0; k < span.count; ++k) {
    Fail f = 0;
    t[k] = Op::apply(T(span.least + int64_t(k)), f);
    b[k] = uint8_t(f != 0);
  }
  return kernel_result<values, Res>(ag.dims, n, [&](Res* dst) {
    KernelBlocks looks;
    const simd::LoopTarget target = simd::loop_target();
    for (size_t k = 0; k < n; k += KERNEL_BLOCK) {
      const size_t m = std::min(KERNEL_BLOCK, n - k);
      const Fail f = simd::on_loop_target(
          target, [&]() KV_LOOP { return look_up(dst + k, y.data() + k, m, t, b, span.least); });
      if (f || looks.stop_after(m)) return false;
    }
    return true;
  });
}

// ---- √ ----

// Below 2^52 an element's double is the element itself, whose root is
// exact when it is a square; above, the float root of its nearest double is
// within one of the integer root.
constexpr int64_t TWO_52 = int64_t(1) << 52;

// Whether v ≥ 0, whose float root is r, is a square; k its root then.
inline bool integer_root(int64_t v, double r, int64_t& k) noexcept {
  k = int64_t(r);
  if (v >= TWO_52) {
    while (__int128(k) * k > v) --k;
    while (__int128(k + 1) * (k + 1) <= v) ++k;
  }
  return k * k == v;
}

struct RootCounts {
  uint64_t negative = 0, squares = 0, large = 0;
};

// AVX2 converts no 64-bit integers to doubles in its lanes: those of
// magnitude below 2^51 go through the bits of 1.5 × 2^52 instead, and
// `wide` says whether a block holds another.
constexpr uint64_t ONE_AND_HALF_52_BITS = 0x4338000000000000;
KV_LOOP inline double small_double(int64_t v) noexcept {
  return std::bit_cast<double>(uint64_t(v) + ONE_AND_HALF_52_BITS) - 0x1.8p52;
}
KV_LOOP inline uint64_t wide(int64_t v) noexcept { return (uint64_t(v) + (uint64_t(1) << 51)) >> 52; }

// A block's elements as doubles, and the count of those below zero.
template <class T>
KV_LOOP inline uint64_t as_doubles(double* __restrict out, const T* __restrict y, size_t m, simd::LoopTarget t) {
  uint64_t negative = 0;
  if constexpr (sizeof(T) == 8) {
    if (t != simd::LoopTarget::Avx3) {
      uint64_t past = 0;
      for (size_t i = 0; i < m; ++i) {
        out[i] = small_double(y[i]);
        negative += uint64_t(y[i] < 0);
        past |= wide(y[i]);
      }
      if (!past) return negative;
      negative = 0;
    }
  }
  for (size_t i = 0; i < m; ++i) {
    out[i] = double(y[i]);
    negative += uint64_t(below_zero(y[i]));
  }
  return negative;
}

// The squares among a block of elements not below zero whose float roots
// are r (those below 2^52 only are counted right), and the count of
// elements from 2^52 on. Below 64 bits a root and its square fit 32 bits.
// Below 2^51 a root's floor and its square are exact in a double, where
// AVX2's lanes take them.
template <class T>
KV_LOOP inline void count_squares(const double* __restrict r, const T* __restrict y, size_t m, RootCounts& c,
                                  simd::LoopTarget t) {
  uint64_t squares = 0, large = 0;
  if constexpr (sizeof(T) == 8) {
    if (t != simd::LoopTarget::Avx3) {
      uint64_t past = 0;
      for (size_t i = 0; i < m; ++i) {
        const double k = __builtin_floor(r[i]);
        squares += uint64_t(k * k == small_double(y[i]));
        past |= wide(y[i]);
      }
      if (!past) {
        c.squares += squares;
        return;
      }
      squares = 0;
    }
  }
  for (size_t i = 0; i < m; ++i) {
    if constexpr (sizeof(T) < 8) {
      const int32_t k = int32_t(r[i]);
      squares += uint64_t(k * k == int32_t(y[i]));
    } else {
      const int64_t k = int64_t(r[i]);
      squares += uint64_t(k * k == y[i]);
      large += uint64_t(y[i] >= TWO_52);
    }
  }
  c.squares += squares, c.large += large;
}

// The float roots of a block, and its counts; the vector block of this CPU
// takes the square roots where it has one.
template <class T>
void root_block(double* r, const T* y, size_t m, RootCounts& c, simd::LoopTarget t) {
  c.negative += simd::on_loop_target(t, [&]() KV_LOOP { return as_doubles(r, y, m, t); });
  if (c.negative) return;
  const simd::FloatMonadicBlocks* b = simd::float_monadic_blocks();
  for (size_t i = b ? b->sqrt(r, r, m) : 0; i < m; ++i) r[i] = std::sqrt(r[i]);
  simd::on_loop_target(t, [&]() KV_LOOP { count_squares(r, y, m, c, t); });
}

// The elements along a map other than the identity, a keyed hole read as 0.
template <class T>
Buf<T> gathered(std::span<const T> y, const FrameAgreement& ag) {
  Buf<T> g(ag.n);
  T* dst = g.grow(ag.n);
  for (size_t i = 0; i < ag.n; ++i) {
    const std::optional<uint64_t> p = positional_map_get(ag.right, i);
    dst[i] = p ? y[checked_source(p, y.size())] : T(0);
  }
  return g;
}

template <class T>
KernelResult square_roots(std::span<const T> y, const FrameAgreement& ag) {
  const size_t n = ag.n;
  if (!map_is_identity(ag.right) || ag.general_road_only) {
    const Buf<T> g = gathered(y, ag);
    FrameAgreement along = ag;
    along.right = MAP_IDENTITY, along.general_road_only = false;
    return square_roots(std::span<const T>(g.data(), n), along);
  }
  KV_CHECK(y.size() >= n, FILL_COUNT_FAULT);
  Buf<double> roots(n);
  double* r = roots.grow(n);
  RootCounts c;
  KernelBlocks looks;
  const simd::LoopTarget t = simd::loop_target();
  for (size_t k = 0; k < n; k += KERNEL_BLOCK) {
    const size_t m = std::min(KERNEL_BLOCK, n - k);
    root_block(r + k, y.data() + k, m, c, t);
    if (c.negative || looks.stop_after(m)) return KernelResult::failed();
  }
  if (c.large) {
    c.squares = 0;
    for (size_t i = 0; i < n; ++i) {
      int64_t root;
      c.squares += integer_root(int64_t(y[i]), r[i], root);
    }
  }
  if (c.squares == 0) return array_from_f64_results(ag.dims, std::move(roots));
  if (c.squares == n) {
    // Every root is exact, and an element's width holds it.
    Buf<T> whole(n);
    T* w = whole.grow(n);
    for (size_t i = 0; i < n; ++i) {
      int64_t root;
      integer_root(int64_t(y[i]), r[i], root);
      w[i] = T(root);
    }
    return array_from_integer_results<T>(ag.dims, std::move(whole));
  }
  // Exact roots beside float ones: the store of items the item road makes.
  std::vector<Item> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    int64_t root;
    items.push_back(integer_root(int64_t(y[i]), r[i], root) ? Item::integer(root) : Item::real(r[i]));
  }
  auto made = array_mixed_from_items(ag.dims, std::move(items), Item::integer(0));
  if (!made) return KernelResult::failed();
  return KernelResult::of(std::move(*made));
}

// ---- Binomials ----

// k ! n of two integers with k and n not below zero, exact: zero where
// n < k, else C(n, m), m = min(k, n − k), a factor at a time, each partial
// product C(n, i) so that every quotient is exact. A result beyond 64 bits
// fails, as do negative operands: the item road has their big or signed
// results.
struct Binomial {
  static constexpr bool fallible = true;
  template <class L, class R>
  static int64_t apply(L x, R y, Fail& f) noexcept {
    const int64_t k = int64_t(x), n = int64_t(y);
    if (k < 0 || n < 0) {
      f |= 1u;
      return 0;
    }
    if (n < k) return 0;
    const int64_t m = std::min(k, n - k);
    // C(n, 63) with n ≥ 126 is past 2^63 already.
    if (m > 62) {
      f |= 1u;
      return 0;
    }
    // In 64 bits while the product fits, in 128 beyond.
    uint64_t r = 1;
    for (int64_t i = 0; i < m; ++i) {
      uint64_t p;
      if (!__builtin_mul_overflow(r, uint64_t(n - i), &p)) {
        r = p / uint64_t(i + 1);
      } else {
        const unsigned __int128 q = (unsigned __int128)r * uint64_t(n - i) / uint64_t(i + 1);
        if (q > uint64_t(INT64_MAX)) {
          f |= 1u;
          return 0;
        }
        r = uint64_t(q);
      }
    }
    f |= unsigned(r > uint64_t(INT64_MAX));
    return int64_t(r);
  }
};

}  // namespace

KernelResult integer_binomials(const Item& left, const Item& right, const FrameAgreement& ag) {
  auto side = [](const Item& v, auto&& f) {
    return visit_view(value_typed_view(v), [&]<class T, StorageKind K>(std::span<const T> s,
                                                                         std::integral_constant<StorageKind, K>) {
      if constexpr (plain_integer_kind(K)) return f(s);
      else return KernelResult::failed();
    });
  };
  return side(left, [&]<class L>(std::span<const L> l) {
    return side(right, [&]<class R>(std::span<const R> r) {
      return route_result<&array_from_i64_results_narrowed, Binomial>(ag, l, r);
    });
  });
}

template <class T>
KernelResult integer_reals(MonadicOp op, std::span<const T> y, const FrameAgreement& ag) {
  switch (op) {
    case MonadicOp::PiTimes: return monadic_result<&array_from_f64_results, PiTimes>(ag, y);
    case MonadicOp::Exponential: return monadic_values<&array_from_f64_results, Exponential>(y, ag);
    case MonadicOp::Logarithm: return monadic_values<&array_from_f64_results, Logarithm>(y, ag);
    case MonadicOp::UnitCircle: return monadic_values<&array_from_complex_results, UnitCircle>(y, ag);
    case MonadicOp::Factorial: return monadic_values<&array_from_i64_results_narrowed, Factorial>(y, ag);
    case MonadicOp::SquareRoot: return square_roots(y, ag);
    default: return KernelResult::not_handled();
  }
}

template KernelResult integer_reals<uint8_t>(MonadicOp, std::span<const uint8_t>, const FrameAgreement&);
template KernelResult integer_reals<int16_t>(MonadicOp, std::span<const int16_t>, const FrameAgreement&);
template KernelResult integer_reals<int32_t>(MonadicOp, std::span<const int32_t>, const FrameAgreement&);
template KernelResult integer_reals<int64_t>(MonadicOp, std::span<const int64_t>, const FrameAgreement&);

KernelResult integer_reals_of_view(PrimitiveCode code, const TypedView& v, const FrameAgreement& ag) {
  const std::optional<MonadicOp> op = monadic_op(code);
  if (!op) return KernelResult::not_handled();
  return visit_view(v, [&]<class T, StorageKind K>(std::span<const T> y, std::integral_constant<StorageKind, K>) {
    if constexpr (plain_integer_kind(K)) return integer_reals(*op, y, ag);
    else return KernelResult::not_handled();
  });
}

}  // namespace kavrel
