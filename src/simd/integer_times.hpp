// Exact 32-bit products of two runs, each of 32 bits or narrower (widened
// as it is loaded), checked in the lanes by the product's two halves: AVX2
// has a 32 × 32 → 64 multiply but no 64-bit one, which the compiler's loop
// over the rule emulates. Declared apart from simd.hpp so that only the
// integer kernels see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kavrel::simd {

template <class T>
concept Times32Operand = std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>;
// The pairs whose products can leave 32 bits.
template <class L, class R>
concept Times32Pair = Times32Operand<L> && Times32Operand<R> && (sizeof(L) == 4 || sizeof(R) == 4);

// out[i] = x[i] × y[i] for whole vectors from the start: the count written,
// or 0 where a product does not fit 32 bits (the caller's rule then finds it).
template <class L, class R>
using Times32Block = size_t (*)(int32_t* out, const L* x, const R* y, size_t m) noexcept;
// None on a target without the blocks.
template <class L, class R>
  requires Times32Pair<L, R>
Times32Block<L, R> times32_block() noexcept;

}  // namespace kavrel::simd
