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

// Exact products of 8- and 16-bit runs (or a run and a scalar s of W) at 16
// or 32 bits, each vector multiplied at W and written past the cache where
// out is at a vector's boundary: for a result far larger than the cache,
// whose lines would otherwise be read before they are written. False where a
// product does not fit 16 bits; the 32-bit pairs always fit, and a scalar's
// products are tested only where checked (at 32 bits the caller knows them
// to fit).
template <class T>
concept NarrowOperand = std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>;
template <class W>
concept NarrowProduct = std::is_same_v<W, int16_t> || std::is_same_v<W, int32_t>;
template <class W, class L, class R>
using StreamedTimesPair = bool (*)(W* out, const L* x, const R* y, size_t m) noexcept;
template <class W, class T>
using StreamedTimesScalar = bool (*)(W* out, const T* v, W s, size_t m, bool checked) noexcept;
// None on a target without the blocks.
template <class W, class L, class R>
  requires NarrowProduct<W> && NarrowOperand<L> && NarrowOperand<R>
StreamedTimesPair<W, L, R> streamed_times_pair() noexcept;
template <class W, class T>
  requires NarrowProduct<W> && NarrowOperand<T>
StreamedTimesScalar<W, T> streamed_times_scalar() noexcept;

}  // namespace kavrel::simd
