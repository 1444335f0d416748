// The sentinel-integer kernels: 64-bit runs in which −2^63 is −∞, 2^63−1 is
// +∞ and 2^63−2 and −2^63+1 are NaN. Every other value is an exact integer;
// an exact result that would land on a code is a failed element, never a
// silent ∞ or NaN.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/core.hpp"
#include "pervasive/pervasive.hpp"

namespace kavrel {

// The array of a 64-bit result vector whose loop counted `codes` special
// codes, stored as computed: plain integers without a code, else the 64-bit
// store with its sentinel mark, every element a code too (its prototype is
// the integer 0, whatever its elements read as).
KernelResult sentinel_counted_array(Dims dims, Buf<int64_t> v, uint64_t codes);

// The array of a sentinel-representation result vector in the store the
// item road would build: plain integers at the narrowest width when no code
// is present, else the 64-bit store, built with its sentinel mark set (and
// `specials` set).
KernelResult sentinel_results_array(Dims dims, Buf<int64_t> v, bool& specials);

// The result with its sentinel mark set: in place when nobody else holds
// the array and its store, else on a copy. Failed when the result is not a
// 64-bit integer array, which cannot carry the mark: unmarked codes would
// read as huge integers.
KernelResult with_sentinel_mark(Item result);

}  // namespace kavrel
