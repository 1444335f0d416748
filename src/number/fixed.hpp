// Stores converted to vectors of counts or of 64-bit integers.
#pragma once

#include "array/array.hpp"
#include "array/error.hpp"
#include "base/core.hpp"

namespace kavrel {

// A view's elements as counts (whole numbers 0 to 2^64−1) or as 64-bit
// integers, whole within the comparison tolerance: DOMAIN for any other
// element, LIMIT for a whole number out of range; the first failing element
// decides.
KindResult<Buf<uint64_t>> view_to_count_vector(const TypedView& v);
KindResult<Buf<int64_t>> view_to_i64_vector(const TypedView& v);

}  // namespace kavrel
