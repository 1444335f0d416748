// Fast cases: the reductions of the windows of a vector without the windows,
// each giving what the kernels of fold_kernel give on the windows as the rows
// of a matrix, kinds included:
// - float + ×: each window in the grouped order of float_fold_order.hpp, the
//   column partials of overlapping windows computed once (a partial depends
//   on where its column starts alone); windows one element apart by the
//   vector block where the processor has one, a window a lane;
// - ⌈ ⌊ of floats and integers: the extremes of blocks of one window's length
//   from either end (two passes; a window spans two blocks), floats compared
//   by an integer key that orders ¯0 below 0 and NaN below (⌈) or above (⌊)
//   every number;
// - integer +: a running sum, exact (64-bit elements at 128 bits, failed when
//   a window's sum does not fit); windows one apart of narrower elements
//   written at the result's width as they go, eight a vector while every
//   sum fits 32 bits;
// - integer ×: products of blocks the same way, kept exact up to just past
//   the 64-bit range, failed when a window's product lies beyond it;
// - Boolean stores, and ∧ ∨ of integer stores holding 0 and 1 alone: running
//   counts of ones.
// Declined (failed): other functions and stores, windows of fewer than two.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "execution/control.hpp"
#include "number/ops.hpp"
#include "pervasive/boolean.hpp"
#include "pervasive/float_fold_order.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/kernel_results.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

// body(first, end) for the windows in runs of about a block's worth of
// elements, never less than one window, with a look for an interrupt after
// each; false when the run must stop.
template <class Body>
bool each_run(const WindowRows& w, Body body) {
  const size_t per = std::max<size_t>(1, size_t(POLL_BLOCK_ELEMENTS / std::max(w.size, w.step)));
  KernelBlocks looks;
  for (size_t first = 0; first < w.count; first += per) {
    const size_t end = std::min(size_t(w.count), first + per);
    body(first, end);
    if (looks.stop_after((end - first) * w.size)) return false;
  }
  return true;
}

// ---- Float + and × ----

// The column accumulators of every start s in [0, m): acc_c of the window
// from p is cols[p + c] whatever p is. q: room for m + 24 partials.
template <class Op>
KV_LOOP inline void shared_columns(const double* x, size_t n, size_t m, double* cols, double* q) {
  auto f = Op::op;
  const size_t blocks = n / 8, grouped = float_order::grouped_blocks(n);
  size_t from = 0;
  if (grouped) {
    // Partial r of column c of the window from p gathers blocks r, r + 4 …
    // of it: the elements from p + c + 8r on, 32 apart.
    const size_t qm = m + 24;
    for (size_t s = 0; s < qm; ++s) q[s] = Op::e;
    for (size_t g = 0; g < grouped / 4; ++g)
      for (size_t s = 0; s < qm; ++s) q[s] = f(q[s], x[s + 32 * g]);
    for (size_t s = 0; s < m; ++s) cols[s] = f(f(q[s + 16], q[s]), f(q[s + 24], q[s + 8]));
    from = grouped;
  } else {
    for (size_t s = 0; s < m; ++s) cols[s] = Op::e;
  }
  for (size_t b = from; b < blocks; ++b)
    for (size_t s = 0; s < m; ++s) cols[s] = f(cols[s], x[s + 8 * b]);
}

// What follows the columns for m windows one element apart, lane by lane:
// window j's accumulators are c[j] … c[j + 7] and its tail r[j] …
// r[j + Tail − 1], combined as float_order::finish combines them.
template <class Op, size_t Tail>
KV_LOOP inline void finish_adjacent(const double* __restrict c, const double* __restrict r, size_t m,
                                    double* __restrict out) {
  auto f = Op::op;
  for (size_t j = 0; j < m; ++j) {
    double t = Op::e;
    if constexpr (Tail == 1) {
      t = f(Op::e, r[j]);
    } else if constexpr (Tail >= 2) {
      double l0 = Op::e, l1 = Op::e;
      for (size_t i = 0; i + 1 < Tail; i += 2) {
        l0 = f(l0, r[j + i]);
        l1 = f(l1, r[j + i + 1]);
      }
      t = f(l0, l1);
      if constexpr (Tail & 1) t = f(t, r[j + Tail - 1]);
    }
    out[j] = float_order::combine<Op>(c + j, t);
  }
}

template <class Op>
KV_LOOP inline void finish_adjacent(const double* c, const double* r, size_t tail, size_t m, double* out) {
  switch (tail) {
    case 0: return finish_adjacent<Op, 0>(c, r, m, out);
    case 1: return finish_adjacent<Op, 1>(c, r, m, out);
    case 2: return finish_adjacent<Op, 2>(c, r, m, out);
    case 3: return finish_adjacent<Op, 3>(c, r, m, out);
    case 4: return finish_adjacent<Op, 4>(c, r, m, out);
    case 5: return finish_adjacent<Op, 5>(c, r, m, out);
    case 6: return finish_adjacent<Op, 6>(c, r, m, out);
    default: return finish_adjacent<Op, 7>(c, r, m, out);
  }
}

// Windows one element apart by the vector block, in runs of about a
// poll's worth of the block's adds (its partials, columns, tail and
// combination a window), each of at least the eight it takes: a last run
// of fewer joins the one before. Fewer than eight in all go one by one.
template <class Op>
bool adjacent_by_block(simd::WindowFoldBlocks::Fold block, const double* x, size_t n, size_t count, double* dst) {
  const size_t cost = n / 32 + n / 8 % 4 + n % 8 + 12;
  const size_t per = std::max<size_t>(8, POLL_BLOCK_ELEMENTS / cost);
  KernelBlocks looks;
  for (size_t first = 0; first < count;) {
    const size_t end = count - first < per + 8 ? count : first + per;
    for (size_t j = first + block(x + first, n, end - first, dst + first); j < end; ++j)
      dst[j] = float_order::run<Op>(x + j, n);
    if (looks.stop_after((end - first) * cost)) return false;
    first = end;
  }
  return true;
}

template <class Op>
KernelResult float_grouped(const TypedView& v, const WindowRows& w, Dims dims) {
  const double* x = v.as<double>();
  const size_t n = size_t(w.size), step = size_t(w.step), blocks = n / 8, grouped = float_order::grouped_blocks(n);
  Buf<double> out(size_t(w.count));
  double* dst = out.grow(size_t(w.count));
  if (const simd::WindowFoldBlocks* b = simd::window_fold_blocks(); b && step == 1) {
    const auto block = std::is_same_v<Op, float_order::Mul> ? b->product : b->sum;
    if (!adjacent_by_block<Op>(block, x, n, size_t(w.count), dst)) return KernelResult::failed();
    return array_from_f64_results(std::move(dims), std::move(out));
  }
  // Shared columns cost about step × (the groups, the blocks after them and
  // four) a window against n apart.
  const bool shared = step * (grouped / 4 + (blocks - grouped) + 4) + n % 8 + 16 < n;
  Buf<double> cols, q;
  const simd::LoopTarget t = simd::loop_target();
  const bool done = each_run(w, [&](size_t first, size_t end) {
    simd::on_loop_target(t, [&]() KV_LOOP {
      if (!shared) {
        for (size_t j = first; j < end; ++j) dst[j] = float_order::run<Op>(x + j * step, n);
        return;
      }
      const size_t p0 = first * step, m = (end - 1 - first) * step + 8;
      cols.clear(), q.clear();
      double* c = cols.grow(m);
      shared_columns<Op>(x + p0, n, m, c, q.grow(m + 24));
      if (step == 1) return finish_adjacent<Op>(c, x + p0 + 8 * blocks, n % 8, end - first, dst + first);
      for (size_t j = first; j < end; ++j) {
        const size_t at = (j - first) * step;
        double acc[8];
        for (size_t k = 0; k < 8; ++k) acc[k] = c[at + k];
        dst[j] = float_order::finish<Op>(x + p0 + at, n, blocks, acc);
      }
    });
  });
  if (!done) return KernelResult::failed();
  return array_from_f64_results(std::move(dims), std::move(out));
}

// ---- Extremes by blocks from either end ----

// Keys of floats as signed integers in the order of ⌈ (NaN lowest) or ⌊
// (NaN highest), ¯0 below 0; and back, NaN as the one quiet NaN.
template <bool Max>
struct FloatKey {
  using Key = int64_t;
  static Key of(double x) noexcept {
    if (x != x) return Max ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    const int64_t b = std::bit_cast<int64_t>(x);
    return b ^ ((b >> 63) & std::numeric_limits<int64_t>::max());
  }
  static double back(Key k) noexcept {
    if (k == (Max ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max()))
      return std::numeric_limits<double>::quiet_NaN();
    return std::bit_cast<double>(k ^ ((k >> 63) & std::numeric_limits<int64_t>::max()));
  }
};
template <class T>
struct PlainKey {
  using Key = T;
  static Key of(T x) noexcept { return x; }
  static T back(Key k) noexcept { return k; }
};

template <bool Max, class K>
inline K pick(K a, K b) noexcept {
  return Max ? (a > b ? a : b) : (a < b ? a : b);
}

// The combination of every window by an associative step, each given to
// put(j, combination): window j's elements from j × step on, each read as
// of(element). Blocks of n from
// element 0 on: a window from p within block B is the suffix of B from p and
// the prefix of the next block up to p + n − 1, each combined once for all
// windows. Short windows, and windows far apart, go element by element.
template <class T, class Of, class Step, class Put>
bool blocked_windows(const T* x, const WindowRows& w, Of of, Step step_of, Put put) {
  using R = decltype(of(x[0]));
  const size_t n = size_t(w.size), step = size_t(w.step), count = size_t(w.count);
  if (n <= 8 || 2 * step >= n) {
    return each_run(w, [&](size_t first, size_t end) {
      for (size_t j = first; j < end; ++j) {
        const T* r = x + j * step;
        R m = of(r[0]);
        for (size_t k = 1; k < n; ++k) m = step_of(m, of(r[k]));
        put(j, m);
      }
    });
  }
  Buf<R> suffix(n), prefix(n);
  R* suf = suffix.grow(n);
  R* pre = prefix.grow(n);
  KernelBlocks looks;
  size_t j = 0;
  for (size_t block = 0; j < count; block += n) {
    // The offset in the block of its last window's start.
    const size_t reach = std::min(n - 1, size_t((count - 1) * step) - block);
    const T* b = x + block;
    suf[n - 1] = of(b[n - 1]);
    for (size_t k = n - 1; k-- > 0;) suf[k] = step_of(of(b[k]), suf[k + 1]);
    if (reach > 0) {
      pre[0] = of(b[n]);
      for (size_t k = 1; k < reach; ++k) pre[k] = step_of(pre[k - 1], of(b[n + k]));
    }
    for (; j < count && j * step <= block + reach; ++j) {
      const size_t p = j * step - block;
      put(j, p == 0 ? suf[0] : step_of(suf[p], pre[p - 1]));
    }
    if (looks.stop_after(2 * n)) return false;
  }
  return true;
}

template <bool Max>
KernelResult float_extremum(const TypedView& v, const WindowRows& w, Dims dims) {
  using Key = FloatKey<Max>;
  const size_t count = size_t(w.count);
  Buf<double> out(count);
  double* dst = out.grow(count);
  const auto of = [](double e) { return Key::of(e); };
  const auto step = [](int64_t a, int64_t b) { return pick<Max>(a, b); };
  const auto put = [dst](size_t j, int64_t k) { dst[j] = Key::back(k); };
  if (!blocked_windows(v.as<double>(), w, of, step, put)) return KernelResult::failed();
  return array_from_f64_results(std::move(dims), std::move(out));
}

template <class T, bool Max>
KernelResult integer_extremum(const TypedView& v, const WindowRows& w, Dims dims) {
  Buf<T> out(size_t(w.count));
  T* dst = out.grow(size_t(w.count));
  const auto step = [](T a, T b) { return pick<Max>(a, b); };
  if (!blocked_windows(v.as<T>(), w, [](T e) { return e; }, step, [dst](size_t j, T m) { dst[j] = m; }))
    return KernelResult::failed();
  if constexpr (std::is_same_v<T, uint8_t>) return array_from_u8_results_narrowed(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<T, int16_t>) return array_from_i16_results_narrowed(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<T, int32_t>) return array_from_i32_results_narrowed(std::move(dims), std::move(out));
  else return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// Products exact while their magnitude stays at most 2^63, else that bound
// plus one with their sign: a factor of zero still gives zero, and a product
// past the bound stays past it whatever nonzero integers join it.
constexpr __int128 PAST_64 = (__int128(1) << 63) + 1;
inline __int128 clamped_product(__int128 a, __int128 b) noexcept {
  const __int128 p = a * b;
  return p > PAST_64 ? PAST_64 : p < -PAST_64 ? -PAST_64 : p;
}

template <class T>
KernelResult integer_product(const TypedView& v, const WindowRows& w, Dims dims) {
  const size_t count = size_t(w.count);
  Buf<int64_t> out(count);
  int64_t* dst = out.grow(count);
  bool beyond = false;
  const auto step = [](__int128 a, __int128 b) { return clamped_product(a, b); };
  const auto put = [&](size_t j, __int128 p) {
    beyond |= p < std::numeric_limits<int64_t>::min() || p > std::numeric_limits<int64_t>::max();
    dst[j] = int64_t(p);
  };
  if (!blocked_windows(v.as<T>(), w, [](T e) { return __int128(e); }, step, put) || beyond)
    return KernelResult::failed();
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// ---- Running sums and counts ----

// The sum of every window, at A: the first in full, each next one from the
// one before by the elements the step brings in and takes out; windows as
// far apart as they are long, or more, in full.
template <class A, class T>
bool window_sums(const T* x, const WindowRows& w, A* out) {
  const size_t n = size_t(w.size), step = size_t(w.step);
  auto sum = [](const T* r, size_t k) {
    A a = 0;
    for (size_t i = 0; i < k; ++i) a += A(r[i]);
    return a;
  };
  if (step >= n)
    return each_run(w, [&](size_t first, size_t end) {
      for (size_t j = first; j < end; ++j) out[j] = sum(x + j * step, n);
    });
  A running = sum(x, n);
  return each_run(w, [&](size_t first, size_t end) {
    for (size_t j = first; j < end; ++j) {
      if (j > 0) {
        const T* from = x + (j - 1) * step;
        running += sum(from + n, step) - sum(from, step);
      }
      out[j] = running;
    }
  });
}

// Sums of the windows [first, end) one element apart from the one before
// (running, window first − 1's, or the first window's when first is 0),
// stored as W, lo and hi widened to every sum: a sum beyond W's range is
// stored wrapped, which lo and hi tell.
using Lanes32 = int32_t __attribute__((vector_size(32)));
using Wrapping32 = uint32_t __attribute__((vector_size(32)));

// Eight of T a vector.
template <class T>
struct Eight;
template <>
struct Eight<uint8_t> {
  using type = uint8_t __attribute__((vector_size(8)));
};
template <>
struct Eight<int16_t> {
  using type = int16_t __attribute__((vector_size(16)));
};
template <>
struct Eight<int32_t> {
  using type = Lanes32;
};

// Eight of T as 32-bit lanes that wrap (given back through a reference:
// the vector is no argument or result of a call in any build).
template <class T>
KV_LOOP inline void lanes_of(const T* p, Wrapping32& lanes) {
  typename Eight<T>::type v;
  std::memcpy(&v, p, sizeof v);
  lanes = Wrapping32(__builtin_convertvector(v, Lanes32));
}

// Eight windows may go a vector at a time, each the carry (the sum before
// them) plus a prefix of the differences the steps bring, the lanes
// wrapping on the way, where every sum fits 32 bits: so for elements of up
// to 16 bits in windows of at most 65535, and for 32-bit ones whose largest
// magnitude times n fits (which the caller tells from their extent).
template <class T>
constexpr bool lane_sums(size_t n) noexcept {
  return n <= 65535;
}

template <class T>
KV_LOOP inline void extent(const T* x, size_t m, T& lo, T& hi) {
  T l = lo, h = hi;
  for (size_t i = 0; i < m; ++i) l = std::min(l, x[i]), h = std::max(h, x[i]);
  lo = l, hi = h;
}

template <class W, class T>
KV_LOOP inline void running_sums(const T* x, size_t n, size_t first, size_t end, bool lanes, int64_t& running,
                                 W* out, int64_t& lo, int64_t& hi) {
  int64_t r = running, l = lo, h = hi;
  const T* in = x + n - 1;
  const T* gone = x - 1;
  size_t j = first;
  if (j == 0 && j < end) out[j++] = W(r), l = std::min(l, r), h = std::max(h, r);
  if (lanes && j + 8 <= end) {
    const Wrapping32 zero = {};
    Wrapping32 carry = zero + uint32_t(int32_t(r));
    Lanes32 vl = Lanes32(carry), vh = vl;
    for (; j + 8 <= end; j += 8) {
      Wrapping32 d, out_of;
      lanes_of(in + j, d);
      lanes_of(gone + j, out_of);
      d -= out_of;
      d += __builtin_shufflevector(zero, d, 0, 8, 9, 10, 11, 12, 13, 14);
      d += __builtin_shufflevector(zero, d, 0, 1, 8, 9, 10, 11, 12, 13);
      d += __builtin_shufflevector(zero, d, 0, 1, 2, 3, 8, 9, 10, 11);
      const Wrapping32 wrapped = carry + d;
      const Lanes32 sums = Lanes32(wrapped);
      vl = sums < vl ? sums : vl;
      vh = sums > vh ? sums : vh;
      const auto narrow = __builtin_convertvector(sums, typename Eight<W>::type);
      std::memcpy(out + j, &narrow, sizeof narrow);
      carry = __builtin_shufflevector(wrapped, wrapped, 7, 7, 7, 7, 7, 7, 7, 7);
    }
    r = int32_t(carry[0]);
    for (int k = 0; k < 8; ++k) l = std::min<int64_t>(l, vl[k]), h = std::max<int64_t>(h, vh[k]);
  }
  for (; j < end; ++j) {
    r += int64_t(in[j]) - int64_t(gone[j]);
    out[j] = W(r);
    l = std::min(l, r);
    h = std::max(h, r);
  }
  running = r, lo = l, hi = h;
}

template <class W>
bool holds(int64_t lo, int64_t hi) noexcept {
  return lo >= std::numeric_limits<W>::min() && hi <= std::numeric_limits<W>::max();
}

// Windows one element apart of elements of at most 32 bits: the sums go
// straight to the width of the result while they fit the elements' own
// (16 bits for bytes), then at 32, what went before widened; none when a
// sum lies beyond 32 bits (the caller goes at 64).
template <class T>
std::optional<KernelResult> adjacent_integer_sums(const T* x, const WindowRows& w, Dims& dims) {
  using W0 = std::conditional_t<sizeof(T) <= 2, int16_t, int32_t>;
  const size_t n = size_t(w.size), count = size_t(w.count);
  int64_t running = 0, lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < n; ++i) running += x[i];
  Buf<W0> narrow(count);
  Buf<int32_t> wide;
  W0* at0 = narrow.grow(count);
  int32_t* at1 = nullptr;
  bool beyond = false;
  const simd::LoopTarget t = simd::loop_target();
  bool lanes = lane_sums<T>(n);
  if constexpr (sizeof(T) == 4) {
    if (lanes) {
      T lx = x[0], hx = x[0];
      KernelBlocks looks;
      if (!looks.each_block(count + n - 1, [&](uint64_t a, uint64_t b) {
            simd::on_loop_target(t, [&]() KV_LOOP { extent(x + a, size_t(b - a), lx, hx); });
          }))
        return KernelResult::failed();
      const uint64_t most = uint64_t(std::max(-int64_t(lx), int64_t(hx)));
      lanes = most * n <= uint64_t(std::numeric_limits<int32_t>::max());
    }
  }
  const bool done = each_run(w, [&](size_t first, size_t end) {
    if (beyond) return;
    if (!at1) {
      const int64_t r = running, l = lo, h = hi;
      simd::on_loop_target(t, [&]() KV_LOOP { running_sums(x, n, first, end, lanes, running, at0, lo, hi); });
      if (holds<W0>(lo, hi)) return;
      if constexpr (sizeof(W0) == 4) {
        beyond = true;
        return;
      } else {
        at1 = wide.grow(count);
        std::copy(at0, at0 + first, at1);
        narrow = Buf<W0>();
        running = r, lo = l, hi = h;
      }
    }
    simd::on_loop_target(t, [&]() KV_LOOP { running_sums(x, n, first, end, lanes, running, at1, lo, hi); });
    beyond = !holds<int32_t>(lo, hi);
  });
  if (!done) return KernelResult::failed();
  if (beyond) return std::nullopt;
  const IntegerWidth width = narrowest_width(lo, hi);
  if (at1)
    return width == IntegerWidth::I32 ? array_from_i32_results(std::move(dims), std::move(wide))
                                      : array_from_i32_results_narrowed(std::move(dims), std::move(wide));
  constexpr IntegerWidth own = sizeof(W0) == 2 ? IntegerWidth::I16 : IntegerWidth::I32;
  if (width == own) return array_from_integer_results(std::move(dims), std::move(narrow));
  if constexpr (sizeof(W0) == 2) return array_from_i16_results_narrowed(std::move(dims), std::move(narrow));
  else return array_from_i32_results_narrowed(std::move(dims), std::move(narrow));
}

template <class T>
KernelResult integer_sum(const TypedView& v, const WindowRows& w, Dims dims) {
  const size_t count = size_t(w.count);
  if constexpr (sizeof(T) <= 4) {
    if (w.step == 1)
      if (std::optional<KernelResult> r = adjacent_integer_sums(v.as<T>(), w, dims)) return std::move(*r);
  }
  Buf<int64_t> out(count);
  int64_t* dst = out.grow(count);
  if constexpr (sizeof(T) == 8) {
    Buf<__int128> sums(count);
    if (!window_sums<__int128>(v.as<T>(), w, sums.grow(count))) return KernelResult::failed();
    for (size_t j = 0; j < count; ++j) {
      if (sums[j] < std::numeric_limits<int64_t>::min() || sums[j] > std::numeric_limits<int64_t>::max())
        return KernelResult::failed();
      dst[j] = int64_t(sums[j]);
    }
  } else if (!window_sums<int64_t>(v.as<T>(), w, dst)) {
    return KernelResult::failed();
  }
  return array_from_i64_results_narrowed(std::move(dims), std::move(out));
}

// What a window's count of ones c decides, with its last element for < ≤.
enum class Count : uint8_t { All, Any, EvenZeros, Odd, Less, LessEqual };

template <Count C, class T>
uint8_t by_count(uint64_t c, uint64_t n, T last) noexcept {
  if constexpr (C == Count::All) return uint8_t(c == n);
  else if constexpr (C == Count::Any) return uint8_t(c != 0);
  else if constexpr (C == Count::EvenZeros) return boolean_parity_equal(c, n);
  else if constexpr (C == Count::Odd) return boolean_parity_not_equal(c, n);
  else if constexpr (C == Count::Less) return uint8_t(c == 1 && last == 1);
  else return uint8_t(!(c == n - 1 && last == 0));
}

// Bytes of 0 and 1 (Boolean results), or, for the integer rules of 0/1
// elements, the same values at the narrowest integer width.
template <Count C, class T, bool Bytes>
KernelResult counted(const TypedView& v, const WindowRows& w, Dims dims) {
  const T* x = v.as<T>();
  const size_t count = size_t(w.count);
  if constexpr (!Bytes) {
    // ∧ ∨ of integers are and and or only while every element is 0 or 1.
    uint64_t bits = 0;
    for (size_t i = 0, covered = size_t((w.count - 1) * w.step + w.size); i < covered; ++i) bits |= uint64_t(x[i]);
    if (bits > 1) return KernelResult::failed();
  }
  Buf<int64_t> ones(count);
  int64_t* c = ones.grow(count);
  if (!window_sums<int64_t>(x, w, c)) return KernelResult::failed();
  Buf<uint8_t> bytes(count);
  uint8_t* b = bytes.grow(count);
  for (size_t j = 0; j < count; ++j) b[j] = by_count<C>(uint64_t(c[j]), w.size, x[j * w.step + w.size - 1]);
  if constexpr (Bytes) {
    return array_from_byte_results(std::move(dims), std::move(bytes));
  } else {
    for (size_t j = 0; j < count; ++j) c[j] = b[j];
    return array_from_i64_results_narrowed(std::move(dims), std::move(ones));
  }
}

using WindowKernel = KernelResult (*)(const TypedView&, const WindowRows&, Dims);

template <class T>
WindowKernel integer_kernel(PrimitiveCode code) {
  if (code == prim::plus) return integer_sum<T>;
  if (code == prim::times) return integer_product<T>;
  if (code == prim::floor) return integer_extremum<T, false>;
  if (code == prim::ceiling) return integer_extremum<T, true>;
  if (code == prim::gcd) return counted<Count::Any, T, false>;
  if (code == prim::lcm) return counted<Count::All, T, false>;
  return nullptr;
}

WindowKernel boolean_kernel(PrimitiveCode code) {
  if (code == prim::plus) return integer_sum<uint8_t>;
  // × is no Boolean rule: its results are integers.
  if (code == prim::times) return counted<Count::All, uint8_t, false>;
  const std::optional<BoolOp> op = bool_op_of(code);
  if (!op) return nullptr;
  switch (*op) {
    case BoolOp::And: return counted<Count::All, uint8_t, true>;
    case BoolOp::Or: return counted<Count::Any, uint8_t, true>;
    case BoolOp::Equal: return counted<Count::EvenZeros, uint8_t, true>;
    case BoolOp::NotEqual: return counted<Count::Odd, uint8_t, true>;
    case BoolOp::Less: return counted<Count::Less, uint8_t, true>;
    case BoolOp::LessEqual: return counted<Count::LessEqual, uint8_t, true>;
    default: return nullptr;
  }
}

}  // namespace

KernelResult window_fold(PrimitiveCode code, const TypedView& v, const WindowRows& w, Dims dims) {
  if (w.size < 2 || w.count == 0 || w.step == 0) return KernelResult::failed();
  KV_CHECK((w.count - 1) * w.step + w.size <= v.count, "windows beyond the elements");
  WindowKernel k = nullptr;
  switch (v.kind) {
    case StorageKind::Float:
      if (code == prim::plus) k = float_grouped<float_order::Add>;
      else if (code == prim::times) k = float_grouped<float_order::Mul>;
      else if (code == prim::ceiling) k = float_extremum<true>;
      else if (code == prim::floor) k = float_extremum<false>;
      break;
    case StorageKind::Boolean: k = boolean_kernel(code); break;
    case StorageKind::U8: k = integer_kernel<uint8_t>(code); break;
    case StorageKind::I16: k = integer_kernel<int16_t>(code); break;
    case StorageKind::I32: k = integer_kernel<int32_t>(code); break;
    case StorageKind::I64: k = integer_kernel<int64_t>(code); break;
    default: break;
  }
  if (!k) return KernelResult::failed();
  return k(v, w, std::move(dims));
}

}  // namespace kavrel
