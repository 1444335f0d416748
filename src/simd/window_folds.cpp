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

template <bool Product, class V>
HWY_INLINE V op(V a, V b) {
  if constexpr (Product) return hn::Mul(a, b);
  else return hn::Add(a, b);
}

// Windows a chunk.
constexpr size_t CHUNK = 256;

// body(s) for vectors at s in [0, end), end ≥ N, the last one moved back
// to end − N: each result depends on its position alone, so one computed
// twice is the same.
template <size_t N, class Body>
HWY_INLINE void each_vector(size_t end, Body body) {
  for (size_t s = 0; s < end; s += N) body(s + N > end ? end - N : s);
}

template <bool Product>
size_t grouped_windows(const double* x, size_t n, size_t m, double* out) noexcept {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  constexpr size_t N = hn::MaxLanes(hn::ScalableTag<double>());
  static_assert(N <= 8);
  if (m < 8) return 0;
  const V e = hn::Set(d, Product ? 1.0 : 0.0);
  const size_t blocks = n / 8, tail = n % 8, groups = n >= 32 ? n / 32 : 0;
  // q[s]: partial of the column from s, the elements s + 32g; cols[s]: the
  // column from s. Windows [0, k) of a chunk read cols [0, k + 7) and
  // those q [0, k + 31).
  alignas(64) double q[CHUNK + 31], cols[CHUNK + 7];
  for (size_t a = 0; a < m; a += CHUNK) {
    size_t k = std::min(CHUNK, m - a);
    if (k < N) a = m - N, k = N;
    const double* y = x + a;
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
      if (s < end)
        each_vector<N>(end - s, [&](size_t u) HWY_ATTR __attribute__((always_inline)) {
          V p = e;
          for (size_t g = 0; g < groups; ++g) p = op<Product>(p, hn::LoadU(d, y + s + u + 32 * g));
          hn::StoreU(p, d, q + s + u);
        });
    }
    each_vector<N>(k + 7, [&](size_t s) HWY_ATTR __attribute__((always_inline)) {
      V c = e;
      if (groups) {
        const double* p = q + s;
        c = op<Product>(op<Product>(hn::LoadU(d, p + 16), hn::LoadU(d, p)),
                        op<Product>(hn::LoadU(d, p + 24), hn::LoadU(d, p + 8)));
      }
      for (size_t b = 4 * groups; b < blocks; ++b) c = op<Product>(c, hn::LoadU(d, y + s + 8 * b));
      hn::StoreU(c, d, cols + s);
    });
    each_vector<N>(k, [&](size_t j) HWY_ATTR __attribute__((always_inline)) {
      const double* r = y + j + 8 * blocks;
      V t = e;
      if (tail == 1) {
        t = op<Product>(e, hn::LoadU(d, r));
      } else if (tail >= 2) {
        V l0 = e, l1 = e;
        for (size_t i = 0; i + 1 < tail; i += 2) {
          l0 = op<Product>(l0, hn::LoadU(d, r + i));
          l1 = op<Product>(l1, hn::LoadU(d, r + i + 1));
        }
        t = op<Product>(l0, l1);
        if (tail & 1) t = op<Product>(t, hn::LoadU(d, r + tail - 1));
      }
      const double* c = cols + j;
      const auto at = [&](size_t i) HWY_ATTR __attribute__((always_inline)) { return hn::LoadU(d, c + i); };
      const V w = op<Product>(op<Product>(op<Product>(op<Product>(at(7), t), op<Product>(at(6), at(5))),
                                          op<Product>(op<Product>(at(4), at(3)), at(2))),
                              op<Product>(at(1), at(0)));
      hn::StoreU(w, d, out + a + j);
    });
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
