// Exact comparisons of a run of 32- or 64-bit integers beside a run of a
// narrower width (either side), the narrow one widened in the registers: a
// small-valued vector is stored narrow. Declared apart from simd.hpp so that
// only the integer kernels see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kavrel::simd {

template <class W, class N>
concept NarrowPair = (std::is_same_v<W, int32_t> && (std::is_same_v<N, uint8_t> || std::is_same_v<N, int16_t>)) ||
                     (std::is_same_v<W, int64_t> &&
                      (std::is_same_v<N, uint8_t> || std::is_same_v<N, int16_t> || std::is_same_v<N, int32_t>));

// Indexed by CompareOp; each writes whole steps of 64 and says how many.
template <class W, class N>
struct NarrowPairBlocks {
  // out[i] = w[i] op n[i]
  using WideLeft = size_t (*)(uint8_t* out, const W* w, const N* n, size_t m) noexcept;
  // out[i] = n[i] op w[i]
  using WideRight = size_t (*)(uint8_t* out, const N* n, const W* w, size_t m) noexcept;
  WideLeft wide_left[6];
  WideRight wide_right[6];
};
template <class W, class N>
  requires NarrowPair<W, N>
const NarrowPairBlocks<W, N>* narrow_pair_blocks() noexcept;

}  // namespace kavrel::simd
