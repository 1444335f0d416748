// The window fold blocks: float + and × of windows one element apart, a
// vector of adjacent windows at a time, each lane one window folded in the
// grouped order. A window's column accumulator depends on where the column
// starts alone, so the columns of a chunk of windows are made once and each
// window reads its eight of them; the group partials likewise. A chunk's
// columns and partials stay in the first-level cache.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/window_folds.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
constexpr size_t N = hn::MaxLanes(D());
static_assert(N <= 8);

template <bool Product>
HWY_INLINE V op(V a, V b) {
  if constexpr (Product) return hn::Mul(a, b);
  else return hn::Add(a, b);
}
template <bool Product>
HWY_INLINE V identity() {
  return hn::Set(D(), Product ? 1.0 : 0.0);
}

// Windows a chunk.
constexpr size_t CHUNK = 512;

// body(s) for vectors at s in [from, end), end ≥ N, the last one moved
// back to end − N: each result depends on its position alone, so one
// computed twice is the same.
template <class Body>
HWY_INLINE void each_vector(size_t from, size_t end, Body body) {
  size_t s = from;
  for (; s + N <= end; s += N) body(s);
  if (s < end) body(end - N);
}

// Windows [0, k) of a chunk from their columns (none: every one the
// identity, windows of fewer than eight) and their tails of Tail elements,
// r the first window's.
template <bool Product, size_t Tail, bool Columns>
HWY_INLINE void finish_windows(const double* cols, const double* r, size_t k, double* out) {
  const D d;
  const V e = identity<Product>();
  each_vector(0, k, [&](size_t j) HWY_ATTR __attribute__((always_inline)) {
    const auto x = [&](size_t i) HWY_ATTR __attribute__((always_inline)) { return hn::LoadU(d, r + j + i); };
    V t = e;
    if constexpr (Tail == 1) {
      t = op<Product>(e, x(0));
    } else if constexpr (Tail >= 2) {
      V l0 = e, l1 = e;
      for (size_t i = 0; i + 1 < Tail; i += 2) {
        l0 = op<Product>(l0, x(i));
        l1 = op<Product>(l1, x(i + 1));
      }
      t = op<Product>(l0, l1);
      if constexpr (Tail & 1) t = op<Product>(t, x(Tail - 1));
    }
    const auto at = [&](size_t i) HWY_ATTR __attribute__((always_inline)) {
      return Columns ? hn::LoadU(d, cols + j + i) : e;
    };
    const V w = op<Product>(op<Product>(op<Product>(op<Product>(at(7), t), op<Product>(at(6), at(5))),
                                        op<Product>(op<Product>(at(4), at(3)), at(2))),
                            op<Product>(at(1), at(0)));
    hn::StoreU(w, d, out + j);
  });
}

template <bool Product, bool Columns>
HWY_INLINE void finish_windows(size_t tail, const double* cols, const double* r, size_t k, double* out) {
  switch (tail) {
    case 0: return finish_windows<Product, 0, Columns>(cols, r, k, out);
    case 1: return finish_windows<Product, 1, Columns>(cols, r, k, out);
    case 2: return finish_windows<Product, 2, Columns>(cols, r, k, out);
    case 3: return finish_windows<Product, 3, Columns>(cols, r, k, out);
    case 4: return finish_windows<Product, 4, Columns>(cols, r, k, out);
    case 5: return finish_windows<Product, 5, Columns>(cols, r, k, out);
    case 6: return finish_windows<Product, 6, Columns>(cols, r, k, out);
    default: return finish_windows<Product, 7, Columns>(cols, r, k, out);
  }
}

// The columns from s in [0, end): from their four partials in q (with
// Groups) and the Extra blocks of eight after them, y their first element.
template <bool Product, bool Groups, size_t Extra>
HWY_INLINE void columns(const double* q, const double* y, size_t end, double* cols) {
  const D d;
  const V e = identity<Product>();
  each_vector(0, end, [&](size_t s) HWY_ATTR __attribute__((always_inline)) {
    V c = e;
    if constexpr (Groups)
      c = op<Product>(op<Product>(hn::LoadU(d, q + s + 16), hn::LoadU(d, q + s)),
                      op<Product>(hn::LoadU(d, q + s + 24), hn::LoadU(d, q + s + 8)));
    for (size_t b = 0; b < Extra; ++b) c = op<Product>(c, hn::LoadU(d, y + s + 8 * b));
    hn::StoreU(c, d, cols + s);
  });
}

template <bool Product>
HWY_INLINE void columns(bool groups, size_t extra, const double* q, const double* y, size_t end, double* cols) {
  switch (extra + 4 * groups) {
    case 1: return columns<Product, false, 1>(q, y, end, cols);
    case 2: return columns<Product, false, 2>(q, y, end, cols);
    case 3: return columns<Product, false, 3>(q, y, end, cols);
    case 4: return columns<Product, true, 0>(q, y, end, cols);
    case 5: return columns<Product, true, 1>(q, y, end, cols);
    case 6: return columns<Product, true, 2>(q, y, end, cols);
    default: return columns<Product, true, 3>(q, y, end, cols);
  }
}

template <bool Product>
size_t grouped_windows(const double* x, size_t n, size_t m, double* out) noexcept {
  if (m < 8) return 0;
  const D d;
  const V e = identity<Product>();
  const size_t blocks = n / 8, tail = n % 8, groups = n >= 32 ? n / 32 : 0;
  // q[s]: partial of the column from s, the elements s + 32g; cols[s]: the
  // column from s. Windows [0, k) of a chunk read cols [0, k + 7) and
  // those q [0, k + 31).
  alignas(64) double q[CHUNK + 31], cols[CHUNK + 7];
  for (size_t a = 0; a < m; a += CHUNK) {
    size_t k = std::min(CHUNK, m - a);
    if (k < N) a = m - N, k = N;
    const double* y = x + a;
    if (blocks == 0) {
      finish_windows<Product, false>(tail, nullptr, y, k, out + a);
      continue;
    }
    if (groups) {
      const size_t end = k + 31;
      size_t s = 0;
      // Four vectors at once: each partial is a chain of groups steps.
      for (; s + 4 * N <= end; s += 4 * N) {
        V p0 = e, p1 = e, p2 = e, p3 = e;
        for (size_t g = 0; g < groups; ++g) {
          const double* r = y + s + 32 * g;
          p0 = op<Product>(p0, hn::LoadU(d, r));
          p1 = op<Product>(p1, hn::LoadU(d, r + N));
          p2 = op<Product>(p2, hn::LoadU(d, r + 2 * N));
          p3 = op<Product>(p3, hn::LoadU(d, r + 3 * N));
        }
        hn::StoreU(p0, d, q + s);
        hn::StoreU(p1, d, q + s + N);
        hn::StoreU(p2, d, q + s + 2 * N);
        hn::StoreU(p3, d, q + s + 3 * N);
      }
      each_vector(s, end, [&](size_t u) HWY_ATTR __attribute__((always_inline)) {
        V p = e;
        for (size_t g = 0; g < groups; ++g) p = op<Product>(p, hn::LoadU(d, y + u + 32 * g));
        hn::StoreU(p, d, q + u);
      });
    }
    columns<Product>(groups != 0, blocks - 4 * groups, q, y + 32 * groups, k + 7, cols);
    finish_windows<Product, true>(tail, cols, y + 8 * blocks, k, out + a);
  }
  return m;
}

constexpr WindowFoldBlocks WINDOW_FOLD_BLOCKS = {&grouped_windows<false>, &grouped_windows<true>};

#endif  // KV_SIMD_BLOCKS

const WindowFoldBlocks* window_fold_table() {
#if KV_SIMD_BLOCKS
  return &WINDOW_FOLD_BLOCKS;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(window_fold_table);

const WindowFoldBlocks* window_fold_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(window_fold_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
