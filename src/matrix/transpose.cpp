// Compiled once per Highway target (hwy/foreach_target.h): the turn of a
// matrix of doubles between its rows and its columns, the copy in and out
// of every dense call. Blocks of four rows by four entries are turned in
// registers, where the entries' modulus is kept as well; the baseline and
// the ragged edges go one entry at a time.
#include <algorithm>
#include <cmath>

#include "matrix/dense.hpp"
#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "matrix/transpose.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::dense_turn::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

double transpose_here(const double* in, size_t rows, size_t cols, double* out) {
  double best = 0;
  // A NaN modulus never compares greater, so it is left out.
  auto keep = [&](double e) {
    const double m = std::fabs(e);
    best = m > best ? m : best;
  };
#if KV_SIMD_BLOCKS
  const hn::CappedTag<double, 4> d;
  using V = hn::Vec<decltype(d)>;
  V top = hn::Zero(d);
  auto keep4 = [&](V v) {
    const V m = hn::Abs(v);
    top = hn::IfThenElse(hn::Gt(m, top), m, top);
  };
#endif
  size_t i = 0;
#if KV_SIMD_BLOCKS
  // A strip of eight rows the whole width across: eight streams read in
  // order, which the prefetchers follow, and each column's eight entries a
  // whole cache line written at once.
  auto turn4 = [&](const double* r, double* o) {
    const V a = hn::LoadU(d, r), b = hn::LoadU(d, r + cols);
    const V c = hn::LoadU(d, r + 2 * cols), e = hn::LoadU(d, r + 3 * cols);
    keep4(a), keep4(b), keep4(c), keep4(e);
    simd::HWY_NAMESPACE::store_turned4(d, a, b, c, e, o, rows);
  };
  // The columns from j on of the `strip` rows from i, an entry at a time.
  auto edge = [&](size_t i, size_t strip, size_t j) {
    for (; j < cols; ++j)
      for (size_t k = 0; k < strip; ++k) {
        const double x = in[(i + k) * cols + j];
        keep(x);
        out[j * rows + i + k] = x;
      }
  };
  for (; i + 8 <= rows; i += 8) {
    const double* r = in + i * cols;
    size_t j = 0;
    for (; j + 4 <= cols; j += 4) {
      turn4(r + j, out + j * rows + i);
      turn4(r + 4 * cols + j, out + j * rows + i + 4);
    }
    edge(i, 8, j);
  }
  for (; i + 4 <= rows; i += 4) {
    size_t j = 0;
    for (; j + 4 <= cols; j += 4) turn4(in + i * cols + j, out + j * rows + i);
    edge(i, 4, j);
  }
#endif
  // What is left, in tiles whose rows read and columns written stay in the
  // second-level cache.
  constexpr size_t TILE = 64;
  for (size_t i0 = i; i0 < rows; i0 += TILE)
    for (size_t j0 = 0; j0 < cols; j0 += TILE) {
      const size_t i1 = std::min(rows, i0 + TILE), j1 = std::min(cols, j0 + TILE);
      for (size_t r = i0; r < i1; ++r)
        for (size_t j = j0; j < j1; ++j) {
          const double x = in[r * cols + j];
          keep(x);
          out[j * rows + r] = x;
        }
    }
#if KV_SIMD_BLOCKS
  best = std::max(best, hn::GetLane(hn::MaxOfLanes(d, top)));
#endif
  return best;
}

}  // namespace kavrel::dense_turn::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel {

namespace dense_turn {
HWY_EXPORT(transpose_here);
}  // namespace dense_turn

double transpose_doubles(const double* in, size_t rows, size_t cols, double* out) noexcept {
  return HWY_DYNAMIC_DISPATCH(dense_turn::transpose_here)(in, rows, cols, out);
}

}  // namespace kavrel
#endif  // HWY_ONCE
