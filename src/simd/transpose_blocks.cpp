// The transpose block: a matrix of 8-byte elements (floats, 64-bit
// integers, moved as their bits) turned between rows and columns, a strip
// of eight rows across a run of columns. The eight rows stream in order,
// which the prefetchers follow; every four columns are turned in registers
// as two blocks of four by four, and each column's eight entries of the
// strip go out as one whole cache line.
#include "simd/simd.hpp"

#include "simd/highway.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/transpose_blocks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// after foreach_target.h
#include "hwy/highway.h"
#include "simd/blocks-inl.hpp"

HWY_BEFORE_NAMESPACE();
namespace kavrel::simd::HWY_NAMESPACE {

#if KV_SIMD_BLOCKS

// Rows [first, end) of the rows × cols matrix in, columns [from, to), as
// columns of out (cols × rows). Rows of a strip shorter than eight, and
// columns past the last four, go one entry at a time.
void turn_rows(const uint64_t* in, size_t rows, size_t cols, size_t first, size_t end, size_t from, size_t to,
               uint64_t* out) noexcept {
  const hn::CappedTag<uint64_t, 4> d;
  using V = hn::Vec<decltype(d)>;
  // Four rows of four from r, stride cols, into four columns from o, stride rows.
  auto turn4 = [&](const uint64_t* r, uint64_t* o) {
    const V a = hn::LoadU(d, r), b = hn::LoadU(d, r + cols);
    const V c = hn::LoadU(d, r + 2 * cols), e = hn::LoadU(d, r + 3 * cols);
    store_turned4(d, a, b, c, e, o, rows);
  };
  size_t i = first;
  for (; i + 8 <= end; i += 8) {
    const uint64_t* r = in + i * cols;
    size_t j = from;
    for (; j + 4 <= to; j += 4) {
      turn4(r + j, out + j * rows + i);
      turn4(r + 4 * cols + j, out + j * rows + i + 4);
    }
    for (; j < to; ++j)
      for (size_t k = 0; k < 8; ++k) out[j * rows + i + k] = r[k * cols + j];
  }
  for (; i < end; ++i)
    for (size_t j = from; j < to; ++j) out[j * rows + i] = in[i * cols + j];
}

#endif  // KV_SIMD_BLOCKS

TransposeBlock transpose_table() {
#if KV_SIMD_BLOCKS
  return &turn_rows;
#else
  return nullptr;
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(transpose_table);

TransposeBlock transpose_block() noexcept { return HWY_DYNAMIC_DISPATCH(transpose_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
