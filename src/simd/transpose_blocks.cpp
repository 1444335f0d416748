// The transpose blocks: a matrix of 8-byte elements (floats, 64-bit
// integers, moved as their bits), or of 4-byte ones, turned between rows
// and columns, a strip of rows across a run of columns. The strip's rows
// stream in order, which the prefetchers follow; its columns are turned in
// registers, and each column's entries of the strip go out as one whole
// cache line.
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

// The same for 4-byte elements, strips of sixteen rows (a cache line of
// each column) turned as 8 × 8 blocks: pairs of rows interleaved, then
// pairs of pairs, then the halves of four rows joined.
void turn_rows4(const uint32_t* in, size_t rows, size_t cols, size_t first, size_t end, size_t from, size_t to,
                uint32_t* out) noexcept {
  const hn::CappedTag<uint32_t, 8> d;
  const hn::Repartition<uint64_t, decltype(d)> d64;
  using V = hn::Vec<decltype(d)>;
  auto turn8 = [&](const uint32_t* r, uint32_t* o) {
    V t[8], u[8];
    for (size_t k = 0; k < 8; k += 2) {
      const V a = hn::LoadU(d, r + k * cols), b = hn::LoadU(d, r + (k + 1) * cols);
      t[k] = hn::InterleaveLower(d, a, b), t[k + 1] = hn::InterleaveUpper(d, a, b);
    }
    // u[q] and u[q + 4]: rows 0–3 and 4–7 of columns q and q + 4, as the
    // lower and upper halves.
    for (size_t h = 0; h < 2; ++h)
      for (size_t k = 0; k < 2; ++k) {
        const auto x = hn::BitCast(d64, t[4 * h + k]), y = hn::BitCast(d64, t[4 * h + k + 2]);
        u[4 * h + 2 * k] = hn::BitCast(d, hn::InterleaveLower(d64, x, y));
        u[4 * h + 2 * k + 1] = hn::BitCast(d, hn::InterleaveUpper(d64, x, y));
      }
    for (size_t q = 0; q < 4; ++q) {
      hn::StoreU(hn::ConcatLowerLower(d, u[4 + q], u[q]), d, o + q * rows);
      hn::StoreU(hn::ConcatUpperUpper(d, u[4 + q], u[q]), d, o + (q + 4) * rows);
    }
  };
  size_t i = first;
  for (; i + 16 <= end; i += 16) {
    const uint32_t* r = in + i * cols;
    size_t j = from;
    for (; j + 8 <= to; j += 8) {
      turn8(r + j, out + j * rows + i);
      turn8(r + 8 * cols + j, out + j * rows + i + 8);
    }
    for (; j < to; ++j)
      for (size_t k = 0; k < 16; ++k) out[j * rows + i + k] = r[k * cols + j];
  }
  for (; i < end; ++i)
    for (size_t j = from; j < to; ++j) out[j * rows + i] = in[i * cols + j];
}

#endif  // KV_SIMD_BLOCKS

TransposeBlocks transpose_table() {
#if KV_SIMD_BLOCKS
  return {&turn_rows, &turn_rows4};
#else
  return {};
#endif
}

}  // namespace kavrel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kavrel::simd {

HWY_EXPORT(transpose_table);

TransposeBlocks transpose_blocks() noexcept { return HWY_DYNAMIC_DISPATCH(transpose_table)(); }

}  // namespace kavrel::simd
#endif  // HWY_ONCE
