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
  auto turn8 = [&](const uint32_t* r, uint32_t* o) HWY_ATTR __attribute__((always_inline)) {
    const auto row = [&](size_t k) { return hn::LoadU(d, r + k * cols); };
    const V r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3), r4 = row(4), r5 = row(5), r6 = row(6), r7 = row(7);
    // Pairs of rows: t01 holds r0 r1 entries 0 1 | 4 5, t01h entries 2 3 | 6 7.
    const auto w = [&](V x) { return hn::BitCast(d64, x); };
    const auto t01 = w(hn::InterleaveLower(d, r0, r1)), t01h = w(hn::InterleaveUpper(d, r0, r1));
    const auto t23 = w(hn::InterleaveLower(d, r2, r3)), t23h = w(hn::InterleaveUpper(d, r2, r3));
    const auto t45 = w(hn::InterleaveLower(d, r4, r5)), t45h = w(hn::InterleaveUpper(d, r4, r5));
    const auto t67 = w(hn::InterleaveLower(d, r6, r7)), t67h = w(hn::InterleaveUpper(d, r6, r7));
    // Pairs of pairs: column q of rows 0–3 in the lower half, column q + 4 in the upper.
    const auto n = [&](auto x) { return hn::BitCast(d, x); };
    const V c0 = n(hn::InterleaveLower(d64, t01, t23)), c1 = n(hn::InterleaveUpper(d64, t01, t23));
    const V c2 = n(hn::InterleaveLower(d64, t01h, t23h)), c3 = n(hn::InterleaveUpper(d64, t01h, t23h));
    const V e0 = n(hn::InterleaveLower(d64, t45, t67)), e1 = n(hn::InterleaveUpper(d64, t45, t67));
    const V e2 = n(hn::InterleaveLower(d64, t45h, t67h)), e3 = n(hn::InterleaveUpper(d64, t45h, t67h));
    hn::StoreU(hn::ConcatLowerLower(d, e0, c0), d, o);
    hn::StoreU(hn::ConcatLowerLower(d, e1, c1), d, o + rows);
    hn::StoreU(hn::ConcatLowerLower(d, e2, c2), d, o + 2 * rows);
    hn::StoreU(hn::ConcatLowerLower(d, e3, c3), d, o + 3 * rows);
    hn::StoreU(hn::ConcatUpperUpper(d, e0, c0), d, o + 4 * rows);
    hn::StoreU(hn::ConcatUpperUpper(d, e1, c1), d, o + 5 * rows);
    hn::StoreU(hn::ConcatUpperUpper(d, e2, c2), d, o + 6 * rows);
    hn::StoreU(hn::ConcatUpperUpper(d, e3, c3), d, o + 7 * rows);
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
