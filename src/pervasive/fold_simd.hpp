// Hand-written AVX-512 blocks of the extremum folds. The compiler's own
// vectorisation of a lane array keeps the lanes in memory, one store and
// reload a step; here they stay in eight registers, which keeps enough loads
// in flight to stream the elements. Any grouping gives these folds the same
// value, so the blocks agree bit for bit with the portable walks beside them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrel {

// Whether the folds take these blocks: where the processor has AVX-512 (F
// and BW), unless turned off (the tests do, to hold them to the portable walks).
bool fold_vectors_on() noexcept;
void set_fold_vectors(bool on) noexcept;

// The 64 lanes of a float ⌈ or ⌊ walk given x[0, n), n a multiple of 64:
// lane ← x ⌈ lane by the plain compare (x > lane ? x : lane), so a NaN
// element leaves its lane as it was. Only while fold_vectors_on().
void float_lanes_max(const double* x, size_t n, double lanes[64]) noexcept;
void float_lanes_min(const double* x, size_t n, double lanes[64]) noexcept;

// The extremum of seed and x[0, n) for n a multiple of 512 / sizeof(T).
// Only while fold_vectors_on().
template <class T, bool Max>
T integer_lanes_extremum(const T* x, size_t n, T seed) noexcept;

}  // namespace kavrel
