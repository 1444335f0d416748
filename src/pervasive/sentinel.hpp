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

// One dyadic call: both runs in the sentinel representation.
struct SentinelCall {
  const int64_t* left;
  size_t left_count;
  const int64_t* right;
  size_t right_count;
  const FrameAgreement* agreement;
  uint8_t* flag;  // bit 0 set when the result store must carry the sentinel mark
};

// + - × ÷ | ⌊ ⌈ * ∨ ∧ ⍲ ⍱ = ≠ < ≤ > ≥ under their policies; not handled for
// every other code, failed when an item cannot be computed.
KernelResult sentinel_integer_kernel(PrimitiveCode code, const SentinelCall& call);

// The array of a 64-bit result vector whose loop counted `codes` special
// codes, stored as computed: plain integers without a code, the floats the
// item road gives when every element is one, else the 64-bit store built
// with its sentinel mark (and bit 0 of flag set).
KernelResult sentinel_counted_array(Dims dims, Buf<int64_t> v, uint64_t codes, uint8_t& flag);

// The array of a sentinel-representation result vector in the store the
// item road would build: plain integers at the narrowest width when no code
// is present, floats when every element is a code, else the 64-bit store,
// built with its sentinel mark set (and `specials` set).
KernelResult sentinel_results_array(Dims dims, Buf<int64_t> v, bool& specials);

// The result with its sentinel mark set: in place when nobody else holds
// the array and its store, else on a copy. Failed when the result is not a
// 64-bit integer array, which cannot carry the mark: unmarked codes would
// read as huge integers.
KernelResult with_sentinel_mark(Item result);

}  // namespace kavrel
